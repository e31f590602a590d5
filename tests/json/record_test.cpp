// Records read from text and from generic values: presence, conversions, both forms, and the
// exact texts of their failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_records.hpp"
#include "json/json.hpp"

namespace {

namespace json = tesmera::json;
using json::Style;
using json::Value;
using namespace json_test;

// The record read back and written compactly, or the error text.
template <class T> std::string from_text(std::string_view text) {
  auto r = json::read<T>(text);
  return r ? json::write_as(*r, Style::Compact) : "error: " + r.error();
}
// Takes the same text through a generic value first. That step already sorts the keys and settles
// repeated ones, so a record read this way sees neither the order nor the duplicates of the text,
// and its errors carry no position.
template <class T> std::string from_value(std::string_view text) {
  auto v = json::parse(text);
  // The separate prefix keeps a syntax slip in a test's own input from passing as an expected
  // record error.
  if (!v)
    return "bad fixture: " + v.error();
  auto r = json::read_value<T>(*v);
  return r ? json::write_as(*r, Style::Compact) : "error: " + r.error();
}

// The reader is stored as a function, so that one table can mix record types and both routes, from
// text and from a value.
struct Case {
  std::function<std::string(std::string_view)> read;
  std::string input;
  std::string expected;
};

// Each failure is reported from the same line in here, so the input is printed to tell the cases
// apart. EXPECT lets the remaining cases run.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.input), c.expected) << "input: " << c.input;
}

// Keys are handled in the order of the text, and missing fields are looked for only at the closing
// brace. For that reason {"title":5} complains about the 5 and not about the missing id, while
// {"id":"a"} names title at column 10, its closing brace.
TEST(Records, ObjectFormPresenceAndKeys) {
  const auto m = from_text<Meeting>;
  // In the case with "id":tru the error is at column 14, the end of the second key, so the
  // malformed value after it is never looked at.
  run({
      // Unknown keys are dropped; null makes an optional field absent and is left out.
      {m, R"({"id":"a","x":{"y":[1]},"title":"t","participants":[],"notes":null})",
       R"({"id":"a","title":"t","participants":[]})"},
      {m, R"({"id":"a","title":null,"participants":[]})",
       "error: invalid type: null, expected a string at line 1 column 22"},
      // A repeated key fails before its value is read, also after a null.
      {m, R"({"id":"a","title":"t","id":"b"})", "error: duplicate field `id` at line 1 column 26"},
      {m, R"({"notes":null,"notes" : "x"})", "error: duplicate field `notes` at line 1 column 22"},
      {m, R"({"id":"a","id":tru})", "error: duplicate field `id` at line 1 column 14"},
      // Missing fields are tested after the last key, in declaration order.
      {m, R"({"participants":[],"title":"t"})", "error: missing field `id` at line 1 column 31"},
      {m, R"({})", "error: missing field `id` at line 1 column 2"},
      {m, R"({"id":"a"} )", "error: missing field `title` at line 1 column 10"},
      {m, R"({"title":5})",
       "error: invalid type: integer `5`, expected a string at line 1 column 10"},
      {m, R"({"id":"a","title":"t","participants":[{"id":"p","name":"n"}]})",
       "error: missing field `originalName` at line 1 column 59"},
      // A key must be a string even when the record does not know it.
      {m, R"({"id":"a",title:"t"})", "error: key must be a string at line 1 column 11"},
      {m, R"({"id":"a" "title":"t"})", "error: expected `,` or `}` at line 1 column 11"},
      {m, R"({"id":"a",})", "error: trailing comma at line 1 column 11"},
      {m, "5", "error: invalid type: integer `5`, expected struct MeetingData at line 1 column 1"},
      {m, R"("x")",
       "error: invalid type: string \"x\", expected struct MeetingData at line 1 column 3"},
      {m, "", "error: EOF while parsing a value at line 1 column 0"},
      // Later keys of a generic value win; its objects are written in byte order.
      {m,
       R"({"id":"a","title":"t","participants":[],"previousVersion":{"b":1,"a":{"d":2,"c":3},"b":4}})",
       R"({"id":"a","title":"t","participants":[],"previousVersion":{"a":{"c":3,"d":2},"b":4}})"},
      {m, R"({"id":"a","title":"t","participants":[],"previousVersion":null})",
       R"({"id":"a","title":"t","participants":[]})"},
      {m, R"({"id":"a","title":"t","participants":[]} x)",
       "error: trailing characters at line 1 column 42"},
  });
}

// A default stands in for a missing key, not for null: sync_enabled set to null is an error,
// whereas launch_at_login is optional and null leaves it absent. As every field can be left out,
// the empty array is accepted too and gives the same record as {}.
TEST(Records, DefaultedFields) {
  const auto s = from_text<Settings>;
  run({
      {s, "{}", R"({"audio_source":"mic","retention_days":30,"sync_enabled":true})"},
      {s, R"({"retention_days":7,"launch_at_login":null})",
       R"({"audio_source":"mic","retention_days":7,"sync_enabled":true})"},
      {s, R"({"sync_enabled":null})",
       "error: invalid type: null, expected a boolean at line 1 column 20"},
      {s, "[]", R"({"audio_source":"mic","retention_days":30,"sync_enabled":true})"},
      {s, R"(["x",1,false,true])",
       R"({"audio_source":"x","retention_days":1,"sync_enabled":false,"launch_at_login":true})"},
  });
  // The value route must treat null in the same way, with the position left off.
  EXPECT_EQ(from_value<Settings>(R"({"sync_enabled":null})"),
            "error: invalid type: null, expected a boolean");
}

// Two wordings divide the failures. "invalid type" means the wrong kind, such as 3.0 or "3" for
// u32; "invalid value" means an integer outside the range, such as -1 or 4294967296. For u64,
// 18446744073709551616 counts as a wrong kind, because a number that large has already turned into
// floating point. The other direction is open: 12 is accepted for f64 and written as 12.0.
TEST(Records, Conversions) {
  // Columns depend on the value found. A scalar is read before it is refused, so true for u32 ends
  // at column 11, but a list or object is refused before its bracket is taken, which leaves column
  // 7, the colon.
  const auto t = from_text<Scalars>;
  const auto v = from_value<Scalars>;
  run({
      {t, R"({"u32":3})", R"({"u32":3})"},
      {t, R"({"u32":3.0})",
       "error: invalid type: floating point `3.0`, expected u32 at line 1 column 10"},
      {t, R"({"u32":1e3})",
       "error: invalid type: floating point `1000.0`, expected u32 at line 1 column 10"},
      {t, R"({"u32":"3"})", "error: invalid type: string \"3\", expected u32 at line 1 column 10"},
      {t, R"({"u32":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {t, R"({"u32":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {t, R"({"u32":[3]})", "error: invalid type: sequence, expected u32 at line 1 column 7"},
      {t, R"({"u32":{}})", "error: invalid type: map, expected u32 at line 1 column 7"},
      {t, R"({"u32":true})",
       "error: invalid type: boolean `true`, expected u32 at line 1 column 11"},
      {t, R"({"u32":01})", "error: invalid number at line 1 column 9"},
      {t, R"({"u8":256})", "error: invalid value: integer `256`, expected u8 at line 1 column 9"},
      {t, R"({"u64":18446744073709551615})", R"({"u64":18446744073709551615})"},
      {t, R"({"u64":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 "
       "column 27"},
      {t, R"({"i64":-9223372036854775808})", R"({"i64":-9223372036854775808})"},
      {t, R"({"i64":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {t, R"({"i32":-2147483649})",
       "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {t, R"({"f64":12})", R"({"f64":12.0})"},
      {t, R"({"f64":-3})", R"({"f64":-3.0})"},
      {t, R"({"f64":"1.5"})",
       "error: invalid type: string \"1.5\", expected f64 at line 1 column 12"},
      {t, R"({"f64":1e999})", "error: number out of range at line 1 column 12"},
      {t, R"({"f32":0.85})", R"({"f32":0.85})"},
      {t, R"({"f32":7.038531e-26})", R"({"f32":7.038531e-26})"}, // no double rounding
      {t, R"({"f32":1e39,"f64":-1e-400})", R"({"f64":-0.0,"f32":null})"},
      {t, R"({"flag":1})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {t, R"({"text":"a\"b\\c\n\u0001\u007f\u0085"})",
       R"({"text":"a\"b\\c\n\u0001)"
       "\x7f\xC2\x85\"}"},
      {t, R"({"u32":"a\"b\\c\t\u0000\u0001\u0085日"})",
       "error: invalid type: string \"a\\\"b\\\\c\\t\\0\\u{1}\\u{85}日\", expected u32 at line 1 "
       "column 39"},
      {t, R"({"text":3})",
       "error: invalid type: integer `3`, expected a string at line 1 column 9"},
      {t, R"({"list":[1,2,"x"]})",
       "error: invalid type: string \"x\", expected u32 at line 1 column 16"},
      {t, R"({"list":{}})", "error: invalid type: map, expected a sequence at line 1 column 8"},
      {t, R"({"map":{"b":2,"a":1,"b":3}})", R"({"map":{"a":1,"b":3}})"},
      {t, R"({"map":[]})", "error: invalid type: sequence, expected a map at line 1 column 7"},
      {t, R"({"map":{"a":null}})", "error: invalid type: null, expected i64 at line 1 column 16"},
      {t, R"({"any":{"z":[null,1.5,-2,"s"],"a":true}})",
       R"({"any":{"a":true,"z":[null,1.5,-2,"s"]}})"},
      // From a value: the same conversions and words, without a position.
      {v, R"({"u32":3.0})", "error: invalid type: floating point `3.0`, expected u32"},
      {v, R"({"u32":"3"})", "error: invalid type: string \"3\", expected u32"},
      {v, R"({"u32":-1})", "error: invalid value: integer `-1`, expected u32"},
      {v, R"({"u32":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {v, R"({"i64":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {v, R"({"f64":12,"f32":0.85,"u8":255})", R"({"u8":255,"f64":12.0,"f32":0.85})"},
      {v, R"({"f32":7.038531e-26})", R"({"f32":7.038531e-26})"},
      {v, R"({"list":[1,null]})", "error: invalid type: null, expected u32"},
      {v, R"({"map":{"a":1,"b":"x"}})", "error: invalid type: string \"x\", expected i64"},
      {v, R"({"capture":7})", "error: invalid type: integer `7`, expected struct MeetingCapture"},
      {v, R"({"any":[1,{"b":1,"a":0}]})", R"({"any":[1,{"a":0,"b":1}]})"},
  });
}

// A record may also be given as an array, its fields matched by place. Optional fields at the end
// can be left off, so a Participant needs three of its six elements, but each required one has to
// be there.
TEST(Records, ArrayForm) {
  const auto ct = from_text<Capture>;
  const auto cv = from_value<Capture>;
  const auto pt = from_text<Participant>;
  const auto rt = from_text<Refine>;
  // The two routes word a surplus element differently. From text the reader stops after the last
  // field and meets trailing characters, at column 8 for the third element of ["p",1,2]; from a
  // value the full length is known, so it reports length 3. A missing comma between fields is
  // still an ordinary list error, as ["p" 1] shows.
  run({
      {ct, R"(["p",1.5])", R"({"path":"p","elapsedSec":1.5})"},
      {ct, R"([ "p" ])",
       "error: invalid length 1, expected struct MeetingCapture with 2 elements at line 1 column "
       "7"},
      {ct, R"([])",
       "error: invalid length 0, expected struct MeetingCapture with 2 elements at line 1 column "
       "2"},
      {ct, R"(["p",1,2])", "error: trailing characters at line 1 column 8"},
      {ct, R"(["p",1,])", "error: trailing comma at line 1 column 8"},
      {ct, R"(["p",1 x])", "error: trailing characters at line 1 column 8"},
      {ct, R"(["p" 1])", "error: expected `,` or `]` at line 1 column 6"},
      {ct, R"(["p",1)", "error: EOF while parsing a list at line 1 column 6"},
      {ct, R"([null,1])", "error: invalid type: null, expected a string at line 1 column 5"},
      {cv, R"(["p",1.5])", R"({"path":"p","elapsedSec":1.5})"},
      {cv, R"(["p"])", "error: invalid length 1, expected struct MeetingCapture with 2 elements"},
      {cv, R"(["p",1,2])", "error: invalid length 3, expected fewer elements in array"},
      {cv, R"(true)", "error: invalid type: boolean `true`, expected struct MeetingCapture"},
      {rt, R"([])",
       "error: invalid length 0, expected struct RefineResponse with 1 element at line 1 column 2"},
      {rt, R"(["x"])", R"({"refined":"x"})"},
      {pt, R"(["i","n","o"])", R"({"id":"i","name":"n","originalName":"o"})"},
      {pt, R"(["i","n","o",null,"s"])",
       R"({"id":"i","name":"n","originalName":"o","suggestedName":"s"})"},
      {pt, R"(["i","n","o",[],null,true,7])", "error: trailing characters at line 1 column 27"},
      {pt, R"(["i","n"])",
       "error: invalid length 2, expected struct ParticipantData with 6 elements at line 1 column "
       "9"},
  });
  // Optional fields before an array default still need their place; the default ends at it.
  const auto mt = from_text<Meeting>;
  const auto mv = from_value<Meeting>;
  // The length in these errors counts the places filled, defaults included, not the elements
  // written. With six elements the seventh is missing and the error says 6. With seven, the eighth
  // place takes its default, the ninth has none, and the error says 8. Ten elements, with null for
  // the absent ones, fill the record.
  run({
      {mt, R"(["i","t",[["p","n","o"]],null,[["c",2]],3,-4])",
       "error: invalid length 8, expected struct MeetingData with 10 elements at line 1 column 45"},
      {mt, R"(["i","t",[["p","n","o"]],null,[["c",2]],3,-4,null,5,null])",
       R"({"id":"i","title":"t","participants":[{"id":"p","name":"n","originalName":"o"}],)"
       R"("captures":[{"path":"c","elapsedSec":2.0}],"numSpeakers":3,"nextRetryAt":-4,"syncedUpdatedAt":5})"},
      {mt, R"(["i","t",[],null,null,null])",
       "error: invalid length 6, expected struct MeetingData with 10 elements at line 1 column 27"},
      {mv, R"(["i","t",[],null,null,null])",
       "error: invalid length 6, expected struct MeetingData with 10 elements"},
      {mt, R"(["i","t",[],null,null,null,null])",
       "error: invalid length 8, expected struct MeetingData with 10 elements at line 1 column 32"},
      {mv, R"(["i","t",[],null,null,null,null])",
       "error: invalid length 8, expected struct MeetingData with 10 elements"},
      {mt, R"(["i","t",[],null,null,null,null,"u",null,{"b":[]}])",
       R"({"id":"i","title":"t","participants":[],"accountUid":"u","previousVersion":{"b":[]}})"},
  });
}

// A generic value hands out its keys sorted, so for {"title":2,"id":1} the first complaint is
// about id and its 1, although title comes first in the text. A bad value is also reported before
// a missing field, as the lone "notes":5 shows.
TEST(Records, FromValueVisitsKeysInByteOrder) {
  const auto m = from_value<Meeting>;
  // A surplus element deep inside a nested list gives the same words as at the top, with no hint
  // of where it is.
  run({
      {m, R"({"title":2,"id":1})", "error: invalid type: integer `1`, expected a string"},
      {m, R"({"notes":5})", "error: invalid type: integer `5`, expected a string"},
      {m, R"({"x":1})", "error: missing field `id`"},
      {m, R"({"title":"t","participants":[]})", "error: missing field `id`"},
      {m, R"({"id":"a","title":"t","participants":[{"id":"p","name":"n"}]})",
       "error: missing field `originalName`"},
      {m, R"({"id":"a","title":"t","participants":[],"captures":[["p",1,2]]})",
       "error: invalid length 3, expected fewer elements in array"},
      {m, R"({"id":"a","title":"t","participants":[],"notes":null,"previousVersion":null})",
       R"({"id":"a","title":"t","participants":[]})"},
  });
}

// Anything readable can stand at the top level, not just records: optionals, lists, maps, generic
// values and plain numbers.
TEST(Records, TopLevelKinds) {
  EXPECT_EQ(from_text<std::optional<Capture>>("null"), "null");
  EXPECT_EQ(from_text<std::optional<Capture>>(R"(["p",0])"), R"({"path":"p","elapsedSec":0.0})");
  // Column 0, because the object is refused before its brace is taken.
  EXPECT_EQ(from_text<std::vector<Capture>>("{}"),
            "error: invalid type: map, expected a sequence at line 1 column 0");
  // The first element is in array form and is read whole; the 5 after it is byte 10 of the text.
  EXPECT_EQ(from_text<std::vector<Capture>>(R"([["a",1],5])"),
            "error: invalid type: integer `5`, expected struct MeetingCapture at line 1 column 10");
  EXPECT_EQ(from_value<std::vector<Capture>>(R"([["a",1],5])"),
            "error: invalid type: integer `5`, expected struct MeetingCapture");
  using Samples = std::map<std::string, std::vector<Capture>>;
  EXPECT_EQ(from_text<Samples>(R"({"S1":[{"path":"x","elapsedSec":1}]})"),
            R"({"S1":[{"path":"x","elapsedSec":1.0}]})");
  // The fields of this record are maps, so the repeated "a" inside people keeps the later value
  // instead of failing as a repeated field would.
  EXPECT_EQ(from_text<Dictionary>(R"({"people":{"a":"b","a":"c"},"terms":{}})"),
            R"({"people":{"a":"c"},"terms":{}})");
  EXPECT_EQ(
      from_text<Dictionary>(R"([{}])"),
      "error: invalid length 1, expected struct DictionaryData with 2 elements at line 1 column 4");
  EXPECT_EQ(from_text<Value>(R"({"b":1,"a":2})"), R"({"a":2,"b":1})");
  // Blanks before and after a lone number are accepted.
  EXPECT_EQ(from_text<std::uint32_t>(" 7 "), "7");
}

TEST(Records, ReadsNestedRecordsDirectlyFromText) {
  // Nests each form at once: a list of records, records within them, a list of strings, optional
  // fields and a generic value, with text that is not ASCII. The whole number 12 has to become
  // 12.0 in elapsedSec.
  const std::string text = R"([
  {
    "id": "m1",
    "title": "週次定例",
    "participants": [
      {"id": "p1", "name": "佐藤", "originalName": "SPEAKER_00", "ambiguousCandidates": ["佐藤", "加藤"]}
    ],
    "captures": [{"path": "c.png", "elapsedSec": 12}],
    "numSpeakers": 2,
    "previousVersion": {"title": "old", "status": "done"}
  }
])";
  auto meetings = json::read<std::vector<Meeting>>(text);
  ASSERT_TRUE(meetings) << meetings.error();
  // Has to stop the test on a wrong size, since front() needs an element.
  ASSERT_EQ(meetings->size(), 1u);
  const Meeting& m = meetings->front();
  EXPECT_EQ(m.title, "週次定例");
  ASSERT_EQ(m.participants.size(), 1u);
  EXPECT_EQ(m.participants[0].ambiguousCandidates, (std::vector<std::string>{"佐藤", "加藤"}));
  // The optional list is tested before it is dereferenced below.
  ASSERT_TRUE(m.captures);
  EXPECT_EQ((*m.captures)[0].elapsedSec, 12.0);
  EXPECT_EQ(m.numSpeakers, 2u);
  // The pairs are listed in another order than in the text; the comparison still holds because a
  // generic object keeps its keys sorted.
  EXPECT_EQ(m.previousVersion, (Value{{"status", "done"}, {"title", "old"}}));

  // The same list from its generic value gives the same records.
  auto from_value = json::read_value<std::vector<Meeting>>(*json::parse(text));
  // The parse result above is dereferenced unchecked, which holds here because the same text has
  // just been read successfully.
  ASSERT_TRUE(from_value) << from_value.error();
  // Compares complete records, so a field that only one of the two routes filled in would show up
  // here.
  EXPECT_EQ(*from_value, *meetings);
}

} // namespace
