// Start-up, setup and exit of the desktop application, shared by both backends.
//
// The order is fixed; each job is a replaceable function so that tests can record the order
// and so that each later subsystem fills its own job (see startup_hooks.cpp):
//
//   before the shell exists:  restore_prompt_suppression, read_meetings_ahead (a thread of
//                             its own reads meetings.json, see storage/meetings_read_ahead.hpp)
//   setup_application:        handle_launch_urls (deep links of this launch), load the settings,
//                             build the tray menu, then the start-up jobs remember_app_handle,
//                             apply_launch_at_login_default, spawn_meeting_watch_thread,
//                             migrate_dictionary, backup_data_files, sweep_orphan_files (which
//                             sweeps on a thread of its own),
//                             clean_preview_cache(86400), then install_tray and the application
//                             event "started" {"meeting_detection": ...}
//   on exit:                  the application event "exited" {}
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"

namespace tesmera::shell {

// Age past which preview clips are removed at start-up.
inline constexpr std::uint64_t kPreviewCacheMaxAgeSeconds = 86'400;

struct StartupJobs {
  std::function<void()> restore_prompt_suppression;
  // Starts reading the meeting list for the page's first load, while the window comes up.
  std::function<void()> read_meetings_ahead;
  std::function<void(AppHandle&, const std::vector<std::string>& urls)> handle_launch_urls;
  std::function<void(AppHandle&)> remember_app_handle;
  std::function<void(AppHandle&)> apply_launch_at_login_default;
  std::function<void(AppHandle&)> spawn_meeting_watch_thread;
  std::function<void()> migrate_dictionary;
  std::function<void()> backup_data_files;
  std::function<void()> sweep_orphan_files;
  std::function<void(std::uint64_t max_age_seconds)> clean_preview_cache;
  std::function<std::expected<void, std::string>(AppHandle&)> install_tray;
  // Last, once the start has succeeded: removes the tree an update replaced (shell/updater.hpp).
  std::function<void()> finish_update;
};

// The jobs of this build: the hooks of startup_hooks.cpp and the storage jobs.
StartupJobs default_startup_jobs();

// The setup hook, run once on the UI thread when the event loop starts. `launch_urls` are the
// deep links the program was started with. An error is fatal to the program.
std::expected<void, std::string> setup_application(AppHandle& app, const StartupJobs& jobs,
                                                   const std::vector<std::string>& launch_urls);

// A close request of a window: "main" is hidden instead (the application stays in the tray);
// every other window closes. Returns whether the window may close.
bool on_close_requested(AppHandle& app, std::string_view label);

// The exit event: appends "exited" {} and touches nothing else.
void on_exit_event();

// The hooks, each filled by the subsystem that builds the job (empty until then).
namespace hooks {
void restore_prompt_suppression();
void handle_launch_urls(AppHandle& app, const std::vector<std::string>& urls);
void apply_launch_at_login_default(AppHandle& app);
void spawn_meeting_watch_thread(AppHandle& app);
void migrate_dictionary();
void clean_preview_cache(std::uint64_t max_age_seconds);
std::expected<void, std::string> install_tray(AppHandle& app);
} // namespace hooks

} // namespace tesmera::shell
