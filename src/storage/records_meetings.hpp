// The page's meeting list: the records of meetings.json and its two commands.
//
// The page owns the content; the native side checks the shape on load and save and changes
// nothing. The MCP server reads the same file with its own record, so the field names and the
// written form are an interface between the two programs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

struct ParticipantData {
  std::string id;
  std::string name;         // names beginning "SPEAKER_" are speaker labels
  std::string originalName; // the name first given, kept beside `name`
  std::optional<std::vector<std::string>> ambiguousCandidates;
  std::optional<std::string> suggestedName;
  std::optional<bool> noName;

  bool operator==(const ParticipantData&) const = default;
};

struct MeetingCapture {
  std::string path;
  double elapsedSec = 0.0; // seconds since the recording started

  bool operator==(const MeetingCapture&) const = default;
};

struct MeetingData {
  std::string id;
  std::string title;
  std::string date;
  std::string duration;
  std::string audioPath;
  std::string status;
  std::vector<ParticipantData> participants;
  std::optional<std::string> summaryMarkdown;
  std::optional<std::string> transcriptPath;
  std::optional<std::string> summaryPath;
  std::optional<std::string> embeddingsPath;
  std::optional<std::string> errorMessage;
  std::optional<std::string> folderId;
  std::optional<std::string> notes;
  std::optional<std::vector<MeetingCapture>> captures;
  std::optional<bool> transcribedLocally;
  std::optional<std::string> summaryError;
  std::optional<std::string> source;
  std::optional<std::string> cloudRecordingId;
  std::optional<bool> userRequestedProcessing;
  std::optional<std::string> recordingType;
  std::optional<std::string> audioLayout;
  std::optional<std::string> autoTitleFrom;
  std::optional<std::uint32_t> numSpeakers;
  std::optional<std::uint32_t> pendingRetries;
  std::optional<std::int64_t> nextRetryAt;
  std::optional<std::int64_t> transcriptUpdatedAt;
  std::optional<std::string> accountUid;
  std::optional<std::int64_t> syncedUpdatedAt;
  std::optional<json::Value> previousVersion; // kept as the page sent it; never null

  bool operator==(const MeetingData&) const = default;
};

// What the meeting list shows of a meeting, and what the page's start-up settles its status
// from: a meeting without its minutes, notes, participants and other large fields. The page
// draws the list from these while the whole meetings are still on their way; nothing is ever
// saved from them. The two paths are only there for a meeting that is not "done": start-up
// never changes a finished meeting, and for a heavy user they would be half of the answer.
struct MeetingRow {
  std::string id;
  std::string title;
  std::string date;
  std::string duration;
  std::string status;
  std::optional<std::string> audioPath;
  std::optional<std::string> transcriptPath;
  std::optional<std::string> errorMessage;
  std::optional<std::string> folderId;
  std::optional<std::string> source;
  std::optional<std::string> cloudRecordingId;
  std::optional<bool> userRequestedProcessing;
  std::optional<std::string> recordingType;

  bool operator==(const MeetingRow&) const = default;
};

MeetingRow row_of(const MeetingData& meeting);

inline constexpr const char* kMeetingsCorruptText =
    "議事録データが破損していたため退避しました。~/.tesmera/data/backups/ から復元できます。";

// Command load_meetings: the stored list; [] when meetings.json does not exist. A file that
// cannot be read stays in place; one that does not parse is moved aside by the data guard.
std::expected<std::vector<MeetingData>, std::string> load_meetings();

// Command load_meeting_rows: the row of every stored meeting, in stored order; [] when
// meetings.json does not exist. A file that cannot be read or parsed answers the failure
// and stays where it is: moving it aside is load_meetings' part.
std::expected<std::vector<MeetingRow>, std::string> load_meeting_rows();

// Command save_meetings: replaces meetings.json whole with the list, pretty-printed.
std::expected<void, std::string> save_meetings(const std::vector<MeetingData>& meetings);

// For background readers (participant counts, the orphan sweep): like load_meetings, but a
// file that does not parse is left where it is, so that only the page's load moves it aside
// and tells the user. Missing file: []. Failure: a Japanese sentence with the cause.
std::expected<std::vector<MeetingData>, std::string> read_meeting_list();

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::ParticipantData> {
  using T = tesmera::storage::ParticipantData;
  static constexpr std::string_view name = "ParticipantData";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name),
      required("originalName", &T::originalName),
      optional("ambiguousCandidates", &T::ambiguousCandidates, true),
      optional("suggestedName", &T::suggestedName, true), optional("noName", &T::noName, true));
};

template <> struct tesmera::json::Record<tesmera::storage::MeetingCapture> {
  using T = tesmera::storage::MeetingCapture;
  static constexpr std::string_view name = "MeetingCapture";
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("elapsedSec", &T::elapsedSec));
};

template <> struct tesmera::json::Record<tesmera::storage::MeetingData> {
  using T = tesmera::storage::MeetingData;
  static constexpr std::string_view name = "MeetingData";
  // Older lists in array form end before accountUid; it alone may be missing there.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("title", &T::title), required("date", &T::date),
      required("duration", &T::duration), required("audioPath", &T::audioPath),
      required("status", &T::status), required("participants", &T::participants),
      optional("summaryMarkdown", &T::summaryMarkdown),
      optional("transcriptPath", &T::transcriptPath), optional("summaryPath", &T::summaryPath),
      optional("embeddingsPath", &T::embeddingsPath), optional("errorMessage", &T::errorMessage),
      optional("folderId", &T::folderId), optional("notes", &T::notes),
      optional("captures", &T::captures), optional("transcribedLocally", &T::transcribedLocally),
      optional("summaryError", &T::summaryError), optional("source", &T::source),
      optional("cloudRecordingId", &T::cloudRecordingId),
      optional("userRequestedProcessing", &T::userRequestedProcessing),
      optional("recordingType", &T::recordingType), optional("audioLayout", &T::audioLayout),
      optional("autoTitleFrom", &T::autoTitleFrom), optional("numSpeakers", &T::numSpeakers),
      optional("pendingRetries", &T::pendingRetries), optional("nextRetryAt", &T::nextRetryAt),
      optional("transcriptUpdatedAt", &T::transcriptUpdatedAt),
      optional("accountUid", &T::accountUid, true),
      optional("syncedUpdatedAt", &T::syncedUpdatedAt),
      optional("previousVersion", &T::previousVersion));
};

template <> struct tesmera::json::Record<tesmera::storage::MeetingRow> {
  using T = tesmera::storage::MeetingRow;
  static constexpr std::string_view name = "MeetingRow";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("title", &T::title), required("date", &T::date),
      required("duration", &T::duration), required("status", &T::status),
      optional("audioPath", &T::audioPath), optional("transcriptPath", &T::transcriptPath),
      optional("errorMessage", &T::errorMessage), optional("folderId", &T::folderId),
      optional("source", &T::source), optional("cloudRecordingId", &T::cloudRecordingId),
      optional("userRequestedProcessing", &T::userRequestedProcessing),
      optional("recordingType", &T::recordingType));
};
