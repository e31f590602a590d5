/*
 * Checks whether bytes are valid UTF-8, 32 at a time where the processor has AVX2 and through
 * json::is_utf8 elsewhere. Avx2Validator::run feeds the blocks to block() in order, padding the
 * last one with zeros. Each block is judged together with the end of the one before, kept in
 * prev_input and prev_incomplete. Faults gather in `error`, which is never cleared, so a validator
 * serves one text.
 */
#include "textscan/utf8_check.hpp"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "json/json.hpp"

namespace tesmera::textscan {
namespace {

// The lookup method of Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte", 2021): three table lookups classify each byte pair, and a fourth test checks that third
// and fourth bytes of a sequence are continuations.
constexpr std::uint8_t kTooShort = 1 << 0;
constexpr std::uint8_t kTooLong = 1 << 1;
constexpr std::uint8_t kOverlong3 = 1 << 2;
constexpr std::uint8_t kTooLarge = 1 << 3;
constexpr std::uint8_t kSurrogate = 1 << 4;
constexpr std::uint8_t kOverlong2 = 1 << 5;
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
// Shares its bit with kTooLarge1000 because eight bits must hold all the classes. The low nibble
// of the first byte keeps them apart (0 here, 5 to F there), and both are errors.
constexpr std::uint8_t kOverlong4 = 1 << 6;
// Not an error by itself: two continuations in a row are right inside a sequence of three or four
// bytes. block() settles it against the lead byte.
constexpr std::uint8_t kTwoConts = 1 << 7;
// The classes that do not depend on the low nibble of the first byte, so every entry of that table
// must let them through.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t (&t)[16]) {
  __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  // The byte shuffle looks up within each 128-bit half separately, so both halves need the table.
  return _mm256_broadcastsi128_si256(half);
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i v) {
  // There is no shift of single bytes, so 16-bit units are shifted and the mask removes the bits
  // that came in from the neighbouring byte: 0xE3 gives 0x0E.
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The input shifted by N bytes, the first N taken from the end of the previous block.
template <int N>
__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i prev_input) {
  // alignr also works within halves. The permute puts the upper half of the previous block before
  // the lower half of this one, so each half gets the bytes that truly precede it.
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_input, input, 0x21), 16 - N);
}

struct Avx2Validator {
  __m256i byte1_high, byte1_low, byte2_high, incomplete_max;
  __m256i error, prev_input, prev_incomplete;

  __attribute__((target("avx2"))) Avx2Validator() {
    // A class survives only if all three tables have its bit. For ED A0, entries E, D and A share
    // kSurrogate, an error; for ED 9F, the second-byte entry is 9, which lacks it, and nothing
    // remains.
    static const std::uint8_t t1h[16] = {kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTooLong,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTwoConts,
                                         kTooShort | kOverlong2,
                                         kTooShort,
                                         kTooShort | kOverlong3 | kSurrogate,
                                         kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static const std::uint8_t t1l[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                         kCarry | kOverlong2,
                                         kCarry,
                                         kCarry,
                                         kCarry | kTooLarge,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                         kCarry | kTooLarge | kTooLarge1000,
                                         kCarry | kTooLarge | kTooLarge1000};
    static const std::uint8_t t2h[16] = {kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooLong | kOverlong2 | kTwoConts | kOverlong3 |
                                             kTooLarge1000 | kOverlong4,
                                         kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                                         kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                         kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort,
                                         kTooShort};
    byte1_high = table(t1h);
    byte1_low = table(t1l);
    byte2_high = table(t2h);
    // A block ending in the first bytes of a sequence needs the next block.
    alignas(32) std::uint8_t max[32];
    std::memset(max, 0xFF, sizeof max);
    // Only the last three bytes can exceed their limits: a lead of four bytes at 29, of three or
    // more at 30, of any sequence at 31. A block ending in E3 81 has E3 over DF at 30, so it is
    // incomplete.
    max[29] = 0xF0 - 1;
    max[30] = 0xE0 - 1;
    max[31] = 0xC0 - 1;
    incomplete_max = _mm256_load_si256(reinterpret_cast<const __m256i*>(max));
    error = _mm256_setzero_si256();
    // Zeros stand for ASCII before the text, so a continuation as the very first byte is found to
    // be kTooLong.
    prev_input = _mm256_setzero_si256();
    prev_incomplete = _mm256_setzero_si256();
  }

  __attribute__((target("avx2"))) void block(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) { // all ASCII
      // Nothing here can complete a sequence left open by the previous block. The longer path
      // needs no such step, as its shifted bytes reach back into that block.
      error = _mm256_or_si256(error, prev_incomplete);
      prev_input = input;
      prev_incomplete = _mm256_setzero_si256();
      return;
    }
    __m256i prev1 = previous<1>(input, prev_input);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(byte1_high, high_nibbles(prev1)),
            _mm256_shuffle_epi8(byte1_low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(byte2_high, high_nibbles(input)));
    __m256i prev2 = previous<2>(input, prev_input);
    __m256i prev3 = previous<3>(input, prev_input);
    // The top bit stays set only for a lead of three or more bytes two places back: E0 gives 80,
    // DF gives 7F. The next line does the same for F0 three places back.
    __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    __m256i must23_80 =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    // The top bit of both sides must agree. In E3 81 82, the last byte is expected and is a second
    // continuation, so they cancel. In C3 A9 A9 it is not expected, and in E3 81 41 it is missing;
    // both leave 80.
    error = _mm256_or_si256(error, _mm256_xor_si256(must23_80, special));
    prev_incomplete = _mm256_subs_epu8(input, incomplete_max);
    prev_input = input;
  }

  __attribute__((target("avx2"))) bool run(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
      // Tested after the first block and then once every 65536 bytes, so a bad text ends early
      // without a branch on `error` for each block.
      if ((i & 0xFFFF) == 0 && !_mm256_testz_si256(error, error))
        return false;
    }
    if (i < n) {
      // The copy avoids reading past the text, and the zeros act as ASCII, so a sequence cut off
      // by the end counts as too short.
      alignas(32) char tail[32] = {};
      std::memcpy(tail, p + i, n - i);
      block(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    // When the length is a multiple of 32 there is no padded block, and a sequence cut off at the
    // end shows only here. An empty text runs no block and is valid.
    error = _mm256_or_si256(error, prev_incomplete);
    return _mm256_testz_si256(error, error);
  }
};

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  if (!kHaveAvx2)
    return json::is_utf8(bytes);
  Avx2Validator validator;
  return validator.run(bytes);
}

} // namespace tesmera::textscan
