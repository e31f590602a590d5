// The tray menu's entries as setup builds them; the tray of the desktop displays them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesmera::shell {

struct TrayMenuItem {
  std::string id; // empty for a separator
  std::string text;
  bool enabled = false;
  bool separator() const { return id.empty(); }
  bool operator==(const TrayMenuItem&) const = default;
};

// "設定済み" when a Slack webhook is configured, else "未設定".
std::string slack_status_text(bool webhook_configured);

// The ten entries, in order; the Slack entry shows the status as it was at start-up.
std::vector<TrayMenuItem> build_tray_menu(bool webhook_configured);

} // namespace tesmera::shell
