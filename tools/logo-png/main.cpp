// tesmera-logo-png SIZE OUT.png: draws the application's logo at SIZE × SIZE pixels and writes
// it as a PNG. The build runs it to make the embedded logo; packaging may ask for other sizes.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "config/app_logo.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tesmera-logo-png SIZE OUT.png\n");
    return 2;
  }
  const std::string_view size_text = argv[1];
  std::uint32_t size = 0;
  const auto [end, ec] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (ec != std::errc() || end != size_text.data() + size_text.size() || size == 0 || size > 4096) {
    std::fprintf(stderr, "tesmera-logo-png: SIZE must be 1 to 4096\n");
    return 2;
  }
  const auto png = tesmera::config::encode_png(tesmera::config::draw_app_logo(size));
  if (!png) {
    std::fprintf(stderr, "tesmera-logo-png: %s\n", png.error().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "tesmera-logo-png: cannot write %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  return 0;
}
