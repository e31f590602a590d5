// The answers of the page scheme tesmera-app://localhost/:
//   /<file>                 the page's files from the embedded table ("/" is "/index.html",
//                           the query is ignored, an unknown path is 404)
//   /local-file/<path>      a local file for the page to show or play, the whole absolute path
//                           percent-encoded as one segment (encodeURIComponent(path)). Only
//                           read-only regular files of the picture and audio/video import types
//                           whose resolved path lies in one of the allowed folders (the
//                           configured ones and the data folder in force) are served; a Range
//                           request gets the part asked for (206), so long recordings seek
//                           without being read whole.
//   /bridge-answer/<id>     a command's answer kept for the page by the bridge
//                           (answer_shelf.hpp): its JSON text once, on the first GET (from
//                           memory or from the shelf's file); 404 for an id that names nothing
//                           (unknown, taken or expired).
// Every answer carries the content-security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "platform/desktop_app.hpp"
#include "shell/answer_shelf.hpp"

namespace tesmera::shell {

inline constexpr std::string_view kLocalFilePrefix = "/local-file/";

class PageServer {
public:
  // Without `answers`, /bridge-answer/ paths are 404 like any unknown file.
  explicit PageServer(const config::AppContext& context, AnswerShelf* answers = nullptr)
      : context_(context), answers_(answers) {}
  platform::SchemeResponse serve(const platform::SchemeRequest& request) const;

private:
  platform::SchemeResponse serve_local_file(std::string_view encoded,
                                            const std::optional<std::string>& range) const;
  platform::SchemeResponse serve_answer(std::string_view path, std::string_view method) const;
  const config::AppContext& context_;
  AnswerShelf* answers_;
};

// Percent-decoding of a URL path part; nullopt for a broken escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// A single byte range "bytes=a-b", "bytes=a-" or "bytes=-n" over a file of `size` bytes:
// the first byte and the length. nullopt when the header is not one range of that form (the
// whole file is then served); an empty length when it cannot be satisfied (416).
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

// The file types the page may load from disk: pictures and the audio/video import types.
bool is_servable_local_type(std::string_view path);

} // namespace tesmera::shell
