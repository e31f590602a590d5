/*
 * Places, builds and closes the two small windows. The geometry functions take physical rectangles
 * and give logical corners, which the open functions convert to whatever unit the next shell call
 * is given. The bar is reused when it already exists, while the prompt is closed and rebuilt each
 * time. Each prompt shown raises a shared counter, and its timer compares that counter with its
 * own number to learn whether a newer prompt has taken the label. When a prompt cannot be built, a
 * desktop notification takes its place.
 */
#include "shell/side_windows.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <system_error>

#include "storage/event_log.hpp"

namespace tesmera::shell {
namespace {

constexpr int kBarWidth = 432;
constexpr int kBarHeight = 104;
constexpr int kBarInset = 24;
constexpr int kPromptWidth = 472;
constexpr int kPromptHeight = 60;
constexpr int kPromptRightGap = 16;
constexpr int kPromptBottomGap = 72;

// Atomic because prompts may be raised from any thread while timers read it.
std::atomic<std::uint64_t> g_prompt_generation{0};

// The position rules divide by the scale, so a missing, zero, negative or non-finite one becomes
// 1.0.
double usable_scale(std::optional<double> scale) {
  return scale && std::isfinite(*scale) && *scale > 0 ? *scale : 1.0;
}

// Where the bar belongs, or nullopt (with the warning) when main's rectangle cannot be read.
std::optional<std::pair<LogicalPoint, double>> bar_place(AppHandle& app) {
  platform::WebShell& shell = app.shell();
  std::optional<platform::Rect> outer;
  if (shell.has_window(kMainWindowLabel))
    outer = shell.outer_rect(kMainWindowLabel);
  if (!outer) {
    spdlog::warn("[mini] could not read main outer rect; using default position");
    return std::nullopt;
  }
  const double scale = usable_scale(shell.scale_factor(kMainWindowLabel));
  return std::pair{recording_bar_position(*outer, scale), scale};
}

} // namespace

// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined. For example, 100.7 at scale 1.5 is 151.05 and gives 151, while -0.5 at scale 1 gives
// 0.
std::int32_t to_physical_pixels(double logical, double scale) {
  const double v = logical * scale;
  if (std::isnan(v))
    return 0;
  const double t = std::trunc(v);
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

// Edges are divided by the scale first, then the bar's logical size and inset come off. Main at
// (100, 50), 1200 × 800, scale 2: x = 50 + 600 - 432 - 24 = 194 and y = 25 + 400 - 104 - 24 = 297.
LogicalPoint recording_bar_position(const platform::Rect& main_outer, double scale) {
  const double s = scale;
  return {main_outer.x / s + main_outer.width / s - kBarWidth - kBarInset,
          main_outer.y / s + main_outer.height / s - kBarHeight - kBarInset};
}

// A 3840 × 2160 monitor at the origin with scale 2 gives x = 1920 - 472 - 16 = 1432 and y = 1080 -
// 60 - 72 = 948.
LogicalPoint meeting_prompt_position(const platform::Rect& monitor, double scale) {
  const double s = scale;
  return {monitor.width / s + monitor.x / s - kPromptWidth - kPromptRightGap,
          monitor.height / s + monitor.y / s - kPromptHeight - kPromptBottomGap};
}

platform::WindowOptions recording_bar_options() {
  platform::WindowOptions o;
  o.label = std::string(kRecordingBarLabel);
  o.title = "録音中";
  o.page = "index.html";
  o.width = kBarWidth;
  o.height = kBarHeight;
  o.resizable = false;
  o.decorated = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  o.focus = true;
  o.visible = true;
  o.all_workspaces = false;
  return o;
}

// Starts from the bar's options, so a change made there reaches the prompt too unless it is
// overridden here.
platform::WindowOptions meeting_prompt_options() {
  platform::WindowOptions o = recording_bar_options();
  o.label = std::string(kMeetingPromptLabel);
  o.title = "会議が始まりました";
  o.width = kPromptWidth;
  o.height = kPromptHeight;
  o.focus = false;
  o.all_workspaces = true;
  return o;
}

std::expected<void, std::string> open_mini_recording(AppHandle& app) {
  platform::WebShell& shell = app.shell();
  if (shell.has_window(kRecordingBarLabel)) {
    spdlog::info("[mini] bringing the recording bar back");
    if (auto place = bar_place(app)) {
      const auto [at, scale] = *place;
      // move is given physical pixels, so the logical corner is multiplied back: 194 at scale 2
      // becomes 388. Without a place the bar is shown where it already stands.
      shell.move(kRecordingBarLabel, to_physical_pixels(at.x, scale),
                 to_physical_pixels(at.y, scale));
    }
    shell.show(kRecordingBarLabel);
    shell.focus(kRecordingBarLabel);
    return {};
  }
  platform::WindowOptions options = recording_bar_options();
  // Unlike move above, the creation position stays logical: scale 1.0 only truncates and
  // saturates. If main's rectangle is unknown, the position is left unset.
  if (auto place = bar_place(app))
    options.position =
        platform::Rect{to_physical_pixels(place->first.x, 1.0),
                       to_physical_pixels(place->first.y, 1.0), kBarWidth, kBarHeight};
  spdlog::info("[mini] building the recording bar");
  if (auto built = shell.create_window(options); !built) {
    spdlog::error("[mini] {}", built.error());
    return std::unexpected(std::string(kRecordingBarFailedPrefix) + built.error());
  }
  shell.show(kRecordingBarLabel);
  shell.focus(kRecordingBarLabel);
  return {};
}

void close_mini_recording(AppHandle& app) {
  app.shell().close(kRecordingBarLabel);
}

std::expected<void, std::string> show_meeting_prompt_window(AppHandle& app) {
  platform::WebShell& shell = app.shell();
  // close() is carried out before the build below on the same UI loop, so the label is free.
  shell.close(kMeetingPromptLabel);
  platform::WindowOptions options = meeting_prompt_options();
  if (auto monitor = shell.primary_monitor()) {
    // The rectangle is scaled up here and divided again by the position rule: a logical width of
    // 1536 at scale 1.25 becomes 1920, then 1536 again, so x = 1536 - 472 - 16 = 1048 for a
    // monitor at the origin.
    const double scale = usable_scale(monitor->scale);
    // The shell reports monitors in logical pixels; the rule is stated on physical ones.
    const platform::Rect physical{to_physical_pixels(monitor->geometry.x, scale),
                                  to_physical_pixels(monitor->geometry.y, scale),
                                  to_physical_pixels(monitor->geometry.width, scale),
                                  to_physical_pixels(monitor->geometry.height, scale)};
    const LogicalPoint at = meeting_prompt_position(physical, scale);
    options.position = platform::Rect{to_physical_pixels(at.x, 1.0), to_physical_pixels(at.y, 1.0),
                                      kPromptWidth, kPromptHeight};
  }
  if (auto built = shell.create_window(options); !built) {
    spdlog::error("[micwatch] 呼びかけの窓を作れなかった: {}", built.error());
    return std::unexpected(std::string(kMeetingPromptFailedPrefix) + built.error());
  }
  shell.show(kMeetingPromptLabel);
  // fetch_add returns the old value, so adding 1 gives this prompt's own number. A failed build
  // has returned earlier and uses none.
  const std::uint64_t generation = g_prompt_generation.fetch_add(1) + 1;
  auto_close_meeting_prompt(app, generation);
  spdlog::info("[micwatch] 呼びかけの窓を出した");
  return {};
}

void auto_close_meeting_prompt(AppHandle& app, std::uint64_t generation) {
  platform::WebShell& shell = app.shell();
  // Earlier timers are not cancelled; they find a different number and do nothing. With prompt 1
  // at 0 s and prompt 2 at 30 s, the timer at 40 s sees 2 and leaves the window, which closes at
  // 70 s. The callback holds the shell by reference, so the shell must outlive the timer.
  shell.start_timer(kMeetingPromptLifetime, [&shell, generation] {
    if (g_prompt_generation.load() == generation)
      shell.close(kMeetingPromptLabel);
  });
}

std::uint64_t current_prompt_generation() {
  return g_prompt_generation.load();
}

std::string meeting_prompt_notification_body(std::string_view service, std::uint32_t attempt) {
  // Any number other than 1, including 0, gets the reminder wording.
  if (attempt == 1)
    return std::string(service) + " で会議が始まったようです。" + "タスクトレイ" +
           "から録音できます。";
  return std::string(service) + " の会議がまだ録音されていません。" + "タスクトレイ" +
         "から開始できます。";
}

void present_meeting_prompt(AppHandle& app, const std::string& service, std::uint32_t attempt) {
  auto shown = show_meeting_prompt_window(app);
  if (shown)
    return;
  // Logged before the notifier is looked up, so the event is recorded even when no notification
  // can be sent.
  json::Value detail = json::Value::object();
  detail["error"] = shown.error();
  storage::append_micwatch_event("notification_fallback", std::move(detail));
  spdlog::warn("[micwatch] 窓を出せなかったので通知に落ちる: {}", shown.error());
  platform::Notifier* notifier = app.notifier();
  if (notifier == nullptr) {
    spdlog::warn("[micwatch] 通知も出せませんでした: no notification service");
    return;
  }
  if (auto sent = notifier->show(kMeetingPromptNotificationTitle,
                                 meeting_prompt_notification_body(service, attempt));
      !sent)
    spdlog::warn("[micwatch] 通知も出せませんでした: {}", sent.error());
}

} // namespace tesmera::shell
