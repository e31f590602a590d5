// The start-up jobs that other subsystems build. Each hook stays empty until its subsystem
// lands and calls its own function from here.
#include <thread>

#include "platform/meeting_probes.hpp"
#include "recording/audio_ops.hpp"
#include "recording/meeting_watch.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/deep_links.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/side_windows.hpp"
#include "shell/startup.hpp"
#include "shell/tray_actions.hpp"

#include "speakers/dictionary.hpp"
#include "storage/data_dir.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell::hooks {

// Prompt suppression: reads the suppression and self-restart records before the shell exists.
void restore_prompt_suppression() {
  recording::restore_prompt_suppression();
}

// Deep links of this launch (logged as cold, sign-in and access-request links kept for the
// page), before the settings are read.
void handle_launch_urls(AppHandle& app, const std::vector<std::string>& urls) {
  handle_deep_link_urls(app, urls, true);
}

// Launch at login: an installed copy registers itself once when the user never decided.
void apply_launch_at_login_default(AppHandle& app) {
  shell::apply_launch_at_login_default(app, storage::is_installed_build());
}

// The meeting watcher: one detached thread for the life of the process.
void spawn_meeting_watch_thread(AppHandle& app) {
  recording::MicWatchEnv env;
  env.probes = &platform::system_meeting_probes();
  env.clock = &platform::system_clock();
  env.detection_enabled = &storage::meeting_detection_enabled;
  env.recording = [&app] {
    auto reported = app.state().recording.lock();
    return !reported.poisoned() && reported->recording;
  };
  // A detached task per prompt: the watcher never waits for the window.
  env.present_prompt = [&app](const std::string& service, std::uint32_t attempt) {
    std::thread([&app, service, attempt] {
      present_meeting_prompt(app, service, attempt);
    }).detach();
  };
  // The handle lives as long as the process; the thread is never joined.
  std::thread([env = std::move(env)] { recording::micwatch_loop(env); }).detach();
}

// The correction dictionary's one-time migration; swallows its failures.
void migrate_dictionary() {
  speakers::migrate_dictionary();
}

// Listening clips older than the given age are removed. The audio tools' folder is fixed here
// too, while the program's path still names the running file.
void clean_preview_cache(std::uint64_t max_age_seconds) {
  (void)recording::audio_tools();
  recording::clean_preview_cache(max_age_seconds);
}

// The tray icon with the menu of AppHandle::tray_menu(); a failure is fatal to setup.
std::expected<void, std::string> install_tray(AppHandle& app) {
  // Both live as long as the process.
  static std::unique_ptr<platform::MessageDialogs> dialogs = platform::make_gtk_message_dialogs();
  static std::unique_ptr<platform::Tray> tray;
  auto made = platform::make_appindicator_tray(tray_options(app, *dialogs));
  if (!made)
    return std::unexpected(made.error());
  tray = std::move(*made);
  return {};
}

} // namespace tesmera::shell::hooks
