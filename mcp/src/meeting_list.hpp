// The server's own reading of meetings.json.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tesmera::mcp {

struct Participant {
  std::optional<std::string> name;
};

// The ten keys of a desktop meeting record that the tools use; every other key is skipped.
// Fields are in positional-form order.
struct Meeting {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::optional<std::string> duration;
  std::optional<std::string> status;
  std::vector<Participant> participants;
  std::optional<std::string> summaryMarkdown;
  std::optional<std::string> transcriptPath;
  std::optional<std::string> folderId;
  std::optional<std::string> notes;
};

using MeetingList = std::vector<Meeting>;

// Reads meetings.json of the data folder strictly and sorts it by newer_date_first. Fails with
// "meetings.json を読めませんでした ({path}): {cause}" or "meetings.json の解析に失敗: {reader
// message}"; one bad element fails the whole list.
std::expected<MeetingList, std::string> read_meetings();

// Greater date text (bytes) first; an absent date counts as the empty text.
bool newer_date_first(const Meeting& a, const Meeting& b);

} // namespace tesmera::mcp
