/*
 * Takes a screenshot in which the application's own windows do not appear and stores it as a JPEG.
 * capture_screen claims the call flag, hides the windows, and lets capture_screen_with_deadline
 * run a detached worker that grabs and encodes; the guard then brings the windows back. Caller and
 * worker meet in a shared Channel, which also settles who deletes a file that arrives too late.
 * One deadline, fixed before the windows are hidden, covers hiding, pause, grab and encoding.
 */
#include "recording/screenshot.hpp"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/utf8.hpp"
#include "storage/data_dir.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace tesmera::recording {
namespace {

using Steady = std::chrono::steady_clock;

// Both flags are claimed with exchange(true), so of two simultaneous claims just one reads false
// and wins. CaptureWindowGuard::restore clears the call flag. The worker clears its own, except
// when its thread could not be started, where the caller does.
std::atomic<bool> g_capture_busy{false};
std::atomic<bool> g_worker_busy{false};

constexpr std::string_view kPastDeadline = "締切を過ぎました";
constexpr int kMaxNameTries = 1000;

void log_capture_failure(std::string_view detail) {
  // The line is built first and written with one call, so that output from other threads does not
  // split it.
  const std::string line = "[capture] Windows の撮影に失敗: " + std::string(detail) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The result channel between a call and its worker. A call that gave up marks it abandoned; a
// worker that then still brings a stored file deletes it.
struct Channel {
  // Guards the three values below; the worker and the waiting call touch them only while holding
  // it.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  bool abandoned = false;
  // Empty while `done` is true means that the worker threw; otherwise it holds the stored file or
  // an error text.
  std::optional<std::expected<fs::path, std::string>> result;
};

// Runs detached and may outlast the call, so it owns copies of the folder and encoder and a share
// of the channel; only the grabber is borrowed.
void screen_capture_thread(platform::ScreenGrabber& grabber, fs::path folder, std::uint64_t millis,
                           Steady::time_point deadline, CaptureEncoder encoder,
                           std::shared_ptr<Channel> channel) {
  std::optional<std::expected<fs::path, std::string>> result;
  // An exception leaving a thread function would end the whole process, so everything thrown is
  // caught here.
  try {
    auto grab = grabber.grab();
    if (!grab) {
      result = std::unexpected(std::move(grab.error()));
    } else if (Steady::now() >= deadline) {
      result = std::unexpected(std::string(kPastDeadline));
    } else {
      auto stored = encoder(folder, millis, grab->width, grab->height, grab->pixels);
      // Encoding may itself have crossed the deadline. The file is then deleted at once, whether
      // or not the call has already given up.
      if (Steady::now() >= deadline) {
        if (stored)
          remove_quietly(*stored);
        result = std::unexpected(std::string(kPastDeadline));
      } else {
        result = std::move(stored);
      }
    }
  } catch (...) {
    result.reset(); // the call reads this as a worker that stopped half-way
  }
  std::lock_guard lock(channel->mutex);
  // Covers the remaining gap: the file was finished in time, but the call timed out before this
  // lock was taken. Since `abandoned` is set under the same mutex, either the call gets the file
  // or it is deleted here.
  if (channel->abandoned && result && *result)
    remove_quietly(**result);
  channel->result = std::move(result);
  channel->done = true;
  // Cleared with the result in hand, so that the caller that gets it may start the next worker.
  g_worker_busy.store(false);
  channel->done_changed.notify_all();
}

std::uint64_t wall_millis(const platform::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  // A clock before 1970 would turn into a huge number in the unsigned cast, so it counts as 0.
  if (since.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

} // namespace

std::string capture_file_name(std::uint64_t millis) {
  return "capture_" + std::to_string(millis) + ".jpg";
}

std::pair<int, int> capture_jpeg_size(int width, int height) {
  const int longer = std::max(width, height);
  if (longer <= kCaptureMaxSide)
    return {width, height};
  // 3840 x 2160 becomes 2048 x 1152, since 2160 * 2048 / 3840 = 1152. The product is taken in 64
  // bits because a side of 1048576 or more would overflow an int. A picture 1 pixel wide and 5000
  // high would get width 0, hence the minimum of 1.
  const auto scaled = [&](int side) {
    const auto v = static_cast<std::int64_t>(side) * kCaptureMaxSide / longer;
    return static_cast<int>(std::max<std::int64_t>(v, 1));
  };
  return {scaled(width), scaled(height)};
}

std::expected<std::vector<unsigned char>, std::string>
compress_capture_jpeg(int width, int height, std::span<const std::uint8_t> pixels) {
  const std::uint64_t need = platform::screen_grab_bytes(width, height);
  // Both the resize and the compressor read height rows of width * 4 bytes without checking the
  // buffer, so a short one has to be refused here.
  if (need == 0 || pixels.size() < need)
    return std::unexpected(std::string("画像の大きさが合いません"));
  const auto [out_w, out_h] = capture_jpeg_size(width, height);
  const std::uint8_t* source = pixels.data();
  std::vector<std::uint8_t> scaled;
  if (out_w != width || out_h != height) {
    scaled.resize(static_cast<std::size_t>(platform::screen_grab_bytes(out_w, out_h)));
    // The fourth byte of a pixel is filler, not alpha, so all four channels are filtered alike.
    // The linear setting averages the stored values directly, without a gamma conversion.
    const int ok = stbir_resize_uint8_generic(
        pixels.data(), width, height, width * 4, scaled.data(), out_w, out_h, out_w * 4, 4,
        STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
        STBIR_COLORSPACE_LINEAR, nullptr);
    if (ok == 0)
      return std::unexpected(std::string("JPEG にできません (縮小に失敗)"));
    source = scaled.data();
  }
  tjhandle handle = tjInitCompress();
  if (handle == nullptr)
    return std::unexpected("JPEG にできません (" + std::string(tjGetErrorStr2(nullptr)) + ")");
  // A null buffer with size 0 makes the library allocate the output itself. It must go back
  // through tjFree, on failure too, after the bytes have been copied out.
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int rc = tjCompress2(handle, source, out_w, out_w * 4, out_h, TJPF_BGRX, &jpeg, &jpeg_size,
                             TJSAMP_420, kCaptureJpegQuality, 0);
  std::expected<std::vector<unsigned char>, std::string> out;
  // The error text belongs to the handle, so it is copied before tjDestroy.
  if (rc != 0)
    out = std::unexpected("JPEG にできません (" + std::string(tjGetErrorStr2(handle)) + ")");
  else
    out = std::vector<unsigned char>(jpeg, jpeg + jpeg_size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

std::expected<fs::path, std::string> encode_capture_jpeg(const fs::path& folder,
                                                         std::uint64_t millis, int width,
                                                         int height,
                                                         std::span<const std::uint8_t> pixels) {
  // Compression comes before any file is created, so a failure here leaves nothing to remove.
  auto jpeg = compress_capture_jpeg(width, height, pixels);
  if (!jpeg)
    return std::unexpected(std::move(jpeg.error()));
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    // If capture_5000.jpg and capture_5001.jpg exist, the picture becomes capture_5002.jpg. The
    // search ends after 1000 names, 999 ms past the requested time.
    const fs::path path = folder / capture_file_name(millis + static_cast<std::uint64_t>(attempt));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR)
        continue;
      return std::unexpected("保存先を開けません (" + platform::errno_text(errno) + ")");
    }
    int error = 0;
    bool ok = storage::write_all(
        fd, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    // errno is saved at once, because closing and removing the file may overwrite it.
    if (!ok)
      error = errno;
    // A close can report a write error that was held back until then. An earlier write error is
    // kept in preference to it.
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      remove_quietly(path);
      return std::unexpected("保存できません (" + platform::errno_text(error) + ")");
    }
    return path;
  }
  return std::unexpected("保存先を開けません (" + platform::errno_text(EEXIST) + ")");
}

// The moved-from guard gives up both the windows and the busy flag, so its destructor does nothing
// and the flag is cleared once only.
CaptureWindowGuard::CaptureWindowGuard(CaptureWindowGuard&& other) noexcept
    : shell_(other.shell_), hidden_(std::move(other.hidden_)), owns_busy_(other.owns_busy_) {
  other.hidden_.clear();
  other.owns_busy_ = false;
}

CaptureWindowGuard::~CaptureWindowGuard() {
  restore();
}

void CaptureWindowGuard::restore() {
  if (shell_ != nullptr) {
    // The place first: a window shown again is otherwise placed anew by the window manager.
    // The focused window comes last, so that it also ends up on top.
    const Hidden* focused = nullptr;
    for (const Hidden& h : hidden_) {
      if (h.focused) {
        focused = &h;
        continue;
      }
      shell_->move(h.label, h.rect.x, h.rect.y);
      shell_->show_inactive(h.label);
    }
    if (focused != nullptr) {
      shell_->move(focused->label, focused->rect.x, focused->rect.y);
      shell_->show(focused->label);
      shell_->focus(focused->label);
    }
  }
  hidden_.clear();
  // The flag is cleared only after the windows are shown. Otherwise a new capture could start
  // while they are still hidden, skip them as not visible, and have them reappear in its picture.
  if (owns_busy_) {
    owns_busy_ = false;
    g_capture_busy.store(false);
  }
}

// The caller must already hold g_capture_busy: the returned guard clears it on release, even when
// there is no shell.
CaptureWindowGuard hide_windows_for_capture(platform::WebShell* shell) {
  CaptureWindowGuard guard(shell);
  if (shell == nullptr)
    return guard;
  for (const std::string& label : shell->window_labels()) {
    // A window whose visibility is unknown is left alone, whereas an unknown minimised,
    // full-screen or maximised state below counts as "no".
    if (shell->is_visible(label) != std::optional<bool>(true))
      continue;
    if (shell->is_minimized(label).value_or(false) || shell->is_fullscreen(label).value_or(false) ||
        shell->is_maximized(label).value_or(false))
      continue;
    // The frame is read before hiding, and a window without one stays on screen because it could
    // not be put back in its place.
    const auto rect = shell->outer_rect(label);
    if (!rect)
      continue;
    const bool focused = shell->is_focused(label).value_or(false);
    shell->hide(label);
    guard.remember({label, *rect, focused});
  }
  // One limit for all windows together, not one for each: if the first uses up the 2 seconds, the
  // others are no longer waited for.
  const auto until = Steady::now() + kCaptureHideWait;
  for (const CaptureWindowGuard::Hidden& h : guard.hidden()) {
    while (shell->is_visible(h.label).value_or(false) && Steady::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return guard;
}

std::expected<fs::path, std::string> capture_screen_with_deadline(platform::ScreenGrabber& grabber,
                                                                  const fs::path& folder,
                                                                  std::uint64_t millis,
                                                                  Steady::time_point deadline,
                                                                  CaptureEncoder encoder) {
  // The detail goes only to standard error; the user sees the same general text for each of these
  // failures.
  const auto fail = [](std::string_view detail) -> std::expected<fs::path, std::string> {
    log_capture_failure(detail);
    return std::unexpected(std::string(kCaptureFailedText));
  };
  if (Steady::now() >= deadline)
    return fail(kPastDeadline);
  // When the flag was already set it belongs to an earlier worker and is left untouched. That
  // worker clears it when it ends, so a grab that hangs blocks further ones until it returns.
  if (g_worker_busy.exchange(true))
    return fail("前の撮影がまだ終わっていません");
  if (!encoder)
    encoder = &encode_capture_jpeg;
  auto channel = std::make_shared<Channel>();
  try {
    std::thread(screen_capture_thread, std::ref(grabber), folder, millis, deadline,
                std::move(encoder), channel)
        .detach();
  } catch (const std::system_error& e) {
    // No worker exists to clear the flag, so without this line every later capture would be
    // refused.
    g_worker_busy.store(false);
    return fail("撮影の処理を始められません (" + std::string(e.what()) + ")");
  }
  std::unique_lock lock(channel->mutex);
  // The predicate is checked once more at the deadline, so a result that is already there is still
  // accepted.
  if (!channel->done_changed.wait_until(lock, deadline, [&] { return channel->done; })) {
    channel->abandoned = true;
    lock.unlock();
    return fail("締切を過ぎました (撮影の処理が返りません)");
  }
  if (!channel->result) {
    lock.unlock();
    return fail("撮影の処理が途中で止まりました");
  }
  auto result = std::move(*channel->result);
  lock.unlock();
  if (!result)
    return fail(result.error());
  return result;
}

std::expected<fs::path, std::string> capture_screen(const CaptureSetup& setup) {
  std::error_code ec;
  fs::create_directories(setup.folder, ec);
  if (ec)
    return std::unexpected("保存先を作れませんでした (" + platform::errno_text(ec.value()) + ")");
  // Taken before the windows are hidden, so the file name carries the time of the request, not of
  // the grab.
  const std::uint64_t millis = wall_millis(*setup.clock);
  if (g_capture_busy.exchange(true))
    return std::unexpected(std::string(kCaptureBusyText));
  // The count starts here, so waiting for the windows uses up part of it: of 15000 ms, 2000 ms of
  // hiding and 250 ms of pause leave 12750 ms for grab and encoding.
  const auto deadline = Steady::now() + setup.deadline;
  std::expected<fs::path, std::string> result;
  {
    // From here on the guard owns the busy flag. If settle throws, its destructor shows the
    // windows again and clears the flag.
    CaptureWindowGuard guard = hide_windows_for_capture(setup.shell);
    if (setup.settle)
      setup.settle();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    result =
        capture_screen_with_deadline(*setup.grabber, setup.folder, millis, deadline, setup.encoder);
    guard.restore();
  }
  if (!result)
    return result;
  // Checks the file actually on disk, since a caller's own encoder may report success for an empty
  // or absent one.
  const auto size = fs::file_size(*result, ec);
  if (ec || size == 0) {
    remove_quietly(*result);
    return std::unexpected(std::string(kCaptureFailedText));
  }
  return result;
}

std::expected<std::string, std::string> capture_screen_command(platform::WebShell* shell) {
  CaptureSetup setup;
  setup.shell = shell;
  setup.grabber = &platform::system_screen_grabber();
  setup.clock = &platform::system_clock();
  setup.folder = storage::output_dir();
  auto path = capture_screen(setup);
  if (!path)
    return std::unexpected(std::move(path.error()));
  return platform::to_text_lossy(path->string());
}

namespace detail {
bool capture_call_busy() {
  return g_capture_busy.load();
}
bool capture_worker_busy() {
  return g_worker_busy.load();
}
} // namespace detail

} // namespace tesmera::recording
