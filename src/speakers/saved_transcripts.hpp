// What the dictionary statistics and the misrecognition suggestions read: every saved
// transcript of the output folder and the correction dictionary as plain JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/meeting_files.hpp"
#include "json/json.hpp"

namespace tesmera::speakers {

// Which form of a search answers. Both give the same answer; the plain one follows the rules
// step by step and stays as the yardstick of the indexed one.
enum class SearchForm { plain, indexed };

struct SavedTranscript {
  std::string text;
  std::time_t modified = 0; // last write, whole seconds
};

// Every transcript text file of the output folder, in listing order, that is a regular file of
// at most 400,000 bytes and reads as UTF-8, one at a time, so that only one is held at once.
// A folder that cannot be listed, or a file that cannot be read, contributes nothing; so does
// a file that grew after the listing (it is being written).
class SavedTranscriptReader {
public:
  SavedTranscriptReader();

  // The sum of the listed sizes: no text read later is longer in total.
  std::uint64_t listed_bytes() const { return listed_bytes_; }
  std::size_t listed_files() const { return files_.size(); }

  // The next transcript that reads; none after the last.
  std::optional<SavedTranscript> next();

  // Listed transcript k (below listed_files()), none when it does not read; for readers
  // side by side, each taking its own stretch of the listing.
  std::optional<SavedTranscript> read(std::size_t k) const;

private:
  std::vector<storage::TranscriptFile> files_;
  std::size_t next_ = 0;
  std::uint64_t listed_bytes_ = 0;
};

// All of them at once.
std::vector<SavedTranscript> read_saved_transcripts();

// dictionary.json as a generic JSON value: an empty object when the file is missing,
// unreadable or not JSON. Unlike the store's reader it accepts any shape, so that one odd
// entry does not hide the rest.
json::Value read_dictionary_json();

// How many parts a search over `work` items is cut into, to run side by side: one per core,
// at most four, each of at least `least` items (so always at least one part).
std::size_t search_parts(std::size_t work, std::size_t least);

// Calls work(k) for every k below `parts`, each on a thread of its own but the first (on the
// calling thread); answers when all have ended. An exception of one is thrown on after that.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work);

// Saturates at the largest unsigned 32-bit number.
std::uint32_t saturated_u32(std::uint64_t n);

} // namespace tesmera::speakers
