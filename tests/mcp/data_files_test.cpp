// Tolerance of the meetings.json and folders.json readers.
#include <string>

#include <gtest/gtest.h>

#include "server_harness.hpp"

namespace mcp_test {
namespace {

using nlohmann::json;

// The ids of the listed meetings joined by commas ("-" for a null id), or the error text.
std::string listed_ids(const TempDir& data) {
  // The tool's stated maximum is 100 and its default 20, so no case here, with its handful of
  // meetings, is cut short.
  ToolReply reply = call_tool(data.str(), "list_recent_meetings", R"({"limit":100})");
  // A refusal comes back as the same kind of string as a list of ids, so one comparison in the
  // tests covers both outcomes.
  if (reply.is_error)
    return reply.text;
  std::string ids;
  // Being const, the value cannot gain a missing key through operator[], so the reply must already
  // hold "meetings", and each entry an "id".
  const json list = json::parse(reply.text);
  for (const json& m : list["meetings"]) {
    if (!ids.empty())
      ids += ",";
    // Null needs its own branch because get<std::string>() throws on it; the "-" also keeps a
    // meeting without an id visible in its place in the order.
    ids += m["id"].is_null() ? "-" : m["id"].get<std::string>();
  }
  return ids;
}

// One content of meetings.json and what listing it must give. An expected refusal is written as
// "ERROR " and then the parser's message, which keeps it apart from a list of ids.
struct ListFileCase {
  const char* name;
  std::string content;
  std::string expected; // ids, or the error text after "meetings.json の解析に失敗: "
};

// The plain TESTs below reuse this name without clashing, since the parameterised suite is
// registered as Cases/MeetingsFile.
class MeetingsFile : public testing::TestWithParam<ListFileCase> {};

// One bad element refuses the whole file: [{"id":"a"},5] must give an error and not the id "a",
// although the first record is fine.
TEST_P(MeetingsFile, IsReadStrictlyOrRefusedWhole) {
  TempDir data;
  data.write("meetings.json", GetParam().content);
  std::string got = listed_ids(data);
  const std::string prefix = "meetings.json の解析に失敗: ";
  // Only a parse failure is shortened to "ERROR ...". An error with another opening, such as a
  // failure to read the file, stays as it is and fails the comparison.
  if (got.starts_with(prefix))
    got = "ERROR " + got.substr(prefix.size());
  EXPECT_EQ(got, GetParam().expected);
}

// With levels = 2 this gives [{"x":[[]],"id":"deep"}]. The id stands after the nested value, so it
// can be listed only if the reader got past all the brackets; one that recursed for each level
// could run out of stack at 100000.
std::string deeply_nested(int levels) {
  return R"([{"x":)" + std::string(levels, '[') + std::string(levels, ']') + R"(,"id":"deep"}])";
}

// Columns count from 1: in [{"id":"a"},] the closing bracket is character 13. A repeated key is
// reported at its closing quote, even if the first value was null. Records may be arrays in field
// order, and the eleventh element is one too many. Dates compare as text, newest first, so "x"
// precedes "2025-01-10T08:00:00.000Z", which precedes its own prefix "2025-01-10"; "03/04/2025"
// comes after "2024-12-31". Missing, null and empty dates tie at the end, and ties keep file
// order. A repeated id is listed twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingsFile,
    testing::Values(
        ListFileCase{"EmptyArray", "[]", ""},
        ListFileCase{"EmptyArrayWithWhiteSpace", " \r\n\t[]\n ", ""},
        ListFileCase{"ByteOrderMark", "\xEF\xBB\xBF[]", "ERROR expected value at line 1 column 1"},
        ListFileCase{"EmptyFile", "", "ERROR EOF while parsing a value at line 1 column 0"},
        ListFileCase{"OnlyWhiteSpace", " \n ",
                     "ERROR EOF while parsing a value at line 2 column 1"},
        ListFileCase{"TrailingCharacters", "[] x", "ERROR trailing characters at line 1 column 4"},
        ListFileCase{"SecondValue", "[][]", "ERROR trailing characters at line 1 column 3"},
        ListFileCase{"TrailingComma", R"([{"id":"a"},])",
                     "ERROR trailing comma at line 1 column 13"},
        ListFileCase{"TopLevelNull", "null",
                     "ERROR invalid type: null, expected a sequence at line 1 column 4"},
        ListFileCase{"TopLevelObject", "{}",
                     "ERROR invalid type: map, expected a sequence at line 1 column 0"},
        ListFileCase{
            "ElementNotARecord", R"([{"id":"a"},5])",
            "ERROR invalid type: integer `5`, expected struct Meeting at line 1 column 13"},
        ListFileCase{"DurationNumber", R"([{"id":"a"},{"id":"b","duration":5}])",
                     "ERROR invalid type: integer `5`, expected a string at line 1 column 34"},
        ListFileCase{"TitleBoolean", R"([{"title":true}])",
                     "ERROR invalid type: boolean `true`, expected a string at line 1 column 14"},
        ListFileCase{"RepeatedKnownKey", R"([{"id":null,"id":"x"}])",
                     "ERROR duplicate field `id` at line 1 column 16"},
        ListFileCase{"ParticipantsNull", R"([{"participants":null}])",
                     "ERROR invalid type: null, expected a sequence at line 1 column 21"},
        ListFileCase{
            "ParticipantBareString", R"([{"participants":["Bob"]}])",
            "ERROR invalid type: string \"Bob\", expected struct Participant at line 1 column 23"},
        ListFileCase{"ParticipantArrayOfTwo", R"([{"participants":[["A","B"]]}])",
                     "ERROR trailing characters at line 1 column 24"},
        ListFileCase{"RepeatedParticipantName", R"([{"participants":[{"name":"A","name":"B"}]}])",
                     "ERROR duplicate field `name` at line 1 column 36"},
        ListFileCase{"MeetingArrayOfEleven",
                     R"([["a",null,null,null,null,[],null,null,null,null,"x"]])",
                     "ERROR trailing characters at line 1 column 50"},
        ListFileCase{
            "UnknownKeysRepeatAndNest",
            R"([{"x":1,"x":{"y":[1,{"z":null}]},"id":"a","previousVersion":{"id":5},"x":"s"}])",
            "a"},
        ListFileCase{"UnknownValueMustBeWellFormed", R"([{"x":tru,"id":"a"}])",
                     "ERROR expected ident at line 1 column 10"},
        ListFileCase{"HundredThousandLevelsUnderUnknownKey", deeply_nested(100000), "deep"},
        ListFileCase{"ArrayFormMeetings", R"([["a","T","2025-01-01"],[],{}])", "a,-,-"},
        ListFileCase{
            "DateOrder",
            R"([{"id":"a","date":"2025-01-02"},{"id":"b","date":"2025-01-10T08:00:00.000Z"},)"
            R"({"id":"c","date":"2025-01-10"},{"id":"d"},{"id":"e","date":"2024-12-31"},)"
            R"({"id":"f","date":null},{"id":"g","date":"03/04/2025"},{"id":"h","date":"x"}])",
            "h,b,c,a,e,g,d,f"},
        ListFileCase{
            "EqualDatesKeepFileOrder",
            R"([{"id":"a","date":"2025"},{"id":"b","date":"2025"},{"id":"c"},{"id":"d","date":""},{"id":"a"}])",
            "a,b,c,d,a"}),
    [](const auto& info) { return std::string(info.param.name); });

// Invalid UTF-8 is refused before any parsing, so the message names the file's path and has no
// line or column.
TEST(MeetingsFile, NotUtf8IsAReadError) {
  TempDir data;
  // An ordinary literal is needed here, because a raw one would keep \xff as four characters
  // instead of one byte.
  data.write("meetings.json", "[{\"id\":\"\xff\"}]");
  EXPECT_EQ(listed_ids(data), "meetings.json を読めませんでした (" + data.str() +
                                  "/meetings.json): stream did not contain valid UTF-8");
}

// Names are listed once each, in order of first appearance. {}, [] and a null name add nothing,
// while "a", "A " and "" all count as names of their own: there is no trimming or case folding.
// The second "A" and the [""] after {"name":""} are dropped as repeats.
TEST(MeetingsFile, ParticipantFormsAndDistinctNames) {
  TempDir data;
  data.write(
      "meetings.json",
      R"([{"id":"a","participants":[{"name":"A","id":"p","x":[1]},["B"],{},[],{"name":null},)"
      R"({"name":"A"},{"name":"a"},{"name":"A "},{"name":""},[""]]}])");
  json list = call_tool_json(data.str(), "list_recent_meetings", "{}");
  EXPECT_EQ(list["meetings"][0]["participants"], json::array({"A", "B", "a", "A ", ""}));
}

// folders.json: every failure gives no folder names, silently.
struct FolderCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string content;  // "" with missing = true: no file
  std::string projects; // the projects of meetings with folderId f1, F1 and "" ("-" for null)
  bool missing = false;
};

class FoldersFile : public testing::TestWithParam<FolderCase> {};

// The meetings must be listed whatever folders.json holds; a bad folder file costs them their
// project names and nothing else.
TEST_P(FoldersFile, GivesNamesOrNothing) {
  TempDir data;
  // The dates "3", "2" and "1" serve just to fix the order, so the projects come out as f1, F1 and
  // then the empty folderId.
  data.write("meetings.json",
             R"([{"id":"1","folderId":"f1","date":"3"},{"id":"2","folderId":"F1","date":"2"},)"
             R"({"id":"3","folderId":"","date":"1"}])");
  // Missing and Empty both have "" as content; the flag alone tells no file from a file of zero
  // bytes.
  if (!GetParam().missing)
    data.write("folders.json", GetParam().content);
  json list = call_tool_json(data.str(), "list_recent_meetings", "{}");
  std::string projects;
  for (const json& m : list["meetings"]) {
    if (!projects.empty())
      projects += ",";
    projects += m["project"].is_null() ? "-" : m["project"].get<std::string>();
  }
  EXPECT_EQ(projects, GetParam().projects);
}

// A fault anywhere discards the names already read: in ThreeElements the valid ["F1","Two"] comes
// first, yet F1 gets no project. Ids match exactly, so f1 and F1 are two folders, and the empty id
// can have a name too. For a repeated id the last entry with a name wins, and a later null name
// leaves the earlier one in place. An entry lacking its id or name is passed over without error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldersFile,
    testing::Values(
        FolderCase{"Missing", "", "-,-,-", true}, FolderCase{"Empty", "", "-,-,-"},
        FolderCase{"WhiteSpace", " \n", "-,-,-"},
        FolderCase{"ByteOrderMark", "\xEF\xBB\xBF[[\"f1\",\"One\"]]", "-,-,-"},
        FolderCase{"Object", R"({"id":"f1","name":"One"})", "-,-,-"},
        FolderCase{"Null", "null", "-,-,-"}, FolderCase{"ArrayOfNull", "[null]", "-,-,-"},
        FolderCase{"EmptyArray", "[]", "-,-,-"},
        FolderCase{
            "ObjectAndArrayForms",
            R"([{"id":"f1","name":"One","accountUid":"u","x":{"y":[]}},["F1","Two"],["","Blank"]])",
            "One,Two,Blank"},
        FolderCase{"LaterNameWins", R"([["f1","Old"],["f1","New"]])", "New,-,-"},
        FolderCase{"NullNameIsSkipped", R"([["f1","Old"],{"id":"f1","name":null}])", "Old,-,-"},
        FolderCase{"HalfFolders", R"([{"id":"f1"},{"name":"One"},["F1"]])", "-,-,-"},
        FolderCase{"ThreeElements", R"([["F1","Two"],["f1","One","x"]])", "-,-,-"},
        FolderCase{"IdNumber", R"([["F1","Two"],{"id":1,"name":"One"}])", "-,-,-"},
        FolderCase{"RepeatedId", R"([{"id":"f1","id":"f1","name":"One"}])", "-,-,-"},
        FolderCase{"TrailingComma", R"([["f1","One"],])", "-,-,-"},
        FolderCase{"NotUtf8", "[[\"f1\",\"\xff\"]]", "-,-,-"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace mcp_test
