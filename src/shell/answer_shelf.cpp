#include "shell/answer_shelf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "shell/random_token.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::shell {
namespace {

// A private file without a name in `folder` holding `text`; nullptr when it cannot be made or
// written.
std::shared_ptr<const int> unnamed_file_with(std::filesystem::path folder, std::string_view text) {
  std::error_code ec;
  if (folder.empty())
    folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty())
    return nullptr;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, storage::kPrivateFileMode);
  if (fd < 0) {
    // A file system without unnamed files: a fresh name, removed at once.
    std::string name = (folder / "tesmera-answer-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return nullptr;
    ::unlink(name.c_str());
  }
  auto file = std::shared_ptr<const int>(new int(fd), [](const int* f) {
    ::close(*f);
    delete f;
  });
  if (!storage::write_all(fd, text))
    return nullptr;
  return file;
}

} // namespace

std::string AnswerShelf::put(std::string text) {
  // 128 bits: a path nobody can guess, even a script of another page in this web process.
  std::string path = std::string(kAnswerPathPrefix) + random_token(16);
  KeptAnswer answer;
  const std::size_t size = text.size();
  bool in_memory = false;
  {
    std::lock_guard lock(mutex_);
    drop_expired_locked();
    in_memory = memory_bytes_ + size <= limits_.memory_bytes;
    if (in_memory)
      memory_bytes_ += size; // reserved before the lock is left
  }
  if (!in_memory) {
    // Written without the lock: other answers are put and taken meanwhile.
    answer.file = unnamed_file_with(limits_.file_folder, text);
    if (answer.file) {
      answer.file_length = size;
      std::string().swap(text); // its memory goes back now, not when the caller is done
    } else {
      std::lock_guard lock(mutex_);
      memory_bytes_ += size; // the disk failed: memory is the only place left
    }
  }
  if (!answer.file)
    answer.text = std::move(text);
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{path, std::move(answer), clock_.monotonic_now() + limits_.lifetime});
  return path;
}

std::optional<KeptAnswer> AnswerShelf::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.path == path; });
  if (it == entries_.end())
    return std::nullopt;
  KeptAnswer answer = std::move(it->answer);
  if (!answer.file)
    memory_bytes_ -= answer.text.size();
  entries_.erase(it);
  return answer;
}

void AnswerShelf::drop_expired() {
  std::lock_guard lock(mutex_);
  drop_expired_locked();
}

void AnswerShelf::drop_expired_locked() {
  const auto now = clock_.monotonic_now();
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.expires > now)
      return false;
    if (!e.answer.file)
      memory_bytes_ -= e.answer.text.size();
    return true;
  });
}

std::size_t AnswerShelf::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t AnswerShelf::memory_bytes() const {
  std::lock_guard lock(mutex_);
  return memory_bytes_;
}

} // namespace tesmera::shell
