// A web shell without a desktop: windows are entries of a registry, every operation is written
// to a log ("show main", "hide main", ...), events are recorded (and may be forwarded to a
// sink), tasks posted to the UI loop wait until run_pending(), and timers fire when the manual
// clock has passed their time and run_pending() is called.
#pragma once

#include <map>
#include <mutex>

#include "platform/clock.hpp"
#include "platform/web_shell.hpp"

namespace tesmera::platform {

struct RecordedEvent {
  std::string target; // empty: every window
  std::string event;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

class FakeWebShell final : public WebShell {
public:
  struct Window {
    WindowOptions options;
    Rect rect;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool rect_unreadable = false; // outer_rect answers nullopt
  };

  explicit FakeWebShell(Clock& clock);

  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  std::vector<std::string> window_labels() const override;
  bool has_window(std::string_view label) const override;
  void show(std::string_view label) override;
  void show_inactive(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void close(std::string_view label) override;
  void move(std::string_view label, int x, int y) override;
  void resize(std::string_view label, int width, int height) override;
  void start_dragging(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) const override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  std::optional<bool> is_maximized(std::string_view label) const override;
  std::optional<bool> is_fullscreen(std::string_view label) const override;
  std::optional<bool> is_focused(std::string_view label) const override;
  std::optional<Rect> outer_rect(std::string_view label) const override;
  std::optional<double> scale_factor(std::string_view label) const override;
  std::vector<Monitor> monitors() const override;
  void set_close_request_handler(CloseRequestHandler handler) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event,
               std::string_view payload_json) override;
  void post(std::function<void()> task) override;
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  bool is_ui_thread() const override;
  void request_exit(int code) override;
  void request_restart() override;
  bool open_external(std::string_view url) override;

  // ---- test controls ----
  // The user clicks the close button: asks the close handler, closes when it agrees.
  void user_close(std::string_view label);
  // Runs posted tasks and due timers until none is left.
  void run_pending();
  void set_monitors(std::vector<Monitor> monitors);
  // Makes every later create_window of `label` fail with `error` (nullopt: succeed again).
  void set_create_failure(std::string label, std::optional<std::string> error);
  // Changes a window's state as the desktop would (minimise, maximise...).
  void set_window_state(std::string_view label, const std::function<void(Window&)>& change);
  // Forwards every event as it is emitted (the command-line driver prints them).
  void set_event_sink(std::function<void(const RecordedEvent&)> sink);

  std::vector<std::string> operations() const;
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;

private:
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;
  void log(std::string entry);
  void record(RecordedEvent event);

  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::function<void()> task;
  };

  Clock& clock_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> operations_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> opened_;
  std::vector<std::function<void()>> tasks_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::vector<Monitor> monitors_;
  CloseRequestHandler close_handler_;
  std::function<void(const RecordedEvent&)> sink_;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
  std::map<std::string, std::string, std::less<>> create_failures_;
};

} // namespace tesmera::platform
