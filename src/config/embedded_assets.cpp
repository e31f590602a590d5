/*
 * Answers requests for the page's files from a table in memory. lookup has three outcomes: an
 * empty optional when no entry has the path, an error when the entry is there but cannot be
 * unpacked, and otherwise the bytes with their type. mime_type_for supplies the type when the
 * entry carries none.
 */
#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tesmera::config {

std::optional<std::expected<AssetContent, std::string>>
EmbeddedAssetTable::lookup(std::string_view path) const {
  // "/app.js?v=2#top" becomes "/app.js". Cutting comes first, so that "?v=2" alone is empty by the
  // next check and gets the index page.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/")
    path = "/index.html";
  for (const EmbeddedAsset& asset : assets_) {
    // Exact, case-sensitive match including the leading slash; with duplicate paths the first
    // entry wins.
    if (asset.path != path)
      continue;
    AssetContent content;
    content.mime_type =
        asset.content_type.empty() ? mime_type_for(path) : std::string(asset.content_type);
    if (!asset.brotli) {
      content.bytes.assign(reinterpret_cast<const char*>(asset.data.data()), asset.size);
      return content;
    }
    // `size` is the unpacked length. The buffer needs it up front, as the one-shot decoder cannot
    // grow its output.
    content.bytes.resize(asset.size);
    std::size_t out_size = asset.size;
    const BrotliDecoderResult r =
        BrotliDecoderDecompress(asset.data.size(), asset.data.data(), &out_size,
                                reinterpret_cast<std::uint8_t*>(content.bytes.data()));
    // Data longer than `size` makes the decoder fail; shorter data decodes well, and only the
    // length comparison catches it.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
      return std::unexpected("page file " + std::string(path) + " does not decompress");
    return content;
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view path) {
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  // The length must equal the number of rows: a spare slot would have an empty extension and give
  // a path ending in a dot an empty type.
  static constexpr std::array<Row, 25> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"webm", "audio/webm"},
      {"mp4", "video/mp4"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/notes" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Row& row : kTypes)
    if (row.ext == ext)
      return std::string(row.type);
  return "application/octet-stream";
}

} // namespace tesmera::config
