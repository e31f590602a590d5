// Dictation with a global hot key exists only on another desktop platform. Here its commands
// exist all the same, so that the page need not ask where it runs: the three choices of the
// user are kept in settings.json, everything else gives a fixed answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.hpp"

namespace tesmera::shell {

class AppHandle;

// Answer of dictation_status and dictation_set_active: what this platform always says.
struct DictationStatus {
  bool supported = false;
  bool active = false;
  std::string accessibility = "unknown";
  bool listeningForKey = false;
  bool globeKeyBusy = false;
};

// Answer of dictation_get_settings, from the stored choices.
struct DictationSettings {
  bool enabled = false;      // dictation_enabled, absent = false
  std::string hotkey = "fn"; // "right_option" or "fn"
  bool sound = true;         // dictation_sound, absent = true
};

inline constexpr std::string_view kRightOptionHotkey = "right_option";
inline constexpr std::string_view kFnHotkey = "fn";
inline constexpr std::string_view kDictationOverlayLabel = "dictation-overlay";
inline constexpr std::string_view kMacOnlyText = "この機能は Mac でだけ使えます。";

// Exactly "right_option" stays; anything else (other case, blanks, empty) is "fn".
std::string_view normalize_dictation_hotkey(std::string_view hotkey);

// Stores the normalised hot key in dictation_hotkey. Fails with the settings' texts.
std::expected<void, std::string> dictation_set_hotkey(const std::string& hotkey);
// Stores dictation_enabled; when switched off (and stored), closes the overlay window.
std::expected<void, std::string> dictation_set_enabled(bool enabled, AppHandle& app);
// The stored choices; {false, "fn", true} when the settings cannot be read. Never fails.
DictationSettings dictation_get_settings();
// Closes the window "dictation-overlay" when there is one; nothing otherwise.
void close_dictation_overlay(AppHandle& app);

} // namespace tesmera::shell

template <> struct tesmera::json::Record<tesmera::shell::DictationStatus> {
  using T = tesmera::shell::DictationStatus;
  static constexpr std::string_view name = "DictationStatus";
  static constexpr auto fields = std::make_tuple(
      required("supported", &T::supported), required("active", &T::active),
      required("accessibility", &T::accessibility),
      required("listeningForKey", &T::listeningForKey), required("globeKeyBusy", &T::globeKeyBusy));
};

template <> struct tesmera::json::Record<tesmera::shell::DictationSettings> {
  using T = tesmera::shell::DictationSettings;
  static constexpr std::string_view name = "DictationSettings";
  static constexpr auto fields =
      std::make_tuple(required("enabled", &T::enabled), required("hotkey", &T::hotkey),
                      required("sound", &T::sound));
};
