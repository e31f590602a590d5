/*
 * Turns a meeting into the JSON object that the tools return, and picks meetings by project or by
 * id. Folder names come from the map passed in, so nothing here reads a file or keeps state
 * between calls. A folderId missing from that map gives a null project, yet matches_project can
 * still match it by the id itself.
 */
#include "meeting_summary.hpp"

#include <algorithm>
#include <vector>

#include "textscan/text.hpp"

namespace tesmera::mcp {
using namespace textscan;

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

std::optional<std::string> meeting_project(const Meeting& meeting, const FolderNames& folders) {
  if (!meeting.folderId)
    return std::nullopt;
  auto it = folders.find(*meeting.folderId);
  if (it == folders.end())
    return std::nullopt;
  return it->second;
}

json::Value meeting_summary(const Meeting& meeting, const FolderNames& folders) {
  std::vector<std::string_view> names;
  for (const Participant& p : meeting.participants) {
    // Names are compared byte for byte and keep the order of first appearance: "A", "B", "A" gives
    // "A", "B". The views point into meeting.participants, so no name is copied until the JSON
    // array is built.
    if (p.name && std::find(names.begin(), names.end(), *p.name) == names.end()) {
      names.push_back(*p.name);
    }
  }
  json::Value participants = json::Value::array();
  for (std::string_view name : names)
    participants.push_back(std::string(name));

  json::Value summary = json::Value::object();
  summary["id"] = text_or_null(meeting.id);
  summary["title"] = text_or_null(meeting.title);
  summary["date"] = text_or_null(meeting.date);
  summary["duration"] = text_or_null(meeting.duration);
  summary["status"] = text_or_null(meeting.status);
  summary["project"] = text_or_null(meeting_project(meeting, folders));
  summary["participants"] = std::move(participants);
  return summary;
}

bool matches_project(const Meeting& meeting, std::string_view project, const FolderNames& folders) {
  if (!meeting.folderId)
    return false;
  if (*meeting.folderId == project)
    return true;
  auto it = folders.find(*meeting.folderId);
  if (it == folders.end())
    return false;
  // The whole name has to match: the project "sales" fits a folder named "Sales", "sale" does not.
  return lower_text(it->second) == lower_text(project);
}

std::expected<const Meeting*, std::string> find_meeting(const MeetingList& meetings,
                                                        std::string_view id) {
  for (const Meeting& meeting : meetings) {
    // The returned pointer refers to an element of the caller's list, so it holds only while that
    // list lives and is not reordered or resized.
    if (meeting.id && *meeting.id == id)
      return &meeting;
  }
  return std::unexpected("議事録 id=" + std::string(id) +
                         " が見つかりません。list_recent_meetings で id を確認してください。");
}

} // namespace tesmera::mcp
