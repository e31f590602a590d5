/*
 * Hands one registry to each subsystem's function in turn, so the commands of a new area reach the
 * table through here only once its call is added.
 */
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_all_commands(CommandRegistry& registry) {
  register_storage_commands(registry);
  register_meeting_file_commands(registry);
  register_audio_commands(registry);
  register_shell_commands(registry);
  register_window_commands(registry);
  register_deep_link_commands(registry);
  register_speakers_commands(registry);
  register_recording_commands(registry);
  register_watcher_commands(registry);
  register_platform_only_commands(registry);
  register_processing_commands(registry);
}

} // namespace tesmera::shell
