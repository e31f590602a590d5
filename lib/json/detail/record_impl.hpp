// Template side of json.hpp: one Codec<T> per field type, each able to read T from text (as
// part of one pass over the bytes), to read T from a generic value, and to write T.
//
// Records are read straight from the text, never through an intermediate generic value: that
// is what lets a repeated key be refused, keeps error positions exact, and lets values under
// unknown keys be passed over without being built.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/detail/text_reader.hpp"
#include "json/detail/writer.hpp"

namespace tesmera::json::detail {

// Maps JSON to C++ types and back at compile time: the codec of a container, optional or record
// calls the codec of what it holds, so nesting in the type becomes nesting of calls. The entry
// points at the end create one TextReader, error string or Writer and pass it down by reference
// through all levels. The first false stops a read, and the target may then be half filled, so the
// entry points return it only on success. A failure from text is kept in the reader and put into
// words by read_with; one from a generic value travels in the err string.
template <class T> struct Codec;

// A type is a record once Record<T> offers both `name` and `fields`. For other types the
// requirement is merely false, so it can be asked of any type, as text_size_hint does.
template <class T>
concept RecordType = requires {
  Record<T>::name;
  Record<T>::fields;
};

// std::integral accepts these character types, but std::in_range, which the integer codec relies
// on, does not compile for them.
template <class T>
concept CharLike = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

// bool is integral to the standard library too, but it has a codec of its own. signed char and
// unsigned char stay in, which is what makes one-byte integers work.
template <class T>
concept IntegerType = std::integral<T> && !std::same_as<T, bool> && !CharLike<T>;

// Returns false so that a caller can set the message and fail in one statement. The expected text
// comes in two parts so that a record can pass "struct " and its name without joining them first.
inline bool type_error(const Value& v, std::string_view expected_prefix,
                       std::string_view expected_name, std::string& err) {
  err = "invalid type: ";
  err += describe_value(v);
  err += ", expected ";
  err += expected_prefix;
  err += expected_name;
  return false;
}

// Reads a number out of a generic value the way the text reader would have produced it.
inline bool number_of(const Value& v, Number& n) {
  switch (v.type()) {
  case Value::value_t::number_unsigned:
    n.kind = Number::U64;
    n.u = v.get<std::uint64_t>();
    return true;
  // A signed integer that is not negative is moved to U64, so 5 gives the same Number whether it
  // was stored signed or unsigned, and I64 here means a negative number.
  case Value::value_t::number_integer: {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) {
      n.kind = Number::U64;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = Number::I64;
      n.i = i;
    }
    return true;
  }
  case Value::value_t::number_float:
    n.kind = Number::F64;
    n.f = v.get<double>();
    return true;
  default:
    return false;
  }
}

// ---- scalars ---------------------------------------------------------------------------------

template <> struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static bool read_text(TextReader& r, std::string& out) {
    // The next byte stays unread until eat(), and a negative result means the text has ended. The
    // two failures below are kept apart so that a cut-off text is not reported as a value of the
    // wrong type.
    const int c = r.peek_ws();
    if (c == '"') {
      r.eat();
      return r.take_string(out);
    }
    if (c < 0)
      return r.fail_peek(Syntax::EofValue);
    return r.invalid_type({}, expected);
  }
  static bool read_value(const Value& v, std::string& out, std::string& err) {
    if (!v.is_string())
      return type_error(v, {}, expected, err);
    out = v.get_ref<const std::string&>();
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <> struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read_text(TextReader& r, bool& out) {
    const int c = r.peek_ws();
    if (c == 't') {
      r.eat();
      // Set before the rest of the word is checked: for `trx` the call fails with `out` already
      // true, so `out` counts only when the result is true.
      out = true;
      return r.parse_ident("rue");
    }
    if (c == 'f') {
      r.eat();
      out = false;
      return r.parse_ident("alse");
    }
    if (c < 0)
      return r.fail_peek(Syntax::EofValue);
    return r.invalid_type({}, expected);
  }
  static bool read_value(const Value& v, bool& out, std::string& err) {
    if (!v.is_boolean())
      return type_error(v, {}, expected, err);
    out = v.get<bool>();
    return true;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Numbers from text: the shared first step of the integer and float codecs. Answers 1 with a
// number, 0 when the value is not a number (the caller names the wrong type), -1 on error.
inline int read_number(TextReader& r, Number& n) {
  const int c = r.peek_ws();
  // The comma drops the result of fail_peek and answers -1. A plain false would become 0, which
  // callers take for "not a number" and would report as a wrong type.
  if (c < 0)
    return r.fail_peek(Syntax::EofValue), -1;
  // Taken before the minus sign is eaten, so parse_number gets the start of the whole number, sign
  // included. A leading digit, unlike the sign, is left for parse_number to consume.
  const char* start = r.pos();
  if (c == '-') {
    r.eat();
    return r.parse_number(true, start, n) ? 1 : -1;
  }
  if (c >= '0' && c <= '9')
    return r.parse_number(false, start, n) ? 1 : -1;
  return 0;
}

template <IntegerType I> struct Codec<I> {
  // Named by size and signedness, not by the C++ type, so two different 8-byte signed types both
  // appear as "i64" in messages.
  static constexpr std::string_view expected = [] {
    if constexpr (std::is_signed_v<I>) {
      return sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64";
    } else {
      return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
    }
  }();

  // The range is tested before the cast, and std::in_range compares true values without sign
  // conversion. For an 8-bit unsigned target, 255 passes, while 300 gives "invalid value: integer
  // `300`, expected u8" and -1 fails through the I64 case.
  static bool convert(const Number& n, I& out, std::string& err) {
    switch (n.kind) {
    case Number::U64:
      if (std::in_range<I>(n.u)) {
        out = static_cast<I>(n.u);
        return true;
      }
      err = concat("invalid value: integer `", std::to_string(n.u), "`, expected ");
      break;
    case Number::I64:
      if (std::in_range<I>(n.i)) {
        out = static_cast<I>(n.i);
        return true;
      }
      err = concat("invalid value: integer `", std::to_string(n.i), "`, expected ");
      break;
    // A number held as a double is refused even when it is whole, such as 2.0, and as a wrong type
    // rather than a wrong value.
    case Number::F64:
      err = concat("invalid type: ", describe_float(n.f), ", expected ");
      break;
    }
    err += expected;
    return false;
  }
  static bool read_text(TextReader& r, I& out) {
    Number n;
    const int got = read_number(r, n);
    if (got < 0)
      return false;
    if (got == 0)
      return r.invalid_type({}, expected);
    std::string err;
    if (convert(n, out, err))
      return true;
    // The range can only be judged once the number has been consumed, so convert fills a local
    // string and the message is handed to the reader here; read_with takes its error from there.
    r.fail_shape(std::move(err));
    r.fix_position();
    return false;
  }
  static bool read_value(const Value& v, I& out, std::string& err) {
    Number n;
    if (!number_of(v, n))
      return type_error(v, {}, expected, err);
    return convert(n, out, err);
  }
  static void write(Writer& w, I v) { w.integer(v); }
};

template <std::floating_point F>
requires(std::same_as<F, double> || std::same_as<F, float>) struct Codec<F> {
  static constexpr std::string_view expected = std::same_as<F, double> ? "f64" : "f32";
  // Cannot fail, but may round: 9007199254740993 becomes 9007199254740992 as a double, because
  // integers above 2^53 are no longer all representable.
  static F convert(const Number& n) {
    switch (n.kind) {
    case Number::U64:
      return static_cast<F>(n.u);
    case Number::I64:
      return static_cast<F>(n.i);
    case Number::F64:
      break;
    }
    return static_cast<F>(n.f);
  }
  // Narrowing the nearest double can round a second time and miss the nearest float (the
  // shortest text of 0x1.5c87fap-84 would not read back), so a 32-bit float is rounded from
  // the decimal digits themselves. Values beyond the float range keep the narrowing's result.
  static F from_digits(const char* first, const char* last, F narrowed) {
    // For double the parsed number is already the nearest one, so the digits matter for float
    // alone.
    if constexpr (std::same_as<F, float>) {
      if (std::isfinite(narrowed) && narrowed != 0.0f) {
        float direct;
        // The type of `direct` selects the float overload, which rounds the digits once. If it
        // reports an error, the narrowed value below is used.
        const auto result = std::from_chars(first, last, direct);
        if (result.ec == std::errc())
          return direct;
      }
    }
    return narrowed;
  }
  static bool read_text(TextReader& r, F& out) {
    Number n;
    // read_number skips white space itself, but `start` has to point at the number's first byte:
    // from_chars does not skip leading space and would fail on it.
    r.peek_ws();
    const char* start = r.pos();
    const int got = read_number(r, n);
    if (got < 0)
      return false;
    if (got == 0)
      return r.invalid_type({}, expected);
    out = convert(n);
    // Integers need no second look, as their conversion to float is a single rounding. At this
    // point r.pos() is the end of the number, so the two pointers enclose its digits.
    if (n.kind == Number::F64)
      out = from_digits(start, r.pos(), out);
    return true;
  }
  static bool read_value(const Value& v, F& out, std::string& err) {
    Number n;
    if (!number_of(v, n))
      return type_error(v, {}, expected, err);
    out = convert(n);
    if constexpr (std::same_as<F, float>) {
      if (n.kind == Number::F64) { // the double's shortest digits are the sender's digits
        // The shortest form of a double takes at most 24 characters, as in
        // -2.2250738585072014e-308, so to_chars cannot run out of room and its error code is not
        // checked.
        char digits[32];
        const auto written = std::to_chars(digits, digits + sizeof digits, n.f);
        out = from_digits(digits, written.ptr, out);
      }
    }
    return true;
  }
  static void write(Writer& w, F v) {
    if constexpr (std::same_as<F, double>) {
      w.f64(v);
    } else {
      w.f32(v);
    }
  }
};

// Any JSON value: never refused; null is held as null (an optional field makes it absent).
template <> struct Codec<Value> {
  static bool read_text(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// ---- wrappers --------------------------------------------------------------------------------

template <class T> struct Codec<std::optional<T>> {
  static bool read_text(TextReader& r, std::optional<T>& out) {
    // One `n` decides for null, and a misspelling such as `nul` then fails in parse_ident. This
    // comes before the inner codec, so an optional Value also turns null into absent instead of
    // holding a null.
    if (r.peek_ws() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    // The inner value is created in place and filled there, so after a failed read the optional is
    // set but incomplete. The end of the text also comes here and is reported by the inner codec.
    return Codec<T>::read_text(r, out.emplace());
  }
  static bool read_value(const Value& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read_value(v, out.emplace(), err);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      // Reached for empty elements of arrays and maps, and for empty record fields whose presence
      // is not Optional; write_field leaves the others out.
      w.null();
    }
  }
};

template <class T> struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static bool read_element(TextReader& r, std::vector<T>& out) {
    // std::vector<bool> packs its elements and hands out a proxy, not a bool&, so the value is
    // read into a local first. Other element types are built in place at the end of the vector.
    if constexpr (std::same_as<T, bool>) {
      bool b = false;
      if (!Codec<bool>::read_text(r, b))
        return false;
      out.push_back(b);
      return true;
    } else {
      return Codec<T>::read_text(r, out.emplace_back());
    }
  }
  static bool read_text(TextReader& r, std::vector<T>& out) {
    const int c = r.peek_ws();
    if (c != '[') {
      if (c < 0)
        return r.fail_peek(Syntax::EofValue);
      return r.invalid_type({}, expected);
    }
    // A successful enter() must be matched by leave(). That is why the loop below breaks with `ok`
    // set instead of returning: leave() and end_seq then run after a failure too.
    if (!r.enter())
      return false;
    r.eat();
    out.clear();
    bool ok = true;
    for (bool first = true;; first = false) {
      // Positive means another element follows, 0 that the array has ended, negative an error;
      // `ok` is therefore true only for 0. `first` is true for the opening round alone.
      const int has = r.has_next_element(first);
      if (has <= 0) {
        ok = has == 0;
        break;
      }
      if (!read_element(r, out)) {
        ok = false;
        break;
      }
    }
    r.leave();
    return r.end_seq(ok);
  }
  static bool read_value(const Value& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array())
      return type_error(v, {}, expected, err);
    const auto& array = v.get_ref<const Value::array_t&>();
    out.clear();
    out.reserve(array.size());
    for (const auto& element : array) {
      // Read into a separate item and then moved, which also works for std::vector<bool>, where no
      // bool& to an element exists.
      T item{};
      if (!Codec<T>::read_value(element, item, err))
        return false;
      out.push_back(std::move(item));
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    bool first = true;
    for (const auto& element : v) {
      // Called before each element, with `first` saying whether one came before it. end_array is
      // told in turn whether there were none.
      w.array_value(first);
      first = false;
      Codec<T>::write(w, element);
    }
    w.end_array(v.empty());
  }
};

// Maps from text: of two equal keys the later wins.
template <class M> struct MapCodec {
  using T = typename M::mapped_type;
  static constexpr std::string_view expected = "a map";
  static bool read_text(TextReader& r, M& out) {
    const int c = r.peek_ws();
    if (c != '{') {
      if (c < 0)
        return r.fail_peek(Syntax::EofValue);
      return r.invalid_type({}, expected);
    }
    if (!r.enter())
      return false;
    r.eat();
    out.clear();
    bool ok = true;
    for (bool first = true;; first = false) {
      std::string_view key_view;
      const int has = r.next_key(first, key_view);
      if (has <= 0) {
        ok = has == 0;
        break;
      }
      // The map needs a key that owns its bytes, and copying it now means the view is not used
      // after the reader moves on to the value.
      std::string key(key_view);
      // The value is completed before it touches the map, so a failed value leaves no entry
      // behind. With {"a":1,"a":2} the second pass replaces 1 by 2, whereas a record refuses such
      // a text.
      T item{};
      if (!r.parse_colon() || !Codec<T>::read_text(r, item)) {
        ok = false;
        break;
      }
      out.insert_or_assign(std::move(key), std::move(item));
    }
    r.leave();
    return r.end_map(ok);
  }
  static bool read_value(const Value& v, M& out, std::string& err) {
    if (!v.is_object())
      return type_error(v, {}, expected, err);
    out.clear();
    for (const auto& [key, element] : v.get_ref<const Value::object_t&>()) {
      T item{};
      if (!Codec<T>::read_value(element, item, err))
        return false;
      out.insert_or_assign(key, std::move(item));
    }
    return true;
  }
  static void write(Writer& w, const M& v) {
    w.begin_object();
    bool first = true;
    for (const auto& [key, element] : v) {
      w.object_key(key, first);
      first = false;
      Codec<T>::write(w, element);
    }
    w.end_object(v.empty());
  }
};

// Only maps with std::string keys match, as JSON objects have no other kind. A std::map is written
// in ascending key order, an unordered_map in whatever order it iterates.
template <class T> struct Codec<std::map<std::string, T>> : MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : MapCodec<std::unordered_map<std::string, T>> {};

// ---- records ---------------------------------------------------------------------------------

template <class F> struct FieldTraits;
// Recovers the member's type from the Field type stored in the table, which is how a record finds
// the codec for each of its fields.
template <class R, class M> struct FieldTraits<Field<R, M>> { using member_type = M; };

// A compile-time test, so that write_field calls has_value() only on members that have it.
template <class M> inline constexpr bool is_optional_v = false;
template <class M> inline constexpr bool is_optional_v<std::optional<M>> = true;

// Each field has its own instantiation, selected by index, and the `_at` functions turn an index
// known only at run time into a call of the right one. Reading accepts an object, matched by key,
// or an array, matched by declaration order; writing produces the object form only.
template <RecordType T> struct Codec<T> {
  using Table = Record<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Table::fields)>>;
  using Indices = std::make_index_sequence<N>;
  static_assert(N > 0, "a record needs at least one field");

  template <std::size_t I> static constexpr const auto& field() {
    return std::get<I>(Table::fields);
  }
  template <std::size_t I>
  using MemberOf =
      typename FieldTraits<std::remove_cvref_t<decltype(std::get<I>(Table::fields))>>::member_type;

  // Keys are told apart by length first, then by bytes.
  template <std::size_t... I> static int match(std::string_view key, std::index_sequence<I...>) {
    // The fold stops at the first match, whose comma expression stores the index and yields true.
    // With fields `a`, `bb` and `cc`, the key `cc` skips `a` by length, differs from `bb` in its
    // bytes and gives 2; an unknown key leaves -1. Equal lengths also keep memcmp inside both
    // keys.
    int found = -1;
    (void)((key.size() == field<I>().key.size() &&
                    std::memcmp(key.data(), field<I>().key.data(), key.size()) == 0
                ? (found = static_cast<int>(I), true)
                : false) ||
           ...);
    return found;
  }

  template <std::size_t I> static bool read_field_text(TextReader& r, T& out) {
    return Codec<MemberOf<I>>::read_text(r, out.*(field<I>().member));
  }
  template <std::size_t... I>
  static bool read_field_text_at(int index, TextReader& r, T& out, std::index_sequence<I...>) {
    // Exactly one arm runs for an index that came from match; an index outside the table would run
    // none and leave this false.
    bool ok = false;
    (void)((index == static_cast<int>(I) ? (ok = read_field_text<I>(r, out), true) : false) || ...);
    return ok;
  }
  template <std::size_t I> static bool read_field_value(const Value& v, T& out, std::string& err) {
    return Codec<MemberOf<I>>::read_value(v, out.*(field<I>().member), err);
  }
  template <std::size_t... I>
  static bool read_field_value_at(int index, const Value& v, T& out, std::string& err,
                                  std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == static_cast<int>(I) ? (ok = read_field_value<I>(v, out, err), true) : false) ||
           ...);
    return ok;
  }

  // The first required field not met, in declaration order.
  template <std::size_t... I>
  static std::string_view first_missing(const std::array<bool, N>& seen,
                                        std::index_sequence<I...>) {
    // Stays empty when nothing is missing, which is what the callers test for.
    std::string_view key;
    (void)(((field<I>().presence == Presence::Required && !seen[I]) ? (key = field<I>().key, true)
                                                                    : false) ||
           ...);
    return key;
  }
  static std::string missing_text(std::string_view key) {
    return concat("missing field `", key, "`");
  }
  // The index of the first field without an element equals the number of elements present. For a
  // record S of three fields, the array [1] gives "invalid length 1, expected struct S with 3
  // elements" if the second field has no array default.
  static std::string short_array_text(std::size_t index) {
    return concat("invalid length ", std::to_string(index), ", expected struct ", Table::name,
                  " with ", std::to_string(N), N == 1 ? " element" : " elements");
  }

  // ---- from text
  static bool read_object(TextReader& r, T& out) {
    // One flag per field, serving two purposes: refusing a repeated key and finding required
    // fields that never came.
    std::array<bool, N> seen{};
    for (bool first = true;; first = false) {
      std::string_view key;
      const int has = r.next_key(first, key);
      if (has < 0)
        return false;
      if (has == 0)
        break;
      const int index = match(key, Indices{});
      if (index < 0) {
        // The value of an unknown key still has to be passed over, or the next call of next_key
        // would start in the middle of it.
        if (!r.parse_colon() || !r.skip_value())
          return false;
        continue;
      }
      // Refused before the value is read, also when the first value was null.
      if (seen[static_cast<std::size_t>(index)]) {
        return r.fail_shape(concat("duplicate field `", key, "`"));
      }
      seen[static_cast<std::size_t>(index)] = true;
      if (!r.parse_colon() || !read_field_text_at(index, r, out, Indices{}))
        return false;
    }
    // Checked only after the last key, so a bad value anywhere in the object is reported before a
    // missing field. Absent fields that are not required keep what `out` already held, which is
    // T{} at the top level.
    const std::string_view missing = first_missing(seen, Indices{});
    if (!missing.empty())
      return r.fail_shape(missing_text(missing));
    return true;
  }
  template <std::size_t I> static bool read_array_field(TextReader& r, T& out, bool& first) {
    const int has = r.has_next_element(first);
    if (has < 0)
      return false;
    // The array has ended early. The remaining fields are still asked in turn, so a short array is
    // accepted only if every field past its end has array_default; those fields keep their current
    // values.
    if (has == 0) {
      if (field<I>().array_default)
        return true;
      return r.fail_shape(short_array_text(I));
    }
    first = false;
    return read_field_text<I>(r, out);
  }
  template <std::size_t... I>
  static bool read_array(TextReader& r, T& out, std::index_sequence<I...>) {
    bool first = true;
    // The && fold reads the fields in declaration order and stops at the first failure. It looks
    // at no element beyond the last field; what follows is left to end_seq.
    return (read_array_field<I>(r, out, first) && ...);
  }
  static bool read_text(TextReader& r, T& out) {
    const int c = r.peek_ws();
    if (c == '{') {
      if (!r.enter())
        return false;
      r.eat();
      // read_object can return false from several places. Holding its result in `ok` lets leave()
      // and end_map run in every case; the array branch does the same.
      const bool ok = read_object(r, out);
      r.leave();
      return r.end_map(ok);
    }
    if (c == '[') {
      if (!r.enter())
        return false;
      r.eat();
      const bool ok = read_array(r, out, Indices{});
      r.leave();
      return r.end_seq(ok);
    }
    if (c < 0)
      return r.fail_peek(Syntax::EofValue);
    return r.invalid_type("struct ", Table::name);
  }

  // ---- from a generic value (keys in the value's ascending order, no positions)
  template <std::size_t I>
  static bool read_array_field_value(const Value::array_t& array, T& out, std::string& err) {
    // Same rule as for text, with the array's size in place of has_next_element: elements are
    // taken by position, and a field past the end needs array_default.
    if (I < array.size())
      return read_field_value<I>(array[I], out, err);
    if (field<I>().array_default)
      return true;
    err = short_array_text(I);
    return false;
  }
  template <std::size_t... I>
  static bool read_array_value(const Value::array_t& array, T& out, std::string& err,
                               std::index_sequence<I...>) {
    return (read_array_field_value<I>(array, out, err) && ...);
  }
  static bool read_value(const Value& v, T& out, std::string& err) {
    if (v.is_object()) {
      std::array<bool, N> seen{};
      for (const auto& [key, element] : v.get_ref<const Value::object_t&>()) {
        const int index = match(key, Indices{});
        // Unknown keys are ignored here as well, and there is no text to pass over.
        if (index < 0)
          continue;
        seen[static_cast<std::size_t>(index)] = true;
        if (!read_field_value_at(index, element, out, err, Indices{}))
          return false;
      }
      const std::string_view missing = first_missing(seen, Indices{});
      if (!missing.empty()) {
        err = missing_text(missing);
        return false;
      }
      return true;
    }
    if (v.is_array()) {
      const auto& array = v.get_ref<const Value::array_t&>();
      if (!read_array_value(array, out, err, Indices{}))
        return false;
      // Tested after the elements, so a wrong type inside the array is reported before its length.
      // With two fields, three good elements give "invalid length 3, expected fewer elements in
      // array".
      if (array.size() > N) {
        err = concat("invalid length ", std::to_string(array.size()),
                     ", expected fewer elements in array");
        return false;
      }
      return true;
    }
    return type_error(v, "struct ", Table::name, err);
  }

  // ---- writing: object form, keys in declaration order
  template <std::size_t I> static void write_field(Writer& w, const T& v, bool& first) {
    const auto& f = field<I>();
    const auto& member = v.*(f.member);
    if constexpr (is_optional_v<MemberOf<I>>) {
      // Only an Optional field disappears when empty. A Required one is written as null, so that
      // reading the text back finds its key and gets an empty optional again.
      if (!member.has_value() && f.presence == Presence::Optional)
        return;
    }
    w.object_key(f.key, first);
    first = false;
    Codec<MemberOf<I>>::write(w, member);
  }
  template <std::size_t... I>
  static void write_fields(Writer& w, const T& v, bool& first, std::index_sequence<I...>) {
    (write_field<I>(w, v, first), ...);
  }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    bool first = true;
    write_fields(w, v, first, Indices{});
    // `first` is still true only if no field was written, which happens when all were optional and
    // empty, so it doubles as the "object is empty" flag.
    w.end_object(first);
  }
};

// ---- room for the written text

// About how long the compact text of `v` is: every string and key counted with its quotes,
// numbers at their longest. Written with this much room (and a little more, for escapes), a
// long list is built in one allocation instead of growing through ones of half, a quarter, ...
// of its size, which for the heavy user's meeting list held twice the text at a time.
std::size_t text_size_hint(const Value& v);

// The order of the branches matters: a string also has begin() and size(), and a map also fits the
// general range case, so the narrower tests come first.
template <class T> std::size_t text_size_hint(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.size() + 2;
  } else if constexpr (std::is_same_v<T, Value>) {
    // Calls the plain function declared above, which overload resolution prefers to this template,
    // so this is not a call to itself.
    return text_size_hint(v);
  } else if constexpr (RecordType<T>) {
    // Two for the braces, then four per field for the key's quotes, the colon and a comma. A
    // record with `id` set to the string ab counts 2 + 2 + 4 + 4 = 12, one more than the 11 bytes
    // of {"id":"ab"}.
    std::size_t n = 2;
    std::apply(
        [&](const auto&... f) { ((n += f.key.size() + 4 + text_size_hint(v.*(f.member))), ...); },
        Record<T>::fields);
    return n;
  } else if constexpr (requires {
                         typename T::value_type;
                         v.has_value();
                       }) {
    // An empty optional counts as the four letters of null, even where the field will be left out,
    // so the estimate errs on the large side.
    return v ? text_size_hint(*v) : 4;
  } else if constexpr (requires { v.begin()->first; }) {
    std::size_t n = 2;
    for (const auto& [key, element] : v)
      n += key.size() + 4 + text_size_hint(element);
    return n;
  } else if constexpr (requires {
                         v.begin();
                         v.size();
                       }) {
    std::size_t n = 2;
    for (const auto& element : v)
      n += 1 + text_size_hint(element);
    return n;
  } else {
    return 24; // a number, a boolean or null
  }
}

} // namespace tesmera::json::detail

namespace tesmera::json {

namespace detail {
template <class T> Result<T> read_with(TextReader& reader) {
  T out{};
  // end() is reached only after a complete value, and its failure rejects the whole text, so a
  // good value followed by something end() refuses is not returned.
  if (Codec<T>::read_text(reader, out) && reader.end())
    return out;
  return std::unexpected(reader.error_text());
}
} // namespace detail

template <class T> Result<T> read(std::string_view text) {
  detail::TextReader reader(text);
  return detail::read_with<T>(reader);
}

template <class T> Result<T> read_utf8(std::string_view text) {
  // Differs from read only in this flag to the reader; the codecs and the error path are the same.
  detail::TextReader reader(text, true);
  return detail::read_with<T>(reader);
}

template <class T> Result<T> read_value(const Value& value) {
  T out{};
  std::string err;
  if (detail::Codec<T>::read_value(value, out, err))
    return out;
  // Here the message comes straight from the codec that failed, and the partly filled `out` is
  // dropped.
  return std::unexpected(std::move(err));
}

template <class T> std::string write_as(const T& value, Style style) {
  detail::Writer writer(style == Style::Pretty);
  // The estimate describes compact text only, so the pretty form gets no reservation and grows as
  // it is written.
  if (style == Style::Compact) {
    const std::size_t hint = detail::text_size_hint(value);
    // A hint of 1600 reserves 1600 + 100 + 64 = 1764 bytes. The fixed 64 gives short texts some
    // slack too, where a sixteenth would round down to almost nothing.
    writer.reserve(hint + hint / 16 + 64);
  }
  detail::Codec<T>::write(writer, value);
  return writer.take();
}

} // namespace tesmera::json
