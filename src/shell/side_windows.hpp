// The two small windows beside "main", both showing the page (which picks its view by label):
//   - the recording bar "mini-recording", 432 × 104, opened by the page while a recording runs,
//     its bottom-right corner 24 logical pixels inside main's bottom-right corner;
//   - the meeting prompt "meeting-prompt", 472 × 60, raised by the meeting watcher near the
//     bottom-right corner of the primary monitor, never focused, closed after 40 seconds unless
//     a newer prompt replaced it. A prompt that cannot be shown becomes a desktop notification.
//
// Window operations go through the shell (any thread; the real one performs them on the UI
// loop) and drop their failures; only building a window reports one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/web_shell.hpp"
#include "shell/app_handle.hpp"

namespace tesmera::shell {

inline constexpr std::string_view kRecordingBarLabel = "mini-recording";
inline constexpr std::string_view kMeetingPromptLabel = "meeting-prompt";
inline constexpr std::chrono::seconds kMeetingPromptLifetime{40};

inline constexpr std::string_view kRecordingBarFailedPrefix = "ミニウィンドウの作成に失敗: ";
inline constexpr std::string_view kMeetingPromptFailedPrefix = "呼びかけの窓の作成に失敗: ";
inline constexpr std::string_view kDevBuildOnlyText = "dev ビルド専用です";

// ---- geometry (pure) ----

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// A logical coordinate in physical pixels: multiplied by `scale`, truncated toward zero and
// saturated to the signed 32-bit range; not-a-number gives 0.
std::int32_t to_physical_pixels(double logical, double scale);

// The bar's top-left corner in logical pixels, from main's outer rectangle in physical pixels
// and main's scale factor.
LogicalPoint recording_bar_position(const platform::Rect& main_outer, double scale);

// The prompt's top-left corner in logical pixels, from the primary monitor's rectangle in
// physical pixels and its scale factor: 16 from the right edge, 72 from the bottom edge of the
// whole monitor.
LogicalPoint meeting_prompt_position(const platform::Rect& monitor, double scale);

// The window settings of each (position left to the caller).
platform::WindowOptions recording_bar_options();
platform::WindowOptions meeting_prompt_options();

// ---- the recording bar (commands) ----

// Builds the bar, or brings the existing one back to main's corner; shows and focuses it.
// Fails with kRecordingBarFailedPrefix + the shell's error when it cannot be built.
std::expected<void, std::string> open_mini_recording(AppHandle& app);
// Closes the bar when it exists.
void close_mini_recording(AppHandle& app);

// ---- the meeting prompt ----

// Closes a prompt still open, builds a fresh one, shows it without focus and starts its
// 40-second timer. Fails with kMeetingPromptFailedPrefix + the shell's error.
std::expected<void, std::string> show_meeting_prompt_window(AppHandle& app);

// The meeting watcher's entry: shows the prompt for `service`, or, when the window cannot be
// built, logs the micwatch event "notification_fallback" {"error"} and shows the notification
// "録音しますか？" (the body differs between attempt 1 and later ones). Any thread; returns once
// the window or the notification was asked for (the watcher runs it as a detached task).
void present_meeting_prompt(AppHandle& app, const std::string& service, std::uint32_t attempt);

// Arms the prompt's timer: after 40 seconds of the shell's run-time timer the window
// "meeting-prompt" is closed, unless a newer prompt (a generation above `generation`) was shown.
void auto_close_meeting_prompt(AppHandle& app, std::uint64_t generation);

// The generation of the latest prompt shown (0 before the first).
std::uint64_t current_prompt_generation();

// The notification body that stands in for a prompt that could not be shown.
std::string meeting_prompt_notification_body(std::string_view service, std::uint32_t attempt);
inline constexpr std::string_view kMeetingPromptNotificationTitle = "録音しますか？";

} // namespace tesmera::shell
