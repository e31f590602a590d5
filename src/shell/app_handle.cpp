/*
 * Passes events and window requests from commands and worker threads to the web shell, and holds
 * what setup installs for them. Events become compact JSON text before reaching the shell. The
 * service pointers and the process-wide handle are atomics, while the tray menu, a vector, is
 * guarded by the mutex.
 */
#include "shell/app_handle.hpp"

#include <atomic>

namespace tesmera::shell {

// Only references are kept, so all four objects must outlive the handle.
AppHandle::AppHandle(platform::WebShell& shell, AppState& state, PendingAuthLink& auth_link,
                     PendingOAuthRequest& oauth_request)
    : shell_(shell), state_(state), auth_link_(auth_link), oauth_request_(oauth_request) {}

void AppHandle::emit(std::string_view event, const json::Value& payload) const {
  try {
    // Serialization sits inside the try as well, so a payload that cannot be written is dropped
    // too.
    shell_.emit(event, json::write(payload, json::Style::Compact));
  } catch (...) {
    // An event that cannot be sent is dropped; the sender is not told.
  }
}

void AppHandle::emit_to(std::string_view label, std::string_view event,
                        const json::Value& payload) const {
  try {
    shell_.emit_to(label, event, json::write(payload, json::Style::Compact));
  } catch (...) {
  }
}

void AppHandle::show_main_window() const {
  shell_.unminimize(kMainWindowLabel);
  shell_.show(kMainWindowLabel);
  shell_.focus(kMainWindowLabel);
}

void AppHandle::exit(int code) const {
  shell_.request_exit(code);
}

void AppHandle::restart() const {
  shell_.request_restart();
}

void AppHandle::set_notifier(platform::Notifier* notifier) {
  // Stores the bare pointer without taking ownership; the caller keeps the notifier alive while it
  // can be used.
  notifier_.store(notifier);
}

platform::Notifier* AppHandle::notifier() const {
  return notifier_.load();
}

void AppHandle::set_launch_at_login(platform::LaunchAtLogin* service) {
  launch_at_login_.store(service);
}

platform::LaunchAtLogin* AppHandle::launch_at_login() const {
  return launch_at_login_.load();
}

void AppHandle::set_tray_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mutex_);
  tray_menu_ = std::move(menu);
}

std::vector<TrayMenuItem> AppHandle::tray_menu() const {
  std::lock_guard lock(mutex_);
  // The copy is made under the lock, so a later set_tray_menu cannot change what the caller holds.
  return tray_menu_;
}

namespace {
std::atomic<AppHandle*> g_remembered{nullptr};
} // namespace

void remember_app_handle(AppHandle& handle) {
  AppHandle* expected = nullptr;
  // Succeeds only while the cell is null.
  g_remembered.compare_exchange_strong(expected, &handle);
}

AppHandle* remembered_app_handle() {
  return g_remembered.load();
}

void emit_upload_progress(const std::optional<std::string>& meeting_id, std::uint32_t sent,
                          std::uint32_t total) {
  // Loaded once, so the null check and the emit use the same pointer.
  AppHandle* app = remembered_app_handle();
  if (app == nullptr)
    return;
  json::Value payload = json::Value::object();
  payload["meetingId"] = meeting_id ? json::Value(*meeting_id) : json::Value(nullptr);
  payload["sent"] = sent;
  payload["total"] = total;
  app->emit("upload-progress", payload);
}

namespace detail {
void forget_app_handle_for_tests() {
  g_remembered.store(nullptr);
}
} // namespace detail

} // namespace tesmera::shell
