// Finds every occurrence of many byte strings in one pass over a text (Aho–Corasick). The
// dictionary statistics search all term keys of the dictionary at once with it, instead of
// scanning each transcript once per term.
#pragma once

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
    for (std::size_t i = 0; i < text.size(); ++i) {
      state = next_[state * classes_ + class_of_[bytes[i]]];
      if (state & kReports) {
        state &= ~kReports;
        for (std::uint32_t s = report_[state]; s != kNone; s = report_link_[s])
          found(key_of_[s], i + 1);
      }
    }
  }

private:
  static constexpr std::uint32_t kReports = 0x8000'0000u; // set in next_ for reporting states
  static constexpr std::uint32_t kNone = 0xFFFF'FFFFu;

  std::array<std::uint16_t, 256> class_of_{}; // bytes no key holds share class 0
  std::uint32_t classes_ = 1;
  std::vector<std::uint32_t> next_;        // state * classes_ + class -> state (| kReports)
  std::vector<std::uint32_t> key_of_;      // key ending at the state, or kNone
  std::vector<std::uint32_t> report_;      // first state on the suffix chain that ends a key
  std::vector<std::uint32_t> report_link_; // the next such state after this one
};

} // namespace tesmera::speakers
