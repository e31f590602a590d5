#include "page_embedder.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <utility>

namespace tesmera::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
}};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return std::move(out).str();
}

std::string brotli_encode(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(out_size);
  return out;
}

// A C++ string literal of `bytes`: printable ASCII as itself, everything else as an octal
// escape (three digits, so a following digit never joins it).
void append_literal(std::string& out, std::string_view bytes) {
  static constexpr char kOctal[] = "01234567";
  std::size_t column = 0;
  out += "    \"";
  for (unsigned char c : bytes) {
    if (column >= 96) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++column;
    } else {
      out += '\\';
      out += kOctal[(c >> 6) & 7];
      out += kOctal[(c >> 3) & 7];
      out += kOctal[c & 7];
      column += 4;
    }
  }
  out += "\"";
}

std::string literal_of(std::string_view text) {
  std::string out;
  append_literal(out, text);
  return out.substr(4); // without the indentation
}

} // namespace

std::optional<std::string_view> content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos)
    return std::nullopt;
  std::string ext(name.substr(dot));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, type] : kContentTypes)
    if (known == ext)
      return type;
  return std::nullopt;
}

std::expected<std::vector<PageFile>, std::string> collect_page(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_regular_file(dist / "index.html", ec))
    return std::unexpected("no index.html in " + dist.string());
  std::vector<PageFile> files;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec)
    return std::unexpected("cannot read " + dist.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec)
      return std::unexpected("cannot read " + dist.string() + ": " + ec.message());
    if (it->is_directory(ec))
      continue;
    const fs::path& file = it->path();
    if (!it->is_regular_file(ec))
      return std::unexpected("not a regular file: " + file.string());
    std::string key = "/" + file.lexically_relative(dist).generic_string();
    auto type = content_type_for(key);
    if (!type)
      return std::unexpected("no content type for " + key +
                             " (add its extension to the page embedder)");
    auto bytes = read_file(file);
    if (!bytes)
      return std::unexpected("cannot read " + file.string());
    PageFile entry{key, std::string(*type), brotli_encode(*bytes), bytes->size()};
    if (entry.compressed.empty())
      return std::unexpected("cannot compress " + key);
    files.push_back(std::move(entry));
  }
  std::ranges::sort(files, {}, &PageFile::path);
  return files;
}

std::string render_table_source(const std::vector<PageFile>& files, std::string_view function) {
  std::string out = "// Generated from the built page by tesmera-embed-page. Do not edit.\n"
                    "#include \"config/embedded_assets.hpp\"\n\n"
                    "namespace tesmera::config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "// " + files[i].path + "\n";
    out += "constexpr unsigned char kFile" + std::to_string(i) + "[] =\n";
    append_literal(out, files[i].compressed);
    out += ";\n\n";
  }
  out += "constexpr EmbeddedAsset kPage[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    std::string data = "kFile" + std::to_string(i);
    // The literal's terminating NUL is not part of the file.
    out += "    {" + literal_of(f.path) + ", {" + data + ", sizeof " + data + " - 1}, true, " +
           std::to_string(f.size) + "u, " + literal_of(f.content_type) + "},\n";
  }
  out += "};\n\n} // namespace\n\n"
         "std::span<const EmbeddedAsset> " +
         std::string(function) +
         "() { return kPage; }\n\n"
         "} // namespace tesmera::config\n";
  return out;
}

std::optional<std::string> brotli_decode(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = size;
  if (BrotliDecoderDecompress(
          compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &out_size,
          reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != size)
    return std::nullopt;
  return out;
}

} // namespace tesmera::tools
