/*
 * Reads and writes the on/off options through one generic pair of functions. A switch carries a
 * pointer to its field in the settings record, so the named getters and setters only choose which
 * switch to pass. Writes all go through update_settings; reads take no lock here.
 */
#include "shell/settings_switches.hpp"

namespace tesmera::shell {

bool read_switch(const SettingsSwitch& s) {
  const auto settings = storage::load_settings();
  if (!settings)
    return s.when_absent;
  // A stored false is returned as false even where the default is true; only an empty field falls
  // back.
  return ((*settings).*(s.field)).value_or(s.when_absent);
}

std::expected<void, std::string>
update_settings(const std::function<void(storage::AppSettings&)>& change) {
  // Other writers (the page's save_settings, iCloud sync from the async pool) change other
  // keys of the same file; the lock keeps their load-change-write cycles from undoing ours.
  const auto lock = storage::lock_settings();
  // Loaded only once the lock is held, and `lock` lives until the return, so it also covers the
  // write.
  auto settings = storage::load_settings();
  if (!settings)
    return std::unexpected(std::move(settings.error()));
  change(*settings);
  return storage::write_settings(*settings);
}

std::expected<void, std::string> write_switch(const SettingsSwitch& s, bool enabled) {
  // Assigning a bool fills the optional, so a value equal to the default is stored too.
  return update_settings([&](storage::AppSettings& settings) { settings.*(s.field) = enabled; });
}

bool get_meeting_detection() {
  return read_switch(kMeetingDetectionSwitch);
}
bool get_finish_notification() {
  return read_switch(kFinishNotificationSwitch);
}
bool get_auto_title() {
  return read_switch(kAutoTitleSwitch);
}
bool get_stereo_recording() {
  return read_switch(kStereoRecordingSwitch);
}

std::expected<void, std::string> set_meeting_detection(bool enabled) {
  return write_switch(kMeetingDetectionSwitch, enabled);
}
std::expected<void, std::string> set_finish_notification(bool enabled) {
  return write_switch(kFinishNotificationSwitch, enabled);
}
std::expected<void, std::string> set_auto_title(bool enabled) {
  return write_switch(kAutoTitleSwitch, enabled);
}
std::expected<void, std::string> set_stereo_recording(bool enabled) {
  return write_switch(kStereoRecordingSwitch, enabled);
}
std::expected<void, std::string> dictation_set_sound(bool enabled) {
  return write_switch(kDictationSoundSwitch, enabled);
}

} // namespace tesmera::shell
