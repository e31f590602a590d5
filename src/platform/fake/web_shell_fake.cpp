/*
 * Plays a window system in memory: window calls change entries of a map and add lines to a log,
 * while posted tasks and timers wait until run_pending() runs them on the calling thread. One
 * recursive mutex guards the state. The event sink, the close handler and the tasks are taken out
 * under the lock and called after it is released, so they may call back into the shell. Time comes
 * from the clock given to the constructor.
 */
#include "platform/fake/web_shell_fake.hpp"

#include <utility>

namespace tesmera::platform {

// The clock is kept by reference and must outlive the shell.
FakeWebShell::FakeWebShell(Clock& clock)
    : clock_(clock), monitors_{Monitor{Rect{0, 0, 1920, 1080}, 1.0, true}} {}

// Takes no lock itself, so callers hold mutex_; the pointer is good until that window is erased.
FakeWebShell::Window* FakeWebShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeWebShell::Window* FakeWebShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void FakeWebShell::log(std::string entry) {
  operations_.push_back(std::move(entry));
}

std::expected<void, std::string> FakeWebShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (options.label.empty())
    return std::unexpected(std::string("a window needs a label"));
  if (find(options.label) != nullptr)
    return std::unexpected("a window labelled \"" + options.label + "\" already exists");
  // Looked up after the label checks, so an empty or duplicate label gets its own error and no log
  // line, while a scripted failure is logged.
  if (auto it = create_failures_.find(options.label); it != create_failures_.end()) {
    log("create-failed " + options.label);
    return std::unexpected(it->second);
  }
  Window w;
  w.options = options;
  // A given position supplies the size too; options.width and options.height count only without
  // one, and the window then sits at 0,0.
  w.rect = options.position.value_or(Rect{0, 0, options.width, options.height});
  w.visible = options.visible;
  // A window created hidden starts unfocused even when focus was asked for.
  w.focused = options.visible && options.focus;
  windows_.emplace(options.label, std::move(w));
  log("create " + options.label);
  return {};
}

std::vector<std::string> FakeWebShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // The map is ordered by label, so the answer is sorted by label and not by creation.
  for (const auto& [label, w] : windows_)
    labels.push_back(label);
  return labels;
}

bool FakeWebShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

// Each use defines one method, and #name makes the method's own name the first word of its log
// line. The body may hold several statements, since semicolons don't split macro arguments. An
// unknown label changes nothing and logs nothing.
#define TESMERA_FAKE_OP(name, body)                                                                \
  void FakeWebShell::name(std::string_view label) {                                                \
    std::lock_guard lock(mutex_);                                                                  \
    Window* w = find(label);                                                                       \
    if (w == nullptr)                                                                              \
      return;                                                                                      \
    body;                                                                                          \
    log(std::string(#name " ") + std::string(label));                                              \
  }

// These touch the named window alone: focusing one leaves another's focused flag set, and show
// doesn't give focus. start_dragging only checks the label and logs.
TESMERA_FAKE_OP(show, w->visible = true)
TESMERA_FAKE_OP(show_inactive, w->visible = true; w->focused = false)
TESMERA_FAKE_OP(hide, w->visible = false; w->focused = false)
TESMERA_FAKE_OP(focus, w->focused = true)
TESMERA_FAKE_OP(unminimize, w->minimized = false)
TESMERA_FAKE_OP(start_dragging, (void)w)
#undef TESMERA_FAKE_OP

void FakeWebShell::close(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Closes without asking the close handler; only user_close() does that.
  auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  windows_.erase(it);
  log("close " + std::string(label));
}

void FakeWebShell::move(std::string_view label, int x, int y) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) {
    w->rect.x = x;
    w->rect.y = y;
    log("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
}

void FakeWebShell::resize(std::string_view label, int width, int height) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label)) {
    w->rect.width = width;
    w->rect.height = height;
    log("resize " + std::string(label) + " " + std::to_string(width) + "x" +
        std::to_string(height));
  }
}

std::optional<bool> FakeWebShell::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w ? std::optional<bool>(w->visible) : std::nullopt;
}
std::optional<bool> FakeWebShell::is_minimized(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w ? std::optional<bool>(w->minimized) : std::nullopt;
}
std::optional<bool> FakeWebShell::is_maximized(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w ? std::optional<bool>(w->maximized) : std::nullopt;
}
std::optional<bool> FakeWebShell::is_fullscreen(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w ? std::optional<bool>(w->fullscreen) : std::nullopt;
}
std::optional<bool> FakeWebShell::is_focused(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w ? std::optional<bool>(w->focused) : std::nullopt;
}
std::optional<Rect> FakeWebShell::outer_rect(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find(label);
  return w && !w->rect_unreadable ? std::optional<Rect>(w->rect) : std::nullopt;
}
std::optional<double> FakeWebShell::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (find(label) == nullptr)
    return std::nullopt;
  // Every window gets the first monitor's scale, wherever its rect lies; with no monitors it is
  // 1.0.
  return monitors_.empty() ? 1.0 : monitors_.front().scale;
}

std::vector<Monitor> FakeWebShell::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeWebShell::set_close_request_handler(CloseRequestHandler handler) {
  std::lock_guard lock(mutex_);
  close_handler_ = std::move(handler);
}

void FakeWebShell::record(RecordedEvent event) {
  std::function<void(const RecordedEvent&)> sink;
  {
    std::lock_guard lock(mutex_);
    // Stored before the sink runs, so a sink that calls events() finds this event already there.
    events_.push_back(event);
    sink = sink_;
  }
  if (sink)
    sink(event);
}

void FakeWebShell::emit(std::string_view event, std::string_view payload_json) {
  record(RecordedEvent{"", std::string(event), std::string(payload_json)});
}

void FakeWebShell::emit_to(std::string_view label, std::string_view event,
                           std::string_view payload_json) {
  // An empty label here gives the same record as emit().
  record(RecordedEvent{std::string(label), std::string(event), std::string(payload_json)});
}

void FakeWebShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

WebShell::TimerId FakeWebShell::start_timer(std::chrono::milliseconds delay,
                                            std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const TimerId id = next_timer_++;
  // The due time is fixed now: at clock time 100 ms, a delay of 50 ms makes it 150 ms, whenever
  // run_pending() is called.
  timers_.emplace(id, Timer{clock_.monotonic_now() + delay, std::move(task)});
  return id;
}

void FakeWebShell::cancel_timer(TimerId id) {
  std::lock_guard lock(mutex_);
  // An unknown id is ignored, as is that of a timer run_pending() has already taken out.
  timers_.erase(id);
}

bool FakeWebShell::is_ui_thread() const {
  return true; // the test's own thread stands for the UI thread
}

void FakeWebShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exits with 2 and then 0 leave 2, though both are logged. A later restart
  // keeps it as well.
  if (!exit_code_)
    exit_code_ = code;
  log("exit " + std::to_string(code));
}

void FakeWebShell::request_restart() {
  std::lock_guard lock(mutex_);
  restart_requested_ = true;
  if (!exit_code_)
    exit_code_ = 0;
  log("restart");
}

bool FakeWebShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_requested_;
}

void FakeWebShell::set_create_failure(std::string label, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error)
    create_failures_.insert_or_assign(std::move(label), std::move(*error));
  else
    create_failures_.erase(label);
}

bool FakeWebShell::open_external(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  // Reports success for any address; the call is only recorded.
  return true;
}

void FakeWebShell::user_close(std::string_view label) {
  CloseRequestHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (find(label) == nullptr)
      return;
    handler = close_handler_;
  }
  // Without a handler the window closes. The handler runs unlocked and may close the window
  // itself, in which case close() finds nothing and logs no second line.
  if (!handler || handler(label))
    close(label);
}

void FakeWebShell::run_pending() {
  // Runs one job per turn and then looks again, so a task posted by a timer runs before the next
  // due timer. A job that always posts itself again would keep this loop from ending.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.erase(tasks_.begin());
      } else {
        const auto now = clock_.monotonic_now();
        auto due = timers_.end();
        // Picks the earliest due timer. The strict comparison lets the lower id win a tie: timers
        // 1 and 2 both due at 150 ms run in that order.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
          if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due))
            due = it;
        if (due == timers_.end())
          return;
        task = std::move(due->second.task);
        // Removed before it runs, so it fires once and its task may start or cancel timers freely.
        timers_.erase(due);
      }
    }
    task();
  }
}

void FakeWebShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeWebShell::set_window_state(std::string_view label,
                                    const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(label))
    change(*w);
}

void FakeWebShell::set_event_sink(std::function<void(const RecordedEvent&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<std::string> FakeWebShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}
std::vector<RecordedEvent> FakeWebShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> FakeWebShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::optional<int> FakeWebShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

} // namespace tesmera::platform
