/*
 * Sizes a picture, widening each side to 64 bits so the multiplication cannot overflow.
 */
#include "platform/screen_grab.hpp"

namespace tesmera::platform {

std::uint64_t screen_grab_bytes(int width, int height) {
  if (width <= 0 || height <= 0)
    return 0;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
}

} // namespace tesmera::platform
