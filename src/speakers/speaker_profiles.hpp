// The speaker profiles (speaker_profiles.json in the data folder): one JSON object from person
// name to profile, kept as a generic map at every level so that keys this program does not
// know survive every rewrite. A profile holds up to five `samples` (speaker embeddings, arrays
// of numbers), a `count`, an `updated_at` date and optionally a `pyannote_voiceprint`.
//
// The file cannot be rebuilt when lost, so readers and writers treat a damaged file
// differently: readers (the list, the similar-pair search, the processing upload) see it as
// empty; writers refuse to run and leave it exactly as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "storage/answers.hpp"
#include "json/json.hpp"

namespace tesmera::speakers {

using storage::SpeakerProfileSummary;
using storage::SpeakerSimilarityPair;

// Name -> profile value, in ascending byte order of the names.
using SpeakerProfiles = std::map<std::string, json::Value>;
using Embedding = std::vector<double>;

inline constexpr const char* kProfileSaveFailedText = "話者プロファイルの保存に失敗しました。";
// Most samples a profile keeps.
inline constexpr std::size_t kMaxProfileSamples = 5;
// Centroids at least this similar are reported as possibly the same person.
inline constexpr double kSimilarProfilesThreshold = 0.85;

// ---- the file -----------------------------------------------------------------------------

// For readers: a missing, unreadable or unparsable file, and JSON that is not an object, all
// give the empty map. Nothing is reported and the file is not touched.
SpeakerProfiles load_speaker_profiles();

// For writers, under the voiceprint lock: a missing file gives the empty map; a file that
// cannot be read, is not JSON or is not an object fails with kProfileSaveFailedText, so that
// no write replaces the profiles it may still hold.
std::expected<SpeakerProfiles, std::string> load_speaker_profiles_for_update();
std::expected<SpeakerProfiles, std::string>
load_speaker_profiles_for_update(const std::filesystem::path& path);

// Replaces the file atomically: two-space indentation, keys in ascending byte order at every
// level, no line break after the last brace. Fails with kProfileSaveFailedText.
std::expected<void, std::string> write_speaker_profiles(const SpeakerProfiles& profiles);
// Writes `text` (speaker_profiles_text, possibly touched up) to `path` the same way.
std::expected<void, std::string> write_speaker_profiles(const std::filesystem::path& path,
                                                        const std::string& text);

// The text written by write_speaker_profiles.
std::string speaker_profiles_text(const SpeakerProfiles& profiles);

// ---- thresholds ---------------------------------------------------------------------------

struct ProfileThresholds {
  double guard = 0.35;
  double duplicate = 0.98;
  bool duplicate_guard = true;
};

// From TESMERA_PROFILE_GUARD_THRESHOLD, TESMERA_PROFILE_DUP_THRESHOLD and
// TESMERA_PROFILE_DUP_GUARD, read afresh on every call.
ProfileThresholds read_profile_thresholds();

// ---- vector rules (64-bit floating point) --------------------------------------------------

// 0 for different or zero lengths and when the product of the norms is not above 0. Values so
// large that their squares overflow give NaN.
double cosine_similarity(std::span<const double> a, std::span<const double> b);

// An array of numbers, or an object whose `embedding` is one; none for anything else (an array
// holding one non-number included). An empty array gives the empty vector.
std::optional<Embedding> embedding_vector(const json::Value& value);

// The samples that are arrays, each with its non-number elements left out; other samples are
// skipped. A value that is not an array gives none.
std::vector<Embedding> array_samples(const json::Value& samples);

// Element-wise mean of the vectors as long as the first; none for no vectors or an empty first.
std::optional<Embedding> mean_embedding(const std::vector<Embedding>& vectors);

// Smallest cosine over the pairs of equal non-zero length and non-zero norms; none when no
// pair qualifies. NaN counts as smaller than every number.
std::optional<double> min_pairwise_similarity(const std::vector<Embedding>& vectors);

// Orders similarities highest first, with NaN after every number: a strict weak order, unlike
// a plain comparison, so sorts stay well defined on overflowed values.
bool ranks_higher(double a, double b);

// A profile's `count` when it is an integer that fits a signed 64-bit integer, else 0.
std::int64_t profile_count(const json::Value& profile);

// The local calendar date of `clock`'s wall time, "%Y-%m-%d".
std::string local_date(const platform::Clock& clock);

// ---- commands -----------------------------------------------------------------------------

std::vector<SpeakerProfileSummary> list_speaker_profiles();

// Both change the file under the voiceprint lock, waiting at most kVoiceprintLockUiDeadline
// on `clock`; a time-out fails with kProfileSaveFailedText and touches nothing.
std::expected<void, std::string>
delete_speaker_profile(const std::string& name, platform::Clock& clock = platform::system_clock());
// Moves the profile to the trimmed new name, or merges it into the profile already there.
std::expected<void, std::string>
rename_speaker_profile(const std::string& old_name, const std::string& new_name,
                       platform::Clock& clock = platform::system_clock());

std::vector<SpeakerSimilarityPair> find_similar_speaker_profiles();

} // namespace tesmera::speakers
