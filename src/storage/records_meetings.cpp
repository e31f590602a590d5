#include "storage/records_meetings.hpp"

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::storage {
namespace {

fs::path meetings_path() {
  return data_dir() / "meetings.json";
}

} // namespace

std::expected<std::vector<MeetingData>, std::string> load_meetings() {
  const fs::path path = meetings_path();
  auto text = read_text_file_if_present(path);
  if (!text)
    return std::unexpected(kLoadFailedText);
  if (!*text)
    return std::vector<MeetingData>{};

  auto meetings = json::read<std::vector<MeetingData>>(**text);
  if (!meetings) {
    quarantine_corrupt_file(path);
    return std::unexpected(kMeetingsCorruptText);
  }
  return std::move(*meetings);
}

std::expected<void, std::string> save_meetings(const std::vector<MeetingData>& meetings) {
  const std::string bytes = json::write_as(meetings, json::Style::Pretty);
  if (!write_file_atomic(meetings_path(), bytes))
    return std::unexpected(kSaveFailedText);
  return {};
}

std::expected<std::vector<MeetingData>, std::string> read_meeting_list() {
  auto text = read_text_file_if_present(meetings_path());
  if (!text)
    return std::unexpected("議事録データを読み込めませんでした: " + io_error_text(text.error()));
  if (!*text)
    return std::vector<MeetingData>{};

  auto meetings = json::read<std::vector<MeetingData>>(**text);
  if (!meetings)
    return std::unexpected("議事録データを解析できませんでした: " + meetings.error());
  return std::move(*meetings);
}

} // namespace tesmera::storage
