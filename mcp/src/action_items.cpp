/*
 * Collects checkbox tasks from the Markdown summaries of meetings into one JSON list.
 * list_action_items loads the folder names and the meetings, then takes the meetings in list
 * order; for each one that passes the project filter, extract_action_items goes through the
 * summary line by line. There heading_text decides where a section opens or ends, and parse_item
 * accepts or rejects each line inside it.
 */
#include "action_items.hpp"

#include <algorithm>

#include "data_folder.hpp"
#include "meeting_list.hpp"
#include "meeting_summary.hpp"
#include "textscan/text.hpp"
#include "tool_call.hpp"

namespace tesmera::mcp {
using namespace textscan;
namespace {

constexpr std::string_view kSectionWord = "アクションアイテム";

// For a heading of level 2 or 3 ("##" or "###" followed by a space or a tab), its text.
std::optional<std::string_view> heading_text(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#')
    ++hashes;
  // Level 1 and levels above 3 do not count as headings, so they neither open nor end a section;
  // inside one they go to parse_item, which rejects them.
  if (hashes != 2 && hashes != 3)
    return std::nullopt;
  if (hashes == line.size() || (line[hashes] != ' ' && line[hashes] != '\t'))
    return std::nullopt;
  return trim_white_space(line.substr(hashes));
}

std::optional<ActionItem> parse_item(std::string_view line) {
  ActionItem item;
  if (line.starts_with("- [ ]")) {
    item.completed = false;
  } else if (line.starts_with("- [x]")) {
    item.completed = true;
  } else {
    return std::nullopt;
  }
  // Both prefixes are five bytes long. "- [x] **QA** Send notes" leaves "**QA** Send notes" here,
  // which gives the assignee "QA" and the title "Send notes".
  std::string_view rest = trim_white_space_start(line.substr(5));
  if (!rest.starts_with("**"))
    return std::nullopt;
  rest.remove_prefix(2);
  std::size_t close = rest.find("**");
  if (close == std::string_view::npos)
    return std::nullopt;
  std::string_view title = trim_white_space(rest.substr(close + 2));
  if (title.empty())
    return std::nullopt;
  item.assignee = std::string(trim_white_space(rest.substr(0, close)));
  item.title = std::string(title);
  return item;
}

} // namespace

std::vector<ActionItem> extract_action_items(std::string_view summary) {
  std::vector<ActionItem> items;
  bool in_section = false;
  for_each_line(summary, [&](std::string_view line) {
    if (auto heading = heading_text(line)) {
      // Set anew at each level 2 or 3 heading, so another heading of either level ends the
      // section, even a "###" below the section's own "##".
      in_section = heading->starts_with(kSectionWord);
    } else if (in_section) {
      if (auto item = parse_item(line))
        items.push_back(std::move(*item));
    }
    return true;
  });
  return items;
}

ToolOutcome list_action_items(const json::Value& arguments) {
  bool include_completed = true_argument(arguments, "include_completed");
  std::optional<std::string> project = text_argument(arguments, "project");
  std::uint64_t limit = 100;
  if (auto given = whole_argument(arguments, "limit"))
    limit = std::min<std::uint64_t>(*given, 500);

  FolderNames folders = read_folder_names();
  auto meetings = read_meetings();
  if (!meetings)
    return std::unexpected(meetings.error());

  json::Value listed = json::Value::array();
  for (const Meeting& meeting : *meetings) {
    // Spares parsing further summaries once the list is full; the same test in the inner loop
    // stops partway through a summary. Completed items that are left out do not count towards the
    // limit.
    if (listed.size() >= limit)
      break;
    if (project && !matches_project(meeting, *project, folders))
      continue;
    if (!meeting.summaryMarkdown)
      continue;
    for (ActionItem& item : extract_action_items(*meeting.summaryMarkdown)) {
      if (listed.size() >= limit)
        break;
      if (item.completed && !include_completed)
        continue;
      listed.push_back({{"meeting_id", text_or_null(meeting.id)},
                        {"meeting_title", text_or_null(meeting.title)},
                        {"date", text_or_null(meeting.date)},
                        {"project", text_or_null(meeting_project(meeting, folders))},
                        {"assignee", std::move(item.assignee)},
                        {"title", std::move(item.title)},
                        {"completed", item.completed}});
    }
  }
  return json::Value{{"action_items", std::move(listed)}};
}

} // namespace tesmera::mcp
