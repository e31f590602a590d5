// The text reader under json::parse and json::read<T>: a cursor over the bytes with the grammar's
// building blocks. Every step answers true or false; on false the reader holds the error text
// and, once known, the byte at which it stopped (the line and column are worked out only when
// the text is asked for, so the happy path never counts lines).
//
// Some failures (wrong type, duplicate or missing field, bad length) are raised without a place
// and take the reader's place at the end of the enclosing value, so their column points past
// the value that caused them rather than into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesmera::json::detail {

enum class Syntax : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimit,
};

const char* syntax_text(Syntax code);

// A number as the grammar yields it: non-negative integers are unsigned, negative ones signed,
// anything with a fraction or exponent (or beyond both 64-bit ranges, or -0) a double.
struct Number {
  enum Kind : std::uint8_t { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

// Eight bytes at a time: true when none of them is a quote, a backslash, a control byte or a
// non-ASCII byte, so a plain run of a string can be passed over without looking at each byte.
inline bool plain_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  const std::uint64_t flagged =
      ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (w - ones * 0x20) | w;
  return (flagged & highs) == 0;
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the target has SSE2 (every x86-64).
inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Like plain_word, for sixteen bytes.
inline bool plain16(const char* p) {
  const __m128i v = load16(p);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return _mm_movemask_epi8(
             _mm_or_si128(_mm_or_si128(quote, backslash), _mm_or_si128(control, v))) == 0;
}
// True when the first fifteen bytes are five well-formed three-byte sequences (leads E1..EC,
// EE, EF, which need no check of their second byte beyond being a continuation byte).
inline bool five_three_byte(const char* p) {
  const __m128i v = load16(p);
  const auto b = [](int x) { return static_cast<char>(x); };
  const __m128i mask =
      _mm_setr_epi8(b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0),
                    b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0), 0);
  const __m128i want =
      _mm_setr_epi8(b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80),
                    b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80), 0);
  const __m128i leads = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
  const __m128i shape = _mm_cmpeq_epi8(_mm_and_si128(v, mask), want);
  const __m128i edge = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(b(0xE0))),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(b(0xED)))),
                                     leads);
  return _mm_movemask_epi8(shape) == 0xFFFF && _mm_movemask_epi8(edge) == 0;
}
#endif

class TextReader {
public:
  // `utf8_checked`: the caller has found the whole text to be UTF-8, so strings need not be
  // checked again (the results and errors are the same either way).
  explicit TextReader(std::string_view text, bool utf8_checked = false)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
        utf8_checked_(utf8_checked) {}

  // ---- cursor
  const char* pos() const { return p_; }
  // Skips white space and answers the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
      } else {
        return c;
      }
    }
    return -1;
  }
  int peek_or_null() const { return p_ != end_ ? static_cast<unsigned char>(*p_) : 0; }
  void eat() { ++p_; }

  // ---- errors
  bool fail_at(const char* at, Syntax code) {
    message_ = syntax_text(code);
    error_at_ = at;
    return false;
  }
  bool fail_here(Syntax code) { return fail_at(p_, code); }
  // At the byte just looked at (or the end of the text).
  bool fail_peek(Syntax code) { return fail_at(p_ == end_ ? end_ : p_ + 1, code); }
  // A failure of shape; its place is set by fix_position where the enclosing value ends.
  bool fail_shape(std::string message) {
    message_ = std::move(message);
    error_at_ = nullptr;
    return false;
  }
  bool positioned() const { return error_at_ != nullptr; }
  void fix_position() {
    if (error_at_ == nullptr)
      error_at_ = p_;
  }
  // The error with " at line L column C" (column in bytes).
  std::string error_text() const;

  // ---- nesting
  bool enter() {
    if (--remaining_depth_ == 0)
      return fail_peek(Syntax::RecursionLimit);
    return true;
  }
  void leave() { ++remaining_depth_; }

  // ---- tokens
  // After the opening quote. The view points into the text or into a scratch buffer that the
  // next string read overwrites.
  bool parse_string(std::string_view& out) {
    if (utf8_checked_)
      return parse_checked_string(out);
    const char* start = p_;
    for (;;) {
#if defined(__SSE2__)
      while (end_ - p_ >= 16 && plain16(p_))
        p_ += 16;
#endif
      while (end_ - p_ >= 8 && plain_word(p_))
        p_ += 8;
      if (p_ == end_)
        break;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80)
        break;
      ++p_;
    }
    return parse_string_slow(start, out);
  }
  // Like parse_string, into a string of the caller's; a decoded string's buffer is handed
  // over rather than copied.
  bool take_string(std::string& out) {
    std::string_view view;
    if (!parse_string(view))
      return false;
    if (!view.empty() && view.data() == scratch_.data()) {
      out.swap(scratch_);
    } else {
      out.assign(view.data(), view.size());
    }
    return true;
  }
  bool parse_ident(const char* rest);
  // Called with the cursor after a leading '-' (negative) or at the first digit; start is
  // where the number's text begins.
  bool parse_number(bool negative, const char* start, Number& out);
  // A whole generic value; objects keep the later of repeated keys.
  bool parse_value(nlohmann::json& out);
  // Passes over one well-formed value of any depth without building it and without counting
  // its nesting; iterative, so no input can exhaust the stack.
  bool skip_value();

  // ---- structure (serde-like access: the caller loops over elements or keys)
  // 1: another element follows (cursor on it), 0: the closing bracket is next, -1: error.
  int has_next_element(bool first) {
    int c = peek_ws();
    if (c < 0)
      return fail_peek(Syntax::EofList), -1;
    if (c == ']')
      return 0;
    if (first)
      return 1;
    if (c == ',') {
      eat();
      c = peek_ws();
      if (c == ']')
        return fail_peek(Syntax::TrailingComma), -1;
      if (c < 0)
        return fail_peek(Syntax::EofValue), -1;
      return 1;
    }
    return fail_peek(Syntax::ExpectedListCommaOrEnd), -1;
  }
  // 1: a key was read into key (the cursor after its closing quote), 0: the closing brace is
  // next, -1: error.
  int next_key(bool first, std::string_view& key) {
    int c = peek_ws();
    if (c == '}')
      return 0;
    if (c == ',' && !first) {
      eat();
      c = peek_ws();
    } else if (c >= 0) {
      if (!first)
        return fail_peek(Syntax::ExpectedObjectCommaOrEnd), -1;
    } else {
      return fail_peek(Syntax::EofObject), -1;
    }
    if (c == '"') {
      eat();
      return parse_string(key) ? 1 : -1;
    }
    if (c == '}')
      return fail_peek(Syntax::TrailingComma), -1;
    if (c < 0)
      return fail_peek(Syntax::EofValue), -1;
    return fail_peek(Syntax::KeyMustBeString), -1;
  }
  bool parse_colon() {
    const int c = peek_ws();
    if (c == ':') {
      eat();
      return true;
    }
    return fail_peek(c >= 0 ? Syntax::ExpectedColon : Syntax::EofObject);
  }
  // Closes an array after its elements were read (ok) or after a failure (!ok), where only the
  // place of a not yet placed error is settled.
  bool end_seq(bool ok) {
    int c = peek_ws();
    if (ok) {
      if (c == ']') {
        eat();
        return true;
      }
      if (c == ',') {
        eat();
        return fail_peek(peek_ws() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
      }
      return fail_peek(c >= 0 ? Syntax::TrailingCharacters : Syntax::EofList);
    }
    if (!positioned()) {
      if (c == ']') {
        eat();
      } else if (c == ',') {
        eat();
        peek_ws();
      }
      fix_position();
    }
    return false;
  }
  bool end_map(bool ok) {
    const int c = peek_ws();
    if (ok) {
      if (c == '}') {
        eat();
        return true;
      }
      if (c == ',')
        return fail_peek(Syntax::TrailingComma);
      return fail_peek(c >= 0 ? Syntax::TrailingCharacters : Syntax::EofObject);
    }
    if (!positioned()) {
      if (c == '}')
        eat();
      fix_position();
    }
    return false;
  }
  // Only white space may follow the value.
  bool end() {
    if (peek_ws() >= 0)
      return fail_peek(Syntax::TrailingCharacters);
    return true;
  }

  // The value at the cursor is of the wrong kind for `expected` ("a string", "struct X"):
  // reads a scalar to name it, then fails with "invalid type: {found}, expected {expected}".
  bool invalid_type(std::string_view expected_prefix, std::string_view expected_name);

private:
  bool parse_string_slow(const char* start, std::string_view& out);
  bool parse_checked_string(std::string_view& out);
  const char* find_string_stop(const char* from) const;
  void start_decoding(const char* start);
  bool append_escape(const char* segment);
  bool skip_string();
  bool skip_number();
  bool decode_hex_escape(std::uint16_t& out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = 128;
  std::string scratch_;
  std::string frames_; // open brackets of the value being skipped
  std::string message_;
  const char* error_at_ = nullptr;
  bool utf8_checked_ = false;
};

} // namespace tesmera::json::detail
