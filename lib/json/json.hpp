// Strict JSON reader and writer, and a record codec driven by field tables.
//
// Generic values are nlohmann::json (objects keep keys in ascending byte order). The reader,
// the writer and the record layer are our own: they give fixed error texts with line and
// column, a nesting limit, duplicate-field and missing-field rules, records in object or
// array form, and shortest round-trip float output.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmera::json {

using Value = nlohmann::json;

template <class T> using Result = std::expected<T, std::string>; // error: the reader's full text

enum class Style { Compact, Pretty };

// ---- generic values -------------------------------------------------------------------------

// Reads exactly one JSON value with nothing but white space around it. Errors carry
// " at line L column C". Bytes inside strings that are not UTF-8 fail with
// "invalid unicode code point". A key repeated inside an object: the later value wins.
Result<Value> parse(std::string_view text);

// Writes a generic value: object keys in ascending byte order at every depth, non-finite
// floats as null.
std::string write(const Value& value, Style style);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_utf8(std::string_view bytes);

// ---- records --------------------------------------------------------------------------------
//
// A record is a plain struct described once by a specialisation of Record<T>:
//
//   template <> struct tesmera::json::Record<MeetingCapture> {
//     static constexpr std::string_view name = "MeetingCapture";   // "struct MeetingCapture"
//     static constexpr auto fields = std::make_tuple(
//         required("path", &MeetingCapture::path),
//         required("elapsedSec", &MeetingCapture::elapsedSec));
//   };
//
// Field types: std::string, bool, the integer types (u8..u64, i8..i64; names "u32", "i64"...),
// double ("f64"), float ("f32", written with its own shortest form), std::vector<T>
// ("a sequence"), std::map<std::string, T> ("a map"), other records ("struct R"), and Value
// (any JSON value; null means absent). Optional fields are std::optional<T> members.
// A defaulted field keeps the value its member has in a default-constructed record.

enum class Presence {
  Required,     // key must be present; null refused
  Optional,     // std::optional<T>; missing or null -> absent; absent is left out when written
  OptionalNull, // like Optional, but absent is written as null
  Defaulted,    // missing -> member's default; null refused
};

template <class R, class M> struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  // When an array-form record ends before this field, keep the default (absent for optional
  // fields) instead of failing with "invalid length".
  bool array_default;
};

template <class R, class M> constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::Required, false};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member,
                                              bool array_default = false) {
  return {key, member, Presence::Optional, array_default};
}
template <class R, class M>
constexpr Field<R, std::optional<M>>
optional_null(std::string_view key, std::optional<M> R::*member, bool array_default = false) {
  return {key, member, Presence::OptionalNull, array_default};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member, bool array_default = false) {
  return {key, member, Presence::Defaulted, array_default};
}

template <class T> struct Record; // specialise for each record type

// Reads a T (record, list, map, scalar, std::optional<T>, Value) from JSON text: exactly one
// value with only white space around it. Errors carry the position suffix.
template <class T> Result<T> read(std::string_view text);

// Like read<T>, for a text that the caller has already found to be UTF-8 throughout (with
// is_utf8 or a check of its own): strings are not checked again, which makes long texts
// quicker to read. On such a text the result, or the error, is the same as read<T>'s.
template <class T> Result<T> read_utf8(std::string_view text);

// Reads a T from an already-parsed value (command arguments, entries of a loaded file).
// No position suffix; object keys are visited in ascending byte order; an array-form record
// that is too long fails with "invalid length N, expected fewer elements in array".
template <class T> Result<T> read_value(const Value& value);

// Writes a T: records in object form with keys in declaration order.
template <class T> std::string write_as(const T& value, Style style);

} // namespace tesmera::json

#include "json/detail/record_impl.hpp" // template definitions
