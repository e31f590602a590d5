// The user's settings (settings.json) and the .env file kept in step with them for the local
// speech pipeline.
//
// There is no cache: every reader loads the file afresh, and every change is load, change,
// write. Hold lock_settings() around every such read-modify-write so that two changes on
// different threads (the page's save and a switch) cannot lose each other.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "json/json.hpp"

namespace tesmera::storage {

struct AppSettings {
  std::string slack_webhook_url;    // empty: no webhook
  std::string default_participants; // names separated by "、" or ","
  std::string audio_source;         // kept for the page, not interpreted here
  std::uint32_t audio_retention_days = 0;
  bool icloud_sync_enabled = true; // replaced by icloud_sync_choice on load when that is set
  std::optional<bool> icloud_sync_choice;
  std::optional<bool> launch_at_login; // absent: never decided
  std::optional<bool> meeting_detection;
  std::optional<bool> finish_notification;
  std::optional<bool> auto_title;
  std::optional<bool> stereo_recording;
  std::optional<bool> dictation_enabled;
  std::optional<std::string> dictation_hotkey;
  std::optional<bool> dictation_sound;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr const char* kSettingsCorruptText = "設定データが破損していたため退避しました。";
inline constexpr const char* kSettingsSaveFailedText = "設定の保存に失敗しました。";
inline constexpr const char* kWebhookLineBreakText =
    "Slack の Webhook URL に改行を含めることはできません。";

// The process-wide lock over every load-change-write of the settings (recursive). load_settings
// takes it for its own read; write_settings does not; save_settings holds it throughout.
std::unique_lock<std::recursive_mutex> lock_settings();

// The stored settings; the defaults when settings.json does not exist (nothing is created).
// "データの読み込みに失敗しました。" when it cannot be read (left in place);
// "設定データが破損していたため退避しました。" when it does not parse (moved aside; when the
// move fails the file stays and the answer is the read-failure text).
std::expected<AppSettings, std::string> load_settings();

// Replaces settings.json whole ("データの保存に失敗しました。"), then rewrites .env in the base
// folder ("設定の保存に失敗しました。"). Call it with lock_settings() held.
std::expected<void, std::string> write_settings(const AppSettings& settings);

// Command save_settings: stores the four fields the page's settings screen edits
// (slack_webhook_url, default_participants, audio_source, audio_retention_days) over the
// stored settings; every other field stays as stored. A corrupt file (moved aside) counts as
// the empty record; one that cannot be read is not replaced. Takes lock_settings() itself.
std::expected<void, std::string> save_settings(const AppSettings& given);

// The meeting watcher's switch: false only when the settings load and say false.
bool meeting_detection_enabled();

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::AppSettings> {
  using T = tesmera::storage::AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields =
      std::make_tuple(defaulted("slack_webhook_url", &T::slack_webhook_url, true),
                      defaulted("default_participants", &T::default_participants, true),
                      defaulted("audio_source", &T::audio_source, true),
                      defaulted("audio_retention_days", &T::audio_retention_days, true),
                      defaulted("icloud_sync_enabled", &T::icloud_sync_enabled, true),
                      optional("icloud_sync_choice", &T::icloud_sync_choice, true),
                      optional("launch_at_login", &T::launch_at_login, true),
                      optional("meeting_detection", &T::meeting_detection, true),
                      optional("finish_notification", &T::finish_notification, true),
                      optional("auto_title", &T::auto_title, true),
                      optional("stereo_recording", &T::stereo_recording, true),
                      optional("dictation_enabled", &T::dictation_enabled, true),
                      optional("dictation_hotkey", &T::dictation_hotkey, true),
                      optional("dictation_sound", &T::dictation_sound, true));
};
