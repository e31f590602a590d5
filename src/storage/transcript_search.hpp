// The line search over transcripts for the page's meeting search: the files are read one at a
// time beneath the output folder and only the matching lines come back, so neither the page nor
// this process ever holds every transcript.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

// One matching line, as the page shows it.
struct TranscriptHit {
  std::uint32_t index = 0;  // the transcript's position in the searched list
  std::uint32_t lineNo = 0; // 1-based; blank lines count
  std::string line;         // the whole line, without its line end
  // The first match within the line, in UTF-16 code units of the lower-cased line (the page's
  // string positions); the end is the start plus the lower-cased query's length.
  std::uint32_t matchStart = 0;
  std::uint32_t matchEnd = 0;
};

// The lines of the files in `paths` whose lower-cased form (Unicode default lower-casing)
// contains the lower-cased `query`, file by file in the given order and line by line, until
// `limit` hits. A file that cannot be read (missing, outside the output folder, not UTF-8) has no
// lines. `cancelled` is asked before each file; once it answers true the hits so far come back.
std::vector<TranscriptHit> search_transcript_files(std::string_view query,
                                                   const std::vector<std::string>& paths,
                                                   std::size_t limit,
                                                   const std::function<bool()>& cancelled);

// The command: `searchId` grows with every new search of the page (a search sends its paths in
// several calls under one id). A call whose id is below the newest one seen is superseded: it
// stops at its next file and answers null, and so does a call that arrives already overtaken.
std::optional<std::vector<TranscriptHit>> search_transcripts(std::uint64_t searchId,
                                                             const std::string& query,
                                                             const std::vector<std::string>& paths,
                                                             std::uint32_t limit);

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::TranscriptHit> {
  using T = tesmera::storage::TranscriptHit;
  static constexpr std::string_view name = "TranscriptHit";
  static constexpr auto fields = std::make_tuple(
      required("index", &T::index), required("line", &T::line), required("lineNo", &T::lineNo),
      required("matchEnd", &T::matchEnd), required("matchStart", &T::matchStart));
};
