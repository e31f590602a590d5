// Launch at login: the XDG autostart entry that realises it on this desktop, the start-up
// default (switched on once, at the first start where the user never decided) and the page's
// two commands.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/launch_at_login.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop_entry_exec.hpp"

namespace tesmera::shell {

inline constexpr std::string_view kLaunchAtLoginFailedPrefix =
    "自動起動の設定を変更できませんでした: ";

// $XDG_CONFIG_HOME/autostart/com.tesmera.desktop.desktop ($HOME/.config when XDG_CONFIG_HOME
// is unset or not absolute); empty when neither gives a folder.
std::filesystem::path autostart_entry_path();

// $XDG_CONFIG_HOME/tesmera/autostart-default-applied (the same folder rule): present once the
// start-up default has been applied for this user, or the user has chosen, whichever data folder
// the copy ran on. Empty when there is no configuration folder.
std::filesystem::path launch_at_login_decided_path();

// The autostart entry for `program`. On: the entry exists, without Hidden=true and without
// X-GNOME-Autostart-enabled=false (as GNOME's start-up settings switch an entry off). Off: it
// does not exist. Errors are the system's input/output texts.
class XdgAutostart final : public platform::LaunchAtLogin {
public:
  explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() const override;

private:
  std::filesystem::path program_;
};

// Start-up job of an installed copy: when settings.json holds no launch_at_login yet and this
// user has not been through it either (launch_at_login_decided_path, or an autostart entry of
// ours), tries to switch launch at login on, stores whether that worked and records it for the
// user. The desktop keeps one autostart entry per user, so a start on another data folder
// (TESMERA_DATA_DIR) must not switch back on what the user switched off. Errors are only logged.
// A copy run from a build (`installed_copy` false) does nothing: the one autostart entry belongs
// to the installed copy, whose data the user expects after logging in, and a build copy takes it
// over only when its user switches launch at login on.
void apply_launch_at_login_default(AppHandle& app, bool installed_copy);

// Commands. get: the service's answer (false when it fails); set: changes the system, then
// stores `enabled` in the settings.
bool get_launch_at_login(AppHandle& app);
std::expected<void, std::string> set_launch_at_login(bool enabled, AppHandle& app);

} // namespace tesmera::shell
