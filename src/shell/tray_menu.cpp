/*
 * Builds the fixed list of tray entries, in which only the Slack line varies.
 */
#include "shell/tray_menu.hpp"

namespace tesmera::shell {

std::string slack_status_text(bool webhook_configured) {
  return webhook_configured ? "設定済み" : "未設定";
}

std::vector<TrayMenuItem> build_tray_menu(bool webhook_configured) {
  // The ids of the enabled entries are the strings on_tray_menu_event compares, so both must
  // change together.
  return {
      {"show", "Tesmeraを開く", true},
      {"", "", false},
      {"new_meeting_system", "🖥 オンライン会議を録音", true},
      {"new_meeting_mic", "🎤 対面の打ち合わせを録音", true},
      {"stop_recording", "⏹ 録音を停止", false},
      {"", "", false},
      {"status_slack", "Slack: " + slack_status_text(webhook_configured), false},
      {"", "", false},
      {"settings", "設定...", true},
      {"quit", "終了", true},
  };
}

} // namespace tesmera::shell
