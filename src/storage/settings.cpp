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

// Rewritten in place rather than renamed over: the file must never exist, even for a moment,
// with wider access than the owner's, and it holds the token and the webhook.
bool write_env_file(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0)
    ok = false;
  return ok;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

} // namespace

std::unique_lock<std::mutex> lock_settings() {
  static std::mutex settings_mutex;
  return std::unique_lock<std::mutex>(settings_mutex);
}

std::expected<AppSettings, std::string> load_settings() {
  const fs::path path = settings_path();
  auto text = read_text_file_if_present(path);
  if (!text)
    return std::unexpected(kLoadFailedText);
  if (!*text)
    return AppSettings{};

  auto settings = json::read<AppSettings>(**text);
  if (!settings) {
    quarantine_corrupt_file(path);
    return std::unexpected(kSettingsCorruptText);
  }
  if (settings->icloud_sync_choice)
    settings->icloud_sync_enabled = *settings->icloud_sync_choice;
  return std::move(*settings);
}

std::expected<void, std::string> write_settings(const AppSettings& settings) {
  const std::string bytes = json::write_as(settings, json::Style::Pretty);
  if (!write_file_atomic(settings_path(), bytes))
    return std::unexpected(kSaveFailedText);
  if (!write_env_file(base_dir() / ".env", env_file_text(settings)))
    return std::unexpected(kSettingsSaveFailedText);
  return {};
}

std::expected<void, std::string> save_settings(const AppSettings& given) {
  // A line break would let the address add its own lines to .env.
  if (has_line_break(given.slack_webhook_url))
    return std::unexpected(kWebhookLineBreakText);

  auto lock = lock_settings();
  // Settings that exist but cannot be loaded are not replaced by a record made up here: that
  // would overwrite every switch of the user. A corrupt file has been moved aside by now.
  auto stored = load_settings();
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
