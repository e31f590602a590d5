// The application's logo. It is drawn in code so that every size the desktop asks for (the
// 512-pixel icon of the assistant bundle, the tray icon, the windows' icons, the desktop
// entry's icons) comes from the same drawing; the build turns the drawing into the PNGs it
// embeds or installs.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tesmera::config {

// 8-bit RGBA pixels, rows from top to bottom, colours not premultiplied by alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels; // width * height * 4 bytes
};

// Size in pixels of the embedded logo.
inline constexpr std::uint32_t kAppLogoSize = 512;

// The logo at `size` × `size` pixels (size 1 or more): a rounded square with a blue-to-violet
// gradient holding five white bars of a sound level, edges anti-aliased.
RgbaImage draw_app_logo(std::uint32_t size);

// The image as a PNG file (8-bit RGBA, no time stamp, so the same pixels give the same bytes).
// The error is libpng's text.
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

// The embedded logo: the PNG of draw_app_logo(kAppLogoSize), made at build time
// (tesmera-logo-png writes its bytes into the build tree as a C++ source).
std::span<const unsigned char> app_logo_png();

// The tray's picture: the PNG of draw_app_logo(32), made at build time like the logo.
std::span<const unsigned char> tray_icon_png();

} // namespace tesmera::config
