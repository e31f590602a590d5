// Property: whatever the writer writes, the reader reads back as the same value, in both forms.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include "test_records.hpp"
#include "json/json.hpp"

namespace {

namespace json = tesmera::json;
using json::Style;
using json::Value;
using namespace json_test;

class Random {
public:
  // The seed is fixed by each test, so a failing value comes up again on the next run with the
  // same standard library.
  explicit Random(std::uint32_t seed) : engine_(seed) {}

  // Both ends of the distribution are included, hence n - 1. n must be at least 1, because
  // below(0) would wrap the upper bound to the largest 64-bit value.
  std::uint64_t below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_);
  }
  bool coin() { return below(2) == 0; }

  // Texts mixing ASCII, every escape-worthy byte, and 2-, 3- and 4-byte characters.
  std::string text() {
    static const char* const pieces[] = {"a",       "Z",  " ",    "\"",   "\\",
                                         "/",       "\t", "\n",   "\x01", "\x1f",
                                         "\x7f",    "é",  "日本", "語",   "\xF0\x9F\x98\x80",
                                         "\\u0041", "0",  "e",    "-"};
    std::string s;
    // Draws 0 to 11 pieces, so the empty string turns up as well.
    const auto n = below(12);
    for (std::uint64_t i = 0; i < n; ++i)
      s += pieces[below(std::size(pieces))];
    return s;
  }

  // Never returns NaN or an infinity, because the writer puts null for those and the value could
  // not come back as a float.
  double any_double() {
    switch (below(4)) {
    case 0: { // any finite bit pattern, subnormals included
      double d;
      // Redraws while the exponent bits are all ones, the patterns that mean NaN or infinity.
      do {
        // The engine yields 32 bits per call, so two draws fill the 64-bit pattern.
        d = std::bit_cast<double>(engine_() | (static_cast<std::uint64_t>(engine_()) << 32));
      } while (!std::isfinite(d));
      return d;
    }
    case 1:
      // Whole numbers from -1000000 to 999999. They come back as floats only if the text keeps its
      // fraction, as in 12.0.
      return static_cast<double>(static_cast<std::int64_t>(below(2000000)) - 1000000);
    case 2:
      // An integer below 2^20 scaled by 2^-60 up to 2^19, which is exact in a double; 3 scaled by
      // 2^-2 gives 0.75.
      return std::ldexp(static_cast<double>(below(1u << 20)), static_cast<int>(below(80)) - 60);
    default:
      return coin() ? 0.0 : -0.0;
    }
  }

  Value value(int depth) {
    // Kinds 7 and 8 are the containers. At depth 0 only the seven leaf draws remain, which is what
    // ends the recursion.
    const auto kind = below(depth > 0 ? 9 : 7);
    switch (kind) {
    case 0:
      return nullptr;
    case 1:
      return coin();
    case 2:
      // Half of the draws are 32-bit values, the other half the five largest 64-bit ones, which no
      // signed type of that width can hold.
      return below(2) ? std::uint64_t{engine_()} : std::uint64_t{~0ull - below(5)};
    case 3:
      // Subtracting 1 after negating reaches the full negative range without overflow: a draw of 0
      // gives -1, and 2^63 - 1 gives -2^63.
      return -static_cast<std::int64_t>(below(1ull << 63)) - 1;
    case 4:
      return any_double();
    case 5:
    case 6:
      return text();
    case 7: {
      Value a = Value::array();
      for (auto n = below(5); n > 0; --n)
        a.push_back(value(depth - 1));
      return a;
    }
    default: {
      Value o = Value::object();
      // Up to four assignments; a repeated key overwrites the earlier member, so the object may
      // end up smaller than n.
      for (auto n = below(5); n > 0; --n)
        o[text()] = value(depth - 1);
      return o;
    }
    }
  }

  // Public because the record test also draws raw 32-bit patterns straight from it.
  std::mt19937 engine_;
};

// Same kind and, for floats, the same bits (so -0.0 and 0.0 are told apart).
void expect_identical(const Value& a, const Value& b) {
  // A failed ASSERT leaves only this call, so the callers up the recursion go on comparing the
  // remaining elements.
  ASSERT_EQ(a.type(), b.type());
  if (a.is_number_float()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.get<double>()),
              std::bit_cast<std::uint64_t>(b.get<double>()));
  } else if (a.is_array() || a.is_object()) {
    // Must stop here on a mismatch, since the loop below checks only the end of a and would run j
    // past the end of b.
    ASSERT_EQ(a.size(), b.size());
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (a.is_object()) {
        EXPECT_EQ(i.key(), j.key());
      }
      expect_identical(*i, *j);
    }
  } else {
    EXPECT_EQ(a, b);
  }
}

TEST(RoundTrip, GenericValues) {
  Random random(20240611);
  for (int i = 0; i < 3000; ++i) {
    const Value v = random.value(5);
    for (const Style style : {Style::Compact, Style::Pretty}) {
      const std::string text = json::write(v, style);
      auto back = json::parse(text);
      ASSERT_TRUE(back) << back.error() << "\n" << text;
      expect_identical(v, *back);
      // Writing the value again must give the same text, which also catches a difference in form
      // that the value comparison cannot see.
      EXPECT_EQ(json::write(*back, style), text);
    }
  }
}

TEST(RoundTrip, Records) {
  Random random(7);
  for (int i = 0; i < 1000; ++i) {
    Meeting m;
    m.id = random.text();
    m.title = random.text();
    for (auto n = random.below(3); n > 0; --n) {
      Participant p{random.text(), random.text(), random.text(), {}, {}, {}};
      if (random.coin())
        p.ambiguousCandidates = std::vector<std::string>{random.text()};
      if (random.coin())
        p.noName = random.coin();
      m.participants.push_back(p);
    }
    if (random.coin())
      m.notes = random.text();
    if (random.coin()) {
      m.captures.emplace();
      // The list may stay empty, so a present but empty captures is tried as well as an absent
      // one.
      for (auto n = random.below(3); n > 0; --n) {
        m.captures->push_back({random.text(), random.any_double()});
      }
    }
    if (random.coin())
      m.numSpeakers = static_cast<std::uint32_t>(random.engine_());
    if (random.coin())
      m.nextRetryAt = -static_cast<std::int64_t>(random.below(1ull << 62));
    if (random.coin())
      m.previousVersion = random.value(3);
    // A drawn null is turned into an absent field, so a present null never reaches the round trip
    // here.
    if (m.previousVersion && m.previousVersion->is_null())
      m.previousVersion.reset();

    Scalars s;
    // Any 32-bit pattern may come up; those that are NaN or infinity are replaced below, as they
    // would be written as null.
    s.f32 = std::bit_cast<float>(static_cast<std::uint32_t>(random.engine_()));
    if (!std::isfinite(*s.f32))
      s.f32 = 0.85f;
    s.f64 = random.any_double();
    // Two equal random keys leave a single entry.
    s.map = std::map<std::string, std::int64_t>{{random.text(), -1}, {random.text(), 2}};

    for (const Style style : {Style::Compact, Style::Pretty}) {
      const std::string text = json::write_as(std::vector<Meeting>{m}, style);
      auto back = json::read<std::vector<Meeting>>(text);
      ASSERT_TRUE(back) << back.error() << "\n" << text;
      ASSERT_EQ(back->size(), 1u);
      // Compares texts instead of records, which tells -0.0 from 0.0 where operator== would not.
      EXPECT_EQ(json::write_as(*back, style), text);
      // The second way in: the text becomes a generic Value first, and the record is then built
      // from that. Both ways must lead to the same text.
      auto via_value = json::read_value<std::vector<Meeting>>(*json::parse(text));
      ASSERT_TRUE(via_value) << via_value.error();
      EXPECT_EQ(json::write_as(*via_value, style), text);

      const std::string scalars = json::write_as(s, style);
      auto s_back = json::read<Scalars>(scalars);
      ASSERT_TRUE(s_back) << s_back.error();
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*s_back->f32), std::bit_cast<std::uint32_t>(*s.f32));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*s_back->f64), std::bit_cast<std::uint64_t>(*s.f64));
      EXPECT_EQ(s_back->map, s.map);
    }
  }
}

} // namespace
