// search_meetings, its excerpts, and the lower-casing and line finding beneath them.
#include <random>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "search.hpp"
#include "server_harness.hpp"
#include "textscan/line_finder.hpp"
#include "textscan/text.hpp"

namespace mcp_test {
namespace {

using nlohmann::json;
using tesmera::mcp::make_snippet;
using tesmera::textscan::LineFinder;
using tesmera::textscan::lower_text;

// A count of zero or less gives an empty string, so a boundary case may pass a computed length of
// 0.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// A line of `n` characters: kana, with "検索" at character `at`.
std::string line_with_match(int n, int at) {
  // The match takes two of the n characters, so `at` may be at most n - 2 for the length to hold:
  // line_with_match(161, 54) is 54 kana, the match and 105 more kana.
  return repeat("あ", at) + "検索" + repeat("い", n - at - 2);
}

// The query goes to make_snippet as it stands, so a case gives it already lower-cased: "zz" finds
// "ZZ". The name becomes the suffix of the generated test and must be unique and alphanumeric.
struct SnippetCase {
  const char* name;
  std::string line;
  std::string query;
  std::string expected;
};

class Snippet : public testing::TestWithParam<SnippetCase> {};

TEST_P(Snippet, CutsACodePointWindowAroundTheMatch) {
  EXPECT_EQ(make_snippet(GetParam().line, GetParam().query), GetParam().expected);
}

// The expected window is 160 characters, starting 53 before the match or at the line's start. With
// the match at 53 of 161 it starts at 0 and drops the last character; at 54 it starts at 1 and
// reaches the end. Near the end it is not moved back to fill up: a match at 290 of 300 leaves 53 +
// 2 + 8 = 63 characters. In MatchInsideExpansion the query begins with the second character that
// "İ" lower-cases to, and the window still counts from the whole "İ".
INSTANTIATE_TEST_SUITE_P(
    Cases, Snippet,
    testing::Values(
        SnippetCase{"Exactly160", line_with_match(160, 150), "検索", line_with_match(160, 150)},
        SnippetCase{"MatchAt0", line_with_match(161, 0), "検索", "検索" + repeat("い", 158) + "…"},
        SnippetCase{"MatchAt53", line_with_match(161, 53), "検索",
                    repeat("あ", 53) + "検索" + repeat("い", 105) + "…"},
        SnippetCase{"MatchAt54", line_with_match(161, 54), "検索",
                    "…" + repeat("あ", 53) + "検索" + repeat("い", 105)},
        SnippetCase{"NearTheEnd", line_with_match(300, 290), "検索",
                    "…" + repeat("あ", 53) + "検索" + repeat("い", 8)},
        SnippetCase{"Middle", line_with_match(300, 100), "検索",
                    "…" + repeat("あ", 53) + "検索" + repeat("い", 105) + "…"},
        SnippetCase{"NoMatchStartsAtZero", repeat("x", 200), "検索", repeat("x", 160) + "…"},
        // U+0130 lower-cases to two characters but counts once.
        SnippetCase{"DottedCapitalIBeforeMatch", "İ" + repeat("a", 99) + "ZZ" + repeat("b", 200),
                    "zz", "…" + repeat("a", 53) + "ZZ" + repeat("b", 105) + "…"},
        SnippetCase{"MatchInsideExpansion", repeat("a", 100) + "İx" + repeat("b", 100), "\xCC\x87x",
                    "…" + repeat("a", 53) + "İx" + repeat("b", 100)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LowerText, FullMappingsAndFinalSigma) {
  EXPECT_EQ(lower_text("ABC xyz 議事録"), "abc xyz 議事録");
  // One character becomes two, i and the combining dot U+0307, so positions in lower-cased text
  // cannot be used directly in the original line.
  EXPECT_EQ(lower_text("İ"), "i\xCC\x87");
  // A sigma that ends a word becomes ς, so the result for one character depends on its neighbours.
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδος");
  // The first sigma begins a word and the last stands alone with no letter before it, so neither
  // takes the final form.
  EXPECT_EQ(lower_text("ΣΑ Σ"), "σα σ");
  // This is lower-casing and not case folding: ß stays as it is, and the two spellings remain
  // different.
  EXPECT_EQ(lower_text("Straße STRASSE"), "straße strasse");
  // Full-width letters stay full-width, while the Kelvin sign U+212A becomes the plain ASCII k,
  // three UTF-8 bytes turning into one.
  EXPECT_EQ(lower_text("ＡＢＣ\u212A"), "ａｂｃk");
}

// The caseless ranges, and every character said to match only itself, let the search compare
// bytes: nothing lower-cases into them and they lower-case to themselves.
TEST(LowerText, CaselessRangesHoldNoCasedCharacter) {
  // target[c] becomes true once some other character has c in its lower-case form, as "A" does for
  // "a".
  std::vector<bool> target(0x110000, false);
  for (UChar32 c = 0; c < 0x110000; ++c) {
    // Surrogate code points are not characters on their own and cannot be encoded as one, so they
    // are left out.
    if (U_IS_SURROGATE(c))
      continue;
    // Two UTF-16 units hold any code point; the larger target leaves room for mappings that
    // expand, such as the one of U+0130.
    UChar src[2], dst[8];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UErrorCode status = U_ZERO_ERROR;
    int32_t m = u_strToLower(dst, 8, src, n, "", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int32_t i = 0; i < m;) {
      UChar32 l;
      U16_NEXT(dst, i, m, l);
      // A character that maps to itself does not count, or every caseless character would be
      // marked as a target.
      if (l != c)
        target[l] = true;
    }
  }
  // This needs the finished table, since a higher character can mark a lower one: U+212A marks
  // "k".
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (tesmera::textscan::is_caseless(c) || tesmera::textscan::matches_only_itself(c)) {
      ASSERT_FALSE(target[c]) << std::hex << static_cast<unsigned>(c);
      ASSERT_FALSE(u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
          << std::hex << static_cast<unsigned>(c);
    }
  }
}

// The anchored scan finds exactly the lines that testing every line finds.
TEST(LineFinder, AgreesWithTestingEveryLine) {
  // Several pieces share or combine their lower-case forms: "K" and U+212A both give "k", "İ"
  // gives "i" plus the dot that is also a piece by itself, and "Σ" gives "σ" or "ς" depending on
  // what follows or precedes it.
  const std::vector<std::string> pieces = {
      "a",  "A", "i",      "I",  "İ",  "k", "K",        "\u212A", "Σ", "σ", "ς", "予",
      "算", " ", "\u3000", "\r", "\n", "ß", "\xCC\x87", "b",      "B", "1", "-"};
  // The fixed seed makes each run produce the same texts and queries, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  auto random_text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_text(static_cast<int>(rng() % 200));
    // The query is lower-cased as a whole after joining, because a sigma's form depends on the
    // pieces beside it. It may contain a line break, which no single line can match.
    std::string query = lower_text(random_text(1 + static_cast<int>(rng() % 3)));
    // Pieces can add up to white space alone, which search_meetings refuses as a query, so such
    // rounds are skipped.
    if (tesmera::textscan::trim_white_space(query).empty())
      continue;
    LineFinder finder(query);
    std::vector<std::string> expected, got;
    // The reference result lower-cases each line by itself and compares bytes, with none of the
    // finder's shortcuts.
    tesmera::textscan::for_each_line(text, [&](std::string_view line) {
      if (lower_text(line).find(query) != std::string::npos)
        expected.emplace_back(line);
      return true;
    });
    finder.scan(text, true, [&](std::string_view line) {
      got.emplace_back(line);
      return true;
    });
    // Comparing vectors also checks the order of the lines and that repeated lines are reported as
    // often as they occur.
    ASSERT_EQ(got, expected) << "query [" << query << "] text [" << text << "]";
  }
}

TEST(LineFinder, TextThatIsNotUtf8HasNoMatch) {
  LineFinder finder("abc");
  int found = 0;
  // The invalid byte stands on the line after the match, so 0 shows that even an earlier match is
  // withheld when the second argument is true.
  finder.scan("xx abc\n\xff\n", true, [&](std::string_view) { return ++found > 0; });
  EXPECT_EQ(found, 0);
  // The first scan left the counter at 0, so the 1 comes from this scan of the same text with the
  // argument false.
  finder.scan("xx abc\n\xff\n", false, [&](std::string_view) { return ++found > 0; });
  EXPECT_EQ(found, 1);
}

json match(const char* source, std::string text) {
  return {{"source", source}, {"text", text}};
}

// [id, [matches...]] of one result; built explicitly, since brace lists of a text and a value
// would read as objects.
json hit(const char* id, std::vector<json> matches) {
  // Starting from an array keeps an empty list as [] where a default json value would be null.
  json list = json::array();
  for (json& m : matches)
    list.push_back(std::move(m));
  return json::array({json(id), list});
}

json hit_list(std::vector<json> hits) {
  json list = json::array();
  for (json& h : hits)
    list.push_back(std::move(h));
  return list;
}

// The matches of each result as [id, matches].
json hits(const json& answer) {
  // An answer without results must compare equal to json::array(), so this too starts as an array.
  // Titles, dates and other members are dropped from the comparison.
  json out = json::array();
  for (const json& r : answer["results"])
    out.push_back(json::array({r["id"], r["matches"]}));
  return out;
}

struct SearchCase {
  const char* name;
  const char* arguments;
  json expected; // hits()
};

class SearchFixture : public testing::TestWithParam<SearchCase> {};

// Every case works on its own copy of the fixture and its own server process, so cases cannot
// affect each other.
TEST_P(SearchFixture, FindsTitlesSummaryAndTranscriptLines) {
  FixtureDir data;
  EXPECT_EQ(hits(call_tool_json(data.str(), "search_meetings", GetParam().arguments)),
            GetParam().expected);
}

// The matches stand in the order they are reported, summary lines before transcript lines, each in
// the order of its text.
const json kWeeklyBudget =
    hit("m-weekly",
        {match("summary", "- 予算は据え置き"), match("summary", "- [ ] **田中** 予算案を共有する"),
         match("transcript", "[00:00] 田中: おはようございます。今日は予算の確認をします。")});
const json kPagingBudget = hit("m-paging", {match("title", "予算レビュー")});
const json kMissingBudget = hit("m-missing", {match("summary", "予算の話は出なかった")});

// The limit counts meetings and not matches: a limit of 2 returns four matches, three of m-weekly
// and one of m-paging. A limit given as text is ignored and all three meetings return.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchFixture,
    testing::Values(
        SearchCase{"TrimmedJapaneseQuery", R"({"query":"\u3000予算 "})",
                   hit_list({kWeeklyBudget, kPagingBudget, kMissingBudget})},
        SearchCase{"CaseInsensitiveAscii", R"({"query":"BUDGET"})",
                   hit_list({hit("m-weekly",
                                 {match("transcript",
                                        "[00:05] 佐藤: Budget は来週までに確定させます。")})})},
        SearchCase{"Limit", R"({"query":"予算","limit":2})",
                   hit_list({kWeeklyBudget, kPagingBudget})},
        SearchCase{"LimitZero", R"({"query":"予算","limit":0})", json::array()},
        SearchCase{"LimitNotWhole", R"({"query":"予算","limit":"1"})",
                   hit_list({kWeeklyBudget, kPagingBudget, kMissingBudget})},
        SearchCase{"ProjectByLowerCaseGreekName", R"({"query":"予算","project":"οδος"})",
                   hit_list({kPagingBudget})},
        SearchCase{"NoHits", R"({"query":"存在しない語"})", json::array()},
        SearchCase{"LineFeedOnlyInTitles", R"({"query":"予算\nの"})", json::array()}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the ASCII space and the ideographic space are trimmed, and the query comes back in its own
// case although the search ignores case.
TEST(Search, AnswerKeepsTheTrimmedQuery) {
  FixtureDir data;
  json answer = call_tool_json(data.str(), "search_meetings", R"({"query":" Sales\u3000"})");
  EXPECT_EQ(answer["query"], "Sales");
  ASSERT_EQ(answer["results"].size(), 1u);
  json expected = R"({"date":"2025-03-04T09:15:00.000Z","duration":"45:10","id":"m-weekly",
    "matches":[{"source":"title","text":"週次定例 Sales sync"}],"participants":["田中","佐藤"],
    "project":"Sales","status":"done","title":"週次定例 Sales sync"})"_json;
  // The whole object is compared, so a missing or additional member fails the test.
  EXPECT_EQ(answer["results"][0], expected);
}

TEST(Search, BlankQueriesAreRefusedBeforeReading) {
  // The folder has no meetings.json. A server that read the list first would answer with a read
  // error in place of the query message.
  TempDir empty;
  for (const char* args :
       {"{}", R"({"query":""})", R"({"query":"\u3000\u3000"})", R"({"query":5})"}) {
    ToolReply r = call_tool(empty.str(), "search_meetings", args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, "query を指定してください") << args;
  }
}

TEST(Search, CapsMatchesAndSkipsUnreadableTranscripts) {
  TempDir data;
  // The match is character 100, so the excerpt starts at 47 and holds 53 + 6 + 101 = 160
  // characters.
  data.write("long.txt", "前置き\r\n" + repeat("あ", 100) + "Target" + repeat("い", 200) + "\r\n");
  // The first line would match, but the bytes on the second are not UTF-8, which rules out the
  // whole transcript.
  data.write("bad.txt", "target\n\x93\xfa\n");
  data.write("bom.txt", "\xEF\xBB\xBFtarget first\n");
  data.write("six.txt", "target in transcript\n");
  ASSERT_EQ(::mkfifo((data.path() / "fifo").c_str(), 0600), 0); // never waited on
  const std::string six = "target 1\n target 2\ntarget 3\ntarget 4\ntarget 5\ntarget 6\n";
  auto meeting = [&](const char* id, const char* date, const char* title, json summary,
                     std::string transcript) {
    json m = {{"id", id}, {"date", date}, {"title", title}, {"summaryMarkdown", summary}};
    if (!transcript.empty())
      m["transcriptPath"] = transcript;
    return m;
  };
  // Dates fall from "5" to "0", so the expected results have the same order as this list.
  data.write("meetings.json",
             json::array({meeting("six", "5", "Target title", six, data.str() + "/six.txt"),
                          meeting("long", "4", "x", nullptr, data.str() + "/long.txt"),
                          meeting("bad", "3", "x", nullptr, data.str() + "/bad.txt"),
                          meeting("missing", "2", "x", "target here", data.str() + "/none.txt"),
                          meeting("bom", "1", "x", nullptr, data.str() + "/bom.txt"),
                          meeting("sharp", "0", "Straße", nullptr, ""),
                          meeting("fifo", "0", "x", nullptr, data.str() + "/fifo")})
                 .dump());
  json answer = call_tool_json(data.str(), "search_meetings", R"({"query":"TARGET","limit":50})");
  // "bad" and "fifo" are absent because their transcripts give nothing and no other text matches,
  // while "missing" still returns its summary line although its transcript does not exist.
  json expected = hit_list(
      {hit("six", {match("title", "Target title"), match("summary", "target 1"),
                   match("summary", "target 2"), match("summary", "target 3"),
                   match("summary", "target 4")}),
       hit("long",
           {match("transcript", "…" + repeat("あ", 53) + "Target" + repeat("い", 101) + "…")}),
       hit("missing", {match("summary", "target here")}),
       hit("bom", {match("transcript", "\xEF\xBB\xBFtarget first")})});
  EXPECT_EQ(hits(answer), expected);

  // "strasse" is not contained in "straße", whereas the next query differs from the title only in
  // case and finds it.
  EXPECT_EQ(hits(call_tool_json(data.str(), "search_meetings", R"({"query":"STRASSE"})")),
            json::array());
  EXPECT_EQ(hits(call_tool_json(data.str(), "search_meetings", R"({"query":"STRAßE"})")),
            hit_list({hit("sharp", {match("title", "Straße")})}));
}

} // namespace
} // namespace mcp_test
