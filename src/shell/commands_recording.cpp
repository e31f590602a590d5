// The page's commands over recordings: start and stop, the recording state the page reports,
// the recorder's watch answers, the recording test, spool check and repair, screenshots and
// memory status.
#include "platform/web_shell.hpp"
#include "recording/memory_status.hpp"
#include "recording/prompt_suppression.hpp"
#include "recording/recording_control.hpp"
#include "recording/screenshot.hpp"
#include "recording/spool_repair.hpp"
#include "recording/win_recorder.hpp"
#include "shell/app_handle.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_recording_commands(CommandRegistry& r) {
  r.add("recording_spool_exists", [](const std::string& audio_path) {
    return recording::recording_spool_exists(audio_path);
  });
  r.add("recover_recording", [](const std::string& audio_path, AppState& state) {
    return recording::recover_recording_command(audio_path, state);
  });
  r.add("start_recording", [](const std::string& audio_source, AppState& state) {
    return recording::start_recording(audio_source, state);
  });
  r.add("stop_recording", [](AppState& state) { return recording::stop_recording(state); });
  r.add("recorder_health", [](AppState& state) { return recording::recorder_health(state); });
  r.add("recording_system_audio_failed",
        [](AppState& state) { return recording::recording_system_audio_failed(state); });
  r.add("notify_recording_state",
        [](const storage::RecordingNotification& payload, AppHandle& app, AppState& state) {
          return recording::notify_recording_state(
              payload, state,
              // The payload's own JSON text, so that its keys keep their order.
              [&app](const std::string& json) { app.shell().emit("recording-state", json); },
              recording::clear_prompt_suppression);
        });
  r.add("get_recording_state",
        [](AppState& state) { return recording::get_recording_state(state); });
  r.add("windows_recording_spike", [](std::uint64_t duration_secs) {
    return recording::windows_recording_spike(duration_secs);
  });
  r.add("capture_screen",
        [](AppHandle& app) { return recording::capture_screen_command(&app.shell()); });
  r.add("get_memory_status", [] { return recording::get_memory_status(); });
}

} // namespace tesmera::shell
