/*
 * Passes generic values to the typed reader and writer with T = Value, and checks UTF-8 by
 * skipping ASCII eight bytes at a time and measuring the other sequences one by one.
 */
#include "json/json.hpp"

#include <cstring>

#include "json/detail/utf8.hpp"

namespace tesmera::json {

Result<Value> parse(std::string_view text) {
  return read<Value>(text);
}

std::string write(const Value& value, Style style) {
  return write_as<Value>(value, style);
}

bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // The byte here is non-ASCII, as utf8_sequence requires.
    const std::size_t n = detail::utf8_sequence(p, end);
    if (n == 0)
      return false;
    p += n;
  }
  return true;
}

} // namespace tesmera::json
