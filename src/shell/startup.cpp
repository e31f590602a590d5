/*
 * Runs the application's start-up sequence from a table of replaceable jobs, and answers the close
 * and exit events. default_startup_jobs fills the table with the real functions; setup_application
 * runs jobs from it in a fixed order around building the tray menu. Of those jobs, only the tray
 * installation can make setup fail.
 */
#include "shell/startup.hpp"

#include "shell/register_commands.hpp"
#include "shell/updater.hpp"
#include "storage/backups.hpp"
#include "storage/event_log.hpp"
#include "storage/meetings_read_ahead.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

StartupJobs default_startup_jobs() {
  StartupJobs jobs;
  jobs.restore_prompt_suppression = &hooks::restore_prompt_suppression;
  jobs.read_meetings_ahead = &storage::start_meetings_read_ahead;
  jobs.handle_launch_urls = &hooks::handle_launch_urls;
  // Two steps share one job to keep their order: the handle must be remembered before upload
  // progress is connected, since the reports are emitted through it.
  jobs.remember_app_handle = [](AppHandle& app) {
    remember_app_handle(app);
    connect_upload_progress();
  };
  jobs.apply_launch_at_login_default = &hooks::apply_launch_at_login_default;
  jobs.spawn_meeting_watch_thread = &hooks::spawn_meeting_watch_thread;
  jobs.migrate_dictionary = &hooks::migrate_dictionary;
  jobs.backup_data_files = &storage::backup_data_files;
  jobs.sweep_orphan_files = &storage::start_orphan_sweep;
  jobs.clean_preview_cache = &hooks::clean_preview_cache;
  jobs.install_tray = &hooks::install_tray;
  jobs.finish_update = &finish_update_of_this_installation;
  return jobs;
}

namespace {

// An empty job is skipped, so a caller may fill in only the ones it wants.
template <class F, class... A> void run_job(const F& job, A&&... args) {
  if (job)
    job(std::forward<A>(args)...);
}

} // namespace

std::expected<void, std::string> setup_application(AppHandle& app, const StartupJobs& jobs,
                                                   const std::vector<std::string>& launch_urls) {
  run_job(jobs.handle_launch_urls, app, launch_urls);

  // The menu shows the settings as they were at start-up; unreadable settings count as none.
  const auto settings = storage::load_settings();
  const bool webhook = settings && !settings->slack_webhook_url.empty();
  app.set_tray_menu(build_tray_menu(webhook));

  run_job(jobs.remember_app_handle, app);
  run_job(jobs.apply_launch_at_login_default, app);
  run_job(jobs.spawn_meeting_watch_thread, app);
  run_job(jobs.migrate_dictionary);
  run_job(jobs.backup_data_files);
  run_job(jobs.sweep_orphan_files);
  run_job(jobs.clean_preview_cache, kPreviewCacheMaxAgeSeconds);

  // A failure here returns before "started" is logged and before finish_update runs, but the jobs
  // above have already been started.
  if (jobs.install_tray) {
    if (auto tray = jobs.install_tray(app); !tray)
      return std::unexpected(tray.error());
  }

  json::Value detail = json::Value::object();
  detail["meeting_detection"] = storage::meeting_detection_enabled();
  storage::append_app_event("started", std::move(detail));
  run_job(jobs.finish_update);
  return {};
}

// Closing main only hides it and returns false, so the window and its page remain; any other label
// returns true and is left to close.
bool on_close_requested(AppHandle& app, std::string_view label) {
  if (label != kMainWindowLabel)
    return true;
  app.shell().hide(label);
  return false;
}

void on_exit_event() {
  storage::append_app_event("exited", json::Value::object());
}

} // namespace tesmera::shell
