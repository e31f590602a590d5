// The desktop program from start to exit (run_application), over either backend.
//
// Order: restore_prompt_suppression before anything of the shell exists; the managed state
// (PendingOAuthRequest, PendingAuthLink, AppState); the handlers (setup, commands, window
// close); the application context, built on a thread of its own with an 8 MiB stack (a failure
// there: one line on standard error and exit code 101); then the desktop runs until an exit
// request, and the exit event appends "exited".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "platform/desktop_app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/startup.hpp"

namespace tesmera::shell {

inline constexpr int kContextFailedExit = 101;
inline constexpr int kFatalExit = 1;
inline constexpr std::size_t kContextThreadStack = 8'388'608;

struct RunOptions {
  StartupJobs jobs = default_startup_jobs();
  // The program builds its context around the page compiled into it (see main.cpp); the
  // default has no page and so fails.
  std::function<std::expected<config::AppContext, std::string>()> build_context = [] {
    return config::build_app_context({});
  };
  platform::DesktopRunner run_desktop = &platform::run_desktop;
  std::function<void(CommandRegistry&)> register_commands; // default: register_all_commands
  // The desktop's notification and launch-at-login services, made when the desktop is ready
  // (default: libnotify, and the XDG autostart entry of the program's path).
  std::function<std::unique_ptr<platform::Notifier>()> make_notifier;
  std::function<std::unique_ptr<platform::LaunchAtLogin>()> make_launch_at_login;
  PoolSizes pools = {};
  // Waits at exit for commands still running (tests); the program itself leaves them, as a
  // quit must not wait for a long processing call.
  bool join_pools_at_exit = false;
};

// `args` are the program's arguments, the program name first. Returns the exit code.
int run_application(const std::vector<std::string>& args, RunOptions options = {});

// Builds the context on a thread with an 8 MiB stack and waits for it. An error names what
// failed: the thread could not be made (fatal) or the build failed (exit 101).
struct ContextFailure {
  bool thread_failed = false;
  std::string text;
};
std::expected<config::AppContext, ContextFailure> build_context_on_thread(
    const std::function<std::expected<config::AppContext, std::string>()>& build);

// The UI loop of a web shell as the command layer's main thread.
class WebShellMainThread final : public MainThread {
public:
  explicit WebShellMainThread(platform::WebShell& shell) : shell_(shell) {}
  bool is_current() const override { return shell_.is_ui_thread(); }
  void post(std::function<void()> task) override { shell_.post(std::move(task)); }

private:
  platform::WebShell& shell_;
};

// The deep links among the launch arguments (the scheme "tesmera").
std::vector<std::string> launch_urls(const std::vector<std::string>& args);

} // namespace tesmera::shell
