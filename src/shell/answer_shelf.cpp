#include "shell/answer_shelf.hpp"

#include <algorithm>

#include "shell/random_token.hpp"

namespace tesmera::shell {

std::string AnswerShelf::put(std::string text) {
  // 128 bits: a path nobody can guess, even a script of another page in this web process.
  std::string path = std::string(kAnswerPathPrefix) + random_token(16);
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  while (!entries_.empty() &&
         (entries_.size() >= limits_.max_entries || bytes_ + text.size() > limits_.max_bytes)) {
    bytes_ -= entries_.front().text.size();
    entries_.pop_front();
  }
  bytes_ += text.size();
  entries_.push_back(Entry{path, std::move(text), clock_.monotonic_now() + limits_.lifetime});
  return path;
}

std::optional<std::string> AnswerShelf::take(std::string_view path) {
  std::lock_guard lock(mutex_);
  drop_expired_locked();
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.path == path; });
  if (it == entries_.end())
    return std::nullopt;
  std::string text = std::move(it->text);
  bytes_ -= text.size();
  entries_.erase(it);
  return text;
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
    bytes_ -= e.text.size();
    return true;
  });
}

std::size_t AnswerShelf::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

} // namespace tesmera::shell
