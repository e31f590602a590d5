// native-search: the transcript pass of the meeting search alone, over every transcript of the
// data folder in TESMERA_DATA_DIR, as the page asks for it (a slice of meetings per call).
//
//   native-search QUERY [QUERY ...]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/records_meetings.hpp"
#include "storage/transcript_search.hpp"

int main(int argc, char** argv) {
  using namespace tesmera;
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto meetings = storage::load_meetings();
  if (!meetings) {
    std::fprintf(stderr, "native-search: %s\n", meetings.error().c_str());
    return 1;
  }
  const auto t1 = Clock::now();
  std::printf("load_meetings: %zu meetings in %.0f ms\n", meetings->size(),
              std::chrono::duration<double, std::milli>(t1 - t0).count());
  std::vector<std::string> paths;
  for (const auto& m : *meetings)
    if (m.transcriptPath)
      paths.push_back(*m.transcriptPath);
  constexpr std::size_t kPerCall = 250; // as the page slices its calls
  for (int q = 1; q < argc; ++q) {
    const auto start = Clock::now();
    std::size_t hits = 0;
    for (std::size_t from = 0; from < paths.size() && hits < 200; from += kPerCall) {
      std::vector<std::string> slice(
          paths.begin() + static_cast<long>(from),
          paths.begin() + static_cast<long>(std::min(from + kPerCall, paths.size())));
      hits += storage::search_transcript_files(argv[q], slice, 200 - hits, {}).size();
    }
    std::printf("%s: %zu hits over %zu transcripts in %.0f ms\n", argv[q], hits, paths.size(),
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return 0;
}
