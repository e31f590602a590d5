/*
 * Keeps the autostart entry of the user in step with the launch_at_login setting. XdgAutostart
 * writes, removes and reads the entry, while the start-up default and the two commands work
 * through the service that AppHandle hands out. Whether a choice was already made is known from
 * two places: the setting in the current data folder, and a marker under the configuration folder
 * that does not depend on the data folder. Both functions that change the system take the settings
 * lock first and keep it until they return.
 */
#include "shell/launch_at_login.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>

#include "platform/process.hpp"
#include "storage/data_dir.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryName = "com.tesmera.desktop.desktop";

std::string entry_text(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tesmera\n"
         "Exec=" +
         desktop_entry_exec_argument(program.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

fs::path user_config_folder() {
  if (auto xdg = platform::env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
    return *xdg;
  if (auto home = platform::env_text("HOME"); home && !home->empty())
    return fs::path(*home) / ".config";
  return {};
}

// Either trace is enough. symlink_status does not follow links, so a dangling link at one of these
// paths still counts as a decision.
bool user_has_decided() {
  std::error_code ec;
  const fs::path record = launch_at_login_decided_path();
  const fs::path entry = autostart_entry_path();
  // An entry of ours without the record: a start of a version that kept no record.
  return (!record.empty() && fs::exists(fs::symlink_status(record, ec))) ||
         (!entry.empty() && fs::exists(fs::symlink_status(entry, ec)));
}

// Leaves an existing marker untouched. A failure is only logged, so the callers carry on without
// the record.
void remember_user_decided() {
  const fs::path record = launch_at_login_decided_path();
  std::error_code ec;
  if (record.empty() || fs::exists(fs::symlink_status(record, ec)))
    return;
  fs::create_directories(record.parent_path(), ec);
  // Starts as the folder's error: when create_directories fails, the write is skipped and that
  // error is what gets logged.
  std::expected<void, std::error_code> written = std::unexpected(ec);
  if (!ec)
    written = storage::write_file_atomic(
        record, "The start-up default of launch at login has been applied for this user.\n");
  if (!written)
    spdlog::warn("launch_at_login の保存に失敗: {}", storage::io_error_text(written.error()));
}

} // namespace

fs::path autostart_entry_path() {
  const fs::path config = user_config_folder();
  return config.empty() ? fs::path() : config / "autostart" / kEntryName;
}

fs::path launch_at_login_decided_path() {
  const fs::path config = user_config_folder();
  return config.empty() ? fs::path() : config / "tesmera" / "autostart-default-applied";
}

std::expected<void, std::string> XdgAutostart::enable() {
  const fs::path entry = autostart_entry_path();
  if (entry.empty())
    return std::unexpected(std::string("no configuration folder (HOME is not set)"));
  if (program_.empty())
    return std::unexpected(std::string("the program's path is unknown"));
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  // The last !ec runs after is_directory has set ec, so an error of the check itself is kept
  // instead of being replaced by not_a_directory.
  if (!ec && !fs::is_directory(entry.parent_path(), ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    return std::unexpected(storage::io_error_text(ec));
  if (auto written = storage::write_file_atomic(entry, entry_text(program_), 0644); !written)
    return std::unexpected(storage::io_error_text(written.error()));
  return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
  const fs::path entry = autostart_entry_path();
  if (entry.empty())
    return {};
  std::error_code ec;
  fs::remove(entry, ec);
  // Switching off an entry that is already gone counts as success.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(storage::io_error_text(ec));
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() const {
  const fs::path entry = autostart_entry_path();
  if (entry.empty())
    return false;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool enabled = false;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    // Hidden=true is the standard way to switch an entry off; GNOME's start-up settings write
    // X-GNOME-Autostart-enabled=false instead, and its session then skips the entry too.
    auto flag = [file](const char* key) -> std::optional<bool> {
      // A missing key and a value that is not a boolean both set this error and give nullopt, so
      // neither switches the entry off.
      GError* missing = nullptr;
      const bool value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &missing);
      const bool present = missing == nullptr;
      g_clear_error(&missing);
      return present ? std::optional<bool>(value) : std::nullopt;
    };
    // An entry with neither key is on; Hidden=true turns it off, and so does
    // X-GNOME-Autostart-enabled=false even beside Hidden=false.
    enabled = flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN) != std::optional<bool>(true) &&
              flag("X-GNOME-Autostart-enabled") != std::optional<bool>(false);
  } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    // No entry is the ordinary off state, whereas other file errors go back to the caller.
    enabled = false;
  } else if (error != nullptr && error->domain == G_FILE_ERROR) {
    // Copied first, because clearing the error frees its message.
    std::string text = error->message;
    g_clear_error(&error);
    g_key_file_free(file);
    return std::unexpected(text);
  }
  // An entry that is not a key file is not started by the desktop: off.
  g_clear_error(&error);
  g_key_file_free(file);
  return enabled;
}

void apply_launch_at_login_default(AppHandle& app, bool installed_copy) {
  if (!installed_copy)
    return;
  auto lock = storage::lock_settings();
  auto settings = storage::load_settings();
  // Nothing has been changed or recorded yet, so the next start can try again.
  if (!settings)
    return;
  if (settings->launch_at_login.has_value()) {
    remember_user_decided(); // decided on this folder before the record was kept
    return;
  }
  // Reached when this data folder holds no choice but the user has made one elsewhere; the entry
  // and the settings both stay as they are.
  if (user_has_decided())
    return;
  bool enabled = false;
  if (platform::LaunchAtLogin* service = app.launch_at_login()) {
    auto done = service->enable();
    enabled = done.has_value();
    if (!done)
      spdlog::warn("launch-at-login を有効化できませんでした: {}", done.error());
  } else {
    spdlog::warn("launch-at-login を有効化できませんでした: no launch-at-login service");
  }
  // Stored after a failure too, as false, so later starts on this folder stop at the has_value
  // check above.
  settings->launch_at_login = enabled;
  if (auto written = storage::write_settings(*settings); !written)
    spdlog::warn("launch_at_login の保存に失敗: {}", written.error());
  remember_user_decided(); // a first attempt that failed is not retried on another folder either
}

bool get_launch_at_login(AppHandle& app) {
  platform::LaunchAtLogin* service = app.launch_at_login();
  if (service == nullptr)
    return false;
  return service->is_enabled().value_or(false);
}

std::expected<void, std::string> set_launch_at_login(bool enabled, AppHandle& app) {
  platform::LaunchAtLogin* service = app.launch_at_login();
  if (service == nullptr)
    return std::unexpected(std::string(kLaunchAtLoginFailedPrefix) + "no launch-at-login service");
  auto lock = storage::lock_settings();
  auto changed = enabled ? service->enable() : service->disable();
  // A refused change leaves both the marker and the stored setting as they were.
  if (!changed)
    return std::unexpected(std::string(kLaunchAtLoginFailedPrefix) + changed.error());
  // Comes before the settings are loaded, so the decision stays on record even if loading or
  // writing them fails. The system change is not undone in that case.
  remember_user_decided();
  auto settings = storage::load_settings();
  if (!settings)
    return std::unexpected(settings.error());
  settings->launch_at_login = enabled;
  return storage::write_settings(*settings);
}

} // namespace tesmera::shell
