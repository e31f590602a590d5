// Small records shaped like the system's own, so that the codec's rules can be tested without
// the storage layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace json_test {

using tesmera::json::Value;

// The defaulted comparison compares member by member, so a record is equal only if every field is,
// and an absent optional differs from a present one.
struct Capture {
  std::string path;
  double elapsedSec = 0.0;
  bool operator==(const Capture&) const = default;
};

// Array form of 3 to 6 elements: the optional tail may be left out.
struct Participant {
  std::string id;
  std::string name;
  std::string originalName;
  // Absent and present but empty are two different states here, and operator== tells them apart.
  std::optional<std::vector<std::string>> ambiguousCandidates;
  std::optional<std::string> suggestedName;
  std::optional<bool> noName;
  bool operator==(const Participant&) const = default;
};

// The largest record: it nests lists of other records, optional scalars and a free-form Value, so
// one instance takes the codec through several levels.
struct Meeting {
  std::string id;
  std::string title;
  // A plain vector, so it has no absent state; the writer tests expect an empty one to be written
  // as [].
  std::vector<Participant> participants;
  std::optional<std::string> notes;
  std::optional<std::vector<Capture>> captures;
  std::optional<std::uint32_t> numSpeakers;
  std::optional<std::int64_t> nextRetryAt;
  std::optional<std::string> accountUid; // may be missing at the end of the array form
  std::optional<std::int64_t> syncedUpdatedAt;
  // Holds JSON of any shape. Its keys are written sorted, unlike those of the record around it.
  std::optional<Value> previousVersion;
  bool operator==(const Meeting&) const = default;
};

// The initialisers are the values a default-constructed record holds, and the fields that have
// them are listed as defaulted in the Record below.
struct Settings {
  std::string audio_source = "mic";
  std::uint32_t retention_days = 30;
  bool sync_enabled = true;
  std::optional<bool> launch_at_login;
  bool operator==(const Settings&) const = default;
};

// Writes null for an absent optional field instead of leaving the key out.
struct Notification {
  bool recording = false;
  std::optional<std::int64_t> startedAt;
  std::optional<std::string> source;
  std::optional<std::uint32_t> numSpeakers;
  bool operator==(const Notification&) const = default;
};

// The smallest case, a record with one required field.
struct Refine {
  std::string refined;
  bool operator==(const Refine&) const = default;
};

// Both maps keep their keys unique and sorted, so insertion order is not preserved.
struct Dictionary {
  std::map<std::string, std::string> people;
  std::map<std::string, std::string> terms;
  bool operator==(const Dictionary&) const = default;
};

// One field of each scalar kind, for the conversion tables.
struct Scalars {
  std::optional<std::uint8_t> u8;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int32_t> i32;
  std::optional<std::int64_t> i64;
  std::optional<double> f64;
  // Kept apart from f64 because a float is written in its own shortest form: 0.85f gives 0.85, not
  // the longer digits of the widened double.
  std::optional<float> f32;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint32_t>> list;
  std::optional<std::map<std::string, std::int64_t>> map;
  std::optional<Capture> capture;
  std::optional<Value> any;
  bool operator==(const Scalars&) const = default;
};

} // namespace json_test

// Ties the struct to its JSON keys. A specialisation must be declared before the first use that
// would instantiate Record for the type, so these stand in the header next to the structs.
template <> struct tesmera::json::Record<json_test::Capture> {
  using T = json_test::Capture;
  static constexpr std::string_view name = "MeetingCapture";
  // Each entry pairs a key with a pointer to member. The order of the tuple is the order in which
  // the writer puts the keys, so moving an entry changes the output.
  static constexpr auto fields =
      std::make_tuple(required("path", &T::path), required("elapsedSec", &T::elapsedSec));
};

template <> struct tesmera::json::Record<json_test::Participant> {
  using T = json_test::Participant;
  static constexpr std::string_view name = "ParticipantData";
  // The three entries flagged true are the tail that the array form may leave out; the three
  // required ones before them give the minimum of 3 elements.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name),
      required("originalName", &T::originalName),
      optional("ambiguousCandidates", &T::ambiguousCandidates, true),
      optional("suggestedName", &T::suggestedName, true), optional("noName", &T::noName, true));
};

template <> struct tesmera::json::Record<json_test::Meeting> {
  using T = json_test::Meeting;
  static constexpr std::string_view name = "MeetingData";
  // An absent optional entry is skipped together with its key: with notes unset, captures follows
  // participants directly. Only accountUid carries the flag, although two unflagged entries come
  // after it.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("title", &T::title),
      required("participants", &T::participants), optional("notes", &T::notes),
      optional("captures", &T::captures), optional("numSpeakers", &T::numSpeakers),
      optional("nextRetryAt", &T::nextRetryAt), optional("accountUid", &T::accountUid, true),
      optional("syncedUpdatedAt", &T::syncedUpdatedAt),
      optional("previousVersion", &T::previousVersion));
};

template <> struct tesmera::json::Record<json_test::Settings> {
  using T = json_test::Settings;
  static constexpr std::string_view name = "AppSettings";
  // The three members with initialisers are defaulted, while launch_at_login has no default and
  // stays an optional. All four carry the flag.
  static constexpr auto fields =
      std::make_tuple(defaulted("audio_source", &T::audio_source, true),
                      defaulted("retention_days", &T::retention_days, true),
                      defaulted("sync_enabled", &T::sync_enabled, true),
                      optional("launch_at_login", &T::launch_at_login, true));
};

template <> struct tesmera::json::Record<json_test::Notification> {
  using T = json_test::Notification;
  static constexpr std::string_view name = "RecordingNotification";
  // With only recording set to true, the other three keys still appear, each as null. The flag on
  // numSpeakers does not change that when writing an object.
  static constexpr auto fields = std::make_tuple(
      required("recording", &T::recording), optional_null("startedAt", &T::startedAt),
      optional_null("source", &T::source), optional_null("numSpeakers", &T::numSpeakers, true));
};

template <> struct tesmera::json::Record<json_test::Refine> {
  using T = json_test::Refine;
  static constexpr std::string_view name = "RefineResponse";
  static constexpr auto fields = std::make_tuple(required("refined", &T::refined));
};

template <> struct tesmera::json::Record<json_test::Dictionary> {
  using T = json_test::Dictionary;
  static constexpr std::string_view name = "DictionaryData";
  // The keys inside people and terms are data and can be any string; only these two outer keys are
  // fixed.
  static constexpr auto fields =
      std::make_tuple(required("people", &T::people), required("terms", &T::terms));
};

template <> struct tesmera::json::Record<json_test::Scalars> {
  using T = json_test::Scalars;
  static constexpr std::string_view name = "Scalars";
  // All entries are optional, so a test can set the one field it is about and get an object with
  // that key alone; an empty Scalars is written as {}.
  static constexpr auto fields = std::make_tuple(
      optional("u8", &T::u8), optional("u32", &T::u32), optional("u64", &T::u64),
      optional("i32", &T::i32), optional("i64", &T::i64), optional("f64", &T::f64),
      optional("f32", &T::f32), optional("flag", &T::flag), optional("text", &T::text),
      optional("list", &T::list), optional("map", &T::map), optional("capture", &T::capture),
      optional("any", &T::any));
};
