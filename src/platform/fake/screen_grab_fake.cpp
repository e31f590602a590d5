/*
 * Counts a grab, then fails, waits or paints a picture, as the mode says. One condition variable
 * serves both directions: grab() signals its start and release() wakes a hanging grab.
 */
#include "platform/fake/screen_grab_fake.hpp"

namespace tesmera::platform {

std::expected<ScreenGrab, std::string> FakeScreenGrabber::grab() {
  std::unique_lock lock(mutex_);
  ++grabs_;
  // Comes before the mode is looked at, so wait_started() also returns for a grab that fails or
  // hangs.
  changed_.notify_all();
  if (mode_ == Mode::Error)
    return std::unexpected(std::string("fake grab failed"));
  if (mode_ == Mode::Hang)
    changed_.wait(lock, [&] { return released_; });
  ScreenGrab out{
      width_, height_,
      std::vector<std::uint8_t>(static_cast<std::size_t>(screen_grab_bytes(width_, height_)))};
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
      // Integer division gives an odd middle column to the blue side: at width 5, columns 0 and 1
      // are red.
      const bool left = x < width_ / 2;
      p[0] = left ? 0 : 255; // blue
      p[1] = 0;
      p[2] = left ? 255 : 0; // red
      p[3] = 0;
    }
  }
  return out;
}

void FakeScreenGrabber::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void FakeScreenGrabber::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool FakeScreenGrabber::wait_started(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return grabs_ > 0; });
}

int FakeScreenGrabber::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

} // namespace tesmera::platform
