#include "speakers/term_matcher.hpp"

#include <algorithm>
#include <deque>

namespace tesmera::speakers {

TermMatcher::TermMatcher(const std::vector<std::string_view>& keys) {
  // Bytes that occur in no key behave alike, so the transition table only needs a column per
  // byte that does: a few dozen for Japanese keys instead of 256.
  for (const auto key : keys) {
    warm_up_ = std::max(warm_up_, key.size() > 0 ? key.size() - 1 : 0);
    for (const char c : key) {
      auto& cls = class_of_[static_cast<unsigned char>(c)];
      if (cls == 0)
        cls = static_cast<std::uint16_t>(classes_++);
    }
  }

  // The trie, in next_ (0 = no edge yet; the root is state 0 and nothing leads back to it).
  next_.assign(classes_, 0);
  key_of_.assign(1, kNone);
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    if (keys[k].empty())
      continue;
    std::uint32_t state = 0;
    for (const char c : keys[k]) {
      const std::size_t slot = state * classes_ + class_of_[static_cast<unsigned char>(c)];
      if (next_[slot] == 0) {
        next_[slot] = static_cast<std::uint32_t>(key_of_.size());
        key_of_.push_back(kNone);
        next_.resize(next_.size() + classes_, 0);
      }
      state = next_[slot];
    }
    key_of_[state] = k;
  }

  // Breadth first: fill the missing edges from the failure state and chain the states that end
  // a key along each state's suffixes.
  const std::size_t states = key_of_.size();
  std::vector<std::uint32_t> fail(states, 0);
  report_.assign(states, kNone);
  report_link_.assign(states, kNone);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t c = 0; c < classes_; ++c)
    if (const auto child = next_[c]; child != 0)
      queue.push_back(child);
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t f = fail[state];
    report_[state] = key_of_[state] != kNone ? state : report_[f];
    for (std::uint32_t c = 0; c < classes_; ++c) {
      auto& edge = next_[state * classes_ + c];
      const std::uint32_t via_fail = next_[f * classes_ + c];
      if (edge != 0) {
        fail[edge] = via_fail;
        queue.push_back(edge);
      } else {
        edge = via_fail;
      }
    }
  }
  // report_link_ of a state that ends a key must continue below it, not at itself.
  for (std::uint32_t s = 0; s < states; ++s)
    if (key_of_[s] != kNone)
      report_link_[s] = report_[fail[s]];
  for (auto& edge : next_)
    if (report_[edge] != kNone)
      edge |= kReports;
}

} // namespace tesmera::speakers
