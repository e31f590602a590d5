/*
 * Answers the page's requests from three sources: local files, kept answers and built-in assets.
 * serve() picks the source by path prefix and adds the security headers to whatever comes back,
 * errors included. Local files pass through decoding, a type check, root resolution and a second
 * type check before they are opened. Their response carries an open descriptor with an offset and
 * a length instead of the bytes.
 */
#include "shell/page_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include "storage/data_dir.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::shell {
namespace {

platform::SchemeResponse text_response(int status, std::string text) {
  platform::SchemeResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
  // "/x/Take.WAV" gives "wav".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The whole text must be digits. A sign, trailing characters or a value beyond 64 bits gives
// nullopt.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return v;
}

} // namespace

// Decodes in one pass, so "%2520" becomes "%20" and no further. A plus sign stays as it is.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must exist: in "a%2" the percent sign is at 1 and 1 + 2 reaches the size
      // 3, so the text is refused.
      if (i + 2 >= text.size())
        return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9')
          return h - '0';
        if (h >= 'a' && h <= 'f')
          return h - 'a' + 10;
        if (h >= 'A' && h <= 'F')
          return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0)
        return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A zero byte, plain or written "%00", would end the path early in system calls that take C
    // strings.
    if (c == '\0')
      return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Has three outcomes: nullopt means the header is ignored and the whole file is sent, a length of
// 0 means the range cannot be satisfied, and anything else is the part to send.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit)
    return std::nullopt;
  std::string_view range = header.substr(kUnit.size());
  if (range.find(',') != std::string_view::npos)
    return std::nullopt;
  const auto dash = range.find('-');
  if (dash == std::string_view::npos)
    return std::nullopt;
  const std::string_view a = range.substr(0, dash), b = range.substr(dash + 1);
  if (a.empty()) { // the last n bytes
    auto n = parse_number(b);
    if (!n)
      return std::nullopt;
    if (*n == 0 || size == 0)
      return ByteRange{0, 0};
    // With a size of 1000, "bytes=-200" gives first 800 and length 200; asking for more than the
    // file holds gives the whole file.
    const std::uint64_t len = std::min(*n, size);
    return ByteRange{size - len, len};
  }
  auto first = parse_number(a);
  if (!first)
    return std::nullopt;
  // An empty file is kept from wrapping size - 1 round to a huge number; the check against the
  // size below then rejects its ranges.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_number(b);
    if (!l || *l < *first)
      return std::nullopt;
    // An end beyond the file is cut back: for 1000 bytes, "bytes=900-2000" ends at 999 and has
    // length 100.
    last = std::min(*l, last);
  }
  if (*first >= size)
    return ByteRange{0, 0};
  return ByteRange{*first, last - *first + 1};
}

bool is_servable_local_type(std::string_view path) {
  static constexpr std::array<std::string_view, 15> kTypes{
      "png", "jpg", "jpeg", "gif", "webp",                                      // pictures
      "wav", "mp3", "m4a",  "ogg", "flac", "aac", "webm", "mp4", "mov", "mkv"}; // imports
  const std::string ext = lower_extension(path);
  return std::find(kTypes.begin(), kTypes.end(), ext) != kTypes.end();
}

platform::SchemeResponse PageServer::serve(const platform::SchemeRequest& request) const {
  platform::SchemeResponse r;
  std::string_view path = request.path;
  path = path.substr(0, path.find_first_of("?#"));
  if (path.substr(0, kLocalFilePrefix.size()) == kLocalFilePrefix) {
    r = serve_local_file(path.substr(kLocalFilePrefix.size()), request.range);
  } else if (path.substr(0, kAnswerPathPrefix.size()) == kAnswerPathPrefix) {
    r = serve_answer(path, request.method);
  } else if (auto asset = context_.assets.lookup(path); !asset) {
    // The lookup answers in two layers: no value at all gives 404, a value holding an error gives
    // 500 with its text.
    r = text_response(404, "not found");
  } else if (!*asset) {
    r = text_response(500, asset->error());
  } else {
    r.status = 200;
    r.content_type = (*asset)->mime_type;
    r.body = std::move((*asset)->bytes);
  }
  // Added after the branches, because each of them assigns or fills the response anew.
  r.headers.emplace_back("Content-Security-Policy", context_.content_security_policy);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

platform::SchemeResponse PageServer::serve_answer(std::string_view path,
                                                  std::string_view method) const {
  // Tested before take(), so that a request with another method does not use up the answer.
  if (method != "GET")
    return text_response(405, "method not allowed");
  std::optional<KeptAnswer> answer = answers_ ? answers_->take(path) : std::nullopt;
  if (!answer)
    return text_response(404, "not found");
  platform::SchemeResponse r;
  r.status = 200;
  r.content_type = "application/json; charset=utf-8";
  r.body = std::move(answer->text);
  r.file = std::move(answer->file);
  r.file_length = answer->file_length;
  // Taken once: nothing may keep a copy to answer a second request with.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

platform::SchemeResponse
PageServer::serve_local_file(std::string_view encoded,
                             const std::optional<std::string>& range) const {
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->empty() || decoded->front() != '/')
    return text_response(400, "bad local file path");
  if (!is_servable_local_type(*decoded))
    return text_response(403, "this kind of file is not served");
  // The same list serves the check and the later open, so both judge the path by the same folders.
  std::vector<storage::fs::path> roots;
  for (const std::string& root : context_.local_file_roots)
    roots.emplace_back(root);
  for (const storage::fs::path& root : storage::data_roots())
    roots.push_back(root);
  auto resolved = storage::resolve_inside_roots(*decoded, roots);
  if (!resolved)
    return text_response(403, "outside the folders the page may read");
  // The resolved name must still be of an allowed type (a link named .wav to a .txt is not).
  if (!is_servable_local_type(resolved->native()))
    return text_response(403, "this kind of file is not served");

  // Opened beneath its root, so that a folder swapped for a link after the check cannot lead
  // elsewhere; the answer reads from this very descriptor. Without waiting: a FIFO named like a
  // recording (any local user may leave one in the temporary folder) would wait for a writer
  // for ever; only a regular file is answered.
  auto opened = storage::open_inside_roots(
      *resolved, roots, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (!opened)
    return text_response(404, "not found");
  // The response shares ownership of the descriptor, which is closed when the last holder lets go.
  // On the early returns below that happens at once.
  auto file = std::shared_ptr<const int>(new int(*opened), [](const int* fd) {
    ::close(*fd);
    delete fd;
  });
  // Asks the open descriptor, not the name, so type and size belong to the very file that will be
  // read.
  struct stat st {};
  if (::fstat(*file, &st) != 0 || !S_ISREG(st.st_mode))
    return text_response(403, "not a regular file");

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  platform::SchemeResponse r;
  r.content_type = config::mime_type_for(resolved->native());
  r.file = file;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  std::optional<ByteRange> part = range ? parse_range(*range, size) : std::nullopt;
  if (part && part->length == 0) {
    r = text_response(416, "range not satisfiable");
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  if (part) {
    r.status = 206;
    r.file_offset = part->first;
    r.file_length = part->length;
    // The last position is inclusive: first 800 and length 200 of 1000 give "bytes 800-999/1000".
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                std::to_string(part->first + part->length - 1) +
                                                "/" + std::to_string(size));
  } else {
    r.status = 200;
    r.file_offset = 0;
    r.file_length = size;
  }
  return r;
}

} // namespace tesmera::shell
