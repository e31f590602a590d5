// The text reader on its own: every syntax failure with its position, nesting, numbers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_records.hpp"
#include "json/json.hpp"

namespace {

using json_test::Meeting;
using tesmera::json::parse;
using tesmera::json::read;
using tesmera::json::Value;

// Returns the error text, or "parsed: " and the compact rewriting on success. Input accepted by
// mistake therefore shows up in the failed comparison, and the grammar test can use the same
// helper.
std::string parse_error(std::string_view text) {
  auto v = parse(text);
  return v ? "parsed: " + tesmera::json::write(*v, tesmera::json::Style::Compact) : v.error();
}

// In the failure table error is the expected message; in AcceptsTheGrammar it holds the expected
// rewritten text instead.
struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(Reader, EverySyntaxFailureWithItsPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"True", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"/* c */ 1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\"ok\", \"\xE3\x81\"]", "invalid unicode code point at line 1 column 11"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"}, // surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},     // overlong
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                   "column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"[\"日本\", x]", "expected value at line 1 column 12"}, // columns count bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
}

TEST(Reader, AcceptsTheGrammar) {
  const SyntaxCase cases[] = {
      {" \t\r\n[ 1 , -2 , 0.5e1 , true , false , null , \"\" ] \n",
       "[1,-2,5.0,true,false,null,\"\"]"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u65e5\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\u00e9\u65e5\""},
      {"\"\\ud83d\\ude00 \xF0\x9F\x98\x80\"", "\"\U0001F600 \U0001F600\""},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"}, // the later of two equal keys wins
      {"{}", "{}"},
      {"[[],{}]", "[[],{}]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_error(c.text), "parsed: " + c.error) << c.text;
}

// The kind follows from the text. A whole number without a sign is unsigned up to
// 18446744073709551615, a negative one is an integer down to -9223372036854775808, and one step
// beyond either limit gives a floating point number instead of an error. "-0" is floating point as
// well, because an integer cannot keep the sign.
TEST(Reader, NumbersKeepTheirKind) {
  struct NumberCase {
    std::string text;
    Value::value_t type;
    std::string written;
  };
  // The written column holds the shortest digits that read back to the same double, so
  // 0.1000000000000000055511151231257827 comes out as 0.1.
  const NumberCase cases[] = {
      {"0", Value::value_t::number_unsigned, "0"},
      {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e+19"},
      {"-1", Value::value_t::number_integer, "-1"},
      {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e+18"},
      {"-0", Value::value_t::number_float, "-0.0"},
      {"3.0", Value::value_t::number_float, "3.0"},
      {"1e3", Value::value_t::number_float, "1000.0"},
      {"1E-2", Value::value_t::number_float, "0.01"},
      {"1e-400", Value::value_t::number_float, "0.0"}, // underflow is zero, not an error
      {"-1e-400", Value::value_t::number_float, "-0.0"},
      {"0e99999999999", Value::value_t::number_float, "0.0"},
      {"1e-99999999999", Value::value_t::number_float, "0.0"},
      {"5e-324", Value::value_t::number_float, "5e-324"},
      {"1.7976931348623157e308", Value::value_t::number_float, "1.7976931348623157e+308"},
      {"0.1000000000000000055511151231257827", Value::value_t::number_float, "0.1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    // The kind is checked apart from the text, because an unsigned and a signed integer can be
    // written alike.
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(tesmera::json::write(*v, tesmera::json::Style::Compact), c.written) << c.text;
  }
}

TEST(Reader, NestingLimitCountsEveryLevelRead) {
  // 127 levels are accepted; the 128th opening bracket is refused as it is read, so the matching
  // closing ones are never reached.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_EQ(parse_error(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // Each opening is 5 bytes, so 127 of them fill 635 and the brace of level 128 is byte 636.
  std::string objects;
  for (int i = 0; i < 128; ++i)
    objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");

  // A record, its list and a generic value under it all count: 1 + 1 + 125 = 127 levels.
  auto meetings = [](int depth) {
    // 59 bytes come before the first bracket of the generic value. The outer list and the record
    // take two levels, so the 126th bracket opens level 128 and stands at column 59 + 126 = 185.
    // The empty participants list is closed by then and adds nothing.
    return "[{\"id\":\"a\",\"title\":\"t\",\"participants\":[],\"previousVersion\":" +
           std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  EXPECT_TRUE(read<std::vector<Meeting>>(meetings(125)));
  EXPECT_EQ(read<std::vector<Meeting>>(meetings(126)).error(),
            "recursion limit exceeded at line 1 column 185");
}

TEST(Reader, ValuesUnderUnknownKeysAreSkippedAtAnyDepth) {
  // The limit of 127 levels holds for values that are read, not for skipped ones. The number
  // 1.5e999 in the middle would be out of range if it were read; when skipped, only its form
  // matters.
  const std::string deep =
      std::string(100000, '[') + "{\"k\":\"v\",\"n\":[1.5e999,-0]}" + std::string(100000, ']');
  auto m = read<Meeting>("{\"id\":\"a\",\"x\":" + deep + ",\"title\":\"t\",\"participants\":[]}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->title, "t");

  // The same depth with objects, this time under a key that comes before the known ones, so
  // reading has to resume correctly after the skip.
  std::string objects;
  for (int i = 0; i < 100000; ++i)
    objects += "{\"a\":";
  objects += "null";
  objects += std::string(100000, '}');
  EXPECT_TRUE(
      read<Meeting>("{\"x\":" + objects + ",\"id\":\"\",\"title\":\"\",\"participants\":[]}"));

  // Skipped values must still be well-formed; unclosed ones fail without running off the end.
  struct Case {
    std::string tail;
    std::string error;
  };
  // The text put before each tail is 13 bytes long, so a fault in the first byte of a tail would
  // be column 14, and 5000 open brackets end at 13 + 5000 = 5013. Skipping words a trailing comma
  // differently from reading: "[1,]" gives "expected value" here and "trailing comma" when it is
  // read.
  const Case cases[] = {
      {"tru}", "expected ident at line 1 column 17"},
      {"[1,]}", "expected value at line 1 column 17"},
      {"{\"a\":1,}}", "key must be a string at line 1 column 21"},
      {"[1 2]}", "expected `,` or `]` at line 1 column 17"},
      {"{\"a\" 1}}", "expected `:` at line 1 column 19"},
      {"01}", "invalid number at line 1 column 15"},
      {"\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 15"},
      {"\"\\q\"}", "invalid escape at line 1 column 16"},
      {std::string(5000, '['), "EOF while parsing a list at line 1 column 5013"},
      {"{\"a\":[", "EOF while parsing a list at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto r = read<Meeting>("{\"x\": 0, \"y\":" + c.tail);
    ASSERT_FALSE(r) << c.tail;
    EXPECT_EQ(r.error(), c.error) << c.tail;
  }
  // Skipped strings are not checked for UTF-8 or surrogate pairs; read ones are.
  EXPECT_TRUE(
      read<Meeting>("{\"x\":\"\xFF\\udc00\",\"id\":\"\",\"title\":\"\",\"participants\":[]}"));
}

// The string reader checks UTF-8 with word-at-a-time shortcuts; it must agree with is_utf8
// byte for byte, wherever a bad sequence falls inside long runs of text.
TEST(Reader, StringCheckAgreesWithIsUtf8) {
  // The first 11 pieces are valid and the 9 after them are not. The choice below relies on that
  // count, so a new valid piece goes before the marker and both 11s change with it. Several valid
  // ones lie on a border: \xED\x9F\xBF is the last character before the surrogates and
  // \xF4\x8F\xBF\xBF the last one of all.
  static const char* const pieces[] = {
      "a", "0123456789abcdef", " ", "é", "日", "本語の文章", "\xE0\xA0\x80", "\xED\x9F\xBF",
      "\xEF\xBF\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // not UTF-8:
      "\xFF", "\x80", "\xC0\xAF", "\xE0\x80\x80", "\xED\xA0\x80", "\xE3\x81", "\xE3",
      "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"};
  // The fixed seed and the plain remainder, instead of a library distribution, give the same
  // strings on each run and with each standard library, so a failure can be repeated.
  std::mt19937 random(99);
  for (int i = 0; i < 20000; ++i) {
    std::string content;
    const int n = static_cast<int>(random() % 40);
    for (int k = 0; k < n; ++k) {
      const auto pick = random() % std::size(pieces);
      // Mostly valid pieces, so that bad ones fall inside long runs.
      content += pieces[pick < 11 || random() % 8 == 0 ? pick : random() % 11];
    }
    // Validity is asked of the joined text and not derived from the pieces chosen, because two bad
    // pieces can form a good character: \xE3\x81 followed by \x80 is valid.
    const bool valid = tesmera::json::is_utf8(content);
    auto v = parse("\"" + content + "\"");
    ASSERT_EQ(static_cast<bool>(v), valid) << (v ? "accepted" : v.error()) << ": " << content;
    if (valid) {
      EXPECT_EQ(v->get<std::string>(), content);
    } else {
      // The error stands at the closing quote, so the column is the content plus two quotes: one
      // bad byte gives column 3.
      EXPECT_EQ(v.error(), "invalid unicode code point at line 1 column " +
                               std::to_string(content.size() + 2));
    }
  }
}

// read_utf8 skips the string check on text already known to be UTF-8; on such text it must give
// what read gives, value or error text, for strings of every shape and every way they can fail.
TEST(Reader, CheckedUtf8ReadingAgreesWithRead) {
  // The first 14 pieces are good, a count the choice below depends on. The faulty ones are plain
  // ASCII, so each text built here is still valid UTF-8, which read_utf8 requires of its input.
  static const char* const pieces[] = {"a", "0123456789abcdef", " ", "é", "本語の文章です",
                                       "\xF0\x9F\x98\x80", "\\n", "\\\"", "\\\\", "\\/", "\\u00e9",
                                       "\\u65E5", "\\ud83d\\ude00", "\\t\\r\\b\\f",
                                       // faults:
                                       "\\x", "\\u12", "\\u12G4", "\\ud83d", "\\ud83dx",
                                       "\\ud83d\\u0041", "\\ude00", "\t", "\n", "\x01", "\"", "\\"};
  std::mt19937 random(56);
  for (int i = 0; i < 20000; ++i) {
    std::string content;
    const int n = static_cast<int>(random() % 30);
    for (int k = 0; k < n; ++k) {
      const auto pick = random() % std::size(pieces);
      // Mostly good pieces, so that a fault falls after long runs and escapes.
      content += pieces[pick < 14 || random() % 6 == 0 ? pick : random() % 14];
    }
    // A bare string, a string cut off at the end, and strings inside a record (read and
    // skipped).
    for (const std::string& text :
         {"\"" + content + "\"", "\"" + content, "[\"" + content + "\", 1]",
          "{\"x\": \"" + content + "\", \"id\": \"" + content +
              "\", \"title\": \"\", \"participants\": []}"}) {
      auto a = parse(text);
      auto b = tesmera::json::read_utf8<Value>(text);
      ASSERT_EQ(a ? tesmera::json::write(*a, tesmera::json::Style::Compact) : a.error(),
                b ? tesmera::json::write(*b, tesmera::json::Style::Compact) : b.error())
          << text;
      // Just the record text can become a Meeting. The other shapes fail for this type, so for
      // them the two error texts are compared.
      auto ma = read<Meeting>(text);
      auto mb = tesmera::json::read_utf8<Meeting>(text);
      // This has to stop the test on a difference, because the branches below use both values or
      // both errors together.
      ASSERT_EQ(static_cast<bool>(ma), static_cast<bool>(mb)) << text;
      if (ma) {
        EXPECT_EQ(*ma, *mb) << text;
      } else {
        EXPECT_EQ(ma.error(), mb.error()) << text;
      }
    }
  }
}

TEST(Reader, IsUtf8) {
  EXPECT_TRUE(tesmera::json::is_utf8(""));
  EXPECT_TRUE(tesmera::json::is_utf8("plain ascii text, long enough for the word loop"));
  EXPECT_TRUE(tesmera::json::is_utf8("議事録 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
  // The bad byte follows eight plain ones, the place where a check that takes eight bytes at a
  // time moves on to its next step.
  EXPECT_FALSE(tesmera::json::is_utf8("abcdefgh\xFF"));
  EXPECT_FALSE(tesmera::json::is_utf8("\xC0\x80"));         // overlong
  EXPECT_FALSE(tesmera::json::is_utf8("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(tesmera::json::is_utf8("\xF4\x90\x80\x80")); // past U+10FFFF
  EXPECT_FALSE(tesmera::json::is_utf8("\xE3\x81"));         // cut short
}

} // namespace
