// The page's commands over recordings: spool check and repair, screenshots, memory status.
#include "recording/memory_status.hpp"
#include "recording/screenshot.hpp"
#include "recording/spool_repair.hpp"
#include "shell/app_handle.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_recording_commands(CommandRegistry& r) {
  r.add("recording_spool_exists", [](const std::string& audio_path) {
    return recording::recording_spool_exists(audio_path);
  });
  r.add("recover_recording", [](const std::string& audio_path) {
    return recording::recover_recording(audio_path, /*check_stable=*/true);
  });
  r.add("capture_screen",
        [](AppHandle& app) { return recording::capture_screen_command(&app.shell()); });
  r.add("get_memory_status", [] { return recording::get_memory_status(); });
}

} // namespace tesmera::shell
