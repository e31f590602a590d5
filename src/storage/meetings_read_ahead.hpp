// Reading meetings.json ahead of the page's first load.
//
// The main window asks for the stored meetings as soon as its page starts, and a heavy user's
// list takes a few hundred milliseconds to read and parse. The program starts that read on a
// thread of its own as it starts, while the window and its page come up; the first load takes
// the result, but only while it is certain to be what the file holds: the same file (device,
// inode, size and time of the last write, to the nanosecond) and no save through the list
// writer since the read began. Anything else, and a read or parse that failed, leaves the load
// to read the file itself as it always does, so a broken file is moved aside and reported there
// and never here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "storage/data_dir.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::storage {

class MeetingsReadAhead {
public:
  // `changes`: the list writer's change count (MeetingListWriter::changes).
  explicit MeetingsReadAhead(std::function<std::uint64_t()> changes);
  // Waits for a read under way.
  ~MeetingsReadAhead();
  MeetingsReadAhead(const MeetingsReadAhead&) = delete;
  MeetingsReadAhead& operator=(const MeetingsReadAhead&) = delete;

  // Starts reading `file` on a thread of its own; only the first call does anything.
  void start(std::filesystem::path file);

  // The list as read from `file`, handed over once (it is large): none when no read was
  // started, it failed, it was handed over already, or the file or the writer moved on since.
  // Waits for a read still running.
  std::optional<std::vector<MeetingData>> take(const std::filesystem::path& file);
  // Shows that list to `use` (under the read's lock, so briefly), under the same conditions,
  // without handing it over; false when it does not stand.
  bool visit(const std::filesystem::path& file,
             const std::function<void(const std::vector<MeetingData>&)>& use);
  // The rows of that list, under the same conditions; handing the list over keeps them.
  std::optional<std::vector<MeetingRow>> rows(const std::filesystem::path& file);

private:
  void read(std::filesystem::path file, std::uint64_t changes);
  // With the lock held, after the read: whether what was read still stands for `file`; drops
  // it when it does not.
  bool still_current(std::unique_lock<std::mutex>& lock, const std::filesystem::path& file);

  std::function<std::uint64_t()> changes_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool started_ = false;
  bool done_ = false;
  // What the read found (under mutex_ once done_).
  std::filesystem::path file_;
  FileStamp stamp_;
  std::uint64_t changes_at_read_ = 0;
  std::optional<std::vector<MeetingData>> meetings_;
  std::optional<std::vector<MeetingRow>> rows_;
  std::thread thread_;
};

// The process's read-ahead; start_meetings_read_ahead starts it on meetings.json in the data
// folder (a job of the program's start).
MeetingsReadAhead& meetings_read_ahead();
void start_meetings_read_ahead();

} // namespace tesmera::storage
