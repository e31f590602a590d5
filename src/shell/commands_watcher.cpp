// The page's commands around the meeting watcher: the last prompt shown, the suppression of
// prompts, the self-restart record for recovering the microphone and the permission reset.
#include "recording/meeting_watch.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/register_commands.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::shell {

void register_watcher_commands(CommandRegistry& r) {
  r.add("get_meeting_prompt", [] { return recording::get_meeting_prompt(); });
  r.add("micwatch_suppress", [](std::uint32_t minutes, const std::optional<std::string>& status) {
    recording::micwatch_suppress(minutes, status);
  });
  r.add("take_mic_restart_notice", [] { return recording::take_mic_restart_notice(); });
  r.add("clear_mic_restart_notice", [] { return recording::clear_mic_restart_notice(); });
  r.add("can_self_restart_for_mic", [] { return recording::can_self_restart_for_mic(); });
  r.add("mark_self_restart_for_mic", [](const std::optional<json::Value>& pending) {
    return recording::mark_self_restart_for_mic(pending);
  });
  r.add("reset_microphone_permission",
        [] { return recording::reset_microphone_permission(storage::is_installed_build()); });
  r.add("was_mic_restart_launch", [] { return recording::mic_restart_launch(); });
}

} // namespace tesmera::shell
