// The on/off options kept as optional booleans in settings.json, with their commands. Every
// call reads the file afresh; a setter is load, change one key, write, under the settings lock.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "storage/settings.hpp"

namespace tesmera::shell {

struct SettingsSwitch {
  std::optional<bool> storage::AppSettings::*field;
  bool when_absent; // also the answer when the settings cannot be read
};

inline constexpr SettingsSwitch kMeetingDetectionSwitch{&storage::AppSettings::meeting_detection,
                                                        true};
inline constexpr SettingsSwitch kFinishNotificationSwitch{
    &storage::AppSettings::finish_notification, true};
inline constexpr SettingsSwitch kAutoTitleSwitch{&storage::AppSettings::auto_title, true};
inline constexpr SettingsSwitch kStereoRecordingSwitch{&storage::AppSettings::stereo_recording,
                                                       false};
inline constexpr SettingsSwitch kDictationSoundSwitch{&storage::AppSettings::dictation_sound, true};

// One load-change-write of the settings under storage::lock_settings(): `change` edits the
// record just read and the whole record is written back. Fails with the text of load_settings
// (nothing written, `change` not called) or of write_settings.
std::expected<void, std::string>
update_settings(const std::function<void(storage::AppSettings&)>& change);

// The stored value, or the switch's default when the key is absent or the settings cannot be
// read. Never fails.
bool read_switch(const SettingsSwitch& s);
// Stores `enabled` (the key is present afterwards) and keeps every other setting. Fails with
// the text of load_settings (nothing written) or of write_settings.
std::expected<void, std::string> write_switch(const SettingsSwitch& s, bool enabled);

bool get_meeting_detection();
bool get_finish_notification();
bool get_auto_title();
bool get_stereo_recording();
std::expected<void, std::string> set_meeting_detection(bool enabled);
std::expected<void, std::string> set_finish_notification(bool enabled);
std::expected<void, std::string> set_auto_title(bool enabled);
std::expected<void, std::string> set_stereo_recording(bool enabled);
std::expected<void, std::string> dictation_set_sound(bool enabled);

} // namespace tesmera::shell
