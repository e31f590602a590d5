/*
 * Lists the saved transcripts once, reads their texts on demand, and cuts a search into parts that
 * run on threads. The reader's constructor fixes the list and the byte total. next() walks that
 * list with a cursor, while read(k) leaves the reader unchanged, so parts started by run_parts can
 * share one reader.
 */
#include "speakers/saved_transcripts.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>

#include "speakers/dictionary_path.hpp"
#include "storage/data_file.hpp"

namespace tesmera::speakers {

SavedTranscriptReader::SavedTranscriptReader() {
  auto files = storage::list_transcript_files();
  if (!files)
    return;
  for (auto& file : *files) {
    if (!file.regular || file.size > storage::kMaxTranscriptBytes)
      continue;
    listed_bytes_ += file.size;
    files_.push_back(std::move(file));
  }
}

std::optional<SavedTranscript> SavedTranscriptReader::next() {
  while (next_ < files_.size())
    if (auto transcript = read(next_++))
      return transcript;
  return std::nullopt;
}

std::optional<SavedTranscript> SavedTranscriptReader::read(std::size_t k) const {
  const auto& file = files_.at(k);
  auto text = storage::read_text_file_if_present(file.path);
  // Comparing with the listed size keeps listed_bytes() an upper bound for the texts read; a file
  // that shrank still passes.
  if (!text || !*text || (*text)->size() > file.size)
    return std::nullopt;
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(file.modified).time_since_epoch().count();
  return SavedTranscript{std::move(**text), static_cast<std::time_t>(seconds)};
}

std::vector<SavedTranscript> read_saved_transcripts() {
  SavedTranscriptReader reader;
  std::vector<SavedTranscript> transcripts;
  transcripts.reserve(reader.listed_files());
  while (auto transcript = reader.next())
    transcripts.push_back(std::move(*transcript));
  return transcripts;
}

json::Value read_dictionary_json() {
  const auto text = storage::read_text_file_if_present(dictionary_path());
  if (text && *text) {
    if (auto value = json::parse(**text))
      return std::move(*value);
  }
  return json::Value::object();
}

std::size_t search_parts(std::size_t work, std::size_t least) {
  constexpr std::size_t kMostParts = 4; // the machine has other work too
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With 10 items and a least of 3 on eight cores this is min(4, 8, 3) = 3. Work below least
  // divides to 0, which the outer max lifts to 1.
  return std::max<std::size_t>(
      1, std::min({kMostParts, cores, work / std::max<std::size_t>(1, least)}));
}

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work) {
  // One slot per part, sized before a thread starts, so each part writes its own element without a
  // lock.
  std::vector<std::exception_ptr> failed(parts);
  {
    // The threads join when this block ends, before the loop below reads failed.
    std::vector<std::jthread> threads;
    threads.reserve(parts);
    for (std::size_t k = 1; k < parts; ++k)
      threads.emplace_back([&work, &failed, k] {
        try {
          work(k);
        } catch (...) {
          failed[k] = std::current_exception();
        }
      });
    if (parts > 0) {
      try {
        work(0);
      } catch (...) {
        failed[0] = std::current_exception();
      }
    }
  }
  // The lowest-numbered failed part decides the exception; the others are dropped.
  for (const auto& e : failed)
    if (e)
      std::rethrow_exception(e);
}

std::uint32_t saturated_u32(std::uint64_t n) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n < max ? n : max);
}

} // namespace tesmera::speakers
