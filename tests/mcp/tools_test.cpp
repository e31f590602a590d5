// list_recent_meetings, get_meeting_summary, get_transcript and the dispatch, on the fixture.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server_harness.hpp"

namespace mcp_test {
namespace {

using nlohmann::json;

// These rows are what the tools return for the four fixture meetings, defined in the order the
// list is expected in. The summary test reuses kWeekly as its base.
const json kWeekly = R"({"date":"2025-03-04T09:15:00.000Z","duration":"45:10","id":"m-weekly",
  "participants":["田中","佐藤"],"project":"Sales","status":"done","title":"週次定例 Sales sync"})"_json;
const json kPaging = R"({"date":"2025-03-04","duration":"10:00","id":"m-paging","participants":[],
  "project":"ΟΔΟΣ","status":"done","title":"予算レビュー"})"_json;
const json kMissing = R"({"date":"2025-02-01","duration":"05:00","id":"m-missing",
  "participants":["Alice"],"project":null,"status":"error","title":"Kickoff"})"_json;
// The project is null although filtering by "f-unknown" finds this meeting: a folder id without a
// known folder can be filtered by but has no name to show.
const json kOrphan = R"({"date":"2025-01-15","duration":"","id":"m-orphan","participants":[],
  "project":null,"status":"done","title":"設計相談"})"_json;

// The total stays 4 for every case because it counts the meetings in the fixture and not those
// left after the limit or the project filter. An empty argument list gives [] for the meetings.
json listing(std::initializer_list<json> meetings) {
  json list = json::array();
  for (const json& m : meetings)
    list.push_back(m);
  return {{"meetings", list}, {"total_meetings", 4}};
}

// The arguments are raw JSON text, which lets a case tell 1, 1.0 and 1e0 apart; a parsed value
// would lose the spelling.
struct ListCase {
  const char* name;
  const char* arguments;
  json expected;
};

class ListRecent : public testing::TestWithParam<ListCase> {};

TEST_P(ListRecent, ListsNewestFirstWithinLimitAndProject) {
  FixtureDir data;
  EXPECT_EQ(call_tool_json(data.str(), "list_recent_meetings", GetParam().arguments),
            GetParam().expected);
}

// Limits of another type or form are ignored and not converted: reading 1.0, 1e0, "1" or true as 1
// would return kWeekly alone, but all four meetings are expected. Zero is a valid limit and gives
// an empty list. A project name matches by its lower-case form, so "Οδος" equals "ΟΔΟΣ", while
// "οδοσ" keeps its medial sigma and does not. Folder ids are compared exactly and blanks are not
// trimmed. A project that is not text is ignored while the limit beside it still applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListRecent,
    testing::Values(
        ListCase{"All", "{}", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"NoArgumentsMember", "", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"Limit", R"({"limit":2})", listing({kWeekly, kPaging})},
        ListCase{"LimitZero", R"({"limit":0})", listing({})},
        ListCase{"LimitAboveMax", R"({"limit":1000})",
                 listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"LimitNotWholeNumber", R"({"limit":1.0})",
                 listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"LimitNegative", R"({"limit":-1})",
                 listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"LimitExponent", R"({"limit":1e0})",
                 listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"LimitString", R"({"limit":"1"})", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"LimitBoolean", R"({"limit":true})",
                 listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"ArgumentsArray", "[1]", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"ArgumentsText", R"("limit")", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"ArgumentsNull", "null", listing({kWeekly, kPaging, kMissing, kOrphan})},
        ListCase{"ProjectByNameAnyCase", R"({"project":"sALES"})", listing({kWeekly})},
        ListCase{"ProjectByFolderId", R"({"project":"f-sales"})", listing({kWeekly})},
        ListCase{"ProjectFolderIdIsExact", R"({"project":"F-SALES"})", listing({})},
        ListCase{"ProjectUntrimmed", R"({"project":" Sales"})", listing({})},
        ListCase{"ProjectIdOfUnknownFolder", R"({"project":"f-unknown"})", listing({kOrphan})},
        ListCase{"ProjectFinalSigma", R"({"project":"Οδος"})", listing({kPaging})},
        ListCase{"ProjectMedialSigmaAtEnd", R"({"project":"οδοσ"})", listing({})},
        ListCase{"UnknownProject", R"({"project":"nope"})", listing({})},
        ListCase{"EmptyProjectIsAFilter", R"({"project":""})", listing({})},
        ListCase{"ProjectNotText", R"({"project":5,"limit":1})", listing({kWeekly})}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* tool;
  const char* arguments;
  const char* error;
};

class ToolErrors : public testing::TestWithParam<ErrorCase> {};

// A failing tool still answers with a JSON-RPC result, marked by isError; call_tool would record a
// failure if the reply had no "result" member.
TEST_P(ToolErrors, AnswerTheirTextWithIsError) {
  FixtureDir data;
  ToolReply reply = call_tool(data.str(), GetParam().tool, GetParam().arguments);
  EXPECT_TRUE(reply.is_error);
  EXPECT_EQ(reply.text, GetParam().error);
}

// Tool names and meeting ids are compared exactly and quoted back unchanged, including case and
// blanks. A meeting_id that is missing or not text is refused as unspecified, but an empty text
// counts as an id and is reported as not found. m-orphan and m-missing separate two conditions: no
// stored transcript path, and a path whose file cannot be opened, which adds the system's error
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolErrors,
    testing::Values(
        ErrorCase{"UnknownToolCase", "List_recent_meetings", "{}",
                  "unknown tool: List_recent_meetings"},
        ErrorCase{"UnknownToolBlank", "get_transcript ", "{}", "unknown tool: get_transcript "},
        ErrorCase{"MethodNameIsNoTool", "tools/list", "{}", "unknown tool: tools/list"},
        ErrorCase{"SummaryWithoutId", "get_meeting_summary", "{}", "meeting_id を指定してください"},
        ErrorCase{"SummaryIdNumber", "get_meeting_summary", R"({"meeting_id":1})",
                  "meeting_id を指定してください"},
        ErrorCase{"TranscriptArgumentsNull", "get_transcript", "null",
                  "meeting_id を指定してください"},
        ErrorCase{
            "UnknownIdCase", "get_meeting_summary", R"({"meeting_id":"M-WEEKLY"})",
            "議事録 id=M-WEEKLY が見つかりません。list_recent_meetings で id を確認してください。"},
        ErrorCase{"EmptyId", "get_transcript", R"({"meeting_id":""})",
                  "議事録 id= が見つかりません。list_recent_meetings で id を確認してください。"},
        ErrorCase{"IdWithBlanks", "get_transcript", R"({"meeting_id":" m-weekly"})",
                  "議事録 id= m-weekly が見つかりません。list_recent_meetings で id "
                  "を確認してください。"},
        ErrorCase{"NoTranscriptPath", "get_transcript", R"({"meeting_id":"m-orphan"})",
                  "この議事録には文字起こしファイルがありません"},
        ErrorCase{"MissingTranscript", "get_transcript", R"({"meeting_id":"m-missing"})",
                  "文字起こしを読めませんでした: No such file or directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetMeetingSummary, AddsSummaryAndNonBlankNotes) {
  FixtureDir data;
  json weekly = call_tool_json(data.str(), "get_meeting_summary", R"({"meeting_id":"m-weekly"})");
  // The summary answer is the listing row with members added, so the expected value starts from
  // that row.
  json expected = kWeekly;
  // The blanks around the text are kept: trimming only decides whether the notes count as empty.
  expected["notes"] = "  次回は予算の最終確認  ";
  // This must hold before the member is read, because operator[] on a json object that can be
  // modified would add a missing key as null.
  ASSERT_TRUE(weekly.contains("summary_markdown"));
  EXPECT_TRUE(
      weekly["summary_markdown"].get<std::string>().starts_with("# 週次定例\n\n## 決定事項"));
  // Only the beginning of the summary is checked, so it is taken out before the remaining members
  // are compared exactly.
  weekly.erase("summary_markdown");
  EXPECT_EQ(weekly, expected);

  // Notes of an ideographic space and a line break count as none.
  json paging = call_tool_json(data.str(), "get_meeting_summary", R"({"meeting_id":"m-paging"})");
  EXPECT_FALSE(paging.contains("notes"));
  // The summary keeps its CR LF line ends, including the one at the end of the text.
  EXPECT_EQ(paging["summary_markdown"], "## アクションアイテム (3)\r\n- [ ] **佐藤** "
                                        "見積もりを取る\r\n- [x] **田中** 完了した項目\r\n");

  TempDir bare;
  // A meeting that has nothing but an id is accepted. Absent values come back as null, absent
  // participants as an empty list, and absent notes leave the member out altogether.
  bare.write("meetings.json", R"([{"id":"x"}])");
  EXPECT_EQ(call_tool_json(bare.str(), "get_meeting_summary", R"({"meeting_id":"x"})"),
            R"({"date":null,"duration":null,"id":"x","participants":[],"project":null,
                "status":null,"summary_markdown":null,"title":null})"_json);
}

// All counts are in characters. next_offset is offset plus returned_chars while text remains, and
// null once the page reaches the end.
json window(const char* id, const char* title, int total, int offset, int returned, json next,
            std::string text) {
  return {{"meeting_id", id},
          {"title", title},
          {"total_chars", total},
          {"offset", offset},
          {"returned_chars", returned},
          {"next_offset", next},
          {"text", text}};
}

std::string kana(int from, int count) { // characters of the 250-character paging transcript
  static const char* five[] = {"あ", "い", "う", "え", "お"};
  std::string s;
  // The character depends on its position in the whole transcript, so a page that starts one to
  // four characters off has a different text: position 149 is "お" and 150 is "あ".
  for (int i = from; i < from + count; ++i)
    s += five[i % 5];
  return s;
}

struct PageCase {
  const char* name;
  const char* arguments;
  json expected;
};

class Transcript : public testing::TestWithParam<PageCase> {};

// Each kana takes three bytes in UTF-8, so the 250 characters of the paging transcript are 750
// bytes and paging by bytes would give different totals.
TEST_P(Transcript, PagesByCharacters) {
  FixtureDir data;
  EXPECT_EQ(call_tool_json(data.str(), "get_transcript", GetParam().arguments),
            GetParam().expected);
}

// CR and LF count as a character each: the lines have 37, 34 and 19 characters, which makes the 90
// expected for the whole text.
const char* kWeeklyText = "[00:00] 田中: おはようございます。今日は予算の確認をします。\r\n"
                          "[00:05] 佐藤: Budget は来週までに確定させます。\r\n"
                          "[00:10] 田中: 了解です。\r\n";

// With 100 characters a page, offset 149 ends at 249 and leaves one character, so next_offset is
// 249; offset 150 ends exactly at 250 and gives null. An offset of 300 is reported as 250 with an
// empty text. A max_chars of 0 is raised to 100, whereas 100.0 is not taken as a whole number, so
// the default applies and returns all 250 characters. A negative offset counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Transcript,
    testing::Values(
        PageCase{"WholeWithCrLf", R"({"meeting_id":"m-weekly"})",
                 window("m-weekly", "週次定例 Sales sync", 90, 0, 90, nullptr, kWeeklyText)},
        PageCase{"FirstPage", R"({"meeting_id":"m-paging","max_chars":100})",
                 window("m-paging", "予算レビュー", 250, 0, 100, 100, kana(0, 100))},
        PageCase{"EndsBeforeTheEnd", R"({"meeting_id":"m-paging","max_chars":100,"offset":149})",
                 window("m-paging", "予算レビュー", 250, 149, 100, 249, kana(149, 100))},
        PageCase{"EndsExactlyAtTheEnd", R"({"meeting_id":"m-paging","max_chars":100,"offset":150})",
                 window("m-paging", "予算レビュー", 250, 150, 100, nullptr, kana(150, 100))},
        PageCase{"LastPartialPage", R"({"meeting_id":"m-paging","max_chars":100,"offset":200})",
                 window("m-paging", "予算レビュー", 250, 200, 50, nullptr, kana(200, 50))},
        PageCase{"PastTheEnd", R"({"meeting_id":"m-paging","max_chars":100,"offset":300})",
                 window("m-paging", "予算レビュー", 250, 250, 0, nullptr, "")},
        PageCase{"MaxCharsBelowMinimum", R"({"meeting_id":"m-paging","max_chars":0})",
                 window("m-paging", "予算レビュー", 250, 0, 100, 100, kana(0, 100))},
        PageCase{"MaxCharsNotWhole", R"({"meeting_id":"m-paging","max_chars":100.0,"offset":-1})",
                 window("m-paging", "予算レビュー", 250, 0, 250, nullptr, kana(0, 250))}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored paths may name anything; only regular files are read, so nothing blocks.
TEST(GetTranscript, ReadsOnlyRegularUtf8Files) {
  TempDir data;
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((data.path() / "fifo").c_str(), 0600), 0);
  // The literal is split because a hex escape takes in all hex digits that follow, and "abc" would
  // be read as part of \xBF.
  data.write("bom.txt", "\xEF\xBB\xBF"
                        "abc");
  data.write("sjis.txt", "\x93\xfa\x96\x7b\x8c\xea");
  data.write("big.txt", std::string(60000, 'x'));
  // A meeting is written here as an array by position, with the id first and the transcript path
  // last, and the server accepts this in place of an object.
  auto row = [&](const char* id, const std::string& path) {
    return json::array({id, "", "", "", "", json::array(), nullptr, path});
  };
  // /dev/zero never reaches an end, so reading it whole would not finish. The folder itself serves
  // as the path of "dir".
  data.write("meetings.json",
             json::array({row("fifo", data.str() + "/fifo"), row("zero", "/dev/zero"),
                          row("dir", data.str()), row("bom", data.str() + "/bom.txt"),
                          row("sjis", data.str() + "/sjis.txt"),
                          row("big", data.str() + "/big.txt"), row("empty", "")})
                 .dump());
  // Returns the error text for one id; the id is named if the call unexpectedly succeeds.
  auto failure = [&](const char* id) {
    ToolReply r = call_tool(data.str(), "get_transcript", json{{"meeting_id", id}}.dump());
    EXPECT_TRUE(r.is_error) << id;
    return r.text;
  };
  EXPECT_EQ(failure("fifo"), "文字起こしを読めませんでした: not a regular file");
  EXPECT_EQ(failure("zero"), "文字起こしを読めませんでした: not a regular file");
  // A directory is reported with the system's own error, unlike the FIFO and the device.
  EXPECT_EQ(failure("dir"), "文字起こしを読めませんでした: Is a directory (os error 21)");
  EXPECT_EQ(failure("sjis"), "文字起こしを読めませんでした: stream did not contain valid UTF-8");
  // An empty path is tried as a file name and fails to open, so the answer differs from the one
  // for a meeting without any transcript path.
  EXPECT_EQ(failure("empty"),
            "文字起こしを読めませんでした: No such file or directory (os error 2)");

  json bom = call_tool_json(data.str(), "get_transcript", R"({"meeting_id":"bom"})");
  // The byte order mark is kept in the text and counts as one character, so three letters give 4.
  EXPECT_EQ(bom["total_chars"], 4);
  EXPECT_EQ(bom["text"], "\xEF\xBB\xBF"
                         "abc");

  json big =
      call_tool_json(data.str(), "get_transcript", R"({"meeting_id":"big","max_chars":99999})");
  // The requested 99999 is cut to 50000, and since the file has 60000 characters, the next page
  // starts at 50000.
  EXPECT_EQ(big["returned_chars"], 50000);
  EXPECT_EQ(big["next_offset"], 50000);
}

TEST(DataFolder, MissingMeetingListFailsEveryToolAfterItsArgumentChecks) {
  TempDir data;
  const std::string error = "meetings.json を読めませんでした (" + data.str() +
                            "/meetings.json): No such file or directory (os error 2)";
  for (const char* tool : {"list_recent_meetings", "list_action_items"}) {
    // A limit of 0 asks for no rows, yet the list is still read and its failure reported.
    ToolReply r = call_tool(data.str(), tool, R"({"limit":0})");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, error) << tool;
  }
  // Here and in the next call the arguments are unusable, and the answer names them and not the
  // missing list, which shows that they are checked first.
  EXPECT_EQ(call_tool(data.str(), "get_transcript", "{}").text, "meeting_id を指定してください");
  EXPECT_EQ(call_tool(data.str(), "search_meetings", R"({"query":"　"})").text,
            "query を指定してください");
  // With a usable id the call gets past the argument check and then fails on the list.
  EXPECT_EQ(call_tool(data.str(), "get_transcript", R"({"meeting_id":"x"})").text, error);

  // A FIFO in place of the list is refused rather than waited on.
  ASSERT_EQ(::mkfifo((data.path() / "meetings.json").c_str(), 0600), 0);
  EXPECT_EQ(call_tool(data.str(), "list_recent_meetings", "{}").text,
            "meetings.json を読めませんでした (" + data.str() +
                "/meetings.json): not a regular file");
}

// Where the server looks when TESMERA_DATA_DIR is absent or unusable.
TEST(DataFolder, FollowsTheEnvironmentRule) {
  TempDir home;
  // The two lists differ only in the id, which therefore tells which folder the server read: the
  // default one below the home folder, or the folder named directly or used as the working folder.
  home.write(".tesmera/data/meetings.json", R"([{"id":"home"}])");
  home.write("meetings.json", R"([{"id":"cwd"}])");
  const std::string request =
      R"({"id":1,"method":"tools/call","params":{"name":"list_recent_meetings"}})"
      "\n";
  // The given variables are the child's whole environment, so the HOME of the test run cannot
  // influence the outcome.
  auto first_id = [&](std::vector<std::string> env, std::string cwd = "") {
    RunOptions options;
    options.env = std::move(env);
    options.cwd = std::move(cwd);
    RunResult run = run_server(request, options);
    // An error answer is plain text and not JSON. Parsing it without exceptions gives a discarded
    // value, which becomes "error" below.
    json text = json::parse(json::parse(run.out)["result"]["content"][0]["text"].get<std::string>(),
                            nullptr, false);
    return text.is_discarded() ? std::string("error")
                               : text["meetings"][0]["id"].get<std::string>();
  };
  // HOME is used first and USERPROFILE when HOME is absent or not valid UTF-8. A TESMERA_DATA_DIR
  // that is not UTF-8 is passed over in the same way.
  EXPECT_EQ(first_id({"HOME=" + home.str()}), "home");
  EXPECT_EQ(first_id({"USERPROFILE=" + home.str()}), "home");
  EXPECT_EQ(first_id({"HOME=\xff", "USERPROFILE=" + home.str()}), "home");
  EXPECT_EQ(first_id({"TESMERA_DATA_DIR=\xff", "HOME=" + home.str()}), "home");
  // A variable set to nothing still counts as set. The data folder is then the working folder
  // itself, and in the next check an empty HOME gives .tesmera/data relative to the working
  // folder, without a try at USERPROFILE.
  EXPECT_EQ(first_id({"TESMERA_DATA_DIR=", "HOME=/nonexistent"}, home.str()), "cwd");
  EXPECT_EQ(first_id({"HOME=", "USERPROFILE=/nonexistent"}, home.str()), "home");
  // The trailing blank is kept as part of the folder name, so no list is found there, while a
  // trailing slash makes no difference.
  EXPECT_EQ(first_id({"TESMERA_DATA_DIR=" + home.str() + " "}), "error");
  EXPECT_EQ(first_id({"TESMERA_DATA_DIR=" + home.str() + "/"}), "cwd");
}

} // namespace
} // namespace mcp_test
