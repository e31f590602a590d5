// Records that commands answer the page with. They are only written (compact), never read
// back; key spellings and orders are what the page reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

// The type is an aggregate, so positional initialisation follows member order; wrong and correct
// are both strings, and swapping them would still compile while reversing the suggestion.
struct KanjiSuggestion {
  std::string wrong;
  std::string correct;
  // The zero initialisers give a default-made record defined numbers; without them a count nobody
  // filled in would be indeterminate when written.
  std::uint32_t wrong_count = 0;
  std::uint32_t correct_count = 0;
  std::uint32_t slot_variety = 0;
  bool person_like = false;
};

struct SpeakerSimilarityPair {
  std::string a; // profile names
  std::string b;
  // There is no null form here, unlike minInternalSimilarity below, so whoever fills the pair has
  // to supply a finite number.
  double similarity = 0.0;
};

struct SpeakerProfileSummary {
  std::string name;
  std::int64_t count = 0;
  std::string updatedAt;
  std::uint64_t dim = 0;
  // JSON has no spelling for NaN or infinity, so such a value has to become an empty optional to
  // reach the page as null.
  std::optional<double> minInternalSimilarity; // null when absent or not finite
};

struct McpManualConfig {
  std::string binaryPath;
  // Being a string value, it is escaped once more inside the answer: {"a":1} goes out as
  // "{\"a\":1}", and the reader gets the inner text back only after decoding the outer record.
  std::string configJson; // a JSON text carried as a string
};

struct MemoryStatus {
  double totalGb = 0.0;
  double availableGb = 0.0;
  bool lowMemMachine = false;
  bool lowAvailable = false;
};

// Plain strings cannot be absent, so a part that was not filled in is an empty string, which the
// reader has to tell apart from real text by itself.
struct ProcessMeetingResult {
  std::string transcript;
  std::string summary;
  std::string transcript_path;
  std::string summary_path;
};

struct SummaryResult {
  std::string summary;
  std::string summary_path;
};

struct AudioStorageInfo {
  // 64 bits wide because a 32-bit total would wrap past 4,294,967,295 bytes, about 4.3 GB, which a
  // folder of audio can exceed.
  std::uint64_t total_bytes = 0;
  std::uint32_t file_count = 0;
};

struct TermOccurrences {
  std::uint32_t files = 0;
  std::uint32_t hits = 0;
};

struct DictionaryImpactMonth {
  std::string month;
  std::uint32_t count = 0;
};

struct DictionaryImpactTop {
  std::string wrong;
  std::string correct;
  std::uint32_t count = 0;
};

struct DictionaryImpact {
  std::uint32_t terms = 0;
  std::uint32_t corrections = 0;
  std::uint32_t voices = 0;
  std::uint32_t transcripts = 0;
  std::vector<DictionaryImpactMonth> monthly;
  std::vector<DictionaryImpactTop> top;
};

struct SpeakerSuggestion {
  std::string id; // speaker label
  std::string sample;
  std::optional<std::string> suggestedName;
  // Widening the value to double before writing would expose rounding digits: 0.9 held as a float
  // would come out as 0.8999999761581421.
  std::optional<float> confidence; // written with the digits of a 32-bit float
  // An absent list and a present but empty one are different states here; fill it only when there
  // is something to tell.
  std::optional<std::vector<std::string>> ambiguousCandidates;
};

struct TranscriptionResult {
  std::string transcript;
  std::string transcript_path;
  std::vector<SpeakerSuggestion> speakers;
  std::optional<std::string> embeddingsPath;
  bool transcribedLocally = false;
  // The length of our recorder's WAV, for a meeting whose recording was cut off before its
  // length was taken; absent for any other audio.
  std::optional<double> durationSecs;
};

struct AudioCleanupResult {
  std::uint32_t deleted_count = 0;
  std::uint64_t freed_bytes = 0;
};

struct MicPermissionResult {
  std::string result;
  std::uint64_t ms = 0;
  std::string before;
};

struct StartRecordingResult {
  std::string audioPath;
  std::optional<std::string> audioLayout; // null when absent
  std::string systemAudioState;
};

} // namespace tesmera::storage

namespace tesmera::json {

// Specialises Record for one answer type. It must be used inside tesmera::json, where Record and
// the field helpers are found, and T exists so that the arguments can say &T::member. The variadic
// part lets the field list contain commas, and #Type makes the record's name, so AudioStorageInfo
// gives "AudioStorageInfo". The tuple keeps the order of the arguments, not that of the struct. A
// member left out of the list still compiles but is missing from the fields, so a new member needs
// an entry here too.
#define TESMERA_ANSWER_RECORD(Type, ...)                                                           \
  template <> struct Record<tesmera::storage::Type> {                                              \
    using T = tesmera::storage::Type;                                                              \
    static constexpr std::string_view name = #Type;                                                \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);                                   \
  }

TESMERA_ANSWER_RECORD(KanjiSuggestion, required("wrong", &T::wrong),
                      required("correct", &T::correct), required("wrong_count", &T::wrong_count),
                      required("correct_count", &T::correct_count),
                      required("slot_variety", &T::slot_variety),
                      required("person_like", &T::person_like));
TESMERA_ANSWER_RECORD(SpeakerSimilarityPair, required("a", &T::a), required("b", &T::b),
                      required("similarity", &T::similarity));
TESMERA_ANSWER_RECORD(SpeakerProfileSummary, required("name", &T::name),
                      required("count", &T::count), required("updatedAt", &T::updatedAt),
                      required("dim", &T::dim),
                      optional_null("minInternalSimilarity", &T::minInternalSimilarity));
TESMERA_ANSWER_RECORD(McpManualConfig, required("binaryPath", &T::binaryPath),
                      required("configJson", &T::configJson));
TESMERA_ANSWER_RECORD(MemoryStatus, required("totalGb", &T::totalGb),
                      required("availableGb", &T::availableGb),
                      required("lowMemMachine", &T::lowMemMachine),
                      required("lowAvailable", &T::lowAvailable));
TESMERA_ANSWER_RECORD(ProcessMeetingResult, required("transcript", &T::transcript),
                      required("summary", &T::summary),
                      required("transcript_path", &T::transcript_path),
                      required("summary_path", &T::summary_path));
TESMERA_ANSWER_RECORD(SummaryResult, required("summary", &T::summary),
                      required("summary_path", &T::summary_path));
TESMERA_ANSWER_RECORD(AudioStorageInfo, required("total_bytes", &T::total_bytes),
                      required("file_count", &T::file_count));
TESMERA_ANSWER_RECORD(TermOccurrences, required("files", &T::files), required("hits", &T::hits));
TESMERA_ANSWER_RECORD(DictionaryImpactMonth, required("month", &T::month),
                      required("count", &T::count));
TESMERA_ANSWER_RECORD(DictionaryImpactTop, required("wrong", &T::wrong),
                      required("correct", &T::correct), required("count", &T::count));
// monthly and top hold records of their own, so the specialisations for DictionaryImpactMonth and
// DictionaryImpactTop stay above this one: an explicit specialisation has to be declared before
// anything instantiates the template for that type.
TESMERA_ANSWER_RECORD(DictionaryImpact, required("terms", &T::terms),
                      required("corrections", &T::corrections), required("voices", &T::voices),
                      required("transcripts", &T::transcripts), required("monthly", &T::monthly),
                      required("top", &T::top));
TESMERA_ANSWER_RECORD(SpeakerSuggestion, required("id", &T::id), required("sample", &T::sample),
                      optional("suggestedName", &T::suggestedName),
                      optional("confidence", &T::confidence),
                      optional("ambiguousCandidates", &T::ambiguousCandidates));
// speakers nests SpeakerSuggestion, whose record therefore comes first. transcribedLocally is
// required, so false is stated outright, while embeddingsPath and durationSecs may have no value.
TESMERA_ANSWER_RECORD(TranscriptionResult, required("transcript", &T::transcript),
                      required("transcript_path", &T::transcript_path),
                      required("speakers", &T::speakers),
                      optional("embeddingsPath", &T::embeddingsPath),
                      required("transcribedLocally", &T::transcribedLocally),
                      optional("durationSecs", &T::durationSecs));
TESMERA_ANSWER_RECORD(AudioCleanupResult, required("deleted_count", &T::deleted_count),
                      required("freed_bytes", &T::freed_bytes));
// audioLayout uses optional_null, not the plain optional of embeddingsPath, because the page is to
// see an explicit null when there is no layout; exchanging the helpers would change the answer's
// shape.
TESMERA_ANSWER_RECORD(StartRecordingResult, required("audioPath", &T::audioPath),
                      optional_null("audioLayout", &T::audioLayout),
                      required("systemAudioState", &T::systemAudioState));

TESMERA_ANSWER_RECORD(MicPermissionResult, required("result", &T::result), required("ms", &T::ms),
                      required("before", &T::before));

#undef TESMERA_ANSWER_RECORD

} // namespace tesmera::json
