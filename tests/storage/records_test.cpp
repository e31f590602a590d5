// JSON forms of the dictionary, recorder/watcher/upload records and command answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/answers.hpp"
#include "storage/dictionary_records.hpp"
#include "storage/watcher_records.hpp"

namespace tesmera::storage {
namespace {

using ::testing::StartsWith;

// Parses a literal for readers that take a json::Value. EXPECT is used because ASSERT can't return
// from a function with a result, so a malformed literal is reported with its text and the test
// goes on with a default-constructed Value.
json::Value value_of(const char* text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

// `expected`: the compact form after reading, or "!" followed by the start of the error text.
template <class R> void expect_reads(const json::Result<R>& result, const std::string& expected) {
  // The "!" can't be mistaken for a compact form, since those expected here begin with "{". Only
  // the start of the error is compared, so whatever follows it goes unchecked. The ASSERTs below
  // leave just this helper, so a table loop carries on with its next row after a failure.
  if (expected.starts_with("!")) {
    // gtest evaluates the streamed operands only when the assertion fails, so *result is read only
    // when a value is present.
    ASSERT_FALSE(result.has_value()) << json::write_as(*result, json::Style::Compact);
    EXPECT_THAT(result.error(), StartsWith(expected.substr(1)));
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(json::write_as(*result, json::Style::Compact), expected);
  }
}

// The text form of the dictionary may be an object or a positional array, people first and terms
// second. Both parts are required, and null doesn't stand in for an empty map.
TEST(DictionaryRecordTest, ParseDictionary) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Repeats are treated differently by level: inside a map the last entry wins, so "a":"b","a":"c"
  // gives "c", while a repeated struct field is an error. Unknown keys such as "version" are
  // dropped. When both fields are absent, `people` is the one reported.
  const Case cases[] = {
      {R"({"people":{},"terms":{}})", R"({"people":{},"terms":{}})"},
      {R"({"people":{"a":"b","a":"c"},"terms":{"x":"y"},"version":2})",
       R"({"people":{"a":"c"},"terms":{"x":"y"}})"},
      {R"([{"やまだ":"山田"},{}])", R"({"people":{"やまだ":"山田"},"terms":{}})"},
      {R"({})", "!missing field `people`"},
      {R"({"terms":{}})", "!missing field `people`"},
      {R"({"people":{}})", "!missing field `terms`"},
      {R"({"people":{"a":null},"terms":{}})", "!invalid type: null, expected a string"},
      {R"({"people":null,"terms":{}})", "!invalid type: null, expected a map"},
      {R"({"people":{},"people":{},"terms":{}})", "!duplicate field `people`"},
      {R"([{}])", "!invalid length 1, expected struct DictionaryData with 2 elements"},
      {R"(5)", "!invalid type: integer `5`, expected struct DictionaryData"},
  };
  for (const auto& c : cases) {
    // Failures inside expect_reads point at the helper's own lines, so the trace is what
    // identifies the row.
    SCOPED_TRACE(c.text);
    expect_reads(parse_dictionary(c.text), c.expected);
  }
}

// The same record read from values that are already parsed, one reader for each shape, and then
// its two writers.
TEST(DictionaryRecordTest, ArgumentFormsAndWriters) {
  expect_reads(dictionary_from_object(value_of(R"({"people":{"b":"B"},"terms":{"a":"A"}})")),
               R"({"people":{"b":"B"},"terms":{"a":"A"}})");
  // Three elements where two are wanted: an array that is too long gets a different message from
  // one that is too short, which names the struct and its element count.
  expect_reads(dictionary_from_array(value_of(R"([{},{},{}])")),
               "!invalid length 3, expected fewer elements in array");

  DictionaryData empty;
  // The indented form uses two spaces a level, keeps an empty map as {} on its key's line and ends
  // without a newline. serialize_dictionary gives the same content on one line.
  EXPECT_EQ(dictionary_to_json(empty), "{\n  \"people\": {},\n  \"terms\": {}\n}");
  EXPECT_EQ(serialize_dictionary(empty), R"({"people":{},"terms":{}})");
  DictionaryData one{{{"a", "b"}}, {}};
  EXPECT_EQ(dictionary_to_json(one),
            "{\n  \"people\": {\n    \"a\": \"b\"\n  },\n  \"terms\": {}\n}");
}

// Unlike the dictionary itself, both lists here may be absent. An empty object, an empty array and
// a one-element array are all accepted, and the lists left out become empty.
TEST(DictionaryRecordTest, DictKeys) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Absent isn't the same as null: {"people":null} is refused. Repeated entries in a list are
  // kept, so ["x","x"] stays two long, but a repeated field is still an error.
  const Case cases[] = {
      {"{}", R"({"people":[],"terms":[]})"},
      {"[]", R"({"people":[],"terms":[]})"},
      {R"([["a"]])", R"({"people":["a"],"terms":[]})"},
      {R"({"terms":["x","x"],"other":1})", R"({"people":[],"terms":["x","x"]})"},
      {R"({"people":null})", "!invalid type: null, expected a sequence"},
      {R"({"people":[1]})", "!invalid type: integer `1`, expected a string"},
      {R"({"people":[],"people":[]})", "!duplicate field `people`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expect_reads(parse_dict_keys(c.text), c.expected);
  }
  EXPECT_EQ(serialize_dict_keys({}), R"({"people":[],"terms":[]})");
  // The record must also be readable as the value type of a map, where the same defaults apply:
  // "uid" has no terms here and still reads.
  auto file = json::read<std::map<std::string, DictKeys>>(R"({"uid":{"people":["p"]}})");
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->at("uid").people, std::vector<std::string>{"p"});
}

// Only `recording` is required in the object form. The other three read as empty when absent, and
// are written as null rather than left out.
TEST(WatcherRecordTest, RecordingNotification) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // The array form has no such leniency: all four positions must be there, so [true,1] fails
  // although its missing elements could be null. startedAt is signed and takes whole numbers only.
  // numSpeakers must fit 32 unsigned bits, so 4294967296, one above the maximum of 4294967295, is
  // refused as a value, not as a type.
  const Case cases[] = {
      {R"({"recording":true})",
       R"({"recording":true,"startedAt":null,"source":null,"numSpeakers":null})"},
      {R"({"recording":false,"startedAt":-1714525200000,"source":"mic","numSpeakers":3,"x":1})",
       R"({"recording":false,"startedAt":-1714525200000,"source":"mic","numSpeakers":3})"},
      {R"([true,1,null])", R"({"recording":true,"startedAt":1,"source":null,"numSpeakers":null})"},
      {R"([true,1])", "!invalid length 2, expected struct RecordingNotification with 4 elements"},
      {R"([true,1,"s",2,5])", "!invalid length 5, expected fewer elements in array"},
      {R"({"source":"mic"})", "!missing field `recording`"},
      {R"({"recording":null})", "!invalid type: null, expected a boolean"},
      {R"({"recording":true,"startedAt":1714525200000.5})",
       "!invalid type: floating point `1714525200000.5`, expected i64"},
      {R"({"recording":true,"numSpeakers":-1})", "!invalid value: integer `-1`, expected u32"},
      {R"({"recording":true,"numSpeakers":4294967296})",
       "!invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const json::Value v = value_of(c.value);
    // Each reader takes one shape, so the row's own shape picks which of them is tested.
    expect_reads(v.is_array() ? recording_notification_from_array(v)
                              : recording_notification_from_object(v),
                 c.expected);
  }
  // A default-constructed record stands for "not recording" and still writes all four keys.
  EXPECT_EQ(serialize_recording_state_answer(RecordingNotification{}),
            R"({"recording":false,"startedAt":null,"source":null,"numSpeakers":null})");
}

// The suppression and self-restart records differ in how they treat absent and null fields, so
// each rule is pinned separately.
TEST(WatcherRecordTest, WatcherFiles) {
  expect_reads(parse_suppression_record(R"({"until":1714525200})"),
               R"({"until":1714525200,"status":null})");
  expect_reads(parse_suppression_record(R"([5,"会議中"])"), R"({"until":5,"status":"会議中"})");
  // A negative whole number is the right type with an unusable value, hence "invalid value". The
  // fraction in the next check is "invalid type" instead.
  expect_reads(parse_suppression_record(R"({"until":-5})"),
               "!invalid value: integer `-5`, expected u64");
  expect_reads(parse_suppression_record(R"({"until":1.5})"),
               "!invalid type: floating point `1.5`, expected u64");
  // An empty array isn't taken as an empty record: it is a positional form with 0 of its 2
  // elements.
  expect_reads(parse_suppression_record(R"([])"),
               "!invalid length 0, expected struct SuppressionRecord with 2 elements");
  EXPECT_EQ(serialize_suppression_record({7, std::nullopt}), R"({"until":7,"status":null})");

  // An absent notice_pending reads as false, and an absent pending is left out again on writing,
  // whereas the suppression record above writes its empty status as null.
  expect_reads(parse_self_restart_record(R"({"at":9})"), R"({"at":9,"notice_pending":false})");
  // null is accepted for pending and means the same as absent. For notice_pending, further down,
  // null is an error because that field has a default but isn't optional.
  expect_reads(parse_self_restart_record(R"({"at":9,"pending":null})"),
               R"({"at":9,"notice_pending":false})");
  // pending carries a JSON object whose keys come back sorted: {"b":1,"a":2} is written as
  // {"a":2,"b":1}.
  expect_reads(parse_self_restart_record(R"([9,true,{"b":1,"a":2}])"),
               R"({"at":9,"notice_pending":true,"pending":{"a":2,"b":1}})");
  expect_reads(parse_self_restart_record(R"({"at":9,"notice_pending":null})"),
               "!invalid type: null, expected a boolean");
  expect_reads(parse_self_restart_record(R"({"at":9,"at":9})"), "!duplicate field `at`");
  expect_reads(parse_self_restart_record(R"([])"),
               "!invalid length 0, expected struct SelfRestartRecord with 3 elements");
  EXPECT_EQ(serialize_self_restart_record({9, true, std::nullopt}),
            R"({"at":9,"notice_pending":true})");
}

// holdSecs is given the largest unsigned 64-bit number, 2^64 - 1. Its digits must all survive,
// which they wouldn't if the number passed through a double.
TEST(WatcherRecordTest, PendingMeetingPrompt) {
  EXPECT_EQ(serialize_pending_meeting_prompt({"Zoom", 2, 18446744073709551615u}),
            R"({"service":"Zoom","attempt":2,"holdSecs":18446744073709551615})");
}

// Covers the round trip through a json::Value, the positional form and the errors of both readers.
TEST(WatcherRecordTest, UploadResume) {
  const UploadResume entry{"u-1", 12, "sha:ab", 50331648, -3};
  // This writer returns a json::Value, not text, so the value has to be written out before it can
  // be compared.
  const json::Value value = serialize_upload_resume(entry);
  // The keys come out in alphabetical order here because they pass through a Value object. Writing
  // the struct directly, as the array check below does, keeps the field order and starts with
  // upload_id.
  EXPECT_EQ(
      json::write(value, json::Style::Compact),
      R"({"created_at":-3,"hash":"sha:ab","size":50331648,"total_chunks":12,"upload_id":"u-1"})");
  EXPECT_EQ(upload_resume_from_object(value).value(), entry);
  expect_reads(upload_resume_from_array(value_of(R"(["u",1,"h",2,3])")),
               R"({"upload_id":"u","total_chunks":1,"hash":"h","size":2,"created_at":3})");

  struct Case {
    const char* value;
    const char* error;
  };
  // The first row lacks both hash and size, and the error names hash, the earlier field. No field
  // has a default, and null isn't accepted for hash.
  const Case cases[] = {
      {R"({"upload_id":"u","total_chunks":1,"created_at":3})", "missing field `hash`"},
      {R"({"upload_id":"u","total_chunks":1,"hash":null,"size":2,"created_at":3})",
       "invalid type: null, expected a string"},
      {R"(["u",1,"h"])", "invalid length 3, expected struct UploadResume with 5 elements"},
      {R"(["u",1,"h",2,3,4])", "invalid length 6, expected fewer elements in array"},
      {R"({"upload_id":"u","total_chunks":4294967296,"hash":"h","size":2,"created_at":3})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const json::Value v = value_of(c.value);
    auto read = v.is_array() ? upload_resume_from_array(v) : upload_resume_from_object(v);
    // This ASSERT stands in the test body itself, so an unexpected success ends the whole test,
    // unlike a failure inside expect_reads.
    ASSERT_FALSE(read.has_value());
    // The complete error text must match here, not just its start.
    EXPECT_EQ(read.error(), c.error);
  }
}

// Keys other than `refined` are ignored, and the one-element array form is accepted too.
TEST(WatcherRecordTest, RefineResponse) {
  expect_reads(parse_refine_response(R"({"refined":"整えた文","model":"x"})"),
               R"({"refined":"整えた文"})");
  expect_reads(parse_refine_response(R"(["a"])"), R"({"refined":"a"})");
  expect_reads(parse_refine_response(R"({"refined":null})"),
               "!invalid type: null, expected a string");
  expect_reads(parse_refine_response(R"([])"),
               "!invalid length 0, expected struct RefineResponse with 1 element");
  // The byte 0xFF can't occur in UTF-8, so the text is refused while parsing, before any field is
  // looked at. A plain literal is needed because a raw string wouldn't turn \xFF into that byte.
  expect_reads(parse_refine_response("{\"refined\":\"\xFF\"}"), "!invalid unicode code point");
}

TEST(WatcherRecordTest, EnrollSegments) {
  // One list may mix both element shapes, object keys may come in either order, and whole numbers
  // are accepted as floating point. Reading doesn't compare the two ends: start 3 with end -1
  // passes, so the order has to be checked by whoever uses the segments.
  auto segments = enroll_segments_from_value(value_of(R"([[1,2.5],{"end":-1,"start":3}])"));
  ASSERT_TRUE(segments.has_value()) << segments.error();
  EXPECT_EQ(*segments, (std::vector<EnrollSegment>{{1.0, 2.5}, {3.0, -1.0}}));
  EXPECT_TRUE(enroll_segments_from_value(value_of("[]")).value().empty());

  struct Case {
    const char* value;
    const char* error;
  };
  // An error in an element is passed on as it is, without the element's index. The last row shows
  // that a single segment must still be wrapped in an array.
  const Case cases[] = {
      {R"([{"start":"1","end":2}])", "invalid type: string \"1\", expected f64"},
      {R"([[1]])", "invalid length 1, expected struct EnrollSegment with 2 elements"},
      {R"([[1,2,3]])", "invalid length 3, expected fewer elements in array"},
      {R"([null])", "invalid type: null, expected struct EnrollSegment"},
      {R"([{"end":1}])", "missing field `start`"},
      {R"({"start":1,"end":2})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto read = enroll_segments_from_value(value_of(c.value));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
}

// Pins the exact key names, key order and treatment of empty values for each answer. Both
// camelCase and snake_case keys occur, at times within one record, so a renamed key shows up here.
TEST(AnswerRecordTest, WrittenForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto compact = [](const auto& v) { return json::write_as(v, json::Style::Compact); };

  // Empty optionals of a suggestion leave their keys out altogether.
  SpeakerSuggestion bare{"SPEAKER_00", "こんにちは", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(bare), R"({"id":"SPEAKER_00","sample":"こんにちは"})");
  // The confidence is a float and must be written with the shortest digits that identify it as
  // one. Widened to double first, 0.85f would come out as 0.8500000238418579.
  SpeakerSuggestion full{"S1", "x", "山田", 0.85f, std::vector<std::string>{"山田", "山本"}};
  EXPECT_EQ(
      compact(full),
      R"({"id":"S1","sample":"x","suggestedName":"山田","confidence":0.85,"ambiguousCandidates":["山田","山本"]})");
  // Present but unusable differs from absent: a NaN confidence keeps its key with null, because
  // JSON has no NaN, and an empty candidate list is written as [].
  SpeakerSuggestion odd{"S2", "", std::nullopt, std::numeric_limits<float>::quiet_NaN(),
                        std::vector<std::string>{}};
  EXPECT_EQ(compact(odd), R"({"id":"S2","sample":"","confidence":null,"ambiguousCandidates":[]})");

  TranscriptionResult result{"t", "/o/transcript_k.txt", {bare}, std::nullopt, false, std::nullopt};
  EXPECT_EQ(
      compact(result),
      R"({"transcript":"t","transcript_path":"/o/transcript_k.txt","speakers":[{"id":"SPEAKER_00","sample":"こんにちは"}],"transcribedLocally":false})");
  // Once set, embeddingsPath appears between speakers and transcribedLocally. An empty speakers
  // list keeps its key.
  result.embeddingsPath = "/o/embeddings_k.json";
  result.speakers.clear();
  EXPECT_EQ(
      compact(result),
      R"({"transcript":"t","transcript_path":"/o/transcript_k.txt","speakers":[],"embeddingsPath":"/o/embeddings_k.json","transcribedLocally":false})");

  // Here the empty optional is written as null, not left out as in the suggestion above.
  EXPECT_EQ(compact(StartRecordingResult{"/o/meeting_1.wav", std::nullopt, "ok"}),
            R"({"audioPath":"/o/meeting_1.wav","audioLayout":null,"systemAudioState":"ok"})");
  // A NaN similarity and an absent one both become null, so a reader of the answer can't tell them
  // apart.
  EXPECT_EQ(
      compact(std::vector<SpeakerProfileSummary>{{"山田", -2, "2024-05-01", 256, nan},
                                                 {"b", 1, "", 0, std::nullopt},
                                                 {"c", 3, "", 192, 0.5}}),
      R"([{"name":"山田","count":-2,"updatedAt":"2024-05-01","dim":256,"minInternalSimilarity":null},)"
      R"({"name":"b","count":1,"updatedAt":"","dim":0,"minInternalSimilarity":null},)"
      R"({"name":"c","count":3,"updatedAt":"","dim":192,"minInternalSimilarity":0.5}])");
  // Whole floating-point values keep their fraction: 16.0 isn't shortened to 16.
  EXPECT_EQ(compact(MemoryStatus{16.0, 3.25, false, true}),
            R"({"totalGb":16.0,"availableGb":3.25,"lowMemMachine":false,"lowAvailable":true})");
  EXPECT_EQ(compact(DictionaryImpact{}),
            R"({"terms":0,"corrections":0,"voices":0,"transcripts":0,"monthly":[],"top":[]})");
  EXPECT_EQ(
      compact(DictionaryImpact{1, 2, 3, 4, {{"2024-05", 5}}, {{"やまだ", "山田", 6}}}),
      R"({"terms":1,"corrections":2,"voices":3,"transcripts":4,"monthly":[{"month":"2024-05","count":5}],"top":[{"wrong":"やまだ","correct":"山田","count":6}]})");
  EXPECT_EQ(
      compact(std::vector<KanjiSuggestion>{{"やまだ", "山田", 3, 1, 2, true}}),
      R"([{"wrong":"やまだ","correct":"山田","wrong_count":3,"correct_count":1,"slot_variety":2,"person_like":true}])");
  EXPECT_EQ(compact(std::vector<SpeakerSimilarityPair>{}), "[]");
  EXPECT_EQ(compact(SpeakerSimilarityPair{"a", "b", nan}),
            R"({"a":"a","b":"b","similarity":null})");
  // configJson is JSON text carried inside a string, so its quotes are escaped and the receiver
  // has to parse it a second time.
  EXPECT_EQ(compact(McpManualConfig{"/bin/tesmera-mcp", R"({"mcpServers":{}})"}),
            R"({"binaryPath":"/bin/tesmera-mcp","configJson":"{\"mcpServers\":{}}"})");
  EXPECT_EQ(compact(ProcessMeetingResult{"t", "s", "tp", "sp"}),
            R"({"transcript":"t","summary":"s","transcript_path":"tp","summary_path":"sp"})");
  EXPECT_EQ(compact(SummaryResult{"s", "sp"}), R"({"summary":"s","summary_path":"sp"})");
  // Both counters are at the maximum of their type, 64 and 32 bits unsigned, and must be written
  // without loss or a sign.
  EXPECT_EQ(compact(AudioStorageInfo{18446744073709551615u, 4294967295u}),
            R"({"total_bytes":18446744073709551615,"file_count":4294967295})");
  EXPECT_EQ(compact(AudioCleanupResult{1, 2}), R"({"deleted_count":1,"freed_bytes":2})");
}

} // namespace
} // namespace tesmera::storage
