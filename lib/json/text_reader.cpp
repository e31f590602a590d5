/*
 * Reads JSON text by moving the single cursor p_ forward, either building values (parse_value and
 * the string and number readers it calls) or only checking the grammar (skip_value). A caller
 * looks at a byte to choose the reader, eats an opening quote or minus sign, and then calls it. A
 * step that fails stores its message and place and returns false, which the callers pass up until
 * error_text turns the place into line and column. Decoded strings share scratch_, so a view of
 * one must be used or copied before the next string is read.
 */
#include "json/detail/text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "json/detail/utf8.hpp"
#include "json/detail/writer.hpp"

namespace tesmera::json::detail {
namespace {

// Takes an int so that the -1 peek_ws gives at the end of the text is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The character a one-letter escape stands for, or 0.
constexpr auto kSimpleEscape = [] {
  // Zero-filled, so `u` also maps to 0; the callers test for it separately once the table has
  // given no character.
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// Returns -1 for a byte that is no hex digit, which decode_hex_escape tests for.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Neither surrogates nor values past U+10FFFF are refused here, so append_escape sorts them out
// first. U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Like plain_word, but non-ASCII bytes pass: a skipped string is not checked for UTF-8.
bool skippable_word(const char* p) {
  // Eight bytes must be left at p; memcpy allows any alignment.
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = w ^ (ones * '"');
  const std::uint64_t backslash = w ^ (ones * '\\');
  // A set top bit marks a hit. In the last term 0x0A - 0x20 wraps and is flagged, while 0xE3 -
  // 0x20 = 0xC3 is cleared by `& ~w` because 0xE3 has its own top bit set. A borrow can only start
  // in a byte that is itself a hit, so the test against zero stays exact.
  const std::uint64_t flagged =
      ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
  return (flagged & highs) == 0;
}

#if defined(__SSE2__)
bool skippable16(const char* p) {
  const __m128i v = load16(p);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  // Bytes below 0x20; bytes from 0x80 count as large.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)) == 0;
}
#endif

// from_chars reports both overflow and underflow as out of range; a number whose first
// significant digit stands at 10^0 or above cannot have underflowed.
bool at_least_one(const char* p, const char* end) {
  // The range must not be empty; parse_number passes a number whose grammar it has already
  // checked.
  if (*p == '-')
    ++p;
  std::int64_t int_digits = 0;
  std::int64_t first_nonzero = -1; // index among all mantissa digits
  std::int64_t index = 0;
  for (; p != end && is_digit(*p); ++p, ++index, ++int_digits) {
    if (*p != '0' && first_nonzero < 0)
      first_nonzero = index;
  }
  if (p != end && *p == '.') {
    for (++p; p != end && is_digit(*p); ++p, ++index) {
      if (*p != '0' && first_nonzero < 0)
        first_nonzero = index;
    }
  }
  std::int64_t exp = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
      negative = *p++ == '-';
    for (; p != end && is_digit(*p); ++p) {
      // Growth stops once exp has reached 1,000,000,000, so it stays below 10^10 and cannot
      // overflow, however many digits follow.
      if (exp < 1'000'000'000)
        exp = exp * 10 + (*p - '0');
    }
    if (negative)
      exp = -exp;
  }
  // With no nonzero digit the number is zero, whatever its exponent.
  if (first_nonzero < 0)
    return false;
  // This is the power of ten of the first nonzero digit. 1e400 gives 1 - 1 - 0 + 400 = 400, an
  // overflow; 0.001e-400 gives 1 - 1 - 3 - 400 = -403, an underflow.
  return int_digits - 1 - first_nonzero + exp >= 0;
}

} // namespace

const char* syntax_text(Syntax code) {
  switch (code) {
  case Syntax::EofList:
    return "EOF while parsing a list";
  case Syntax::EofObject:
    return "EOF while parsing an object";
  case Syntax::EofString:
    return "EOF while parsing a string";
  case Syntax::EofValue:
    return "EOF while parsing a value";
  case Syntax::ExpectedColon:
    return "expected `:`";
  case Syntax::ExpectedListCommaOrEnd:
    return "expected `,` or `]`";
  case Syntax::ExpectedObjectCommaOrEnd:
    return "expected `,` or `}`";
  case Syntax::ExpectedIdent:
    return "expected ident";
  case Syntax::ExpectedValue:
    return "expected value";
  case Syntax::InvalidEscape:
    return "invalid escape";
  case Syntax::InvalidNumber:
    return "invalid number";
  case Syntax::NumberOutOfRange:
    return "number out of range";
  case Syntax::InvalidUnicode:
    return "invalid unicode code point";
  case Syntax::ControlCharacter:
    return "control character (\\u0000-\\u001F) found while parsing a string";
  case Syntax::KeyMustBeString:
    return "key must be a string";
  case Syntax::LoneLeadingSurrogate:
    return "lone leading surrogate in hex escape";
  case Syntax::UnexpectedEndOfHexEscape:
    return "unexpected end of hex escape";
  case Syntax::TrailingComma:
    return "trailing comma";
  case Syntax::TrailingCharacters:
    return "trailing characters";
  case Syntax::RecursionLimit:
    return "recursion limit exceeded";
  }
  // Reached only by a value that is none of the enumerators, since each of them has its case
  // above.
  return "invalid JSON";
}

std::string TextReader::error_text() const {
  const char* at = error_at_ != nullptr ? error_at_ : p_;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < at;) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(at - q));
    if (nl == nullptr)
      break;
    ++line;
    q = static_cast<const char*>(nl) + 1;
    line_start = q;
  }
  std::string text = message_;
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(at - line_start);
  return text;
}

// Matches what is left of a literal whose first letter the caller has eaten. The byte is consumed
// before it is compared, so a mismatch is placed on it: "nulx" fails at column 4. What follows the
// literal is not looked at; in "nullx" the `x` is left for the caller to refuse.
bool TextReader::parse_ident(const char* rest) {
  for (; *rest != '\0'; ++rest) {
    if (p_ == end_)
      return fail_here(Syntax::EofValue);
    if (*p_++ != *rest)
      return fail_here(Syntax::ExpectedIdent);
  }
  return true;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left the text is reported as ended, even if a closing quote is
  // among them.
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_here(Syntax::EofString);
  }
  unsigned value = 0;
  bool ok = true;
  // All four bytes are taken before a bad digit is reported, so the error stands at the end of the
  // group. A bad digit adds 15 to the value, which is then never handed out.
  for (int k = 0; k < 4; ++k) {
    const int d = hex_value(static_cast<unsigned char>(p_[k]));
    ok = ok && d >= 0;
    value = (value << 4) | static_cast<unsigned>(d & 0xF);
  }
  p_ += 4;
  if (!ok)
    return fail_here(Syntax::InvalidEscape);
  out = static_cast<std::uint16_t>(value);
  return true;
}

// On a backslash: appends the run from segment up to it and the character its escape stands
// for to scratch_, and leaves the cursor after the escape.
bool TextReader::append_escape(const char* segment) {
  // The run is copied before the cursor moves, since p_ on the backslash marks its end. It may be
  // empty, as between two adjacent escapes.
  scratch_.append(segment, p_);
  ++p_;
  if (p_ == end_)
    return fail_here(Syntax::EofString);
  const char simple = kSimpleEscape[static_cast<unsigned char>(*p_)];
  if (simple != 0) {
    scratch_ += simple;
    ++p_;
    return true;
  }
  if (*p_++ != 'u')
    return fail_here(Syntax::InvalidEscape);
  std::uint16_t n1;
  if (!decode_hex_escape(n1))
    return false;
  // A trailing surrogate that comes first has no partner, and shares its message with a leading
  // one followed by the wrong escape.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF)
    return fail_here(Syntax::LoneLeadingSurrogate);
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, n1);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (p_ == end_)
    return fail_here(Syntax::EofString);
  if (*p_++ != '\\')
    return fail_here(Syntax::UnexpectedEndOfHexEscape);
  if (p_ == end_)
    return fail_here(Syntax::EofString);
  if (*p_++ != 'u')
    return fail_here(Syntax::UnexpectedEndOfHexEscape);
  std::uint16_t n2;
  if (!decode_hex_escape(n2))
    return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return fail_here(Syntax::LoneLeadingSurrogate);
  append_utf8(scratch_, 0x10000u + ((static_cast<std::uint32_t>(n1) - 0xD800u) << 10) +
                            (static_cast<std::uint32_t>(n2) - 0xDC00u));
  return true;
}

// The string from start has an escape, a control byte, a non-ASCII byte or no end; the
// cursor is on that byte and everything before it is plain ASCII. Bytes that are not UTF-8
// are reported only once the string is complete, after its closing quote, so that a syntax
// error further inside the string wins.
bool TextReader::parse_string_slow(const char* start, std::string_view& out) {
  // While this is false the string has had no escape and can be returned as a view into the text,
  // with no copy. From the first escape on, scratch_ holds everything before segment, and segment
  // to p_ is still to be appended.
  bool copied = false;
  bool bad_utf8 = false;
  const char* segment = start;
  const auto* uend = reinterpret_cast<const unsigned char*>(end_);
  for (;;) {
    while (p_ != end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20)
          break;
        ++p_;
#if defined(__SSE2__)
        // The block steps run only after an ordinary ASCII byte, so text that is mostly non-ASCII
        // does not pay for a failed block test at each character.
        while (end_ - p_ >= 16 && plain16(p_))
          p_ += 16;
#endif
        while (end_ - p_ >= 8 && plain_word(p_))
          p_ += 8;
        continue;
      }
      // Three-byte sequences (most of Japanese text) checked inline.
#if defined(__SSE2__)
      if ((c & 0xF0u) == 0xE0u && end_ - p_ >= 16 && five_three_byte(p_)) {
        // Only fifteen of the sixteen loaded bytes are consumed, as five three-byte sequences fill
        // fifteen; the last byte is looked at again next time.
        do {
          p_ += 15;
        } while (end_ - p_ >= 16 && five_three_byte(p_));
        continue;
      }
#endif
      // E0 needs a second byte from A0 (below it the form is overlong) and ED one below A0 (above
      // it lie surrogates). A sequence that fails here still goes to utf8_sequence, which gives
      // the verdict.
      if ((c & 0xF0u) == 0xE0u && end_ - p_ >= 3) {
        const unsigned c1 = static_cast<unsigned char>(p_[1]);
        const unsigned c2 = static_cast<unsigned char>(p_[2]);
        if ((c1 & 0xC0u) == 0x80u && (c2 & 0xC0u) == 0x80u && (c != 0xE0 || c1 >= 0xA0) &&
            (c != 0xED || c1 < 0xA0)) {
          p_ += 3;
          continue;
        }
      }
      const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_), uend);
      if (n == 0) {
        // Moves one byte only, so a quote or backslash right after a broken lead byte is still
        // seen as the end of the string or an escape.
        bad_utf8 = true;
        ++p_;
      } else {
        p_ += n;
      }
    }
    if (p_ == end_)
      return fail_here(Syntax::EofString);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      if (copied) {
        // Adds the run after the last escape; without it the tail of the string would be lost.
        scratch_.append(segment, p_);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      // The quote is consumed before the UTF-8 verdict, which puts that error at the column of the
      // closing quote.
      ++p_;
      if (bad_utf8)
        return fail_here(Syntax::InvalidUnicode);
      return true;
    }
    if (c == '\\') {
      // scratch_ must be emptied once per string: at a later escape it already holds the decoded
      // beginning.
      if (!copied)
        start_decoding(start);
      copied = true;
      if (!append_escape(segment))
        return false;
      segment = p_;
      continue;
    }
    // Stepping over the byte first makes the column name the control byte itself.
    ++p_;
    return fail_here(Syntax::ControlCharacter);
  }
}

// Empties scratch_ for the string that begins at `start` (the cursor on its first escape), with
// room for all of it: the decoded string is no longer than the rest of its text up to the
// closing quote (escapes only shrink), so one allocation holds it. Grown step by step instead, a
// long string (the minutes of a meeting) would keep up to twice the room it needs.
void TextReader::start_decoding(const char* start) {
  // Looks ahead with a pointer of its own, leaving p_ in place. Passing both bytes of an escape
  // keeps `\"` from being taken for the closing quote. For the text ab\ncd the scan ends six bytes
  // after start, and the decoded string needs five.
  const char* q = p_;
  while (q != end_ && *q != '"') // on a backslash (its byte after is passed) or a control
    q = find_string_stop(*q == '\\' ? std::min(q + 2, end_) : q + 1);
  // Clearing ends the life of any view that an earlier decoded string gave out.
  scratch_.clear();
  scratch_.reserve(static_cast<std::size_t>(q - start));
}

// The first quote, backslash or control byte at or after `from`, or the end of the text.
const char* TextReader::find_string_stop(const char* from) const {
  const char* p = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; end_ - p >= 16; p += 16) {
    const __m128i v = load16(p);
    // Bytes below 0x20; bytes from 0x80 count as large.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
    const int mask = _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control));
    // Bit k of the mask belongs to byte k, so the lowest set bit is the first stop: a quote in
    // byte 5 gives p + 5.
    if (mask != 0)
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  // Handles the last bytes, fewer than sixteen, or the whole search where SSE2 is not available.
  for (; p != end_; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20)
      break;
  }
  return p;
}

// After the opening quote, in a text already known to be UTF-8: runs between escapes are
// copied as they stand. Fails exactly where parse_string_slow would.
bool TextReader::parse_checked_string(std::string_view& out) {
  const char* const start = p_;
  p_ = find_string_stop(p_);
  // A string without escapes ends here as a view into the text, and scratch_ is not touched.
  if (p_ != end_ && *p_ == '"') {
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  bool copied = false;
  const char* segment = start;
  for (;;) {
    if (p_ == end_)
      return fail_here(Syntax::EofString);
    const char c = *p_;
    // A quote can only be met here after an escape, since one at the first stop has returned
    // above. scratch_ therefore already holds the decoded beginning, and only the last run is
    // missing.
    if (c == '"') {
      scratch_.append(segment, p_);
      out = scratch_;
      ++p_;
      return true;
    }
    if (c != '\\') {
      ++p_;
      return fail_here(Syntax::ControlCharacter);
    }
    if (!copied) {
      start_decoding(start);
      copied = true;
    }
    if (!append_escape(segment))
      return false;
    segment = p_;
    p_ = find_string_stop(p_);
  }
}

// After the opening quote of a string that is only passed over: escapes must be well-formed,
// but surrogates are not paired and UTF-8 is not checked.
bool TextReader::skip_string() {
  for (;;) {
    while (p_ != end_) {
#if defined(__SSE2__)
      // When a block holds a stop byte, the loop goes on with smaller steps and finally byte by
      // byte until it stands on it.
      if (end_ - p_ >= 16 && skippable16(p_)) {
        p_ += 16;
        continue;
      }
#endif
      if (end_ - p_ >= 8 && skippable_word(p_)) {
        p_ += 8;
        continue;
      }
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20)
        break;
      ++p_;
    }
    if (p_ == end_)
      return fail_here(Syntax::EofString);
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c != '\\')
      return fail_here(Syntax::ControlCharacter);
    ++p_;
    if (p_ == end_)
      return fail_here(Syntax::EofString);
    const unsigned char e = static_cast<unsigned char>(*p_++);
    // The escape is checked but its character is dropped, so scratch_ and any view into it survive
    // a skip.
    if (kSimpleEscape[e] != 0)
      continue;
    std::uint16_t ignored;
    if (e != 'u')
      return fail_here(Syntax::InvalidEscape);
    if (!decode_hex_escape(ignored))
      return false;
  }
}

// Checks the grammar and gathers an integer in one pass; only a float is read a second time, by
// from_chars. Reading stops at the first byte that cannot belong to the number, which is left to
// the caller: "12abc" yields 12 with the cursor on `a`.
bool TextReader::parse_number(bool negative, const char* start, Number& out) {
  if (p_ == end_)
    return fail_here(Syntax::EofValue);
  const int first = static_cast<unsigned char>(*p_++);
  std::uint64_t significand = 0;
  bool is_float = false; // fraction, exponent, or too many digits for 64 bits
  bool nonzero = false;  // some digit of the mantissa is not 0
  if (first == '0') {
    // A leading zero must stand alone: "01" fails on the `1`, while "0", "0.5" and "0e1" go on.
    if (is_digit(peek_or_null()))
      return fail_peek(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    while (p_ != end_ && is_digit(*p_)) {
      const unsigned d = static_cast<unsigned>(*p_ - '0');
      if (!is_float) {
        // Tests before multiplying, so the product cannot wrap. After 1844674407370955161 a last
        // digit of 5 still fits, giving the largest 64-bit value; a 6 makes the number a float,
        // and its remaining digits are only passed over.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          is_float = true;
        } else {
          significand = significand * 10 + d;
        }
      }
      ++p_;
    }
  } else {
    return fail_here(Syntax::InvalidNumber);
  }
  int next = peek_or_null();
  if (next == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) {
      nonzero = nonzero || *p_ != '0';
      ++p_;
    }
    // At least one digit must follow the point: "1." reports the end of the text, "1.x" an invalid
    // number at the `x`.
    if (p_ == digits)
      return fail_peek(p_ != end_ ? Syntax::InvalidNumber : Syntax::EofValue);
    next = peek_or_null();
  }
  if (next == 'e' || next == 'E') {
    is_float = true;
    ++p_;
    bool positive_exp = true;
    const int sign = peek_or_null();
    if (sign == '+' || sign == '-') {
      positive_exp = sign == '+';
      ++p_;
    }
    if (p_ == end_)
      return fail_here(Syntax::EofValue);
    const int d0 = static_cast<unsigned char>(*p_++);
    if (!is_digit(d0))
      return fail_here(Syntax::InvalidNumber);
    std::int32_t exp = d0 - '0';
    while (p_ != end_ && is_digit(*p_)) {
      const int d = *p_++ - '0';
      // Same test as for the significand. In 1e2147483648 the last digit finds exp at 214748364,
      // above (2147483647 - 8) / 10 = 214748363, so the number is out of range; 0e2147483648 and
      // 1e-2147483648 become zero.
      if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        // An exponent beyond 32 bits: infinite (an error) or zero.
        if (nonzero && positive_exp)
          return fail_here(Syntax::NumberOutOfRange);
        while (p_ != end_ && is_digit(*p_))
          ++p_;
        out.kind = Number::F64;
        out.f = negative ? -0.0 : 0.0;
        return true;
      }
      exp = exp * 10 + d;
    }
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::U64;
      out.u = significand;
      return true;
    }
    // Negation is done in unsigned arithmetic, where it is defined for every value.
    // 9223372036854775808 turns into the smallest signed integer and stays I64; one more wraps to
    // a positive number and so becomes a double, as does 0, which keeps its sign as -0.0.
    const auto neg = static_cast<std::int64_t>(0 - significand);
    if (neg >= 0) { // -0, or below the signed range
      out.kind = Number::F64;
      out.f = -static_cast<double>(significand);
    } else {
      out.kind = Number::I64;
      out.i = neg;
    }
    return true;
  }
  double value = 0.0;
  // start includes the minus sign, which from_chars accepts, so the sign needs no separate step
  // here.
  const auto result = std::from_chars(start, p_, value);
  if (result.ec == std::errc::result_out_of_range) {
    if (at_least_one(start, p_))
      return fail_here(Syntax::NumberOutOfRange);
    value = negative ? -0.0 : 0.0; // underflow
  } else if (result.ec != std::errc() || result.ptr != p_) {
    return fail_here(Syntax::InvalidNumber); // not reached: the grammar was checked above
  }
  out.kind = Number::F64;
  out.f = value;
  return true;
}

// Numbers that are only passed over are checked for their grammar, not their range.
bool TextReader::skip_number() {
  // The end of the text reads as 0 and fails as an invalid number, where parse_number reports the
  // end of the text. Likewise 1e999 passes here but is out of range there.
  const int first = p_ != end_ ? static_cast<unsigned char>(*p_++) : 0;
  if (first == '0') {
    if (is_digit(peek_or_null()))
      return fail_peek(Syntax::InvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null()))
      ++p_;
  } else {
    return fail_here(Syntax::InvalidNumber);
  }
  int next = peek_or_null();
  if (next == '.') {
    ++p_;
    const char* digits = p_;
    while (is_digit(peek_or_null()))
      ++p_;
    if (p_ == digits)
      return fail_peek(Syntax::InvalidNumber);
    next = peek_or_null();
  }
  if (next == 'e' || next == 'E') {
    ++p_;
    const int sign = peek_or_null();
    if (sign == '+' || sign == '-')
      ++p_;
    const int d0 = p_ != end_ ? static_cast<unsigned char>(*p_++) : 0;
    if (!is_digit(d0))
      return fail_here(Syntax::InvalidNumber);
    while (is_digit(peek_or_null()))
      ++p_;
  }
  return true;
}

// Calls itself for each element and member, with enter and leave bounding the nesting: 127 levels
// are read and the 128th is refused. On failure out may hold a partly filled container, so it
// counts only when the answer is true.
bool TextReader::parse_value(nlohmann::json& out) {
  const int c = peek_ws();
  switch (c) {
  case -1:
    return fail_peek(Syntax::EofValue);
  case 'n':
    eat();
    if (!parse_ident("ull"))
      return false;
    out = nullptr;
    return true;
  case 't':
    eat();
    if (!parse_ident("rue"))
      return false;
    out = true;
    return true;
  case 'f':
    eat();
    if (!parse_ident("alse"))
      return false;
    out = false;
    return true;
  case '"': {
    eat();
    std::string s;
    if (!take_string(s))
      return false;
    out = std::move(s);
    return true;
  }
  case '[': {
    // Entered before the bracket is eaten, so a nesting error is placed on the bracket.
    if (!enter())
      return false;
    eat();
    out = nlohmann::json::array();
    auto& array = out.get_ref<nlohmann::json::array_t&>();
    bool ok = true;
    for (bool first = true;; first = false) {
      const int has = has_next_element(first);
      if (has <= 0) {
        ok = has == 0;
        break;
      }
      // The element is created first and then filled in place, which saves moving it afterwards.
      // The array does not grow while the nested call writes through this reference.
      array.emplace_back();
      if (!parse_value(array.back())) {
        ok = false;
        break;
      }
    }
    leave();
    // Eats the closing bracket after a good array. After a failure it only places an error that
    // has no place yet, so one from deeper down keeps its own.
    return end_seq(ok);
  }
  case '{': {
    if (!enter())
      return false;
    eat();
    out = nlohmann::json::object();
    auto& object = out.get_ref<nlohmann::json::object_t&>();
    bool ok = true;
    for (bool first = true;; first = false) {
      std::string_view key_view;
      const int has = next_key(first, key_view);
      if (has <= 0) {
        ok = has == 0;
        break;
      }
      // The key is copied at once because its view may point into scratch_, which a string inside
      // the member's value would overwrite.
      std::string key(key_view);
      nlohmann::json member;
      if (!parse_colon() || !parse_value(member)) {
        ok = false;
        break;
      }
      // Keys usually arrive in order (the writer sorts them), so try the end first.
      object.insert_or_assign(object.end(), std::move(key), std::move(member));
    }
    leave();
    return end_map(ok);
  }
  default:
    break;
  }
  if (c == '-' || is_digit(c)) {
    // Remembered before the minus sign is eaten, as parse_number converts floats from the text
    // starting here.
    const char* start = p_;
    if (c == '-')
      eat();
    Number n;
    if (!parse_number(c == '-', start, n))
      return false;
    switch (n.kind) {
    case Number::U64:
      out = n.u;
      break;
    case Number::I64:
      out = n.i;
      break;
    case Number::F64:
      out = n.f;
      break;
    }
    return true;
  }
  return fail_peek(Syntax::ExpectedValue);
}

// The brackets still open are kept in frames_, not on the call stack.
bool TextReader::skip_value() {
  frames_.clear();
  // The innermost open bracket is held here and not in frames_, so an array or object without
  // nested containers leaves frames_ empty.
  char enclosing = 0;
  for (;;) {
    int c = peek_ws();
    char frame = 0;
    switch (c) {
    case -1:
      return fail_peek(Syntax::EofValue);
    case 'n':
      eat();
      if (!parse_ident("ull"))
        return false;
      break;
    case 't':
      eat();
      if (!parse_ident("rue"))
        return false;
      break;
    case 'f':
      eat();
      if (!parse_ident("alse"))
        return false;
      break;
    case '-':
      eat();
      if (!skip_number())
        return false;
      break;
    case '"':
      eat();
      if (!skip_string())
        return false;
      break;
    case '[':
    case '{':
      if (enclosing != 0)
        frames_ += enclosing;
      enclosing = 0;
      eat();
      frame = static_cast<char>(c);
      break;
    default:
      if (!is_digit(c))
        return fail_peek(Syntax::ExpectedValue);
      if (!skip_number())
        return false;
      break;
    }

    bool accept_comma;
    // Right after an opening bracket a comma is not accepted, but the closing bracket is, which
    // lets [] and {} pass.
    if (frame != 0) {
      accept_comma = false;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      accept_comma = true;
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return true;
    }

    for (;;) {
      c = peek_ws();
      // After a comma a value or key must follow: [1,] fails with an expected value in the next
      // round, and {"a":1,} below because a key must be a string.
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        // No bracket is left outside the one just closed, so the whole value has ended. Otherwise
        // the container closed here was an element of the next one out, which may go on with a
        // comma.
        if (frames_.empty())
          return true;
        frame = frames_.back();
        frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0)
        return fail_peek(frame == '[' ? Syntax::EofList : Syntax::EofObject);
      if (accept_comma) {
        return fail_peek(frame == '[' ? Syntax::ExpectedListCommaOrEnd
                                      : Syntax::ExpectedObjectCommaOrEnd);
      }
      break;
    }

    if (frame == '{') {
      c = peek_ws();
      if (c != '"')
        return fail_peek(c >= 0 ? Syntax::KeyMustBeString : Syntax::EofObject);
      eat();
      if (!skip_string())
        return false;
      c = peek_ws();
      if (c != ':')
        return fail_peek(c >= 0 ? Syntax::ExpectedColon : Syntax::EofObject);
      eat();
    }
    enclosing = frame;
  }
}

// Always answers false. The cursor must already be on the value, since white space is not skipped.
// A malformed scalar keeps its own syntax error, which then takes the place of the type message.
bool TextReader::invalid_type(std::string_view expected_prefix, std::string_view expected_name) {
  std::string found;
  const int c = peek_or_null();
  switch (c) {
  case 'n':
    eat();
    if (!parse_ident("ull"))
      return false;
    found = "null";
    break;
  case 't':
    eat();
    if (!parse_ident("rue"))
      return false;
    found = "boolean `true`";
    break;
  case 'f':
    eat();
    if (!parse_ident("alse"))
      return false;
    found = "boolean `false`";
    break;
  case '"': {
    eat();
    std::string_view s;
    if (!parse_string(s))
      return false;
    // Uses the view before another string can be read over it.
    found = describe_string(s);
    break;
  }
  case '[':
    // Arrays and objects are named by their bracket alone and left unread, so the error's place is
    // the bracket itself; after a scalar it is the scalar's end.
    found = "sequence";
    break;
  case '{':
    found = "map";
    break;
  default: {
    if (c != '-' && !is_digit(c))
      return fail_peek(Syntax::ExpectedValue);
    const char* start = p_;
    if (c == '-')
      eat();
    Number n;
    if (!parse_number(c == '-', start, n))
      return false;
    switch (n.kind) {
    case Number::U64:
      found = concat("integer `", std::to_string(n.u), "`");
      break;
    case Number::I64:
      found = concat("integer `", std::to_string(n.i), "`");
      break;
    case Number::F64:
      found = describe_float(n.f);
      break;
    }
    break;
  }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected_prefix;
  message += expected_name;
  // fail_shape clears the place, so fix_position must come after it to record the cursor.
  fail_shape(std::move(message));
  fix_position();
  return false;
}

} // namespace tesmera::json::detail
