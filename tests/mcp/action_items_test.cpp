// Action-item sections and lines, and the list_action_items tool on the fixture.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "action_items.hpp"
#include "server_harness.hpp"

namespace mcp_test {
namespace {

using nlohmann::json;
using tesmera::mcp::ActionItem;
using tesmera::mcp::extract_action_items;

// Items as "assignee|title" with a leading "x " when completed.
std::vector<std::string> items_of(std::string_view summary) {
  // Flattening each item to one string lets a failed comparison print readable lists. For example,
  // a ticked line for B titled 済み gives "x B|済み", and an item with an empty assignee starts with
  // the bar.
  std::vector<std::string> out;
  for (const ActionItem& item : extract_action_items(summary)) {
    out.push_back((item.completed ? "x " : "") + item.assignee + "|" + item.title);
  }
  return out;
}

struct SummaryCase {
  // Becomes part of the test name, so it must be unique within its suite and use only letters,
  // digits and underscores.
  const char* name;
  std::string summary;
  std::vector<std::string> items;
};

// Has no state of its own; it ties the parameter type to the one test body below, which both the
// Headings and the Lines cases run through.
class ExtractActionItems : public testing::TestWithParam<SummaryCase> {};

TEST_P(ExtractActionItems, FindsItemLinesInsideSections) {
  EXPECT_EQ(items_of(GetParam().summary), GetParam().items);
}

// A std::string, because the cases join it to literals with + and two bare literals cannot be
// added. The newline at its end lets a case put a heading after it.
const std::string kItem = "- [ ] **A** タスク\n";

// A heading of two or three hashes opens a section when its text starts with the word, and closes
// it when it does not. Levels 1 and 4 change nothing. The hashes need an ASCII space or tab after
// them and must start the line. "## " with no text closes the section, whereas a bare "##" is no
// heading and leaves it open. In SectionReopens, A and C are collected from two sections while B,
// under another heading, is skipped; the last line there has no newline.
INSTANTIATE_TEST_SUITE_P(
    Headings, ExtractActionItems,
    testing::Values(
        SummaryCase{"Level2", "## アクションアイテム\n" + kItem, {"A|タスク"}},
        SummaryCase{"Level3TabAndCount", "###\tアクションアイテム (3)\n" + kItem, {"A|タスク"}},
        SummaryCase{"SpacesAroundText", "##   アクションアイテム   \n" + kItem, {"A|タスク"}},
        SummaryCase{"CrLf",
                    "## アクションアイテム\r\n- [ ] **A** タスク\r\n- [x] **B** 済み\r\n",
                    {"A|タスク", "x B|済み"}},
        SummaryCase{"BeforeAnyHeading", kItem + "## アクションアイテム\n", {}},
        SummaryCase{"OtherSectionEnds", "## アクションアイテム\n## 決定事項\n" + kItem, {}},
        SummaryCase{"WordNotAtStart", "## 【アクションアイテム】\n" + kItem, {}},
        SummaryCase{"EmptyHeadingEnds", "## アクションアイテム\n## \n" + kItem, {}},
        SummaryCase{"Level1AndLevel4KeepSection",
                    "## アクションアイテム\n# 見出し\n#### 小見出し\n" + kItem,
                    {"A|タスク"}},
        SummaryCase{"Level1DoesNotOpen", "# アクションアイテム\n" + kItem, {}},
        SummaryCase{"NoSpaceAfterHashes", "##アクションアイテム\n" + kItem, {}},
        SummaryCase{"IdeographicSpaceAfterHashes", "##\u3000アクションアイテム\n" + kItem, {}},
        SummaryCase{"IndentedHeading", " ## アクションアイテム\n" + kItem, {}},
        SummaryCase{"OnlyHashesKeepState", "## アクションアイテム\n##\n" + kItem, {"A|タスク"}},
        SummaryCase{"SectionReopens",
                    "## アクションアイテム\n- [ ] **A** 1\n## 決定事項\n- [ ] **B** 2\n"
                    "### アクションアイテム 続き\n- [x] **C** 3",
                    {"A|1", "x C|3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The assignee is the text between the first two pairs of asterisks, trimmed and possibly empty;
// the title is the trimmed rest, in which later asterisks survive. Trimming covers the ideographic
// space too, as the line for C shows. NotItems holds near misses, each off in one respect: a
// capital X, an indent, another bullet, a malformed box, a missing or unclosed assignee, or an
// empty title. An empty assignee is therefore accepted, but an empty title is not.
INSTANTIATE_TEST_SUITE_P(Lines, ExtractActionItems,
                         testing::Values(SummaryCase{"Forms",
                                                     "## アクションアイテム\n"
                                                     "- [ ] **B**タイトル\n"
                                                     "- [ ]\u3000**C**\u3000全角空白\n"
                                                     "- [ ] ** D ** 前後\n"
                                                     "- [ ] **** 空の担当\n"
                                                     "- [ ] **E**: コロン\n"
                                                     "- [ ] **F** 本文 **強調**\n"
                                                     "- [x] **G** 済み\t \n",
                                                     {"B|タイトル", "C|全角空白", "D|前後",
                                                      "|空の担当", "E|: コロン", "F|本文 **強調**",
                                                      "x G|済み"}},
                                         SummaryCase{"NotItems",
                                                     "## アクションアイテム\n"
                                                     "- [X] **A** 大文字\n"
                                                     "  - [ ] **A** 字下げ\n"
                                                     "\t- [ ] **A** タブ\n"
                                                     "* [ ] **A** 星\n"
                                                     "+ [ ] **A** 足す\n"
                                                     "-[ ] **A** 詰め\n"
                                                     "- [] **A** 空の箱\n"
                                                     "- [  ] **A** 広い箱\n"
                                                     "- [ ] 担当なし\n"
                                                     "- [ ] **A 閉じない\n"
                                                     "- [ ] **A**   \n"
                                                     "plain text\n",
                                                     {}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToolCase {
  const char* name;
  // The tool's arguments as JSON text, handed to the call unchanged.
  const char* arguments;
  std::vector<std::string> items; // "meeting|assignee|title", "x " first when completed
};

// Gives the parameterised cases their type; under the Cases prefix they form a suite separate from
// the plain test at the end.
class ListActionItems : public testing::TestWithParam<ToolCase> {};

TEST_P(ListActionItems, ReportsItemsInMeetingOrder) {
  // Every case builds its own fixture, and data must stay alive until the call has returned.
  FixtureDir data;
  json answer = call_tool_json(data.str(), "list_action_items", GetParam().arguments);
  std::vector<std::string> got;
  for (const json& item : answer["action_items"]) {
    // get throws when a field has another type, so an assignee of null would fail the test instead
    // of passing as an empty string.
    got.push_back((item["completed"].get<bool>() ? "x " : "") +
                  item["meeting_id"].get<std::string>() + "|" +
                  item["assignee"].get<std::string>() + "|" + item["title"].get<std::string>());
  }
  // Compares whole lists, so the order of meetings and of the items within each one counts, not
  // just which items are present.
  EXPECT_EQ(got, GetParam().items);
}

// Open items alone are reported unless include_completed is the boolean true; the string "true"
// leaves the filter on. The limit counts reported items, not scanned ones: with a limit of 5, the
// completed item of m-weekly is passed over, its four open items count, and the fifth comes from
// m-paging. A limit of 0 gives an empty list instead of meaning no limit, and a project that
// matches nothing gives an empty list too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListActionItems,
    testing::Values(ToolCase{"OpenOnly",
                             "{}",
                             {"m-weekly|田中|予算案を共有する", "m-weekly|D|前後の空白",
                              "m-weekly||担当者が空", "m-weekly|B|続けて書いたタイトル",
                              "m-paging|佐藤|見積もりを取る", "m-orphan|山田|図面を直す"}},
                    ToolCase{"IncludeCompleted",
                             R"({"include_completed":true})",
                             {"m-weekly|田中|予算案を共有する", "x m-weekly|佐藤|議事録を送る",
                              "m-weekly|D|前後の空白", "m-weekly||担当者が空",
                              "m-weekly|B|続けて書いたタイトル", "m-paging|佐藤|見積もりを取る",
                              "x m-paging|田中|完了した項目", "m-orphan|山田|図面を直す"}},
                    ToolCase{"IncludeCompletedNotTrue",
                             R"({"include_completed":"true","limit":2})",
                             {"m-weekly|田中|予算案を共有する", "m-weekly|D|前後の空白"}},
                    ToolCase{"LimitCountsReportedItems",
                             R"({"limit":5})",
                             {"m-weekly|田中|予算案を共有する", "m-weekly|D|前後の空白",
                              "m-weekly||担当者が空", "m-weekly|B|続けて書いたタイトル",
                              "m-paging|佐藤|見積もりを取る"}},
                    ToolCase{"LimitZero", R"({"limit":0})", {}},
                    ToolCase{"Project",
                             R"({"project":"οδος","include_completed":true})",
                             {"m-paging|佐藤|見積もりを取る", "x m-paging|田中|完了した項目"}},
                    ToolCase{"ProjectMatchesNothing", R"({"project":"none"})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListActionItems, ItemCarriesMeetingAndProject) {
  FixtureDir data;
  json answer = call_tool_json(data.str(), "list_action_items", R"({"limit":1})");
  // Compares the complete answer, so a new or renamed key fails here. The order of keys and the
  // line breaks in the literal do not matter, as both sides are parsed JSON.
  EXPECT_EQ(answer, R"({"action_items":[{"assignee":"田中","completed":false,
      "date":"2025-03-04T09:15:00.000Z","meeting_id":"m-weekly","meeting_title":"週次定例 Sales sync",
      "project":"Sales","title":"予算案を共有する"}]})"_json);
  // The filter finds this meeting by a project value that the answer does not repeat: the item's
  // project is null.
  json orphan = call_tool_json(data.str(), "list_action_items", R"({"project":"f-unknown"})");
  EXPECT_EQ(orphan["action_items"][0]["project"], nullptr);
}

} // namespace
} // namespace mcp_test
