#include "storage/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/service_config.hpp"
#include "platform/process.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::storage {
namespace {

fs::path settings_path() {
  return data_dir() / "settings.json";
}

// The local pipeline reads these lines; it takes no quoting, so values go in verbatim.
std::string env_file_text(const AppSettings& settings) {
  std::string text;
  text += "TESMERA_BACKEND_URL=" + config::service_setting(config::Setting::BackendUrl) + "\n";
  text += "TESMERA_APP_TOKEN=" + config::service_setting(config::Setting::AppToken) + "\n";
  if (!settings.slack_webhook_url.empty())
    text += "SLACK_WEBHOOK_URL=" + settings.slack_webhook_url + "\n";
  return text;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

std::unique_lock<std::recursive_mutex> lock_settings() {
  static std::recursive_mutex settings_mutex;
  return std::unique_lock<std::recursive_mutex>(settings_mutex);
}

std::expected<AppSettings, std::string> load_settings() {
  // Under the lock: a writer of this process cannot replace the file between the failed
  // parse and the move aside, so only the corrupt file is ever moved.
  auto lock = lock_settings();
  auto loaded = load_guarded<AppSettings>(
      settings_path(), kSettingsCorruptText,
      [](const std::string& text) -> std::optional<AppSettings> {
        auto settings = json::read<AppSettings>(text);
        return settings ? std::optional(std::move(*settings)) : std::nullopt;
      });
  if (!loaded)
    return std::unexpected(loaded.error());
  if (!*loaded)
    return AppSettings{};
  auto settings = std::move(*loaded);
  if (settings->icloud_sync_choice)
    settings->icloud_sync_enabled = *settings->icloud_sync_choice;
  return std::move(*settings);
}

std::expected<void, std::string> write_settings(const AppSettings& settings) {
  const std::string bytes = json::write_as(settings, json::Style::Pretty);
  if (!write_file_atomic(settings_path(), bytes))
    return std::unexpected(kSaveFailedText);
  // Private whatever mode an older file had: it holds the token and the webhook.
  if (!write_file_atomic(base_dir() / ".env", env_file_text(settings), kPrivateFileMode))
    return std::unexpected(kSettingsSaveFailedText);
  return {};
}

std::expected<void, std::string> save_settings(const AppSettings& given) {
  // A line break would let the address add its own lines to .env.
  if (has_line_break(given.slack_webhook_url))
    return std::unexpected(kWebhookLineBreakText);

  auto lock = lock_settings();
  // A corrupt file has been moved aside by now (its copy keeps the old content): the save
  // starts from the empty record. Settings that exist but cannot be read, or a corrupt file
  // that could not be moved, are not replaced by a record made up here: that would
  // overwrite every switch of the user.
  auto stored = load_settings();
  if (!stored && std::string_view(stored.error()) == kSettingsCorruptText)
    stored = AppSettings{};
  if (!stored)
    return std::unexpected(kSettingsSaveFailedText);

  AppSettings updated = std::move(*stored);
  updated.slack_webhook_url = given.slack_webhook_url;
  updated.default_participants = given.default_participants;
  updated.audio_source = given.audio_source;
  updated.audio_retention_days = given.audio_retention_days;
  return write_settings(updated);
}

bool meeting_detection_enabled() {
  auto settings = load_settings();
  return !settings || settings->meeting_detection.value_or(true);
}

} // namespace tesmera::storage
