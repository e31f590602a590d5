// Screenshots during a meeting: the application's own windows step aside, a worker thread grabs
// the whole desktop and stores it as a JPEG "capture_{ms}.jpg" in the output folder, and the
// windows come back. Everything has a hard deadline, and only one screenshot is under way at a
// time (two process-wide busy flags: the call, and the worker, which may outlive its call).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/screen_grab.hpp"
#include "platform/web_shell.hpp"

namespace tesmera::recording {

namespace fs = std::filesystem;

inline constexpr std::string_view kCaptureBusyText =
    "いま撮っています。少し待ってからもう一度押してください。";
inline constexpr std::string_view kCaptureFailedText = "画面を撮れませんでした。";
inline constexpr int kCaptureMaxSide = 2048;
inline constexpr int kCaptureJpegQuality = 75;
// How long the windows are given to leave the screen before the grab goes ahead anyway.
inline constexpr std::chrono::milliseconds kCaptureHideWait{2000};

// "capture_{ms}.jpg".
std::string capture_file_name(std::uint64_t millis);

// The size a picture is stored at: the longer side at most 2048 pixels, the other scaled
// alike (truncated, at least 1).
std::pair<int, int> capture_jpeg_size(int width, int height);

// Scales the blue-green-red-x picture down when needed (triangle filter) and compresses it to
// JPEG, quality 75, 4:2:0. Fails with "画像の大きさが合いません" when the buffer is short.
std::expected<std::vector<unsigned char>, std::string>
compress_capture_jpeg(int width, int height, std::span<const std::uint8_t> pixels);

// Encodes the picture and stores it as a new file "capture_{ms}.jpg" in `folder`. The file is
// created exclusively and never through a symbolic link: when that name is taken (an earlier
// picture, a clock set back) the next free millisecond is used. Answers the file written; on a
// failure nothing is left behind.
std::expected<fs::path, std::string> encode_capture_jpeg(const fs::path& folder,
                                                         std::uint64_t millis, int width,
                                                         int height,
                                                         std::span<const std::uint8_t> pixels);

// The windows taken off the screen, each with its outer frame and focus before. A window
// manager may keep part of a window on screen whatever position it is asked for, so the windows
// are hidden rather than moved away. Releasing the guard (restore or destruction) shows them
// again at their old place, the focused one last and focused, the others without taking the
// focus, and clears the call's busy flag.
class CaptureWindowGuard {
public:
  struct Hidden {
    std::string label;
    platform::Rect rect;
    bool focused = false;
  };

  explicit CaptureWindowGuard(platform::WebShell* shell) : shell_(shell) {}
  CaptureWindowGuard(CaptureWindowGuard&& other) noexcept;
  CaptureWindowGuard& operator=(CaptureWindowGuard&&) = delete;
  ~CaptureWindowGuard();

  void remember(Hidden hidden) { hidden_.push_back(std::move(hidden)); }
  const std::vector<Hidden>& hidden() const { return hidden_; }
  // Shows every remembered window again (failures ignored) and empties the list; clears the
  // busy flag. A second restore does nothing.
  void restore();

private:
  platform::WebShell* shell_;
  std::vector<Hidden> hidden_;
  bool owns_busy_ = true;
};

// Hides every visible window that is neither minimised, full-screen nor maximised, remembering
// its place and focus, and waits (up to kCaptureHideWait) until none of them is shown any more.
// Without a shell nothing changes.
CaptureWindowGuard hide_windows_for_capture(platform::WebShell* shell);

// What stores a grabbed picture: encode_capture_jpeg unless a caller brings its own.
using CaptureEncoder = std::function<std::expected<fs::path, std::string>(
    const fs::path& folder, std::uint64_t millis, int width, int height,
    std::span<const std::uint8_t> pixels)>;

// Starts a detached worker that grabs the screen and stores it, and waits for its result until
// the deadline. Failure: "画面を撮れませんでした。", with the detail written to standard error
// as "[capture] Windows の撮影に失敗: {detail}". A worker that comes back after the deadline
// deletes what it stored. The grabber must outlive the worker.
std::expected<fs::path, std::string>
capture_screen_with_deadline(platform::ScreenGrabber& grabber, const fs::path& folder,
                             std::uint64_t millis, std::chrono::steady_clock::time_point deadline,
                             CaptureEncoder encoder = {});

struct CaptureSetup {
  platform::WebShell* shell = nullptr; // the application's windows; null: none to move
  platform::ScreenGrabber* grabber = nullptr;
  platform::Clock* clock = nullptr;
  fs::path folder; // where the picture goes (the output folder)
  std::chrono::milliseconds deadline{15000};
  // The pause that lets the desktop redraw once the windows are away; empty: 250 ms of sleep.
  // Whatever it throws passes on after the windows are back and the busy flag is clear.
  std::function<void()> settle;
  CaptureEncoder encoder; // empty: encode_capture_jpeg
};

// The whole screenshot: folder, busy check, windows away, pause, grab and encode within the
// deadline, windows back. Answers the new file's path or the text for the user.
std::expected<fs::path, std::string> capture_screen(const CaptureSetup& setup);

// The command's form: the output folder, the system's grabber and clock, 15 s.
std::expected<std::string, std::string> capture_screen_command(platform::WebShell* shell);

namespace detail {
// Whether a screenshot call (between its busy check and its restore) or a worker is under way.
bool capture_call_busy();
bool capture_worker_busy();
} // namespace detail

} // namespace tesmera::recording
