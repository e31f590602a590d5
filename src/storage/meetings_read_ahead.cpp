/*
 * Loads the meeting list once on a background thread and hands the result to later callers only
 * while it still matches the file. The reader works on locals without the lock, then publishes
 * them under mutex_ and sets done_. The accessors share one gate: the read was started, it has
 * finished, and the path, change count and file stamp are the same as at the read.
 */
#include "storage/meetings_read_ahead.hpp"

#include <exception>
#include <utility>

#include "storage/data_file.hpp"
#include "storage/meeting_list_writer.hpp"

namespace tesmera::storage {

MeetingsReadAhead::MeetingsReadAhead(std::function<std::uint64_t()> changes)
    : changes_(std::move(changes)) {}

MeetingsReadAhead::~MeetingsReadAhead() {
  // The thread uses this object's members, so it must end before they go; without a start there is
  // nothing to join.
  if (thread_.joinable())
    thread_.join();
}

void MeetingsReadAhead::start(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  if (started_)
    return;
  started_ = true;
  // Counted here, before the read: a save asked from now on makes the read stale.
  const std::uint64_t changes = changes_();
  // Launching under the lock cannot deadlock: the reader takes mutex_ only to publish.
  thread_ = std::thread(
      [this, file = std::move(file), changes]() mutable { read(std::move(file), changes); });
}

void MeetingsReadAhead::read(std::filesystem::path file, std::uint64_t changes) {
  std::optional<FileStamp> stamp;
  std::optional<std::vector<MeetingData>> meetings;
  std::optional<std::vector<MeetingRow>> rows;
  try {
    // The stamp before and after the read must agree, and name the file that was read: then
    // the bytes are what the file held in that state.
    const auto before = stamp_of(file);
    FileIdentity read_from;
    const auto text = read_text_file_if_present(file, &read_from);
    const auto after = stamp_of(file);
    if (before && after && *before == *after && text && *text &&
        read_from == FileIdentity{before->device, before->inode}) {
      if (auto list = json::read<std::vector<MeetingData>>(**text)) {
        rows.emplace();
        rows->reserve(list->size());
        // Rows are built while the list is whole, since the move below empties it.
        for (const MeetingData& m : *list)
          rows->push_back(row_of(m));
        meetings = std::move(*list);
        stamp = before;
      }
    }
  } catch (const std::exception&) {
    meetings.reset(); // out of memory: the load reads the file itself
    // A throw midway can leave rows half filled.
    rows.reset();
  }

  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  if (stamp && meetings) {
    stamp_ = *stamp;
    changes_at_read_ = changes;
    meetings_ = std::move(meetings);
    rows_ = std::move(rows);
  }
  // Set after a failed read too, or waiters would block forever.
  done_ = true;
  done_cv_.notify_all();
}

bool MeetingsReadAhead::still_current(std::unique_lock<std::mutex>& lock,
                                      const std::filesystem::path& file) {
  done_cv_.wait(lock, [&] { return done_; });
  // Tests rows_, not meetings_, because take empties meetings_ while the rows stay valid.
  if (!rows_)
    return false;
  if (file == file_ && changes_() == changes_at_read_ && stamp_of(file) == stamp_)
    return true;
  // Dropping is final: with a count of 4 at the read and 5 now, later calls fail as well.
  meetings_.reset();
  rows_.reset();
  return false;
}

std::optional<std::vector<MeetingData>> MeetingsReadAhead::take(const std::filesystem::path& file) {
  std::unique_lock lock(mutex_);
  // started_ comes first, as waiting for a read that nobody started would never end.
  if (!started_ || !still_current(lock, file) || !meetings_)
    return std::nullopt;
  std::optional<std::vector<MeetingData>> taken = std::move(meetings_);
  // A moved-from optional still holds a value, so without this a second take would return a gutted
  // list.
  meetings_.reset();
  return taken;
}

bool MeetingsReadAhead::visit(const std::filesystem::path& file,
                              const std::function<void(const std::vector<MeetingData>&)>& use) {
  std::unique_lock lock(mutex_);
  if (!started_ || !still_current(lock, file) || !meetings_)
    return false;
  // mutex_ is held and not recursive, so the callback must not call back into this object.
  use(*meetings_);
  return true;
}

std::optional<std::vector<MeetingRow>> MeetingsReadAhead::rows(const std::filesystem::path& file) {
  std::unique_lock lock(mutex_);
  if (!started_ || !still_current(lock, file))
    return std::nullopt;
  return rows_;
}

MeetingsReadAhead& meetings_read_ahead() {
  // Never destroyed: the program may end while the read still runs.
  static auto* ahead = new MeetingsReadAhead([] { return meeting_list_writer().changes(); });
  return *ahead;
}

void start_meetings_read_ahead() {
  meetings_read_ahead().start(data_dir() / "meetings.json");
}

} // namespace tesmera::storage
