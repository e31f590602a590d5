#include "shell/command_table.hpp"

#include <algorithm>
#include <initializer_list>

namespace tesmera::shell {
namespace {

constexpr ArgSpec text(std::string_view key) {
  return {key, ArgKind::Text};
}
constexpr ArgSpec boolean(std::string_view key) {
  return {key, ArgKind::Boolean};
}
constexpr ArgSpec u32(std::string_view key) {
  return {key, ArgKind::U32};
}
constexpr ArgSpec u64(std::string_view key) {
  return {key, ArgKind::U64};
}
constexpr ArgSpec number(std::string_view key) {
  return {key, ArgKind::Number};
}
constexpr ArgSpec opt_text(std::string_view key) {
  return {key, ArgKind::OptionalText};
}
constexpr ArgSpec opt_boolean(std::string_view key) {
  return {key, ArgKind::OptionalBoolean};
}
constexpr ArgSpec opt_any(std::string_view key) {
  return {key, ArgKind::OptionalAny};
}
constexpr ArgSpec any(std::string_view key) {
  return {key, ArgKind::Any};
}
constexpr ArgSpec text_list(std::string_view key) {
  return {key, ArgKind::TextList};
}
constexpr ArgSpec record(std::string_view key, std::string_view name) {
  return {key, ArgKind::Record, name};
}
constexpr ArgSpec record_list(std::string_view key, std::string_view name) {
  return {key, ArgKind::RecordList, name};
}

constexpr RunKind kMain = RunKind::MainThread;
constexpr RunKind kAsync = RunKind::Async;
constexpr RunKind kBlocking = RunKind::AsyncBlocking;
constexpr RunKind kInOrder = RunKind::BlockingInOrder;

constexpr Subsystem kStorage = Subsystem::Storage;
constexpr Subsystem kShell = Subsystem::Shell;
constexpr Subsystem kRecording = Subsystem::Recording;
constexpr Subsystem kProcessing = Subsystem::Processing;
constexpr Subsystem kSpeakers = Subsystem::Speakers;

constexpr std::uint8_t kApp = kInjectAppHandle;
constexpr std::uint8_t kState = kInjectAppState;

constexpr CommandSpec row(std::string_view name, RunKind run, Subsystem owner,
                          std::initializer_list<ArgSpec> args = {}, std::uint8_t injected = 0) {
  CommandSpec entry;
  entry.name = name;
  entry.run = run;
  entry.owner = owner;
  entry.injected = injected;
  entry.arg_count = static_cast<std::uint8_t>(args.size());
  std::size_t i = 0;
  for (const ArgSpec& a : args)
    entry.args[i++] = a;
  return entry;
}

constexpr CommandSpec kTable[] = {
    row("can_self_restart_for_mic", kMain, kRecording),
    row("cancel_mic_request", kMain, kShell),
    // Its pause, the wait for the windows to leave and the wait for the worker (up to 15 s)
    // block a thread: that is a blocking-pool thread, never one of the async pool's few.
    row("capture_screen", kBlocking, kRecording, {}, kApp),
    row("check_dictionary_term", kMain, kSpeakers, {text("wrong"), text("correct")}),
    row("check_processing_online", kAsync, kProcessing),
    row("cleanup_old_audio", kMain, kRecording, {u32("olderThanDays")}),
    row("clear_dictionary_deletions", kMain, kSpeakers,
        {text("uid"), text_list("people"), text_list("terms")}),
    row("clear_mic_restart_notice", kMain, kShell),
    row("close_mini_recording", kAsync, kShell, {}, kApp),
    row("cloudkit_fetch_audio", kAsync, kShell, {text("recordingId"), text("outputPath")}),
    row("cloudkit_list_pending", kAsync, kShell),
    row("cloudkit_listener_status", kMain, kShell),
    row("cloudkit_log_react", kMain, kShell, {text("msg")}),
    row("cloudkit_update_recording", kAsync, kShell,
        {text("recordingId"), opt_text("transcript"), opt_text("summary")}),
    row("cloudkit_upload_meeting", kAsync, kShell, {any("payload")}),
    row("cloudkit_writeback_for_meeting", kAsync, kShell,
        {text("recordingId"), opt_text("transcriptPath"), opt_text("summaryMarkdown")}),
    row("compress_finished_audio", kBlocking, kRecording, {text("audioPath")}),
    row("count_term_occurrences", kAsync, kSpeakers, {text("wrong")}),
    row("delete_capture_files", kMain, kStorage, {text_list("paths")}),
    // Weighs the meeting's paths against every other meeting's (tens of thousands) and waits for
    // its audio jobs to stop: off the window's thread, and in line with the saves of meeting
    // files, so that a transcript saved just before is not written back after its deletion.
    row("delete_meeting_files", kInOrder, kRecording, {text_list("paths"), text_list("keepPaths")}),
    row("delete_speaker_profile", kMain, kSpeakers, {text("name")}),
    row("dev_meeting_prompt", kAsync, kShell, {}, kApp),
    row("dictation_accessibility_granted", kAsync, kShell),
    row("dictation_get_settings", kMain, kShell),
    row("dictation_open_accessibility_settings", kAsync, kShell),
    row("dictation_open_keyboard_settings", kAsync, kShell),
    row("dictation_request_accessibility", kAsync, kShell),
    row("dictation_set_active", kAsync, kShell, {boolean("active"), boolean("serverFlag")}, kApp),
    row("dictation_set_enabled", kMain, kShell, {boolean("enabled")}, kApp),
    row("dictation_set_hotkey", kMain, kShell, {text("hotkey")}),
    row("dictation_set_sound", kMain, kShell, {boolean("enabled")}),
    row("dictation_set_token", kMain, kShell, {opt_text("token")}),
    row("dictation_status", kMain, kShell),
    row("dictionary_file_exists", kMain, kSpeakers),
    row("dictionary_impact", kAsync, kSpeakers),
    row("enroll_voiceprint", kAsync, kSpeakers,
        {text("name"), text("audioPath"), record_list("segments", "EnrollSegment")}),
    row("file_exists", kMain, kStorage, {text("path")}),
    row("find_similar_speaker_profiles", kMain, kSpeakers),
    row("forget_speaker_voice", kBlocking, kSpeakers, {text("embeddingsPath"), text("speakerId")}),
    row("generate_meeting_title", kAsync, kProcessing, {text("summary")}),
    // Walks every audio file of the output folder.
    row("get_audio_storage_info", kBlocking, kRecording),
    row("get_auto_title", kMain, kShell),
    row("get_data_dir", kMain, kStorage),
    row("get_finish_notification", kMain, kShell),
    row("get_launch_at_login", kMain, kShell, {}, kApp),
    row("get_mcp_manual_config", kMain, kShell),
    row("get_meeting_detection", kMain, kShell),
    row("get_meeting_prompt", kMain, kRecording),
    row("get_memory_status", kMain, kRecording),
    row("get_output_dir", kMain, kStorage),
    row("get_recording_state", kMain, kRecording, {}, kState),
    row("get_stereo_recording", kMain, kShell),
    row("identify_speakers", kAsync, kProcessing, {text("transcript")}),
    // Reads the whole meeting list: a heavy user's is tens of megabytes, read off the main
    // thread so that opening the naming panel does not stop the window.
    row("list_named_participants", kBlocking, kStorage),
    row("list_speaker_profiles", kMain, kSpeakers),
    row("load_dictionary", kMain, kSpeakers),
    row("load_dictionary_deletions", kMain, kSpeakers, {text("uid")}),
    row("load_folders", kMain, kStorage),
    // Tens of MB for a heavy user: parsing and writing the answer would stall the window.
    row("load_meeting_rows", kBlocking, kStorage),
    row("load_meetings", kBlocking, kStorage),
    row("load_pending_deletes", kMain, kStorage),
    row("load_settings", kMain, kStorage),
    row("load_sync_cursor", kMain, kStorage),
    row("log_meeting_prompt_event", kMain, kStorage, {text("kind"), text("detail")}),
    row("log_naming_event", kMain, kStorage, {text("kind"), text("detail")}),
    row("map_speaker_labels", kMain, kSpeakers,
        {text("oldEmbeddingsPath"), text("newEmbeddingsPath")}),
    row("mark_self_restart_for_mic", kMain, kRecording, {opt_any("pending")}),
    row("meeting_detection_supported", kMain, kShell),
    row("mic_permission_status", kAsync, kShell),
    row("micwatch_suppress", kMain, kRecording, {u32("minutes"), opt_text("status")}),
    row("notify_meeting_finished", kMain, kShell, {text("title"), text("kind"), u32("actionItems")},
        kApp),
    row("notify_recording_state", kMain, kRecording, {record("payload", "RecordingNotification")},
        kApp | kState),
    row("open_mic_settings", kAsync, kShell),
    row("open_mini_recording", kAsync, kShell, {}, kApp),
    row("open_screen_capture_settings", kAsync, kShell),
    row("preview_clip", kBlocking, kRecording, {text("audioPath"), number("start"), number("end")}),
    row("process_meeting", kAsync, kProcessing, {text("audioPath"), text("participants")}),
    // Up to 300 transcripts of up to 400,000 bytes each: read off the main thread.
    row("read_all_transcripts", kBlocking, kStorage),
    row("read_audio_file", kAsync, kRecording, {text("path")}),
    // Files of one meeting (a long meeting's line times and samples run to hundreds of KB).
    row("read_line_times", kBlocking, kStorage, {text("transcriptPath")}),
    row("read_speaker_samples", kBlocking, kStorage,
        {opt_text("embeddingsPath"), opt_text("transcriptPath")}),
    // A long meeting's transcript runs to megabytes.
    row("read_transcript", kBlocking, kStorage, {text("path")}),
    row("read_transcript_part", kBlocking, kStorage,
        {text("path"), u64("offset"), u32("maxBytes")}),
    row("record_app_event", kMain, kStorage, {text("kind"), opt_any("detail")}),
    row("record_dictionary_deletions", kMain, kSpeakers,
        {text("uid"), text_list("people"), text_list("terms")}),
    row("recorder_health", kMain, kRecording, {}, kState),
    row("recording_spool_exists", kMain, kRecording, {text("audioPath")}),
    row("recording_system_audio_failed", kMain, kRecording, {}, kState),
    row("recover_recording", kBlocking, kRecording, {text("audioPath")}, kState),
    row("refine_transcript", kAsync, kProcessing, {text("transcript")}),
    row("relaunch_app", kAsync, kShell, {}, kApp),
    // Rewrites a transcript: in the same queue as the page's own saves of it.
    row("rename_speaker_in_transcript", kInOrder, kSpeakers,
        {text("transcriptPath"), text("oldName"), text("newName")}),
    row("rename_speaker_profile", kMain, kSpeakers, {text("oldName"), text("newName")}),
    row("request_mic_permission", kAsync, kShell),
    row("reset_microphone_permission", kMain, kRecording),
    row("save_dictionary", kMain, kSpeakers, {record("dictionary", "DictionaryData")}),
    row("save_dictionary_with_deletions", kMain, kSpeakers,
        {record("dictionary", "DictionaryData"), text("uid"), text_list("people"),
         text_list("terms")}),
    row("save_folders", kMain, kStorage, {record_list("folders", "FolderData")}),
    // The list is written by its own thread; the call waits for that write on a blocking-pool
    // thread, so neither the reading of the records nor the write holds the main thread.
    row("save_meeting_changes", kBlocking, kStorage,
        {record_list("changed", "MeetingData"), text_list("removed"), opt_any("order")}),
    row("save_meetings", kBlocking, kStorage, {record_list("meetings", "MeetingData")}),
    row("save_pending_deletes", kMain, kStorage, {text("content")}),
    row("save_settings", kMain, kStorage, {record("settings", "AppSettings")}),
    row("save_speaker_profiles", kBlocking, kSpeakers,
        {text("speakerMapJson"), text("embeddingsPath")}),
    // Saves of a meeting's files, flushed to disk (megabytes for a long transcript): off the main
    // thread, one after another in the order asked, so the last save asked is what the file holds.
    row("save_summary", kInOrder, kStorage, {text("path"), text("content")}),
    row("save_sync_cursor", kMain, kStorage, {text("content")}),
    row("save_transcript", kInOrder, kStorage, {text("path"), text("content")}),
    // Reads transcripts: never on the main thread (the user's whole history, hundreds of MB).
    row("search_transcripts", kBlocking, kStorage,
        {u64("searchId"), text("query"), text_list("paths"), u32("limit")}),
    row("send_notification", kAsync, kProcessing,
        {text("summary"), text("audioPath"), opt_text("meetingTitle")}),
    row("set_auto_title", kMain, kShell, {boolean("enabled")}),
    row("set_finish_notification", kMain, kShell, {boolean("enabled")}),
    row("set_icloud_sync_enabled", kAsync, kShell, {boolean("enabled")}, kApp),
    row("set_launch_at_login", kMain, kShell, {boolean("enabled")}, kApp),
    row("set_meeting_detection", kMain, kShell, {boolean("enabled")}),
    row("set_processing_count", kMain, kShell, {u64("count")}, kState),
    row("set_stereo_recording", kMain, kShell, {boolean("enabled")}),
    row("setup_claude_mcp", kMain, kShell),
    row("show_main_window", kAsync, kShell, {}, kApp),
    row("start_recording", kMain, kRecording, {text("audioSource")}, kState),
    row("stop_recording", kMain, kRecording, {}, kState),
    row("suggest_dictionary_kanji", kAsync, kSpeakers),
    row("summarize_transcript", kAsync, kProcessing,
        {text("transcriptPath"), text("speakerMapJson"), text("participants")}),
    row("take_mic_restart_notice", kMain, kRecording),
    row("take_pending_auth_link", kMain, kShell, {}, kInjectPendingAuthLink),
    row("take_pending_oauth_request", kMain, kShell, {}, kInjectPendingOAuthRequest),
    row("transcribe_only", kAsync, kProcessing,
        {text("audioPath"), opt_boolean("noDiarize"), u32("numSpeakers"), opt_boolean("altDiarize"),
         opt_text("audioLayout"), opt_text("meetingId"), opt_text("prevTranscriptPath")}),
    row("update_dictionary", kMain, kSpeakers, {text("wrong"), text("correct")}),
    row("update_dictionary_term", kMain, kSpeakers, {text("wrong"), text("correct")}),
    row("was_mic_restart_launch", kMain, kShell),
    row("windows_recording_spike", kBlocking, kRecording, {u64("durationSecs")}),
};

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < std::size(kTable); ++i)
    if (!(kTable[i - 1].name < kTable[i].name))
      return false;
  return true;
}
static_assert(std::size(kTable) == 129);
static_assert(sorted_and_unique(), "the table is looked up by binary search");

} // namespace

std::span<const CommandSpec> command_table() {
  return kTable;
}

const CommandSpec* find_command_spec(std::string_view name) {
  if (!is_possible_command_name_length(name.size()))
    return nullptr;
  const auto* it =
      std::lower_bound(std::begin(kTable), std::end(kTable), name,
                       [](const CommandSpec& s, std::string_view n) { return s.name < n; });
  if (it == std::end(kTable) || it->name != name)
    return nullptr;
  return it;
}

} // namespace tesmera::shell
