/*
 * Turns the small watcher, upload, refinement and enrolment records into JSON and back. The work
 * is left to the json module, which follows the Record field tables in the header, so a change of
 * key or of optional handling belongs there. The exception is the upload entry, whose written form
 * is built by hand. Readers hand failures back in their json::Result, and nothing here keeps state
 * between calls.
 */
#include "storage/watcher_records.hpp"

namespace tesmera::storage {

json::Result<RecordingNotification> recording_notification_from_object(const json::Value& object) {
  return json::read_value<RecordingNotification>(object);
}

json::Result<RecordingNotification> recording_notification_from_array(const json::Value& array) {
  return json::read_value<RecordingNotification>(array);
}

std::string serialize_recording_notification(const RecordingNotification& notification) {
  return json::write_as(notification, json::Style::Compact);
}

// Goes through the notification writer, so the answer and the notification cannot drift apart in
// form.
std::string serialize_recording_state_answer(RecordingNotification notification) {
  return serialize_recording_notification(notification);
}

std::string serialize_pending_meeting_prompt(const PendingMeetingPrompt& prompt) {
  return json::write_as(prompt, json::Style::Compact);
}

json::Result<SuppressionRecord> parse_suppression_record(std::string_view text) {
  return json::read<SuppressionRecord>(text);
}

std::string serialize_suppression_record(const SuppressionRecord& record) {
  return json::write_as(record, json::Style::Compact);
}

json::Result<SelfRestartRecord> parse_self_restart_record(std::string_view text) {
  return json::read<SelfRestartRecord>(text);
}

std::string serialize_self_restart_record(const SelfRestartRecord& record) {
  return json::write_as(record, json::Style::Compact);
}

std::string serialize_mic_restart_notice(const MicRestartNotice& notice) {
  return json::write_as(notice, json::Style::Compact);
}

json::Value serialize_upload_resume(const UploadResume& entry) {
  // These key names must match the Record table of UploadResume, because the two readers below go
  // by that table. A key renamed only here would be missing when the entry is read back, and all
  // five are required.
  json::Value value = json::Value::object();
  value["upload_id"] = entry.upload_id;
  value["total_chunks"] = entry.total_chunks;
  value["hash"] = entry.hash;
  value["size"] = entry.size;
  value["created_at"] = entry.created_at;
  return value;
}

json::Result<UploadResume> upload_resume_from_object(const json::Value& object) {
  return json::read_value<UploadResume>(object);
}

json::Result<UploadResume> upload_resume_from_array(const json::Value& array) {
  return json::read_value<UploadResume>(array);
}

json::Result<RefineResponse> parse_refine_response(std::string_view body) {
  return json::read<RefineResponse>(body);
}

// Reads the whole list in one call, with the element type's Record table deciding the keys start
// and end.
json::Result<std::vector<EnrollSegment>> enroll_segments_from_value(const json::Value& array) {
  return json::read_value<std::vector<EnrollSegment>>(array);
}

json::Result<EnrollSegment> enroll_segment_from_object(const json::Value& object) {
  return json::read_value<EnrollSegment>(object);
}

json::Result<EnrollSegment> enroll_segment_from_array(const json::Value& array) {
  return json::read_value<EnrollSegment>(array);
}

} // namespace tesmera::storage
