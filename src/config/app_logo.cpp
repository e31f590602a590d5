#include "config/app_logo.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace tesmera::config {

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour kTop{0.145, 0.388, 0.922};    // blue
constexpr Colour kBottom{0.486, 0.227, 0.929}; // violet

// Signed distance from (px, py) to a rounded rectangle centred at (cx, cy) with half sizes
// (hx, hy) and corner radius r: negative inside.
double rounded_rect_distance(double px, double py, double cx, double cy, double hx, double hy,
                             double r) {
  const double qx = std::abs(px - cx) - (hx - r);
  const double qy = std::abs(py - cy) - (hy - r);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - r;
}

// Share of a pixel covered by a shape whose edge lies `distance` pixels away from its centre.
double coverage(double distance) {
  return std::clamp(0.5 - distance, 0.0, 1.0);
}

std::uint8_t to_byte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

} // namespace

RgbaImage draw_app_logo(std::uint32_t size) {
  RgbaImage image;
  image.width = size;
  image.height = size;
  image.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const double s = size;
  const double centre = s / 2.0;
  // The rounded square leaves a small margin, as desktop icons do.
  const double half = s * 0.46;
  const double corner = s * 0.2;
  // Five bars of a sound level, tallest in the middle.
  constexpr double kHeights[] = {0.22, 0.42, 0.6, 0.42, 0.22};
  const double bar_half_width = s * 0.04;
  const double bar_step = s * 0.13;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      const double body =
          coverage(rounded_rect_distance(px, py, centre, centre, half, half, corner));
      double bars = 0.0;
      for (int i = 0; i < 5; ++i) {
        const double bx = centre + (i - 2) * bar_step;
        const double bar_half_height = s * kHeights[i] / 2.0;
        bars = std::max(bars, coverage(rounded_rect_distance(px, py, bx, centre, bar_half_width,
                                                             bar_half_height, bar_half_width)));
      }
      const double t = std::clamp((py - (centre - half)) / (2.0 * half), 0.0, 1.0);
      const Colour bg{kTop.r + (kBottom.r - kTop.r) * t, kTop.g + (kBottom.g - kTop.g) * t,
                      kTop.b + (kBottom.b - kTop.b) * t};
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = to_byte(bg.r + (1.0 - bg.r) * bars);
      p[1] = to_byte(bg.g + (1.0 - bg.g) * bars);
      p[2] = to_byte(bg.b + (1.0 - bg.b) * bars);
      p[3] = to_byte(body);
    }
  }
  return image;
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(std::string("image size does not match its pixels"));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(message);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(message);
  }
  bytes.resize(size);
  return bytes;
}

} // namespace tesmera::config
