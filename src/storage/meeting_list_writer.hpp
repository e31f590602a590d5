// The one writer of meetings.json.
//
// A change to one meeting must not cost the whole list on the thread that asks for it. The
// writer keeps the list it last wrote, each meeting as its own piece of the pretty file text,
// so a change re-writes only the pieces it touches; the file is then written straight from
// the pieces and replaced whole through write_file_atomic on the writer's own thread. Requests
// that arrive while a write is pending or running are applied together and written once.
//
// The file stays exactly what a whole-list save writes: readers (the MCP server, the orphan
// sweep, the backups) never see a difference.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "storage/data_dir.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::storage {

// What changed in the list since the page last sent it: meetings that are new or whose content
// changed, the ids of meetings that left, and the new order of ids when it changed (absent:
// the order stays, new meetings go first as the page puts them).
struct MeetingListChanges {
  std::vector<MeetingData> changed;
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> order;
};

using SaveResult = std::expected<void, std::string>;

class MeetingListWriter {
public:
  // `target` names meetings.json (asked at each request, as the data folder may move between
  // tests); `settle` is how long the writer waits for more requests before writing. None by
  // default: a change reaches the disk as soon as it can, and the requests that come while a
  // write runs are written together right after it.
  explicit MeetingListWriter(std::function<std::filesystem::path()> target,
                             std::chrono::milliseconds settle = std::chrono::milliseconds(0));
  // Writes what is still pending, then stops the thread.
  ~MeetingListWriter();
  MeetingListWriter(const MeetingListWriter&) = delete;
  MeetingListWriter& operator=(const MeetingListWriter&) = delete;

  // The whole list replaces the stored one (the whole-list save).
  std::future<SaveResult> replace(std::vector<MeetingData> meetings);
  // Applies a change to the stored list, which is read from the file once when the writer has
  // not seen it yet (or it was replaced by someone else meanwhile).
  std::future<SaveResult> apply(MeetingListChanges changes);

  // Reads the stored list on the writer's thread when it does not hold it yet, and writes
  // nothing: the first change after start-up then costs no more than any other (reading a
  // heavy user's list takes seconds). Requests waiting go first.
  void warm_up();

  // How many times the file was written; for tests and the benchmark.
  std::uint64_t writes() const;
  // Goes up with every request and again when its write has ended: a reader that sees the
  // same count before and after reading the file knows that no save came between.
  std::uint64_t changes() const { return changes_.load(); }

private:
  struct Request {
    std::filesystem::path target;
    std::optional<std::vector<MeetingData>> whole;
    MeetingListChanges changes;
    std::promise<SaveResult> done;
  };
  std::future<SaveResult> enqueue(Request request);
  void run();
  SaveResult load_from_file(const std::filesystem::path& target);
  // Loads the file when what the writer holds is not what it holds now.
  SaveResult hold_current(const std::filesystem::path& target);
  SaveResult apply_one(Request& request);
  SaveResult write_out();

  std::function<std::filesystem::path()> target_;
  std::chrono::milliseconds settle_;
  pid_t owner_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  std::optional<std::filesystem::path> warm_; // a warm_up asked for this file
  bool stopping_ = false;
  std::uint64_t writes_ = 0;
  std::atomic<std::uint64_t> changes_{0};

  // Owned by the writer's thread.
  std::optional<std::filesystem::path> known_target_;
  std::optional<FileStamp> known_stamp_; // none: the file did not exist
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::string> pieces_; // id -> pretty text, one level deep

  std::thread thread_;
};

// The process's writer of meetings.json in the data folder; it lives until the process ends.
MeetingListWriter& meeting_list_writer();

// Command save_meeting_changes: applies one change of the page's list and answers when the
// file holding it is written. Failure: kSaveFailedText; the file keeps its previous content.
std::expected<void, std::string> save_meeting_changes(const std::vector<MeetingData>& changed,
                                                      const std::vector<std::string>& removed,
                                                      const std::optional<json::Value>& order);

} // namespace tesmera::storage
