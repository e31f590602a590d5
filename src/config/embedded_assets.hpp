// The page's files compiled into the program, looked up by their path from the site root.
// A file may be stored brotli-compressed; lookup hands out the original bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesmera::config {

struct EmbeddedAsset {
  std::string_view path; // "/index.html", "/assets/..."
  std::span<const unsigned char> data;
  bool brotli = false;           // data is brotli-compressed
  std::size_t size = 0;          // size of the original file
  std::string_view content_type; // empty: by the path's extension
};

struct AssetContent {
  std::string bytes;
  std::string mime_type;
};

class EmbeddedAssetTable {
public:
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The file a request path names: the query and fragment are ignored and "/" is
  // "/index.html". nullopt for an unknown path; an error text when a stored file does not
  // decompress.
  std::optional<std::expected<AssetContent, std::string>> lookup(std::string_view path) const;

  std::span<const EmbeddedAsset> assets() const { return assets_; }

private:
  std::span<const EmbeddedAsset> assets_;
};

// The files of the page built into this program (generated at build time).
std::span<const EmbeddedAsset> page_assets();

// The media type of a file, by its extension (lower case compared); "application/octet-stream"
// when unknown. Texts carry "; charset=utf-8".
std::string mime_type_for(std::string_view path);

} // namespace tesmera::config
