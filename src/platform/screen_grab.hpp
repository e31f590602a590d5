// Grabbing the whole desktop: every monitor at once, as one picture of the virtual screen.
//
// The real grabber (linux/screen_grab_linux.cpp) reads the X root window over a display
// connection of its own, so it never touches the UI toolkit's connection. The fake one
// (fake/screen_grab_fake.hpp) paints a pattern, hangs until released, or fails.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tesmera::platform {

// Rows from top to bottom; each pixel is blue, green, red and a fourth byte that carries
// nothing. width and height are both > 0 and pixels holds width × height × 4 bytes.
struct ScreenGrab {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest picture a grab may hold; anything bigger is a grab failure.
inline constexpr std::uint64_t kMaxScreenGrabBytes = std::uint64_t{1} << 30;

// width × height × 4 in 64 bits; 0 when either side is not positive.
std::uint64_t screen_grab_bytes(int width, int height);

class ScreenGrabber {
public:
  virtual ~ScreenGrabber() = default;
  // The picture, or a text that says what failed. May be called from any thread.
  virtual std::expected<ScreenGrab, std::string> grab() = 0;
};

// The grabber of the running desktop (the X display named by DISPLAY).
ScreenGrabber& system_screen_grabber();

} // namespace tesmera::platform
