#include "textscan/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <cstdint>
#include <memory>

namespace tesmera::textscan {
namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

inline std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead < 0xE0)
    return 2;
  if (lead < 0xF0)
    return 3;
  return 4;
}

inline std::size_t utf8_length(char32_t c) {
  if (c < 0x80)
    return 1;
  if (c < 0x800)
    return 2;
  if (c < 0x10000)
    return 3;
  return 4;
}

// The first bytes of the White_Space characters beyond ASCII are C2, E1, E2 and E3; anything else
// is settled by its first byte.
std::size_t white_space_ending_at(std::string_view s, std::size_t end) {
  if (end >= 1) {
    unsigned char b = byte_at(s, end - 1);
    if (b == 0x20 || (b >= 0x09 && b <= 0x0D))
      return 1;
    if (b < 0x80)
      return 0;
  }
  if (end >= 2 && byte_at(s, end - 2) == 0xC2) {
    unsigned char b = byte_at(s, end - 1);
    return (b == 0x85 || b == 0xA0) ? 2 : 0;
  }
  if (end >= 3 && white_space_at(s, end - 3) == 3)
    return 3;
  return 0;
}

UCaseMap* root_case_map() {
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  static std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language-specific rules.
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

std::string icu_lower(std::string_view text) {
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                     text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_SUCCESS(status)) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR)
      break;
    out.assign(static_cast<std::size_t>(n), '\0');
  }
  return std::string(text); // not reached for valid UTF-8
}

inline bool changes_when_lowered(char32_t c) {
  if (c < 0x80)
    return c >= 'A' && c <= 'Z';
  if (is_caseless(c))
    return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED);
}

} // namespace

std::size_t white_space_at(std::string_view s, std::size_t i) {
  if (i >= s.size())
    return 0;
  unsigned char b = byte_at(s, i);
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D))
    return 1;
  if (b < 0x80)
    return 0;
  std::size_t left = s.size() - i;
  if (b == 0xC2) {
    if (left < 2)
      return 0;
    unsigned char c = byte_at(s, i + 1);
    return (c == 0x85 || c == 0xA0) ? 2 : 0;
  }
  if (left < 3)
    return 0;
  unsigned char c1 = byte_at(s, i + 1), c2 = byte_at(s, i + 2);
  switch (b) {
  case 0xE1: // U+1680
    return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;
  case 0xE2:
    if (c1 == 0x80) { // U+2000..U+200A, U+2028, U+2029, U+202F
      return ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) ? 3 : 0;
    }
    return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0; // U+205F
  case 0xE3:                                   // U+3000
    return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;
  default:
    return 0;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (std::size_t n = white_space_at(text, i))
    i += n;
  return text.substr(i);
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_white_space_start(text);
  std::size_t end = text.size();
  while (std::size_t n = white_space_ending_at(text, end))
    end -= n;
  return text.substr(0, end);
}

bool is_blank(std::string_view text) {
  return trim_white_space_start(text).empty();
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t advance_chars(std::string_view text, std::size_t i, std::size_t count) {
  while (count > 0 && i < text.size()) {
    i += sequence_length(byte_at(text, i));
    --count;
  }
  return i < text.size() ? i : text.size();
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  unsigned char b = byte_at(s, i);
  std::size_t n = sequence_length(b);
  if (i + n > s.size())
    n = s.size() - i;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (byte_at(s, i + k) & 0x3F);
  i += n;
  return c;
}

bool is_caseless(char32_t c) {
  if (c < 0x80)
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  return (c >= 0x3000 && c <= 0x9FFF) || // CJK symbols, kana, bopomofo, CJK ideographs
         (c >= 0xAC00 && c <= 0xD7A3) || // hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) || // CJK compatibility ideographs
         (c >= 0xFF01 && c <= 0xFF20) || // full-width punctuation and digits
         (c >= 0xFF3B && c <= 0xFF40) || // full-width punctuation
         (c >= 0xFF5B && c <= 0xFFEF) || // full-width punctuation, half-width kana
         (c >= 0x20000 && c <= 0x3FFFF); // CJK extension planes
}

bool matches_only_itself(char32_t c) {
  if (is_caseless(c))
    return true;
  if (c < 0x80 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return false;
  // U+0307 is the second character of the lower case of U+0130, which a closure over single
  // characters does not show.
  if (c == 0x307 || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_LOWERCASED))
    return false;
  // Every character that lower-cases into `c` is equal to it without regard to case.
  USet* set = uset_open(static_cast<UChar32>(c), static_cast<UChar32>(c));
  uset_closeOver(set, USET_CASE_INSENSITIVE);
  const bool alone = uset_size(set) == 1;
  uset_close(set);
  return alone;
}

std::size_t lower_length(char32_t c) {
  if (!changes_when_lowered(c))
    return utf8_length(c);
  if (c == 0x130)
    return 3; // i followed by U+0307; every other full mapping is one character
  return utf8_length(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

std::string lower_text(std::string_view text) {
  // Most text here is ASCII, kana and kanji: fold ASCII letters and copy the rest, and hand the
  // whole text to ICU only when some other character changes (Final_Sigma needs the context).
  std::string out(text);
  std::size_t i = 0;
  while (i < out.size()) {
    unsigned char b = byte_at(out, i);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z')
        out[i] = static_cast<char>(b | 0x20);
      ++i;
      continue;
    }
    if (changes_when_lowered(next_code_point(out, i)))
      return icu_lower(text);
  }
  return out;
}

} // namespace tesmera::textscan
