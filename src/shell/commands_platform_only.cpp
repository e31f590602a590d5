// Commands of features that exist only on another desktop platform (dictation, the phone
// import, the microphone and screen-capture permission panels) and the assistant bundle.
// The page calls them wherever it runs; here they keep the user's choices and otherwise give
// fixed answers without touching anything.
#include <optional>
#include <string>

#include "shell/cloudkit_stub.hpp"
#include "shell/dictation_api.hpp"
#include "shell/mcp_bundle.hpp"
#include "shell/register_commands.hpp"
#include "storage/answers.hpp"

namespace tesmera::shell {

namespace {

constexpr std::string_view kUnsupportedText = "unsupported";
constexpr std::string_view kMicAuthorized = "authorized";

std::expected<void, std::string> fails_with(std::string_view text) {
  return std::unexpected(std::string(text));
}

} // namespace

void register_platform_only_commands(CommandRegistry& r) {
  // Dictation.
  r.add("dictation_set_hotkey", &dictation_set_hotkey);
  r.add("dictation_set_enabled", &dictation_set_enabled);
  r.add("dictation_get_settings", &dictation_get_settings);
  r.add("dictation_set_active", [](bool, bool, AppHandle&) { return DictationStatus{}; });
  r.add("dictation_accessibility_granted", [] { return false; });
  r.add("dictation_request_accessibility", [] { return fails_with(kMacOnlyText); });
  r.add("dictation_open_accessibility_settings", [] { return fails_with(kMacOnlyText); });
  r.add("dictation_open_keyboard_settings", [] { return fails_with(kMacOnlyText); });

  // Phone import.
  r.add("set_icloud_sync_enabled", &set_icloud_sync_enabled);
  r.add("cloudkit_list_pending", [] { return fails_with(kNotAvailableText); });
  r.add("cloudkit_upload_meeting",
        [](const json::Value&) { return fails_with(kNotAvailableText); });
  r.add("cloudkit_update_recording",
        [](const std::string&, const std::optional<std::string>&,
           const std::optional<std::string>&) { return fails_with(kNotAvailableText); });
  r.add("cloudkit_writeback_for_meeting",
        [](const std::string&, const std::optional<std::string>&,
           const std::optional<std::string>&) { return fails_with(kNotAvailableText); });
  // Nothing is fetched, so nothing is ever written to outputPath.
  r.add("cloudkit_fetch_audio",
        [](const std::string&, const std::string&) { return fails_with(kNotAvailableText); });

  // Permission panels: access to the microphone and the screen is not asked for here.
  r.add("open_screen_capture_settings", [] {});
  r.add("open_mic_settings", [] { return fails_with(kUnsupportedText); });
  r.add("request_mic_permission", [] {
    return storage::MicPermissionResult{"granted", 0, std::string(kMicAuthorized)};
  });
  r.add("mic_permission_status", [] { return std::string(kMicAuthorized); });

  // The assistant bundle.
  r.add("setup_claude_mcp", [] { return setup_claude_mcp(); });
  r.add("get_mcp_manual_config", [] { return get_mcp_manual_config(); });
}

} // namespace tesmera::shell
