// The vectorised UTF-8 check agrees with the byte-at-a-time one of lib/json.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "textscan/utf8_check.hpp"
#include "json/json.hpp"

namespace mcp_test {
namespace {

using tesmera::textscan::is_valid_utf8;

TEST(Utf8Check, KnownForms) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"議事録 Σ é 😀", true},
      {"\xC0\x80", false},         // overlong NUL
      {"\xE0\x80\xAF", false},     // overlong 3-byte
      {"\xF0\x80\x80\xAF", false}, // overlong 4-byte
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xE3\x81", false},         // cut short at the end
      {"\x80", false},             // lone continuation
      {"\xE3\x81\x82\x82", false}, // one continuation too many
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    // Placed at every offset around a 32-byte block boundary.
    for (std::size_t pad = 0; pad < 40; ++pad) {
      std::string s = std::string(pad, 'a') + c.bytes + std::string(pad % 7, 'b');
      EXPECT_EQ(is_valid_utf8(s), c.valid) << pad << " " << c.bytes;
      std::string k = std::string(pad / 3, 'a') + "\xE3\x81\x82" + c.bytes + "\xE3\x81\x82";
      EXPECT_EQ(is_valid_utf8(k), c.valid) << pad << " " << c.bytes;
    }
  }
}

TEST(Utf8Check, AgreesOnRandomBytes) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"a",    "\n",   "あ",   "é",        "😀",
                                "\x80", "\xBF", "\xC2", "\xE3",     "\xED",
                                "\xF0", "\xF4", "\xFF", "\xE3\x81", "\xF0\x9F\x98"};
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      // Mostly valid characters, so invalid bytes land at every position of a block.
      std::size_t k = rng() % 100 < 90 ? rng() % 5 : rng() % std::size(pieces);
      s += pieces[k];
    }
    ASSERT_EQ(is_valid_utf8(s), tesmera::json::is_utf8(s)) << round;
  }
}

} // namespace
} // namespace mcp_test
