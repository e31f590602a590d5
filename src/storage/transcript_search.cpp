/*
 * Finds the lines of transcript files that contain a query and gives each match its place in
 * UTF-16 units. The command entry first raises one process-wide counter to its own id, then runs
 * the file loop with that counter as the cancel test, so a later search cuts an earlier one short
 * between files.
 */
#include "storage/transcript_search.hpp"

#include <algorithm>
#include <atomic>

#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "textscan/line_finder.hpp"
#include "textscan/text.hpp"

namespace tesmera::storage {
namespace {

// UTF-16 code units of valid UTF-8: one per character, two for those beyond the BMP (four-byte
// sequences).
std::uint32_t utf16_length(std::string_view text) {
  std::uint32_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) add nothing, so "あ" (E3 81 82) counts 1, while a lead byte
    // from F0 up counts twice, the surrogate pair of an emoji.
    if ((c & 0xC0) != 0x80)
      ++units;
    if (c >= 0xF0)
      ++units;
  }
  return units;
}

std::atomic<std::uint64_t> newest_search{0};

} // namespace

std::vector<TranscriptHit> search_transcript_files(std::string_view query,
                                                   const std::vector<std::string>& paths,
                                                   std::size_t limit,
                                                   const std::function<bool()>& cancelled) {
  std::vector<TranscriptHit> hits;
  const std::string lowered = textscan::lower_text(query);
  if (lowered.empty() || limit == 0)
    return hits;
  const textscan::LineFinder finder(lowered);
  const std::uint32_t query_units = utf16_length(lowered);
  OutputFileReader files;
  for (std::size_t i = 0; i < paths.size() && hits.size() < limit; ++i) {
    if (cancelled && cancelled())
      break;
    // Checked for UTF-8 only once a line might match (a fast check), not every file in full.
    auto text = files.read(paths[i]);
    if (!text)
      continue;
    const std::string_view all = *text;
    std::size_t counted = 0; // line feeds are counted up to here
    std::uint32_t line_feeds = 0;
    finder.scan(all, true, [&](std::string_view line) {
      const std::size_t at = static_cast<std::size_t>(line.data() - all.data());
      line_feeds += static_cast<std::uint32_t>(std::count(
          all.begin() + static_cast<long>(counted), all.begin() + static_cast<long>(at), '\n'));
      counted = at;
      const std::string lowered_line = textscan::lower_text(line);
      // Positions are taken in the lowered line, since lower-casing can change a text's length.
      // For "あB" and query "b", the byte offset 3 becomes start 1 and end 2.
      const std::size_t found = lowered_line.find(lowered);
      const std::uint32_t start = utf16_length(std::string_view(lowered_line).substr(0, found));
      hits.push_back({static_cast<std::uint32_t>(i), line_feeds + 1, std::string(line), start,
                      start + query_units});
      return hits.size() < limit;
    });
  }
  return hits;
}

std::optional<std::vector<TranscriptHit>> search_transcripts(std::uint64_t searchId,
                                                             const std::string& query,
                                                             const std::vector<std::string>& paths,
                                                             std::uint32_t limit) {
  // Raises the counter to the larger of the two ids: a failed exchange reloads seen, and the loop
  // ends once seen is no longer below searchId. With 7 stored, a call with id 5 leaves 7 in place.
  std::uint64_t seen = newest_search.load();
  while (seen < searchId && !newest_search.compare_exchange_weak(seen, searchId)) {
  }
  const auto superseded = [searchId] { return newest_search.load() > searchId; };
  if (superseded())
    return std::nullopt;
  auto hits = search_transcript_files(query, paths, limit, superseded);
  // A search overtaken midway comes back with only part of its hits; they are dropped here rather
  // than passed off as a full answer.
  if (superseded())
    return std::nullopt;
  return hits;
}

} // namespace tesmera::storage
