// The application handle: what commands and handlers reach of the running desktop program —
// its windows (through the web shell of either backend), events to the pages, the managed
// state and the pending deep-link values. One exists per process; the desktop program makes
// it over the GTK shell, the command-line driver and the tests over the fake shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launch_at_login.hpp"
#include "platform/notifications.hpp"
#include "platform/web_shell.hpp"
#include "shell/managed_state.hpp"
#include "shell/tray_menu.hpp"
#include "json/json.hpp"

namespace tesmera::shell {

class AppHandle {
public:
  AppHandle(platform::WebShell& shell, AppState& state, PendingAuthLink& auth_link,
            PendingOAuthRequest& oauth_request);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  platform::WebShell& shell() const { return shell_; }
  AppState& state() const { return state_; }
  PendingAuthLink& pending_auth_link() const { return auth_link_; }
  PendingOAuthRequest& pending_oauth_request() const { return oauth_request_; }

  // Sends the event to every window (emit) or to one (emit_to); any thread; failures dropped.
  void emit(std::string_view event, const json::Value& payload) const;
  void emit_to(std::string_view label, std::string_view event, const json::Value& payload) const;

  // Unminimises, shows and focuses the window "main".
  void show_main_window() const;
  // Leaves the event loop; the process ends with `code` after the exit event.
  void exit(int code) const;
  // Leaves the event loop as exit(0) does, then starts the program again (shell/relaunch.hpp).
  void restart() const;

  // The desktop's notification and launch-at-login services, set once by setup (the program
  // gives the real ones, tests fakes); nullptr until then. Any thread.
  void set_notifier(platform::Notifier* notifier);
  platform::Notifier* notifier() const;
  void set_launch_at_login(platform::LaunchAtLogin* service);
  platform::LaunchAtLogin* launch_at_login() const;

  // The tray menu built at setup; the tray shows it where the desktop has one.
  void set_tray_menu(std::vector<TrayMenuItem> menu);
  std::vector<TrayMenuItem> tray_menu() const;

private:
  platform::WebShell& shell_;
  AppState& state_;
  PendingAuthLink& auth_link_;
  PendingOAuthRequest& oauth_request_;
  mutable std::mutex mutex_;
  std::vector<TrayMenuItem> tray_menu_;
  std::atomic<platform::Notifier*> notifier_{nullptr};
  std::atomic<platform::LaunchAtLogin*> launch_at_login_{nullptr};
};

// The label of the application's main window.
inline constexpr std::string_view kMainWindowLabel = "main";

// The process-wide remembered handle: set once by setup, never changed afterwards (a second
// call keeps the first handle). Read from any thread.
void remember_app_handle(AppHandle& handle);
AppHandle* remembered_app_handle();

// Emits "upload-progress" {"meetingId": text or null, "sent", "total"} to every window through
// the remembered handle; before setup has remembered one, does nothing. Any thread.
void emit_upload_progress(const std::optional<std::string>& meeting_id, std::uint32_t sent,
                          std::uint32_t total);

namespace detail {
// Empties the remembered cell, so that each test starts as a fresh process would.
void forget_app_handle_for_tests();
} // namespace detail

} // namespace tesmera::shell
