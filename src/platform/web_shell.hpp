// The desktop's windows as the application sees them: web-view windows known by label, events
// sent to their pages, timers and tasks on the UI loop, monitors, and the window queries and
// moves that the recording bar, the meeting prompt and screenshots need.
//
// Two implementations: linux/web_shell_linux.cpp (GTK 3 + WebKitGTK 4.1, the real desktop) and
// fake/web_shell_fake.cpp (a window registry with an operation log and an event recorder, for
// tests and for the command-line driver).
//
// Threads: every method may be called from any thread unless it says otherwise; the real
// backend carries calls from other threads over to the UI loop. Operations on a window that
// does not exist do nothing (queries answer nullopt), as window operations drop their failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::platform {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect geometry; // logical pixels, in the desktop's coordinates
  double scale = 1.0;
  bool primary = false;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string page = "index.html"; // page file of the application's scheme
  int width = 800;                 // logical pixels
  int height = 600;
  int min_width = 0; // 0: no minimum
  int min_height = 0;
  std::optional<Rect>
      position; // logical placement of the outer frame; nullopt: the desktop decides
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true; // focused when shown
  bool visible = true;
  bool all_workspaces = false;
};

class WebShell {
public:
  virtual ~WebShell() = default;

  // Windows. create_window fails, with the shell's text, when the label is taken or the window
  // cannot be made.
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Shows the window without giving it the focus (where the desktop allows that).
  virtual void show_inactive(std::string_view label) { show(label); }
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  // Destroys the window without asking the close handler.
  virtual void close(std::string_view label) = 0;
  // Moves the outer frame's top-left corner to (x, y) in physical pixels.
  virtual void move(std::string_view label, int x, int y) = 0;
  virtual void resize(std::string_view label, int width, int height) = 0;
  // Starts moving the window with the pointer, as a drag on its title bar would.
  virtual void start_dragging(std::string_view label) = 0;

  // Window queries.
  virtual std::optional<bool> is_visible(std::string_view label) const = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) const = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) const = 0;
  virtual std::optional<bool> is_fullscreen(std::string_view label) const = 0;
  virtual std::optional<bool> is_focused(std::string_view label) const = 0;
  // The outer frame in physical pixels (as move() takes them).
  virtual std::optional<Rect> outer_rect(std::string_view label) const = 0;
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  std::optional<Monitor> primary_monitor() const;

  // Called on the UI thread when the user asks to close a window; answering false keeps the
  // window open. Without a handler every window closes.
  using CloseRequestHandler = std::function<bool(std::string_view label)>;
  virtual void set_close_request_handler(CloseRequestHandler handler) = 0;

  // Events to the pages: `payload_json` is one JSON text, delivered to the page's listeners of
  // `event` unchanged. emit_to reaches only the window of that label.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;

  // The UI loop. post runs the task later on the UI thread, in posting order. A timer runs its
  // task once on the UI thread after the delay unless cancelled first.
  using TimerId = std::uint64_t;
  virtual void post(std::function<void()> task) = 0;
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void cancel_timer(TimerId id) = 0;
  virtual bool is_ui_thread() const = 0;

  // Leaves the UI loop; the process then ends with this code.
  virtual void request_exit(int code) = 0;
  // Leaves the UI loop as request_exit(0) does; once the loop has ended, the session-bus
  // connection is closed and the program is started again from the path read at start-up,
  // without arguments and with the same environment.
  virtual void request_restart() = 0;
  // Hands a URL to the desktop's default handler (browser, mail program).
  virtual bool open_external(std::string_view url) = 0;
};

// Files dropped on the main window. The web view hands page script no file paths, so the shell
// takes the drop's URI list and sends the local files' paths to the page as "file-drop"
// {"paths": [...]}. Other windows take no file drops.
inline constexpr std::string_view kFileDropEvent = "file-drop";
inline constexpr std::string_view kFileDropWindow = "main";

// The local paths of a drop's URIs, in order: "file:" URIs only (others, and ones that do not
// decode to a path, are left out).
std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris);

// Sends the paths of `uris` to the window `label` when it takes file drops and at least one is
// a local file; answers whether it sent anything.
bool deliver_file_drop(WebShell& shell, std::string_view label,
                       const std::vector<std::string>& uris);

} // namespace tesmera::platform
