/*
 * Picks the anchor of a lower-cased query and finds where it occurs in raw text. The constructor
 * derives the anchor, the fold mask of its letters and the positions of two key bytes. find_anchor
 * hands these to an AnchorScan, which compares the key bytes at 32 or 16 starts at a time and then
 * checks the whole anchor at the starts that pass. A hit is no more than a candidate: line_matches
 * decides on the lower-cased line.
 */
#include "textscan/line_finder.hpp"

#include <immintrin.h>

#include <array>
#include <utility>

#include "textscan/utf8_check.hpp"

namespace tesmera::textscan {
namespace {

bool is_ascii_letter(unsigned char b) {
  return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// Whether a lower-cased query character may stand in the anchor. 'i' and 'k' may not: U+0130 and
// U+212A lower-case into them, so their raw bytes need not be there.
bool anchorable(char32_t c) {
  // ASCII letters are settled here because matches_only_itself refuses them: their capitals
  // lower-case into them. The fold mask covers those capitals.
  if (c < 0x80 && is_ascii_letter(static_cast<unsigned char>(c)))
    return c != 'i' && c != 'k';
  return matches_only_itself(c);
}

// Rough byte frequencies of the meeting texts (Japanese in UTF-8, some English): the scan keys on
// the two rarest bytes of the anchor.
int byte_rank(unsigned char b) {
  // A higher rank means a more common byte. Later lines override earlier ones, so the order
  // counts: digits go from 100 to 150. Bytes that no line sets, such as a tab, keep 0 and count as
  // rarest.
  static const std::array<int, 256> ranks = [] {
    std::array<int, 256> r{};
    for (int c = 0x21; c < 0x7F; ++c)
      r[c] = 100;
    for (int c = '0'; c <= '9'; ++c)
      r[c] = 150;
    const char* letters = "zqjxkvbpygfwmucldrhsnioate"; // rarest first
    for (int k = 0; letters[k] != '\0'; ++k) {
      r[static_cast<unsigned char>(letters[k])] = 100 + 6 * k;
      // A folded key byte is found in both cases, so the capital shares the rank of its small
      // letter.
      r[static_cast<unsigned char>(letters[k]) - 0x20] = 100 + 6 * k;
    }
    r[' '] = 255;
    r['\n'] = 200;
    r['\r'] = 150;
    r['.'] = r[','] = 170;
    for (int c = 0x80; c < 0xC0; ++c)
      r[c] = 180;
    r[0x80] = 200;
    r[0x81] = r[0x82] = r[0x83] = 230;
    for (int c = 0xC2; c < 0xE0; ++c)
      r[c] = 60;
    r[0xE3] = 250;
    for (int c = 0xE4; c <= 0xE9; ++c)
      r[c] = 200;
    for (int c = 0xEA; c <= 0xEE; ++c)
      r[c] = 90;
    r[0xEF] = 120;
    for (int c = 0xF0; c <= 0xF4; ++c)
      r[c] = 40;
    return r;
  }();
  return ranks[b];
}

} // namespace

LineFinder::LineFinder(std::string lowered_query) : query_(std::move(lowered_query)) {
  // Lines are cut at line feeds, so no line can hold such a query, and scan() returns at once.
  never_in_a_line_ = query_.find('\n') != std::string::npos;
  // The longest run of anchorable characters.
  std::size_t best_start = 0, best_len = 0, run_start = 0;
  std::size_t i = 0;
  while (i < query_.size()) {
    char32_t c = next_code_point(query_, i);
    if (!anchorable(c)) {
      run_start = i;
      continue;
    }
    // `i` is already past the character, so the length includes it. For "kanji", 'k' moves
    // run_start to 1, "anj" gives length 3, and the last 'i' ends the run: the anchor is "anj".
    // The first of equally long runs is kept.
    if (i - run_start > best_len) {
      best_start = run_start;
      best_len = i - run_start;
    }
  }
  anchor_ = query_.substr(best_start, best_len);
  anchor_fold_.assign(anchor_.size(), '\0');
  for (std::size_t k = 0; k < anchor_.size(); ++k) {
    // Other bytes need a zero here: with 0x20, a carriage return (0x0D) in the text would pass for
    // '-' (0x2D).
    if (is_ascii_letter(static_cast<unsigned char>(anchor_[k])))
      anchor_fold_[k] = 0x20;
  }
  // The two bytes the scan keys on: the rarest, and the rarest of another character where the
  // anchor has more than one (two characters together are rarer than two bytes of one).
  auto rank = [&](std::size_t k) { return byte_rank(static_cast<unsigned char>(anchor_[k])); };
  auto char_start = [&](std::size_t k) {
    while (k > 0 && (static_cast<unsigned char>(anchor_[k]) & 0xC0) == 0x80)
      --k;
    return k;
  };
  for (std::size_t k = 1; k < anchor_.size(); ++k) {
    if (rank(k) < rank(rare1_))
      rare1_ = k;
  }
  rare2_ = rare1_;
  // The first pass admits bytes of other characters only; the second runs when there were none.
  // For an anchor of E3 81 82 alone, rare1_ is 1 and the second pass gives 2. A one-byte anchor
  // leaves both positions equal, which merely tests that byte twice.
  for (int pass = 0; pass < 2 && rare2_ == rare1_; ++pass) {
    for (std::size_t k = 0; k < anchor_.size(); ++k) {
      if (k == rare1_ || (pass == 0 && char_start(k) == char_start(rare1_)))
        continue;
      if (rare2_ == rare1_ || rank(k) < rank(rare2_))
        rare2_ = k;
    }
  }
}

// The whole line is lowered, not just the part around the anchor, because Final_Sigma depends on
// the neighbouring characters. An empty query is found in every line.
bool LineFinder::line_matches(std::string_view line) const {
  return lower_text(line).find(query_) != std::string::npos;
}

bool LineFinder::valid_utf8(std::string_view text) {
  return is_valid_utf8(text);
}

namespace {

// Borrows the text and the finder's strings for one search. `len` must not exceed `size`, or the
// unsigned `last` of the searches wraps around.
struct AnchorScan {
  const char* text;
  std::size_t size;
  const char* anchor;
  const char* fold;
  std::size_t len;
  std::size_t rare1, rare2;

  bool matches_at(std::size_t start) const {
    for (std::size_t j = 0; j < len; ++j) {
      if ((text[start + j] | fold[j]) != anchor[j])
        return false;
    }
    return true;
  }

  // Tests the candidates of a bit mask of starts at `base`.
  bool first_in_mask(std::size_t base, unsigned mask, std::size_t last, std::size_t& found) const {
    while (mask != 0) {
      std::size_t start = base + static_cast<std::size_t>(__builtin_ctz(mask));
      // The key bytes can match so near the end that the rest of the anchor would not fit. With 40
      // bytes of text, a 10-byte anchor and keys at 0 and 1, start 31 is a candidate but `last` is
      // 30.
      if (start <= last && matches_at(start)) {
        found = start;
        return true;
      }
      mask &= mask - 1;
    }
    return false;
  }

  std::size_t tail(std::size_t i, std::size_t last) const {
    for (; i <= last; ++i) {
      if (matches_at(i))
        return i;
    }
    return std::string_view::npos;
  }

  // 0xFF at each start in `at`..`at`+31 whose two key bytes match.
  __attribute__((target("avx2"), always_inline)) inline __m256i
  candidates_avx2(std::size_t at, __m256i v1, __m256i f1, __m256i v2, __m256i f2) const {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + rare1));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + rare2));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, f1), v1),
                            _mm256_cmpeq_epi8(_mm256_or_si256(b, f2), v2));
  }

  __attribute__((target("avx2"))) std::size_t find_avx2(std::size_t i) const {
    const std::size_t last = size - len;
    // A step at `i` reads up to `i + reach`, since its last start is `i + 31` and the further key
    // byte lies max(rare1, rare2) beyond that.
    const std::size_t reach = std::max(rare1, rare2) + 32;
    const __m256i v1 = _mm256_set1_epi8(anchor[rare1]), f1 = _mm256_set1_epi8(fold[rare1]);
    const __m256i v2 = _mm256_set1_epi8(anchor[rare2]), f2 = _mm256_set1_epi8(fold[rare2]);
    std::size_t found;
    // 64 bytes a step while there are no candidates, which is nearly always.
    for (; i + 32 + reach <= size; i += 64) {
      __m256i eq0 = candidates_avx2(i, v1, f1, v2, f2),
              eq1 = candidates_avx2(i + 32, v1, f1, v2, f2);
      __m256i any = _mm256_or_si256(eq0, eq1);
      if (_mm256_testz_si256(any, any))
        continue;
      // The lower half goes first, and first_in_mask takes the lowest bit first, so the earliest
      // occurrence is returned. scan() relies on this: it moves on past the line of the hit and
      // would skip lines before it.
      if (first_in_mask(i, static_cast<unsigned>(_mm256_movemask_epi8(eq0)), last, found) ||
          first_in_mask(i + 32, static_cast<unsigned>(_mm256_movemask_epi8(eq1)), last, found))
        return found;
    }
    for (; i + reach <= size; i += 32) {
      unsigned mask =
          static_cast<unsigned>(_mm256_movemask_epi8(candidates_avx2(i, v1, f1, v2, f2)));
      if (mask != 0 && first_in_mask(i, mask, last, found))
        return found;
    }
    // Fewer than 32 starts are left, for which a full load could run past the end of the text.
    return tail(i, last);
  }

  std::size_t find_sse2(std::size_t i) const {
    const std::size_t last = size - len;
    const std::size_t reach = std::max(rare1, rare2) + 16;
    const __m128i v1 = _mm_set1_epi8(anchor[rare1]), f1 = _mm_set1_epi8(fold[rare1]);
    const __m128i v2 = _mm_set1_epi8(anchor[rare2]), f2 = _mm_set1_epi8(fold[rare2]);
    for (; i + reach <= size; i += 16) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + rare1));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + rare2));
      __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, f1), v1),
                                 _mm_cmpeq_epi8(_mm_or_si128(b, f2), v2));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
      std::size_t found;
      if (mask != 0 && first_in_mask(i, mask, last, found))
        return found;
    }
    return tail(i, last);
  }
};

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

} // namespace

std::size_t LineFinder::find_anchor(std::string_view text, std::size_t from) const {
  // The first test keeps the subtraction from wrapping. The whole text is passed on, so the result
  // is an offset from its beginning, not from `from`.
  if (from > text.size() || text.size() - from < anchor_.size())
    return std::string_view::npos;
  AnchorScan scan{text.data(),    text.size(), anchor_.data(), anchor_fold_.data(),
                  anchor_.size(), rare1_,      rare2_};
  return kHaveAvx2 ? scan.find_avx2(from) : scan.find_sse2(from);
}

} // namespace tesmera::textscan
