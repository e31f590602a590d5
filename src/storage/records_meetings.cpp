#include "storage/records_meetings.hpp"

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_list_writer.hpp"
#include "storage/meetings_read_ahead.hpp"

namespace tesmera::storage {
namespace {

fs::path meetings_path() {
  return data_dir() / "meetings.json";
}

} // namespace

MeetingRow row_of(const MeetingData& m) {
  MeetingRow row{m.id,
                 m.title,
                 m.date,
                 m.duration,
                 m.status,
                 {},
                 {},
                 m.errorMessage,
                 m.folderId,
                 m.source,
                 m.cloudRecordingId,
                 m.userRequestedProcessing,
                 m.recordingType};
  if (m.status != "done") {
    row.audioPath = m.audioPath;
    row.transcriptPath = m.transcriptPath;
  }
  return row;
}

std::expected<std::vector<MeetingData>, std::string> load_meetings() {
  // The page's changes come after its load: the list writer reads the list meanwhile, on its
  // own thread, so that the first of them is written as quickly as any other.
  meeting_list_writer().warm_up();
  // The program read the file as it started; that list stands only while the file is unchanged.
  if (auto early = meetings_read_ahead().take(meetings_path()))
    return std::move(*early);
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

std::expected<std::vector<MeetingRow>, std::string> load_meeting_rows() {
  if (auto early = meetings_read_ahead().rows(meetings_path()))
    return std::move(*early);
  // Read as rows straight away: the whole meetings would take several times the room (their
  // minutes, participants and notes), and the whole load runs beside this one. Only what a row
  // holds is checked here; the whole load checks the rest (and moves a broken file aside).
  auto text = read_text_file_if_present(meetings_path());
  if (!text)
    return std::unexpected("議事録データを読み込めませんでした: " + io_error_text(text.error()));
  if (!*text)
    return std::vector<MeetingRow>{};
  auto rows = json::read<std::vector<MeetingRow>>(**text);
  if (!rows)
    return std::unexpected("議事録データを解析できませんでした: " + rows.error());
  for (MeetingRow& row : *rows) {
    if (row.status == "done") {
      row.audioPath.reset();
      row.transcriptPath.reset();
    }
  }
  return std::move(*rows);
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
