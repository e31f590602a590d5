// Commands the shell answers itself: fixed answers of features this platform does not have,
// the count of minutes being made, and the settings switches.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/dictation_api.hpp"
#include "shell/managed_state.hpp"
#include "shell/register_commands.hpp"
#include "shell/settings_switches.hpp"

namespace tesmera::shell {

void register_shell_commands(CommandRegistry& r) {
  r.add("cancel_mic_request", [] {});
  r.add("cloudkit_listener_status", [] { return false; });
  r.add("cloudkit_log_react", [](const std::string&) {});
  r.add("dictation_set_token", [](const std::optional<std::string>&) {
    // The token is read and dropped: nothing here would use it.
  });
  r.add("dictation_status", [] { return DictationStatus{}; });
  r.add("meeting_detection_supported", [] { return true; });
  r.add("show_main_window", [](AppHandle& app) { app.show_main_window(); });
  r.add("set_processing_count",
        [](std::uint64_t count, AppState& state) { state.processing_count.store(count); });

  r.add("get_meeting_detection", &get_meeting_detection);
  r.add("get_finish_notification", &get_finish_notification);
  r.add("get_auto_title", &get_auto_title);
  r.add("get_stereo_recording", &get_stereo_recording);
  r.add("set_meeting_detection", &set_meeting_detection);
  r.add("set_finish_notification", &set_finish_notification);
  r.add("set_auto_title", &set_auto_title);
  r.add("set_stereo_recording", &set_stereo_recording);
  r.add("dictation_set_sound", &dictation_set_sound);
}

} // namespace tesmera::shell
