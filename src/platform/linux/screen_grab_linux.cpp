// The X grabber: XGetImage of the root window (the virtual screen over all monitors) on a
// display connection of its own, turned into blue-green-red-x rows through the visual's masks.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_grab.hpp"

namespace tesmera::platform {
namespace {

// Xlib's error handler is process-wide. While a grab runs, errors on our own connection are
// noted instead of ending the process; errors on any other connection (the UI toolkit's) go to
// the handler that was there before.
std::mutex g_handler_mutex;
Display* g_grab_display = nullptr;
int g_grab_error = 0;
XErrorHandler g_previous_handler = nullptr;

int note_grab_error(Display* display, XErrorEvent* event) {
  if (display == g_grab_display) {
    g_grab_error = event->error_code;
    return 0;
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};

// The 8-bit value of one channel of a pixel, given the channel's mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0)
    return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long v = (pixel & mask) >> shift;
  if (bits >= 8)
    return static_cast<std::uint8_t>(v >> (bits - 8));
  const unsigned long max = (1UL << bits) - 1;
  return static_cast<std::uint8_t>(v * 255 / max);
}

std::string size_text(std::string_view what, int width, int height) {
  return std::string(what) + " (" + std::to_string(width) + "x" + std::to_string(height) + ")";
}

class XScreenGrabber final : public ScreenGrabber {
public:
  std::expected<ScreenGrab, std::string> grab() override {
    const char* name = std::getenv("DISPLAY");
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
      return std::unexpected(
          "画面につなげません (DISPLAY=" + std::string(name != nullptr ? name : "") + ")");
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, root, &attrs) == 0)
      return std::unexpected(std::string("画面の大きさが取れません"));
    const int width = attrs.width;
    const int height = attrs.height;
    if (width <= 0 || height <= 0)
      return std::unexpected(size_text("画面の大きさが取れません", width, height));
    const std::uint64_t bytes = screen_grab_bytes(width, height);
    if (bytes > kMaxScreenGrabBytes)
      return std::unexpected(size_text("画面が大きすぎます", width, height));
    const Visual* visual = attrs.visual;
    if (visual == nullptr || visual->c_class != TrueColor ||
        (attrs.depth != 24 && attrs.depth != 32))
      return std::unexpected("この画面の色の形式には対応していません (depth " +
                             std::to_string(attrs.depth) + ")");

    std::unique_ptr<XImage, ImageDestroyer> image;
    int error = 0;
    {
      std::lock_guard lock(g_handler_mutex);
      g_grab_display = d;
      g_grab_error = 0;
      g_previous_handler = XSetErrorHandler(note_grab_error);
      image.reset(XGetImage(d, root, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap));
      XSync(d, False);
      error = g_grab_error;
      XSetErrorHandler(g_previous_handler);
      g_grab_display = nullptr;
    }
    if (!image || error != 0) {
      char text[256] = {};
      if (error != 0)
        XGetErrorText(d, error, text, sizeof text);
      return std::unexpected("XGetImage に失敗 (" + std::string(error != 0 ? text : "no image") +
                             ")");
    }

    const unsigned long rmask = visual->red_mask;
    const unsigned long gmask = visual->green_mask;
    const unsigned long bmask = visual->blue_mask;
    ScreenGrab out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(bytes))};
    std::uint8_t* dst = out.pixels.data();
    XImage* img = image.get();
    const bool direct = img->bits_per_pixel == 32;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint8_t*>(img->data) +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(img->bytes_per_line);
      for (int x = 0; x < width; ++x, dst += 4) {
        unsigned long pixel = 0;
        if (direct) {
          const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
          pixel = img->byte_order == LSBFirst
                      ? (static_cast<unsigned long>(p[0]) | static_cast<unsigned long>(p[1]) << 8 |
                         static_cast<unsigned long>(p[2]) << 16 |
                         static_cast<unsigned long>(p[3]) << 24)
                      : (static_cast<unsigned long>(p[3]) | static_cast<unsigned long>(p[2]) << 8 |
                         static_cast<unsigned long>(p[1]) << 16 |
                         static_cast<unsigned long>(p[0]) << 24);
        } else {
          pixel = XGetPixel(img, x, y);
        }
        dst[0] = channel(pixel, bmask);
        dst[1] = channel(pixel, gmask);
        dst[2] = channel(pixel, rmask);
        dst[3] = 0;
      }
    }
    return out;
  }
};

} // namespace

ScreenGrabber& system_screen_grabber() {
  static XScreenGrabber grabber;
  return grabber;
}

} // namespace tesmera::platform
