/*
 * Keeps the dictation choices in the settings and answers from them, with hot keys normalised both
 * when written and when read. Nothing here listens for a key; the one visible effect is closing an
 * overlay window.
 */
#include "shell/dictation_api.hpp"

#include "shell/app_handle.hpp"
#include "shell/settings_switches.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

std::string_view normalize_dictation_hotkey(std::string_view hotkey) {
  return hotkey == kRightOptionHotkey ? kRightOptionHotkey : kFnHotkey;
}

std::expected<void, std::string> dictation_set_hotkey(const std::string& hotkey) {
  const std::string stored(normalize_dictation_hotkey(hotkey));
  return update_settings([&](storage::AppSettings& s) { s.dictation_hotkey = stored; });
}

std::expected<void, std::string> dictation_set_enabled(bool enabled, AppHandle& app) {
  auto written = update_settings([&](storage::AppSettings& s) { s.dictation_enabled = enabled; });
  // A failed write returns before the overlay is touched, so the window closes only once the
  // choice is stored.
  if (!written)
    return written;
  if (!enabled)
    close_dictation_overlay(app);
  return {};
}

DictationSettings dictation_get_settings() {
  const auto settings = storage::load_settings();
  // Unreadable settings give the struct's defaults, not an error.
  if (!settings)
    return DictationSettings{};
  DictationSettings answer;
  answer.enabled = settings->dictation_enabled.value_or(false);
  // Normalised again because the file may hold other text; an absent value becomes "fn".
  answer.hotkey = normalize_dictation_hotkey(settings->dictation_hotkey.value_or(""));
  answer.sound = settings->dictation_sound.value_or(kDictationSoundSwitch.when_absent);
  return answer;
}

void close_dictation_overlay(AppHandle& app) {
  // This side never opens the overlay; a page of another build may have.
  if (app.shell().has_window(kDictationOverlayLabel))
    app.shell().close(kDictationOverlayLabel);
}

} // namespace tesmera::shell
