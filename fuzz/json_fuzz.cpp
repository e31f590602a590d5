// libFuzzer target for the JSON text reader. Any input: no crash, no leak, no undefined
// behaviour; and whatever the reader accepts, the writer writes a text that reads back as the
// same value (in both forms), for generic values and for records.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace {

namespace json = tesmera::json;
using json::Style;
using json::Value;

struct Span {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> text;
};

struct Entry {
  std::string id;
  std::optional<std::uint32_t> count;
  std::optional<std::int64_t> at;
  std::optional<std::uint64_t> size;
  std::optional<float> confidence;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<std::vector<Span>> spans;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<Value> extra;
};

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "round trip broken (%s)\n--- first\n%.*s\n--- second\n%.*s\n", what,
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// Same kinds, same keys, floats bit for bit.
bool identical(const Value& a, const Value& b) {
  if (a.type() != b.type())
    return false;
  if (a.is_number_float()) {
    return std::bit_cast<std::uint64_t>(a.get<double>()) ==
           std::bit_cast<std::uint64_t>(b.get<double>());
  }
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size())
      return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key())
        return false;
      if (!identical(*i, *j))
        return false;
    }
    return true;
  }
  return a == b;
}

// A number beyond the 32-bit range reads as infinity, which is written as null and so reads
// back absent: the one change a round trip may make.
void settle(Entry& e) {
  if (e.confidence && !std::isfinite(*e.confidence))
    e.confidence.reset();
}
void settle(std::vector<Entry>& entries) {
  for (auto& e : entries)
    settle(e);
}

template <class T> void check_record_round_trip(std::string_view input) {
  auto first = json::read<T>(input);
  if (!first)
    return;
  settle(*first);
  for (const Style style : {Style::Compact, Style::Pretty}) {
    const std::string text = json::write_as(*first, style);
    auto again = json::read<T>(text);
    if (!again)
      fail(again.error().c_str(), input, text);
    const std::string text2 = json::write_as(*again, style);
    if (text2 != text)
      fail("record", text, text2);
  }
}

} // namespace

template <> struct tesmera::json::Record<Span> {
  static constexpr std::string_view name = "SpeakerSampleSpan";
  static constexpr auto fields =
      std::make_tuple(required("start", &Span::start), required("end", &Span::end),
                      optional("text", &Span::text, true));
};

template <> struct tesmera::json::Record<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      required("id", &Entry::id), optional("count", &Entry::count), optional_null("at", &Entry::at),
      optional("size", &Entry::size), optional("confidence", &Entry::confidence),
      defaulted("flag", &Entry::flag, true), defaulted("tags", &Entry::tags, true),
      optional("spans", &Entry::spans, true), optional("names", &Entry::names, true),
      optional("extra", &Entry::extra, true));
};

// On a text known to be UTF-8, read_utf8 gives what read gives: the same value or error text.
template <class T> void check_checked_utf8_reading(std::string_view input) {
  auto plain = json::read<T>(input);
  auto checked = json::read_utf8<T>(input);
  if (static_cast<bool>(plain) != static_cast<bool>(checked))
    fail("read_utf8 outcome", plain ? "read" : plain.error(), checked ? "read" : checked.error());
  if (!plain) {
    if (plain.error() != checked.error())
      fail("read_utf8 error", plain.error(), checked.error());
    return;
  }
  const std::string a = json::write_as(*plain, Style::Compact);
  const std::string b = json::write_as(*checked, Style::Compact);
  if (a != b)
    fail("read_utf8 value", a, b);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (json::is_utf8(input)) {
    check_checked_utf8_reading<Value>(input);
    check_checked_utf8_reading<std::vector<Entry>>(input);
  }

  if (auto value = json::parse(input)) {
    for (const Style style : {Style::Compact, Style::Pretty}) {
      const std::string text = json::write(*value, style);
      auto again = json::parse(text);
      if (!again)
        fail(again.error().c_str(), input, text);
      if (!identical(*value, *again))
        fail("value", input, text);
    }
    // Records from the parsed value must not crash either, whatever the outcome.
    (void)json::read_value<std::vector<Entry>>(*value);
    (void)json::read_value<Entry>(*value);
  }

  check_record_round_trip<std::vector<Entry>>(input);
  check_record_round_trip<Entry>(input);
  return 0;
}
