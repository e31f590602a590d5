/*
 * Walks byte strings one UTF-8 sequence at a time. Checking, converting, counting and cutting
 * share sequence_length, where 0 means ill-formed; is_utf8 then gives up, while the others step
 * over one byte, so their loops always move on and agree on what counts as one. Trimming goes
 * through ICU's macros instead, and the suffix test compares single bytes.
 */
#include "platform/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesmera::platform {
namespace {

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80)
    return 1;
  auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
    // A sequence cut off by the end of the input fails here instead of being read past it.
    if (i + k >= s.size())
      return false;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    return b >= lo && b <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF)
    return cont(1) ? 2 : 0;
  // A lower second byte would be an overlong form, as in E0 80 80 for U+0000.
  if (b0 == 0xE0)
    return cont(1, 0xA0) && cont(2) ? 3 : 0;
  // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
  if (b0 == 0xED)
    return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 >= 0xE1 && b0 <= 0xEF)
    return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xF0)
    return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3)
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // F4 90 would start above U+10FFFF, the last code point.
  if (b0 == 0xF4)
    return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

} // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

std::string to_text_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i; // one replacement per ill-formed byte keeps the rest in step
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    // ICU sets c below 0 for ill-formed bytes. begin moves only past accepted space, so the
    // character that stops the loop stays.
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // begin is the lower limit, so stepping back cannot enter the trimmed front.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c))
      break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t n = sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) {
    const std::size_t n = sequence_length(text, i);
    i += n == 0 ? 1 : n;
  }
  return text.substr(0, i);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size())
    return false;
  // Only the text's side is lowered, so a capital in suffix never matches.
  return std::equal(text.end() - suffix.size(), text.end(), suffix.begin(),
                    [](char t, char s) { return (t >= 'A' && t <= 'Z' ? t - 'A' + 'a' : t) == s; });
}

} // namespace tesmera::platform
