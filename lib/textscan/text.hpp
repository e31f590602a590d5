// Text helpers for searching stored texts: UTF-8 character counting, White_Space trimming, the line
// rule of stored texts, and Unicode default lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmera::textscan {

// Byte length of the White_Space character that starts at `i`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i);

// Removes the characters of the Unicode White_Space property from both ends (or the start).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// True when the text is empty or made only of White_Space characters.
bool is_blank(std::string_view text);

// Number of characters (code points) of valid UTF-8.
std::size_t count_chars(std::string_view text);

// Byte offset `char_count` characters after `from_byte`; the text's size when it ends first.
std::size_t advance_chars(std::string_view text, std::size_t from_byte, std::size_t char_count);

// Calls `on_line(line)` for every line of a stored text: a line ends at a line feed, a carriage
// return right before the line feed goes with it, a last line without a line feed counts, and a
// line feed at the very end adds no empty line. Stops early when `on_line` returns false.
template <class OnLine> void for_each_line(std::string_view text, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, lf - start);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      start = lf + 1;
    }
    if (!on_line(line))
      return;
  }
}

// The Unicode default lower-case conversion: full mappings (U+0130 becomes two characters) and
// the Final_Sigma condition, no language rules. Input must be valid UTF-8.
std::string lower_text(std::string_view text);

// Byte length of the lower-case form of one code point (the full mapping).
std::size_t lower_length(char32_t c);

// Decodes the code point that starts at `i` of valid UTF-8 and advances `i` past it.
char32_t next_code_point(std::string_view text, std::size_t& i);

// True for code points that no other character lower-cases into and that lower-case to
// themselves: ASCII other than letters, and the CJK, kana, hangul and full-width ranges other than
// the full-width Latin letters. Such characters match only themselves, byte for byte.
bool is_caseless(char32_t c);

// True for every code point that lower-cases to itself and into which no other character
// lower-cases (is_caseless asked of the Unicode data itself, for any script): such a character
// of a lower-cased query can only match its own bytes. Slower than is_caseless; ask it once per
// character of a query, not of a text.
bool matches_only_itself(char32_t c);

} // namespace tesmera::textscan
