// Large command answers on their way to the page. Handing a reply of tens of megabytes to the
// web view as one script value costs the UI thread hundreds of milliseconds (the text is turned
// into a script string and serialized there), during which the windows cannot repaint. So the
// bridge keeps such an answer here and replies only with the path at which the page fetches it
// from its own scheme (page_server.hpp), where the web view reads the body in small pieces
// between other work.
//
// Each answer is taken at most once, under a random 128-bit id, and is dropped only when it is
// taken or when its lifetime passes unfetched (the page that asked was reloaded): an answer the
// page still waits for is never dropped, however many are outstanding. Memory stays bounded all
// the same: answers are held in memory up to `memory_bytes` in all, and those beyond wait in
// files of the temporary folder that have no name (nothing else can open them, and the system
// frees them with their last descriptor). Thread-safe: answers are put from the threads that
// finish commands and taken on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tesmera::shell {

// The page scheme's path of kept answers: the prefix, then the id in lowercase hex.
inline constexpr std::string_view kAnswerPathPrefix = "/bridge-answer/";

// One kept answer's JSON text: in memory, or (when `file` is set) the `file_length` bytes of
// that open file from its start. The descriptor closes with the last copy.
struct KeptAnswer {
  std::string text;
  std::shared_ptr<const int> file;
  std::uint64_t file_length = 0;
};

class AnswerShelf {
public:
  struct Limits {
    // Answers longer than this go on the shelf; shorter ones travel in the reply itself.
    std::size_t threshold_bytes = 256 * 1024;
    std::chrono::milliseconds lifetime = std::chrono::seconds(60);
    // The answers held in memory at once, in bytes; the rest wait in files.
    std::size_t memory_bytes = std::size_t{16} << 20;
    // Where those files are made; empty: the system's temporary folder.
    std::filesystem::path file_folder;
  };

  explicit AnswerShelf(platform::Clock& clock = platform::system_clock()) : clock_(clock) {}
  AnswerShelf(platform::Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

  const Limits& limits() const { return limits_; }
  // Whether an answer of `size` bytes is to be kept here rather than replied inline.
  bool keeps(std::size_t size) const { return size > limits_.threshold_bytes; }

  // Keeps `text` and answers the path (kAnswerPathPrefix + id) at which it may be taken once.
  // Never fails: an answer that cannot be put in a file stays in memory.
  std::string put(std::string text);
  // The answer kept under `path`, removed from the shelf; nullopt for a path that names no
  // answer, or one already taken or expired.
  std::optional<KeptAnswer> take(std::string_view path);
  // Drops the answers whose lifetime has passed.
  void drop_expired();
  std::size_t size() const;
  // The bytes of the answers held in memory now.
  std::size_t memory_bytes() const;

private:
  struct Entry {
    std::string path;
    KeptAnswer answer;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired_locked();

  platform::Clock& clock_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_; // oldest first
  std::size_t memory_bytes_ = 0;
};

} // namespace tesmera::shell
