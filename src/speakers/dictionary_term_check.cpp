#include "speakers/dictionary_term_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/utf8.h>

#include "platform/utf8.hpp"

namespace tesmera::speakers {
namespace {

// Honorifics in the order the honorific test tries them.
constexpr std::array<std::string_view, 7> kHonorifics = {"さん", "くん", "君", "ちゃん",
                                                         "さま", "様",   "氏"};
// The kana honorifics that may follow a name cut off inside them.
constexpr std::array<std::string_view, 4> kKanaHonorifics = {"さん", "くん", "ちゃん", "さま"};

bool is_hiragana(UChar32 c) {
  return c >= 0x3041 && c <= 0x309F;
}

bool is_kanji(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || c == 0x3005;
}

bool has_ascii_digit(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string_view> kana_honorific_ending(std::string_view text) {
  for (std::string_view h : kKanaHonorifics)
    if (text.ends_with(h))
      return h;
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  return "「" + std::string(text) + "」";
}

} // namespace

std::string_view trailing_hiragana(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto start = static_cast<std::int32_t>(text.size());
  while (start > 0) {
    std::int32_t previous = start;
    UChar32 c = 0;
    U8_PREV(s, 0, previous, c);
    if (c < 0 || !is_hiragana(c))
      break;
    start = previous;
  }
  return text.substr(static_cast<std::size_t>(start));
}

bool contains_kanji(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && is_kanji(c))
      return true;
  }
  return false;
}

std::string_view strip_honorific(std::string_view text) {
  for (std::string_view h : kHonorifics)
    if (text.ends_with(h))
      return text.substr(0, text.size() - h.size());
  return text;
}

std::optional<std::string> check_dictionary_term(std::string_view wrong, std::string_view correct) {
  const std::string_view w = platform::trim_unicode_space(wrong);
  const std::string_view c = platform::trim_unicode_space(correct);

  if (w.empty() || c.empty())
    return "誤りと正しい表記の両方を入力してください。";
  if (w == c)
    return "誤りと正しい表記が同じです。";
  if (c.find(w) != std::string_view::npos)
    return quoted(c) + "の中に" + quoted(w) +
           "が含まれているため、登録すると正しい表記まで書き換わってしまいます。";
  if (has_ascii_digit(w) || has_ascii_digit(c))
    return "数字を含む語は登録できません (数字の書き換えは行いません)。";

  // A wrong text that ends inside an inflected word's okurigana (書か for 書く) would also
  // rewrite other words that contain it (見書か...). A name cut inside a kana honorific is
  // left to the honorific test.
  const std::string_view tail = trailing_hiragana(w);
  const auto correct_honorific = kana_honorific_ending(c);
  const bool skip_okurigana = kana_honorific_ending(w).has_value() ||
                              (correct_honorific && correct_honorific->starts_with(tail)) ||
                              tail.empty() || !contains_kanji(w);
  if (!skip_okurigana)
    return quoted(w) + "は送り仮名の途中で切れた形です。登録すると「見" + std::string(w) +
           "」のような別の言葉まで書き換わります。";

  // A name followed by one stray character in place of its honorific (田中サ for 田中さん).
  for (std::string_view h : kHonorifics) {
    if (!c.ends_with(h) || c.size() == h.size())
      continue;
    const std::string_view stem = c.substr(0, c.size() - h.size());
    if (w.starts_with(stem) &&
        platform::code_point_count(w) == platform::code_point_count(stem) + 1)
      return quoted(w) + "は" + quoted(c) + "の途中で切れた形です。登録すると「" + std::string(w) +
             "ん」のような正しい文まで壊れます。";
  }
  return std::nullopt;
}

} // namespace tesmera::speakers
