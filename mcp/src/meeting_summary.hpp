// How the tools describe a meeting, filter by project and look a meeting up.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "data_folder.hpp"
#include "meeting_list.hpp"
#include "json/json.hpp"

namespace tesmera::mcp {

// The object of seven keys (date, duration, id, participants, project, status, title) by which
// every tool result describes a meeting; absent texts are null.
json::Value meeting_summary(const Meeting& meeting, const FolderNames& folders);

// The name of the meeting's folder, when it has a folderId that the map knows.
std::optional<std::string> meeting_project(const Meeting& meeting, const FolderNames& folders);

// True when the folderId equals `project` byte for byte, or the folder's name equals it after
// both are lower-cased.
bool matches_project(const Meeting& meeting, std::string_view project, const FolderNames& folders);

// The first meeting (in list order) whose id equals `id` byte for byte.
std::expected<const Meeting*, std::string> find_meeting(const MeetingList& meetings,
                                                        std::string_view id);

// A JSON text, or null when absent.
json::Value text_or_null(const std::optional<std::string>& text);

} // namespace tesmera::mcp
