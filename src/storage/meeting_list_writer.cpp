#include "storage/meeting_list_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::storage {
namespace {

// One meeting as it stands inside the pretty list: the list writer's own text of a list of
// one, without its brackets, so that joined pieces are byte for byte the whole-list text.
// `from_reader`: the meeting was just read from the file, so the reader takes it again.
std::optional<std::string> piece_of(const MeetingData& meeting, bool from_reader = false) {
  std::string text = json::write_as(std::vector<MeetingData>{meeting}, json::Style::Pretty);
  // What the reader would refuse (values nested deeper than it goes) is never written: the
  // next load would move the whole list aside.
  if (!from_reader && !json::read<std::vector<MeetingData>>(text))
    return std::nullopt;
  constexpr std::string_view open = "[\n", close = "\n]";
  if (!text.starts_with(open) || !text.ends_with(close))
    return std::nullopt;
  return text.substr(open.size(), text.size() - open.size() - close.size());
}

} // namespace

MeetingListWriter::MeetingListWriter(std::function<std::filesystem::path()> target,
                                     std::chrono::milliseconds settle)
    : target_(std::move(target)), settle_(settle), owner_(::getpid()), thread_([this] { run(); }) {}

MeetingListWriter::~MeetingListWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::future<SaveResult> MeetingListWriter::replace(std::vector<MeetingData> meetings) {
  Request request;
  request.whole = std::move(meetings);
  return enqueue(std::move(request));
}

std::future<SaveResult> MeetingListWriter::apply(MeetingListChanges changes) {
  Request request;
  request.changes = std::move(changes);
  return enqueue(std::move(request));
}

void MeetingListWriter::warm_up() {
  if (::getpid() != owner_)
    return; // a forked child reads the file when it writes
  std::filesystem::path target = target_();
  {
    std::lock_guard lock(mutex_);
    warm_ = std::move(target);
  }
  wake_.notify_all();
}

std::uint64_t MeetingListWriter::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::future<SaveResult> MeetingListWriter::enqueue(Request request) {
  request.target = target_();
  auto answer = request.done.get_future();
  ++changes_;
  if (::getpid() != owner_) {
    // A forked child has no writer thread: it writes at once, from what the file holds.
    known_target_.reset();
    SaveResult result = apply_one(request);
    if (result)
      result = write_out();
    ++changes_;
    request.done.set_value(std::move(result));
    return answer;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
  return answer;
}

void MeetingListWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || warm_; });
    if (queue_.empty()) {
      if (stopping_)
        return; // nothing left
      const std::filesystem::path target = *std::exchange(warm_, std::nullopt);
      lock.unlock();
      (void)hold_current(target); // a failure is met again, and reported, by the next change
      lock.lock();
      continue;
    }
    // Requests that come close together are written once.
    if (!stopping_)
      wake_.wait_for(lock, settle_, [&] { return stopping_; });
    std::deque<Request> batch = std::move(queue_);
    queue_.clear();
    lock.unlock();

    // Requests for another file (the data folder moved) end the batch there; they are
    // written in the next round, in order.
    std::vector<Request> done;
    std::vector<std::pair<Request, SaveResult>> failed;
    while (!batch.empty()) {
      if (!done.empty() && batch.front().target != done.front().target)
        break;
      Request request = std::move(batch.front());
      batch.pop_front();
      SaveResult applied = apply_one(request);
      if (applied)
        done.push_back(std::move(request));
      else
        failed.emplace_back(std::move(request), std::move(applied));
    }
    SaveResult written = done.empty() ? SaveResult{} : write_out();
    ++changes_;
    if (!done.empty() && written) {
      // Counted before it is answered: whoever waited for the answer sees the write.
      std::lock_guard count(mutex_);
      ++writes_;
    }
    for (Request& request : done)
      request.done.set_value(written);
    for (auto& [request, error] : failed)
      request.done.set_value(error);

    lock.lock();
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
      queue_.push_front(std::move(*it));
  }
}

SaveResult MeetingListWriter::load_from_file(const std::filesystem::path& target) {
  known_target_.reset();
  order_.clear();
  pieces_.clear();
  auto text = read_text_file_if_present(target);
  if (!text)
    return std::unexpected(kSaveFailedText);
  json::Result<std::vector<MeetingData>> meetings = std::vector<MeetingData>{};
  if (*text)
    meetings = json::read<std::vector<MeetingData>>(**text);
  if (!meetings)
    return std::unexpected(kSaveFailedText);
  // A heavy user's list is tens of megabytes as text: it goes as soon as it is parsed, not
  // after the pieces are made.
  *text = std::nullopt;
  pieces_.reserve(meetings->size());
  for (const MeetingData& m : *meetings) {
    auto piece = piece_of(m, true);
    if (!piece)
      return std::unexpected(kSaveFailedText);
    if (pieces_.contains(m.id))
      return std::unexpected(kSaveFailedText); // a change by id cannot tell the two apart
    order_.push_back(m.id);
    pieces_.emplace(m.id, std::move(*piece));
  }
  known_target_ = target;
  return {};
}

SaveResult MeetingListWriter::hold_current(const std::filesystem::path& target) {
  const std::optional<FileStamp> now = stamp_of(target);
  if (known_target_ == target && known_stamp_ == now)
    return {};
  if (SaveResult loaded = load_from_file(target); !loaded)
    return loaded;
  known_stamp_ = now;
  return {};
}

SaveResult MeetingListWriter::apply_one(Request& request) {
  if (request.whole) {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::string> pieces;
    std::vector<std::string> repeated; // ids given twice: kept as given, by position
    for (const MeetingData& m : *request.whole) {
      auto piece = piece_of(m);
      if (!piece)
        return std::unexpected(kSaveFailedText);
      std::string key = m.id;
      // The whole-list save stores what the page sends, even ids given twice; such a list is
      // kept under position keys that no change by id can reach.
      if (pieces.contains(key))
        key = "\x01" + std::to_string(order.size());
      order.push_back(key);
      pieces.emplace(std::move(key), std::move(*piece));
    }
    order_ = std::move(order);
    pieces_ = std::move(pieces);
    known_target_ = request.target;
    // The list now supersedes the file as it stands: a change later in the same batch, before
    // the write, must build on it rather than read the old file again.
    known_stamp_ = stamp_of(request.target);
    return {};
  }

  // A change needs the list as the file holds it now.
  if (SaveResult held = hold_current(request.target); !held)
    return held;

  const MeetingListChanges& c = request.changes;
  std::unordered_map<std::string, std::string> changed;
  for (const MeetingData& m : c.changed) {
    auto piece = piece_of(m);
    if (!piece)
      return std::unexpected(kSaveFailedText);
    changed.insert_or_assign(m.id, std::move(*piece));
  }
  std::unordered_set<std::string> removed(c.removed.begin(), c.removed.end());

  std::vector<std::string> order;
  if (c.order) {
    // The order must name exactly the meetings that remain: a mismatch means the page and
    // the file went apart, and the page then sends its whole list.
    std::unordered_set<std::string> seen;
    for (const std::string& id : *c.order) {
      const bool known = changed.contains(id) || (pieces_.contains(id) && !removed.contains(id));
      if (!known || !seen.insert(id).second)
        return std::unexpected(kSaveFailedText);
    }
    for (const auto& [id, piece] : pieces_)
      if (!removed.contains(id) && !seen.contains(id))
        return std::unexpected(kSaveFailedText);
    order = *c.order;
  } else {
    for (const MeetingData& m : c.changed)
      if (!pieces_.contains(m.id) && std::find(order.begin(), order.end(), m.id) == order.end())
        order.push_back(m.id);
    for (const std::string& id : order_)
      if (!removed.contains(id))
        order.push_back(id);
  }

  for (const std::string& id : removed)
    pieces_.erase(id);
  for (auto& [id, piece] : changed)
    pieces_.insert_or_assign(id, std::move(piece));
  order_ = std::move(order);
  return {};
}

SaveResult MeetingListWriter::write_out() {
  // The file goes out straight from the pieces: a heavy user's list is tens of megabytes, and
  // joining it first would cost fresh memory of that size at every save.
  std::vector<std::string_view> parts;
  if (order_.empty()) {
    parts.emplace_back("[]");
  } else {
    parts.reserve(2 * order_.size() + 1);
    parts.emplace_back("[\n");
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i > 0)
        parts.emplace_back(",\n");
      parts.emplace_back(pieces_.at(order_[i]));
    }
    parts.emplace_back("\n]");
  }
  const std::filesystem::path target = *known_target_;
  if (!write_file_atomic(target, parts)) {
    // What the file holds is unknown to us now: the next change reads it again.
    known_target_.reset();
    return std::unexpected(kSaveFailedText);
  }
  known_stamp_ = stamp_of(target);
  if (!known_stamp_)
    known_target_.reset();
  return {};
}

MeetingListWriter& meeting_list_writer() {
  // Never destroyed: threads of the command pools may still ask it while the process ends.
  // The program's exit path waits for every save it received first, so none is left pending.
  static auto* writer = new MeetingListWriter([] { return data_dir() / "meetings.json"; });
  return *writer;
}

std::expected<void, std::string> save_meeting_changes(const std::vector<MeetingData>& changed,
                                                      const std::vector<std::string>& removed,
                                                      const std::optional<json::Value>& order) {
  MeetingListChanges changes{changed, removed, std::nullopt};
  if (order) {
    if (!order->is_array())
      return std::unexpected(kSaveFailedText);
    changes.order.emplace();
    for (const json::Value& id : *order) {
      if (!id.is_string())
        return std::unexpected(kSaveFailedText);
      changes.order->push_back(id.get<std::string>());
    }
  }
  return meeting_list_writer().apply(std::move(changes)).get();
}

} // namespace tesmera::storage
