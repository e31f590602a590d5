// The page's commands over meeting files and the event logs.
#include "shell/register_commands.hpp"
#include "storage/event_log.hpp"
#include "storage/meeting_files.hpp"
#include "storage/transcript_search.hpp"

namespace tesmera::shell {

// The strings must equal the names in the command table byte for byte, because find_command_spec
// compares them exactly. The JSON keys, their order and the kind of thread also stand in that
// table, so a changed storage signature needs its row changed as well.
void register_meeting_file_commands(CommandRegistry& r) {
  r.add("read_transcript", &storage::read_transcript);
  r.add("read_transcript_part", &storage::read_transcript_part);
  // Nothing here orders two saves of the same meeting; that rests on the run kind in the table
  // row, where BlockingInOrder lets the later call land last.
  r.add("save_transcript", &storage::save_transcript);
  r.add("save_summary", &storage::save_summary);
  // At 11 bytes this name has the shortest length that is_possible_command_name_length lets
  // through.
  r.add("file_exists", &storage::file_exists);
  r.add("read_line_times", &storage::read_line_times);
  r.add("read_speaker_samples", &storage::read_speaker_samples);
  r.add("read_all_transcripts", &storage::read_all_transcripts);
  r.add("search_transcripts", &storage::search_transcripts);
  r.add("list_named_participants", &storage::list_named_participants);
  r.add("delete_capture_files", &storage::delete_capture_files);

  r.add("record_app_event", &storage::record_app_event);
  r.add("log_naming_event", &storage::log_naming_event);
  r.add("log_meeting_prompt_event", &storage::log_meeting_prompt_event);
}

} // namespace tesmera::shell
