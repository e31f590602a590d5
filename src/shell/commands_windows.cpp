// The recording bar, launch at login, the finish notification and the restart.
#include <cstdint>
#include <string>

#include "shell/finish_notification.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/register_commands.hpp"
#include "shell/relaunch.hpp"
#include "shell/side_windows.hpp"

namespace tesmera::shell {

void register_window_commands(CommandRegistry& r) {
  r.add("open_mini_recording", &open_mini_recording);
  r.add("close_mini_recording", &close_mini_recording);
  // Refuses each call with a fixed text. The return type is written out because the body alone
  // would make the lambda return std::unexpected, not a std::expected. The unused AppHandle keeps
  // the signature in line with an injected argument.
  r.add("dev_meeting_prompt", [](AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kDevBuildOnlyText));
  });
  r.add("get_launch_at_login", &get_launch_at_login);
  r.add("set_launch_at_login", &set_launch_at_login);
  r.add("notify_meeting_finished", &notify_meeting_finished);
  r.add("relaunch_app", &relaunch_app);
}

} // namespace tesmera::shell
