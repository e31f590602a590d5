// Start-up maintenance of the data folder: rotating backups of the main data files and the
// sweep of recordings that no meeting refers to any more. Both swallow every error; what they
// did shows only as tagged lines on standard error.
#pragma once

namespace tesmera::storage {

// Copies meetings.json, settings.json, speaker_profiles.json, folders.json and the dictionary
// into data/backups as "<name>.1" (newest) .. ".3", when the file still parses as JSON, the
// newest copy is at least 20 hours old, and the file differs from that copy. The first job of
// a start: it begins by making a data folder that others can read private (protect_data_dir).
void backup_data_files();

// Deletes recordings, conversions, screenshots and capture spools directly in the output
// folder that no meeting of meetings.json names (nor the .wav/.flac twin of a named one) and
// that were last written 30 days ago or earlier. Before that, whatever the meeting list says,
// removes the temporaries of writes whose writer died (sweep_orphan_temporaries).
void sweep_orphan_files();

// The same on a thread of its own, so that the starting window does not wait for it, with the
// list read as the program started while that still stands (storage/meetings_read_ahead.hpp).
void start_orphan_sweep();

} // namespace tesmera::storage
