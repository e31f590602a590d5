// Finds every occurrence of many byte strings in one pass over a text (Aho–Corasick). The
// dictionary statistics search all term keys of the dictionary at once with it, instead of
// scanning each transcript once per term.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tesmera::speakers {

class TermMatcher {
public:
  // The keys to find; empty keys are never found. Key i is reported as i.
  explicit TermMatcher(const std::vector<std::string_view>& keys);

  // Calls found(key, end) for every occurrence in `text`, overlapping ones included, where
  // `end` is the offset just after it; in order of `end`, longer keys first at one end.
  template <class F> void scan(std::string_view text, F&& found) const {
    std::uint32_t state = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i)
      step(state, bytes[i], i, found);
  }

  // The same, with the text cut into kLanes stretches walked side by side, so that the
  // lookups of one stretch wait for memory while the others go on. Calls found(lane, key, end)
  // with lane = 0 for the first stretch, 1 for the next...; within a lane in order of `end`.
  static constexpr std::size_t kLanes = 8;
  template <class F> void scan_lanes(std::string_view text, F&& found) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // A stretch's walk starts before it by the longest key less one byte: every key ending
    // inside the stretch is then seen whole, and the states agree with one walk from the start.
    std::array<std::size_t, kLanes> at{}, end{}, own{};
    std::array<std::uint32_t, kLanes> state{};
    for (std::size_t k = 0; k < kLanes; ++k) {
      own[k] = text.size() * k / kLanes;
      end[k] = text.size() * (k + 1) / kLanes;
      at[k] = own[k] > warm_up_ ? own[k] - warm_up_ : 0;
    }
    std::size_t together = text.size();
    for (std::size_t k = 0; k < kLanes; ++k)
      together = std::min(together, end[k] - at[k]);
    for (std::size_t j = 0; j < together; ++j)
      for (std::size_t k = 0; k < kLanes; ++k) {
        const std::size_t i = at[k]++;
        step(state[k], bytes[i], i, [&](std::uint32_t key, std::size_t stop) {
          if (stop > own[k])
            found(k, key, stop);
        });
      }
    for (std::size_t k = 0; k < kLanes; ++k)
      for (std::size_t i = at[k]; i < end[k]; ++i)
        step(state[k], bytes[i], i, [&](std::uint32_t key, std::size_t stop) {
          if (stop > own[k])
            found(k, key, stop);
        });
  }

private:
  template <class F>
  void step(std::uint32_t& state, unsigned char byte, std::size_t i, F&& found) const {
    state = next_[state * classes_ + class_of_[byte]];
    if (state & kReports) {
      state &= ~kReports;
      for (std::uint32_t s = report_[state]; s != kNone; s = report_link_[s])
        found(key_of_[s], i + 1);
    }
  }

  static constexpr std::uint32_t kReports = 0x8000'0000u; // set in next_ for reporting states
  static constexpr std::uint32_t kNone = 0xFFFF'FFFFu;

  std::array<std::uint16_t, 256> class_of_{}; // bytes no key holds share class 0
  std::uint32_t classes_ = 1;
  std::size_t warm_up_ = 0;                // the longest key's length less one
  std::vector<std::uint32_t> next_;        // state * classes_ + class -> state (| kReports)
  std::vector<std::uint32_t> key_of_;      // key ending at the state, or kNone
  std::vector<std::uint32_t> report_;      // first state on the suffix chain that ends a key
  std::vector<std::uint32_t> report_link_; // the next such state after this one
};

} // namespace tesmera::speakers
