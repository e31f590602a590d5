#include "config/app_logo.hpp"
#include "config/embedded_assets.hpp"

namespace tesmera::config {

// The table made at build time from the logo drawing (one file).
std::span<const EmbeddedAsset> logo_assets();

std::span<const unsigned char> app_logo_png() {
  return logo_assets().front().data;
}

} // namespace tesmera::config
