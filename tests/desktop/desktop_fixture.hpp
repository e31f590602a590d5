// Runs the application over the fake desktop: the runner calls the callbacks the way the GTK
// backend does (ready, then whatever the test does while running, then exit).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "shell/application.hpp"
#include "shell/shell_test_support.hpp"

namespace tesmera::shell::testing {

struct FakeDesktop {
  platform::ManualClock clock;
  platform::FakeWebShell shell{clock};
  platform::DesktopOptions options;
  // Runs between setup and exit, on the "UI thread" (the test's).
  std::function<void(platform::FakeWebShell&, platform::DesktopCallbacks&)> while_running;

  platform::DesktopRunner runner() {
    return [this](const platform::DesktopOptions& o, platform::DesktopCallbacks& cb,
                  const std::vector<std::string>& args) -> std::expected<int, std::string> {
      options = o;
      if (auto ready = cb.on_ready(shell, args); !ready)
        return 1;
      shell.run_pending();
      if (while_running)
        while_running(shell, cb);
      shell.run_pending();
      cb.on_exit();
      return shell.exit_code().value_or(0);
    };
  }
};

// Start-up jobs that write their names, in the order they run, to `order`.
inline StartupJobs recording_jobs(std::vector<std::string>& order) {
  StartupJobs jobs;
  jobs.restore_prompt_suppression = [&] { order.push_back("restore_prompt_suppression"); };
  jobs.handle_launch_urls = [&](AppHandle&, const std::vector<std::string>& urls) {
    std::string text = "handle_launch_urls";
    for (const std::string& u : urls)
      text += " " + u;
    order.push_back(text);
  };
  jobs.remember_app_handle = [&](AppHandle& app) {
    order.push_back("remember_app_handle");
    remember_app_handle(app);
  };
  jobs.apply_launch_at_login_default = [&](AppHandle&) {
    order.push_back("apply_launch_at_login_default");
  };
  jobs.spawn_meeting_watch_thread = [&](AppHandle&) {
    order.push_back("spawn_meeting_watch_thread");
  };
  jobs.migrate_dictionary = [&] { order.push_back("migrate_dictionary"); };
  jobs.backup_data_files = [&] { order.push_back("backup_data_files"); };
  jobs.sweep_orphan_files = [&] { order.push_back("sweep_orphan_files"); };
  jobs.clean_preview_cache = [&](std::uint64_t age) {
    order.push_back("clean_preview_cache " + std::to_string(age));
  };
  jobs.install_tray = [&](AppHandle&) -> std::expected<void, std::string> {
    order.push_back("install_tray");
    return {};
  };
  return jobs;
}

} // namespace tesmera::shell::testing
