// Small records of the recorder, the meeting watcher, the chunked upload, the transcript
// refinement reply and voice enrolment, with their JSON forms. The commands, events and files
// that carry them belong to the shell, recording, processing and speakers subsystems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

// The recording state the page reports; the payload of "recording-state".
struct RecordingNotification {
  bool recording = false;
  std::optional<std::int64_t> startedAt; // page's unit
  std::optional<std::string> source;
  std::optional<std::uint32_t> numSpeakers;

  bool operator==(const RecordingNotification&) const = default;
};

// The meeting watcher's last prompt (answer of get_meeting_prompt); never read back.
struct PendingMeetingPrompt {
  std::string service;
  std::uint32_t attempt = 0;
  std::uint64_t holdSecs = 0;

  bool operator==(const PendingMeetingPrompt&) const = default;
};

// mic_prompt_suppress.json.
struct SuppressionRecord {
  std::uint64_t until = 0; // Unix seconds
  std::optional<std::string> status;

  bool operator==(const SuppressionRecord&) const = default;
};

// mic_self_restart.json.
struct SelfRestartRecord {
  std::uint64_t at = 0; // Unix seconds
  bool notice_pending = false;
  std::optional<json::Value> pending; // as the page handed it over; never null

  bool operator==(const SelfRestartRecord&) const = default;
};

// The answer of take_mic_restart_notice.
struct MicRestartNotice {
  bool due = false;
  std::optional<json::Value> pending; // written as null when absent

  bool operator==(const MicRestartNotice&) const = default;
};

// One recording's entry of upload_state.json.
struct UploadResume {
  std::string upload_id;
  std::uint32_t total_chunks = 0;
  std::string hash;
  std::uint64_t size = 0;
  std::int64_t created_at = 0; // Unix seconds

  bool operator==(const UploadResume&) const = default;
};

// The backend's reply to a transcript refinement.
struct RefineResponse {
  std::string refined;

  bool operator==(const RefineResponse&) const = default;
};

// One stretch of a recording chosen for voice enrolment, in seconds. No order between the two.
struct EnrollSegment {
  double start = 0.0;
  double end = 0.0;

  bool operator==(const EnrollSegment&) const = default;
};

// The caller picks the object or array reader by the value's kind; both accept either kind.
json::Result<RecordingNotification> recording_notification_from_object(const json::Value& object);
json::Result<RecordingNotification> recording_notification_from_array(const json::Value& array);
// Compact, all four keys, absent values as null.
std::string serialize_recording_notification(const RecordingNotification& notification);
std::string serialize_recording_state_answer(RecordingNotification notification);

std::string serialize_pending_meeting_prompt(const PendingMeetingPrompt& prompt);

// Whole texts of the two watcher files, and their compact written forms.
json::Result<SuppressionRecord> parse_suppression_record(std::string_view text);
std::string serialize_suppression_record(const SuppressionRecord& record);
json::Result<SelfRestartRecord> parse_self_restart_record(std::string_view text);
std::string serialize_self_restart_record(const SelfRestartRecord& record);
std::string serialize_mic_restart_notice(const MicRestartNotice& notice);

// An upload entry as a generic object, so its keys are written in byte order wherever the
// value goes (created_at, hash, size, total_chunks, upload_id).
json::Value serialize_upload_resume(const UploadResume& entry);
json::Result<UploadResume> upload_resume_from_object(const json::Value& object);
json::Result<UploadResume> upload_resume_from_array(const json::Value& array);

// The reply body as it came; text that is not UTF-8 fails with "invalid unicode code point".
json::Result<RefineResponse> parse_refine_response(std::string_view body);

// The argument `segments`: an array whose elements are segments in object or array form.
json::Result<std::vector<EnrollSegment>> enroll_segments_from_value(const json::Value& array);
json::Result<EnrollSegment> enroll_segment_from_object(const json::Value& object);
json::Result<EnrollSegment> enroll_segment_from_array(const json::Value& array);

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::RecordingNotification> {
  using T = tesmera::storage::RecordingNotification;
  static constexpr std::string_view name = "RecordingNotification";
  // In array form startedAt and source must be there (null allowed); numSpeakers may be cut.
  static constexpr auto fields = std::make_tuple(
      required("recording", &T::recording), optional_null("startedAt", &T::startedAt),
      optional_null("source", &T::source), optional_null("numSpeakers", &T::numSpeakers, true));
};

template <> struct tesmera::json::Record<tesmera::storage::PendingMeetingPrompt> {
  using T = tesmera::storage::PendingMeetingPrompt;
  static constexpr std::string_view name = "PendingMeetingPrompt";
  static constexpr auto fields =
      std::make_tuple(required("service", &T::service), required("attempt", &T::attempt),
                      required("holdSecs", &T::holdSecs));
};

template <> struct tesmera::json::Record<tesmera::storage::SuppressionRecord> {
  using T = tesmera::storage::SuppressionRecord;
  static constexpr std::string_view name = "SuppressionRecord";
  static constexpr auto fields =
      std::make_tuple(required("until", &T::until), optional_null("status", &T::status, true));
};

template <> struct tesmera::json::Record<tesmera::storage::SelfRestartRecord> {
  using T = tesmera::storage::SelfRestartRecord;
  static constexpr std::string_view name = "SelfRestartRecord";
  static constexpr auto fields =
      std::make_tuple(required("at", &T::at), defaulted("notice_pending", &T::notice_pending, true),
                      optional("pending", &T::pending, true));
};

template <> struct tesmera::json::Record<tesmera::storage::MicRestartNotice> {
  using T = tesmera::storage::MicRestartNotice;
  static constexpr std::string_view name = "MicRestartNotice";
  static constexpr auto fields =
      std::make_tuple(required("due", &T::due), optional_null("pending", &T::pending));
};

template <> struct tesmera::json::Record<tesmera::storage::UploadResume> {
  using T = tesmera::storage::UploadResume;
  static constexpr std::string_view name = "UploadResume";
  static constexpr auto fields =
      std::make_tuple(required("upload_id", &T::upload_id),
                      required("total_chunks", &T::total_chunks), required("hash", &T::hash),
                      required("size", &T::size), required("created_at", &T::created_at));
};

template <> struct tesmera::json::Record<tesmera::storage::RefineResponse> {
  using T = tesmera::storage::RefineResponse;
  static constexpr std::string_view name = "RefineResponse";
  static constexpr auto fields = std::make_tuple(required("refined", &T::refined));
};

template <> struct tesmera::json::Record<tesmera::storage::EnrollSegment> {
  using T = tesmera::storage::EnrollSegment;
  static constexpr std::string_view name = "EnrollSegment";
  static constexpr auto fields =
      std::make_tuple(required("start", &T::start), required("end", &T::end));
};
