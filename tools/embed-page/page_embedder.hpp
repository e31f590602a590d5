// Turns a built page folder into the source of the program's embedded file table: every file
// brotli-compressed (quality 11), keyed by its path from the site root, with its content type.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::tools {

struct PageFile {
  std::string path;         // "/index.html", "/assets/index-abc.js"
  std::string content_type; // "text/html; charset=utf-8"
  std::string compressed;   // brotli stream of the file's bytes
  std::size_t size = 0;     // size of the original file
};

// The content type of a page file by its extension (compared in lower case); nullopt when
// the extension is not one the page may ship.
std::optional<std::string_view> content_type_for(std::string_view path);

// Reads every regular file below `dist`, sorted by path. Fails on an unreadable file, an
// unknown extension, a non-regular entry or a folder without /index.html.
std::expected<std::vector<PageFile>, std::string> collect_page(const std::filesystem::path& dist);

// The C++ source defining the table of `files`, answered by tesmera::config::`function`().
std::string render_table_source(const std::vector<PageFile>& files,
                                std::string_view function = "page_assets");

// The original bytes of a compressed stream (for checks); nullopt when it does not decode.
std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t size);

} // namespace tesmera::tools
