// Commands of the data folder, the meeting list, the folders, the synchronisation texts and
// the settings.
#include <string>
#include <vector>

#include "shell/register_commands.hpp"
#include "storage/data_dir.hpp"
#include "storage/folders.hpp"
#include "storage/meeting_list_writer.hpp"
#include "storage/records_meetings.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

// Only addresses are handed over, so registering calls none of these functions and does not touch
// the data folder through them.
void register_storage_commands(CommandRegistry& r) {
  r.add("get_data_dir", &storage::get_data_dir);
  r.add("get_output_dir", &storage::get_output_dir);
  r.add("load_meetings", &storage::load_meetings);
  r.add("load_meeting_rows", &storage::load_meeting_rows);
  // Whether quitting waits for a save is not decided here but by finish_before_exit in its table
  // row. A new save that runs off the main thread needs that flag, or a call already received may
  // be lost at exit.
  r.add("save_meetings", &storage::save_meetings);
  r.add("save_meeting_changes", &storage::save_meeting_changes);
  r.add("load_folders", &storage::load_folders);
  r.add("save_folders", &storage::save_folders);
  r.add("load_sync_cursor", &storage::load_sync_cursor);
  r.add("save_sync_cursor", &storage::save_sync_cursor);
  r.add("load_pending_deletes", &storage::load_pending_deletes);
  r.add("save_pending_deletes", &storage::save_pending_deletes);
  r.add("load_settings", &storage::load_settings);
  r.add("save_settings", &storage::save_settings);
}

} // namespace tesmera::shell
