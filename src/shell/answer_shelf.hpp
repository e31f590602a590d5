// Large command answers on their way to the page. Handing a reply of tens of megabytes to the
// web view as one script value costs the UI thread hundreds of milliseconds (the text is turned
// into a script string and serialized there), during which the windows cannot repaint. So the
// bridge keeps such an answer here and replies only with the path at which the page fetches it
// from its own scheme (page_server.hpp), where the web view reads the body in small pieces
// between other work.
//
// Each answer is taken at most once, under a random 128-bit id; one that is not fetched within
// the lifetime is dropped, and the shelf holds at most `max_entries` answers and `max_bytes`
// of text (the oldest go first). Thread-safe: answers are put from the threads that finish
// commands and taken on the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tesmera::shell {

// The page scheme's path of kept answers: the prefix, then the id in lowercase hex.
inline constexpr std::string_view kAnswerPathPrefix = "/bridge-answer/";

class AnswerShelf {
public:
  struct Limits {
    // Answers longer than this go on the shelf; shorter ones travel in the reply itself.
    std::size_t threshold_bytes = 256 * 1024;
    std::chrono::milliseconds lifetime = std::chrono::seconds(60);
    std::size_t max_entries = 64;
    std::size_t max_bytes = std::size_t{1} << 30;
  };

  explicit AnswerShelf(platform::Clock& clock = platform::system_clock()) : clock_(clock) {}
  AnswerShelf(platform::Clock& clock, Limits limits) : clock_(clock), limits_(limits) {}

  const Limits& limits() const { return limits_; }
  // Whether an answer of `size` bytes is to be kept here rather than replied inline.
  bool keeps(std::size_t size) const { return size > limits_.threshold_bytes; }

  // Keeps `text` and answers the path (kAnswerPathPrefix + id) at which it may be taken once.
  std::string put(std::string text);
  // The text kept under `path`, removed from the shelf; nullopt for a path that names no
  // answer, or one already taken, dropped or expired.
  std::optional<std::string> take(std::string_view path);
  // Drops the answers whose lifetime has passed.
  void drop_expired();
  std::size_t size() const;

private:
  struct Entry {
    std::string path;
    std::string text;
    std::chrono::steady_clock::time_point expires;
  };
  void drop_expired_locked();

  platform::Clock& clock_;
  Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_; // oldest first
  std::size_t bytes_ = 0;
};

} // namespace tesmera::shell
