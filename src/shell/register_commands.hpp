// Where every subsystem's commands are bound to the command table. Each area defines its own
// register_<area>_commands in its own file; register_all_commands calls them all.
#pragma once

#include "shell/command_registry.hpp"

namespace tesmera::shell {

// Data folder, meeting list, folders, synchronisation texts, settings.
void register_storage_commands(CommandRegistry& registry);
// Meeting files (transcripts, summaries, line times, speaker samples, screenshots) and the
// event-log commands; defined in commands_meeting_files.cpp.
void register_meeting_file_commands(CommandRegistry& registry);
// Recordings: listening clips, compression, bytes for the page, disk use, clean-up;
// defined in commands_audio.cpp.
void register_audio_commands(CommandRegistry& registry);
// The speakers: the correction dictionary, the speaker profiles and speaker names in
// transcripts; defined in commands_speakers.cpp.
void register_speakers_commands(CommandRegistry& registry);
// Commands answered by the shell itself: fixed answers, the processing count, the switches.
void register_shell_commands(CommandRegistry& registry);
// Features of another desktop platform (dictation, phone import, permission panels) and the
// assistant bundle; defined in commands_platform_only.cpp.
void register_platform_only_commands(CommandRegistry& registry);
// The recording bar, launch at login, the finish notification and relaunch_app; defined in
// commands_windows.cpp.
void register_window_commands(CommandRegistry& registry);
// The values deep links leave for the page; defined in commands_deep_links.cpp.
void register_deep_link_commands(CommandRegistry& registry);
// Recording spools and their repair; defined in commands_recording.cpp.
void register_recording_commands(CommandRegistry& registry);
// The meeting watcher's prompt, its suppression and the self-restart record; defined in
// commands_watcher.cpp.
void register_watcher_commands(CommandRegistry& registry);

// The processing-service client, the backend's AI calls, the minutes post and the local speech
// pipeline.
void register_processing_commands(CommandRegistry& registry);
// Hands the processing client's "upload-progress" reports to emit_upload_progress; part of
// setup, after the application handle is remembered (tesmera-cmd never calls it: dropped).
void connect_upload_progress();

// Binds every work function that exists in this build.
void register_all_commands(CommandRegistry& registry);

} // namespace tesmera::shell
