// Test stand-in for the screen grabber: a pattern of a chosen size, a grab that hangs until it
// is released, or a failure.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/screen_grab.hpp"

namespace tesmera::platform {

class FakeScreenGrabber final : public ScreenGrabber {
public:
  enum class Mode { Pattern, Hang, Error };

  // Pattern: the left half red, the right half blue.
  explicit FakeScreenGrabber(int width = 64, int height = 48) : width_(width), height_(height) {}

  std::expected<ScreenGrab, std::string> grab() override;

  void set_mode(Mode mode);
  // Lets every hanging grab (and later ones) go on; they then answer the pattern.
  void release();
  // Waits until a grab has started (true) or the limit has passed (false).
  bool wait_started(std::chrono::milliseconds limit);
  int grabs() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int width_;
  int height_;
  Mode mode_ = Mode::Pattern;
  bool released_ = false;
  int grabs_ = 0;
};

} // namespace tesmera::platform
