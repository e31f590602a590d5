// Finds the lines of a stored text whose lower-cased form contains a lower-cased query.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "textscan/text.hpp"

namespace tesmera::textscan {

// Lower-casing every line of every transcript would dominate a search. Instead the finder picks
// from the query an anchor: a run of characters that can only come from themselves (caseless
// characters) or from their ASCII capitals. Any line that matches holds the anchor in its raw
// bytes, up to ASCII case, so the raw text is scanned for the anchor and only the lines where it
// occurs are lower-cased and tested exactly. Queries without such a run test every line.
class LineFinder {
public:
  explicit LineFinder(std::string lowered_query);

  // True when the line, lower-cased, contains the query.
  bool line_matches(std::string_view line) const;

  // Calls `on_match(line)` for each matching line in order until it returns false. With
  // `require_utf8`, a text that is not valid UTF-8 throughout gives no match at all; it is checked
  // only once a line might match, so a text without candidates costs one scan.
  template <class OnMatch>
  void scan(std::string_view text, bool require_utf8, OnMatch&& on_match) const;

  const std::string& query() const { return query_; }

private:
  std::size_t find_anchor(std::string_view text, std::size_t from) const;
  static bool valid_utf8(std::string_view text);

  std::string query_;
  bool never_in_a_line_ = false;      // the query holds a line feed
  std::string anchor_;                // lower-case bytes
  std::string anchor_fold_;           // 0x20 where the anchor byte is an ASCII letter, else 0
  std::size_t rare1_ = 0, rare2_ = 0; // anchor positions of its two rarest bytes
};

template <class OnMatch>
void LineFinder::scan(std::string_view text, bool require_utf8, OnMatch&& on_match) const {
  if (never_in_a_line_)
    return;
  if (anchor_.empty()) {
    if (require_utf8 && !valid_utf8(text))
      return;
    for_each_line(text,
                  [&](std::string_view line) { return !line_matches(line) || on_match(line); });
    return;
  }
  bool checked = !require_utf8;
  std::size_t pos = 0; // always the start of a line
  while (pos < text.size()) {
    std::size_t hit = find_anchor(text, pos);
    if (hit == std::string_view::npos)
      return;
    if (!checked) {
      if (!valid_utf8(text))
        return;
      checked = true;
    }
    std::size_t line_start = text.rfind('\n', hit);
    line_start = (line_start == std::string_view::npos || line_start < pos) ? pos : line_start + 1;
    std::size_t line_end = text.find('\n', hit);
    std::string_view line;
    if (line_end == std::string_view::npos) {
      line = text.substr(line_start);
      pos = text.size();
    } else {
      line = text.substr(line_start, line_end - line_start);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      pos = line_end + 1;
    }
    if (line_matches(line) && !on_match(line))
      return;
  }
}

} // namespace tesmera::textscan
