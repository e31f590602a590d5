#include "storage/records_meetings.hpp"

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_list_writer.hpp"

namespace tesmera::storage {
namespace {

fs::path meetings_path() {
  return data_dir() / "meetings.json";
}

} // namespace

std::expected<std::vector<MeetingData>, std::string> load_meetings() {
  auto loaded = load_guarded<std::vector<MeetingData>>(
      meetings_path(), kMeetingsCorruptText,
      [](const std::string& text) -> std::optional<std::vector<MeetingData>> {
        auto meetings = json::read<std::vector<MeetingData>>(text);
        return meetings ? std::optional(std::move(*meetings)) : std::nullopt;
      });
  if (!loaded)
    return std::unexpected(loaded.error());
  return loaded->value_or(std::vector<MeetingData>{});
}

std::expected<void, std::string> save_meetings(const std::vector<MeetingData>& meetings) {
  // Through the one writer of the file, so that it and the page's changes are written in the
  // order they came.
  return meeting_list_writer().replace(meetings).get();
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
