// The main window as docks, task switchers and the user see it: its own class, the
// program's own logo as its icon, and one title bar: the desktop's, with the page's sidebar
// reaching right up to it (no second title row of the page's own).
#include <algorithm>
#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/app_logo.hpp"
#include "real_desktop.hpp"
#include "shell/copy_identity.hpp"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tesmera::shell {
namespace {

using namespace real;

// One picture of a window's _NET_WM_ICON: its size and its pixels as 0xAARRGGBB.
struct WindowIcon {
  unsigned long width = 0;
  unsigned long height = 0;
  std::vector<unsigned long> argb;
};

std::vector<WindowIcon> window_icons(const std::string& id) {
  std::vector<WindowIcon> icons;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return icons;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, std::stoul(id), XInternAtom(display, "_NET_WM_ICON", False), 0,
                         LONG_MAX / 4, False, XA_CARDINAL, &type, &format, &count, &left,
                         &data) == Success &&
      data != nullptr && format == 32) {
    // Format 32 comes as longs, whatever their width.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count;) {
      WindowIcon icon{values[i], values[i + 1], {}};
      const unsigned long pixels = icon.width * icon.height;
      if (i + 2 + pixels > count)
        break;
      icon.argb.assign(values + i + 2, values + i + 2 + pixels);
      icons.push_back(std::move(icon));
      i += 2 + pixels;
    }
  }
  if (data != nullptr)
    XFree(data);
  XCloseDisplay(display);
  return icons;
}

// The logo as the icon property holds it.
std::vector<unsigned long> logo_argb(std::uint32_t size) {
  const config::RgbaImage logo = config::draw_app_logo(size);
  std::vector<unsigned long> argb;
  for (std::size_t i = 0; i < logo.pixels.size(); i += 4)
    argb.push_back(static_cast<unsigned long>(logo.pixels[i + 3]) << 24 |
                   static_cast<unsigned long>(logo.pixels[i]) << 16 |
                   static_cast<unsigned long>(logo.pixels[i + 1]) << 8 | logo.pixels[i + 2]);
  return argb;
}

// The window's client area as the screen shows it, as 8-bit RGB rows.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  int grey(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) +
                    (static_cast<std::size_t>(y) * width + x) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  }
};

Picture window_picture(const std::string& id, const fs::path& folder) {
  const std::string info = capture({"xwininfo", "-id", id});
  auto field = [&](const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
  Picture picture;
  picture.width = field("Width:");
  picture.height = field("Height:");
  if (x < 0 || y < 0 || picture.width <= 0 || picture.height <= 0)
    return {};
  const fs::path raw = folder / "window.rgb";
  capture({"import", "-window", "root", "-crop",
           std::to_string(picture.width) + "x" + std::to_string(picture.height) + "+" +
               std::to_string(x) + "+" + std::to_string(y),
           "-depth", "8", "rgb:" + raw.string()});
  picture.rgb = testing::read_file(raw);
  if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3)
    return {};
  return picture;
}

// The largest difference of a channel between two icons' pixels; colours count only where
// both are clearly visible (the desktop's conversion rounds the faint edge pixels).
int icon_difference(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int alpha_a = static_cast<int>(a[i] >> 24 & 0xff);
    const int alpha_b = static_cast<int>(b[i] >> 24 & 0xff);
    worst = std::max(worst, std::abs(alpha_a - alpha_b));
    if (alpha_a < 64 || alpha_b < 64)
      continue;
    for (int shift : {16, 8, 0})
      worst = std::max(worst, std::abs(static_cast<int>(a[i] >> shift & 0xff) -
                                       static_cast<int>(b[i] >> shift & 0xff)));
  }
  return worst;
}

class WindowIdentityTest : public RealDesktopCase {};

TEST_F(WindowIdentityTest, MainWindowHasTheEntrysClassTheLogoAndOneTitleBar) {
  Program app({TESMERA_APP_PATH}, home.root() / "out", env({{"NO_AT_BRIDGE", "1"}}));
  ASSERT_TRUE(eventually(10s, [&] { return app.app_pid() > 0; }));
  const std::string id = wait_for_window(app.app_pid(), 30s);
  ASSERT_FALSE(id.empty()) << app.errors();

  // A copy run from a build is an application of its own beside the installed one, both parts
  // of its class its own id. (The installed copy's class, the one its desktop entry promises, is
  // checked where it runs beside a build copy: tray_and_launch_test.cpp.)
  const std::string wm_class = copy_application_id("com.tesmera.desktop", false, home.data());
  EXPECT_EQ(capture({"xprop", "-id", id, "WM_CLASS"}),
            "WM_CLASS(STRING) = \"" + wm_class + "\", \"" + wm_class + "\"");

  // The icon is the logo's drawing, at the sizes the desktop picks from.
  const std::vector<WindowIcon> icons = window_icons(id);
  std::vector<unsigned long> sizes;
  for (const WindowIcon& icon : icons) {
    sizes.push_back(icon.width);
    EXPECT_EQ(icon.width, icon.height);
    EXPECT_LE(icon_difference(icon.argb, logo_argb(static_cast<std::uint32_t>(icon.width))), 4)
        << icon.width << " pixels";
  }
  EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 48, 64, 128}));

  // One title bar: the desktop's, above the page...
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = capture({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
  ASSERT_EQ(std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left,
                        &right, &top, &bottom),
            4)
      << extents;
  EXPECT_GT(top, 10) << extents;
  // ... and in the window's picture no row of the page's own spans its width above the
  // sidebar: the sidebar's edge, a line darker than both its sides, runs from the very top.
  Picture picture;
  int edge = -1;
  auto is_edge = [&](int x, int y) {
    return picture.grey(x, y) + 8 <= picture.grey(x - 1, y) &&
           picture.grey(x, y) + 8 <= picture.grey(x + 1, y);
  };
  ASSERT_TRUE(eventually(30s, [&] {
    picture = window_picture(id, home.root() / "out");
    if (picture.height < 300)
      return false;
    for (int x = 150; x < 400 && edge < 0; ++x)
      if (is_edge(x, 200))
        edge = x;
    return edge >= 0;
  })) << "no sidebar edge in the window's picture";
  for (int y = 0; y < 60; ++y)
    EXPECT_TRUE(is_edge(edge, y)) << "the sidebar's edge is interrupted at y=" << y;
}

} // namespace
} // namespace tesmera::shell
