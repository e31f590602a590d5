/*
 * Loads, edits and compares the voice profiles, kept as one JSON object from name to profile. The
 * lenient read turns a failure into an empty set and serves listing and comparing; the strict one
 * reports it, so that a change is not saved over a file that did not parse. Deleting and renaming
 * take the voiceprint lock first, then read strictly, edit the map and write the whole file back.
 * The vector rules check the shape of the JSON they are given, since a profile's samples may be
 * arrays, objects or something else.
 */
#include "speakers/speaker_profiles.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/utf8.hpp"
#include "speakers/dictionary_path.hpp"
#include "speakers/voiceprint_lock.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::speakers {
namespace {

std::unexpected<std::string> fail(const char* text) {
  return std::unexpected(std::string(text));
}

// The file's object, or nullopt when the text is not JSON or not an object.
std::optional<SpeakerProfiles> parse_profiles(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object())
    return std::nullopt;
  SpeakerProfiles profiles;
  // The loop works on the parsed object by reference, so the values can be moved out of it.
  for (auto& [name, value] : parsed->get_ref<json::Value::object_t&>())
    profiles.emplace(name, std::move(value));
  return profiles;
}

// A set variable's text when it is valid UTF-8, trimmed of white space (U+3000 included).
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !platform::is_utf8(raw))
    return std::nullopt;
  return std::string(platform::trim_unicode_space(raw));
}

// Takes the number only when the whole trimmed text is one: "0.8" and "+0.8" give 0.8, while
// "0.8x" and an empty text give the fallback.
double env_threshold(const char* name, double fallback) {
  const auto text = env_text(name);
  if (!text || text->empty())
    return fallback;
  double value = 0.0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  // A leading '+' is a plain decimal sign as well; from_chars alone refuses it.
  if (ec != std::errc() || stop != end) {
    // The character after the '+' must not be a sign itself, or "+-1" would pass as -1 when
    // parsing resumes at the second character.
    if ((*text)[0] != '+' || text->size() < 2 || (*text)[1] == '-' || (*text)[1] == '+')
      return fallback;
    const auto [stop2, ec2] = std::from_chars(text->data() + 1, end, value);
    if (ec2 != std::errc() || stop2 != end)
      return fallback;
  }
  return value;
}

double sum_of_squares(std::span<const double> v) {
  double sum = 0.0;
  for (double x : v)
    sum += x * x;
  return sum;
}

// Indexes both vectors by the length of a, so callers must make sure of equal sizes first.
double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += a[i] * b[i];
  return sum;
}

// The result points into object and is valid only while that stays alive and unchanged. Testing
// for an object first lets callers pass a JSON value of another kind.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The elements of `profile`'s `samples` when that is an array; none otherwise.
std::vector<json::Value> sample_elements(const json::Value& profile) {
  const json::Value* samples = member(profile, "samples");
  if (samples == nullptr || !samples->is_array())
    return {};
  return samples->get<std::vector<json::Value>>();
}

// A sum overflows only when both operands have the same sign, so the sign of b tells which end was
// passed: the maximum plus 1 stays the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return sum;
}

} // namespace

// ---- the file -----------------------------------------------------------------------------

SpeakerProfiles load_speaker_profiles() {
  auto text = storage::read_text_file_if_present(speaker_profiles_path());
  if (!text || !*text)
    return {};
  return parse_profiles(**text).value_or(SpeakerProfiles{});
}

std::expected<SpeakerProfiles, std::string> load_speaker_profiles_for_update() {
  return load_speaker_profiles_for_update(speaker_profiles_path());
}

std::expected<SpeakerProfiles, std::string>
load_speaker_profiles_for_update(const std::filesystem::path& path) {
  auto text = storage::read_text_file_if_present(path);
  if (!text)
    return fail(kProfileSaveFailedText);
  // A file that does not exist yet is no error and starts an empty map; a failed read or damaged
  // text is one.
  if (!*text)
    return SpeakerProfiles{};
  auto profiles = parse_profiles(**text);
  if (!profiles)
    return fail(kProfileSaveFailedText);
  return std::move(*profiles);
}

std::string speaker_profiles_text(const SpeakerProfiles& profiles) {
  return json::write(json::Value(profiles), json::Style::Pretty);
}

std::expected<void, std::string> write_speaker_profiles(const SpeakerProfiles& profiles) {
  return write_speaker_profiles(speaker_profiles_path(), speaker_profiles_text(profiles));
}

std::expected<void, std::string> write_speaker_profiles(const std::filesystem::path& path,
                                                        const std::string& text) {
  std::error_code ec;
  storage::create_private_directories(path.parent_path(), ec);
  if (ec || !storage::write_file_atomic(path, text))
    return fail(kProfileSaveFailedText);
  return {};
}

// ---- thresholds ---------------------------------------------------------------------------

ProfileThresholds read_profile_thresholds() {
  ProfileThresholds t;
  t.guard = env_threshold("TESMERA_PROFILE_GUARD_THRESHOLD", t.guard);
  t.duplicate = env_threshold("TESMERA_PROFILE_DUP_THRESHOLD", t.duplicate);
  // Once set, the variable alone decides: "ON" and " yes " switch the guard on, and any other
  // text, the empty one included, switches it off whatever the default. Only an unset or non-UTF-8
  // variable keeps the default.
  if (auto text = env_text("TESMERA_PROFILE_DUP_GUARD")) {
    std::ranges::transform(*text, text->begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    t.duplicate_guard = *text == "1" || *text == "on" || *text == "yes" || *text == "true";
  }
  return t;
}

// ---- vector rules -------------------------------------------------------------------------

double cosine_similarity(std::span<const double> a, std::span<const double> b) {
  // Vectors of different lengths cannot be compared and count as unrelated, not as an error.
  if (a.size() != b.size() || a.empty())
    return 0.0;
  const double norms = std::sqrt(sum_of_squares(a)) * std::sqrt(sum_of_squares(b));
  // Written as a negation so that a NaN norm, which is not greater than 0 either, also ends here.
  // For (3, 4) and (4, 3) the norms multiply to 25 and the dot product is 24, giving 0.96.
  if (!(norms > 0.0))
    return 0.0;
  return dot(a, b) / norms;
}

// One element that is not a number voids the whole vector, where array_samples would leave out
// just that element. An empty array gives an empty vector, not none.
std::optional<Embedding> embedding_vector(const json::Value& value) {
  const json::Value* array = &value;
  if (value.is_object()) {
    array = member(value, "embedding");
    if (array == nullptr)
      return std::nullopt;
  }
  if (!array->is_array())
    return std::nullopt;
  Embedding vector;
  vector.reserve(array->size());
  for (const auto& element : *array) {
    if (!element.is_number())
      return std::nullopt;
    vector.push_back(element.get<double>());
  }
  return vector;
}

// Takes only samples stored as plain arrays. One without numbers still adds an empty vector, which
// mean_embedding and min_pairwise_similarity check for.
std::vector<Embedding> array_samples(const json::Value& samples) {
  std::vector<Embedding> vectors;
  if (!samples.is_array())
    return vectors;
  for (const auto& sample : samples) {
    if (!sample.is_array())
      continue;
    Embedding vector;
    for (const auto& element : sample)
      if (element.is_number())
        vector.push_back(element.get<double>());
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

std::optional<Embedding> mean_embedding(const std::vector<Embedding>& vectors) {
  if (vectors.empty() || vectors.front().empty())
    return std::nullopt;
  // The first vector sets the length, and vectors of another length count in neither the sum nor
  // the divisor: (1, 3), (3, 5) and (7) average to (2, 4). The first always matches itself, so
  // used is at least 1 at the division.
  const std::size_t dim = vectors.front().size();
  Embedding mean(dim, 0.0);
  std::size_t used = 0;
  for (const auto& v : vectors) {
    if (v.size() != dim)
      continue;
    for (std::size_t i = 0; i < dim; ++i)
      mean[i] += v[i];
    ++used;
  }
  for (double& x : mean)
    x /= static_cast<double>(used);
  return mean;
}

// Orders scores from high to low with NaN after every number. The standard sorts need a consistent
// order, which a plain > does not give once a NaN is among the values. Two NaNs count as equal.
bool ranks_higher(double a, double b) {
  if (std::isnan(a))
    return false;
  if (std::isnan(b))
    return true;
  return a > b;
}

std::optional<double> min_pairwise_similarity(const std::vector<Embedding>& vectors) {
  std::optional<double> smallest;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    for (std::size_t j = i + 1; j < vectors.size(); ++j) {
      const auto& a = vectors[i];
      const auto& b = vectors[j];
      if (a.empty() || a.size() != b.size())
        continue;
      const double sa = sum_of_squares(a);
      const double sb = sum_of_squares(b);
      if (sa == 0.0 || sb == 0.0)
        continue;
      const double c = dot(a, b) / (std::sqrt(sa) * std::sqrt(sb));
      // Replaces the minimum when it ranks above c. A NaN therefore takes over and stays, and
      // list_speaker_profiles then answers no value for that profile.
      if (!smallest || ranks_higher(*smallest, c))
        smallest = c;
    }
  }
  return smallest;
}

std::int64_t profile_count(const json::Value& profile) {
  const json::Value* count = member(profile, "count");
  if (count == nullptr)
    return 0;
  // Unsigned values are tested first, because one above the signed range has no signed equivalent;
  // it reads as 0, like a missing count or a fraction such as 2.5.
  if (count->is_number_unsigned()) {
    const auto value = count->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  if (count->is_number_integer())
    return count->get<std::int64_t>();
  return 0;
}

std::string local_date(const platform::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.wall_now());
  ::tzset(); // the zone may have changed since the last call
  // localtime_r fills this local struct, so concurrent calls do not share the static buffer of
  // localtime.
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, n);
}

// ---- commands -----------------------------------------------------------------------------

std::vector<SpeakerProfileSummary> list_speaker_profiles() {
  std::vector<SpeakerProfileSummary> list;
  for (const auto& [name, profile] : load_speaker_profiles()) {
    SpeakerProfileSummary summary;
    summary.name = name;
    summary.count = profile_count(profile);
    if (const json::Value* date = member(profile, "updated_at"); date && date->is_string())
      summary.updatedAt = date->get<std::string>();
    const json::Value* samples = member(profile, "samples");
    const auto vectors = samples ? array_samples(*samples) : std::vector<Embedding>{};
    // The first array sample speaks for the profile; later ones may have another length and are
    // then left out of the comparisons with it.
    summary.dim = vectors.empty() ? 0 : vectors.front().size();
    summary.minInternalSimilarity = min_pairwise_similarity(vectors);
    if (summary.minInternalSimilarity && !std::isfinite(*summary.minInternalSimilarity))
      summary.minInternalSimilarity.reset();
    list.push_back(std::move(summary));
  }
  // The map already iterates in ascending byte order of the names.
  return list;
}

std::expected<void, std::string> delete_speaker_profile(const std::string& name,
                                                        platform::Clock& clock) {
  // Held until the function returns, so that read, edit and write form one step for everyone who
  // takes this lock. Reading before taking it could overwrite a change another holder had just
  // saved.
  const auto lock = take_voiceprint_lock(clock, kVoiceprintLockUiDeadline);
  if (!lock)
    return fail(kProfileSaveFailedText);
  auto profiles = load_speaker_profiles_for_update();
  if (!profiles)
    return std::unexpected(profiles.error());
  if (profiles->erase(name) == 0)
    return fail("その話者が見つかりませんでした。");
  return write_speaker_profiles(*profiles);
}

std::expected<void, std::string> rename_speaker_profile(const std::string& old_name,
                                                        const std::string& new_name,
                                                        platform::Clock& clock) {
  // Only the new name is trimmed; the old one must equal the stored key exactly. A blank name
  // fails before any wait for the lock.
  const std::string target_name(platform::trim_unicode_space(new_name));
  if (target_name.empty())
    return fail("名前を入力してください。");
  const auto lock = take_voiceprint_lock(clock, kVoiceprintLockUiDeadline);
  if (!lock)
    return fail(kProfileSaveFailedText);
  auto profiles = load_speaker_profiles_for_update();
  if (!profiles)
    return std::unexpected(profiles.error());
  const auto found = profiles->find(old_name);
  if (found == profiles->end())
    return fail("元の話者が見つかりませんでした。");
  // Tested after the lookup, so an unknown speaker is reported even when both names are equal.
  if (old_name == target_name)
    return {};

  // The value is moved out before erase destroys its entry, and the target is looked up only after
  // that.
  json::Value old_value = std::move(found->second);
  profiles->erase(found);
  const auto target = profiles->find(target_name);
  // When the name is already taken the two profiles become one, the target's samples first. A
  // target that is not an object offers nothing to merge and is replaced.
  if (target != profiles->end() && target->second.is_object()) {
    json::Value& merged = target->second;
    std::vector<json::Value> samples = sample_elements(merged);
    for (auto& sample : sample_elements(old_value))
      samples.push_back(std::move(sample));
    // Drops from the front, so the target's earliest samples go first: with a limit of 5, four
    // target samples and three moved ones make seven, and the target's first two are removed.
    if (samples.size() > kMaxProfileSamples)
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(
                                                           samples.size() - kMaxProfileSamples));
    // Adds both counts in full, so the result can exceed the number of samples kept. It has to be
    // worked out before the target's count is overwritten.
    const std::int64_t count = saturating_add(profile_count(merged), profile_count(old_value));
    merged["samples"] = std::move(samples);
    merged["count"] = count;
    merged["updated_at"] = local_date(clock);
  } else {
    (*profiles)[target_name] = std::move(old_value);
  }
  return write_speaker_profiles(*profiles);
}

std::vector<SpeakerSimilarityPair> find_similar_speaker_profiles() {
  struct Centroid {
    // Points at a key of the profiles map below, which must stay unchanged until the names are
    // copied into the pairs.
    const std::string* name;
    Embedding vector;
    double sum_of_squares;
  };
  const SpeakerProfiles profiles = load_speaker_profiles();
  std::vector<std::optional<Centroid>> centroids;
  for (const auto& [name, profile] : profiles) {
    const json::Value* samples = member(profile, "samples");
    auto mean = samples ? mean_embedding(array_samples(*samples)) : std::nullopt;
    if (!mean) {
      // An empty slot marks a profile without a usable mean; the pair loop passes over it.
      centroids.emplace_back();
      continue;
    }
    // Kept with the mean so that it is computed once per profile and not again for every pair.
    const double ss = sum_of_squares(*mean);
    centroids.push_back(Centroid{&name, std::move(*mean), ss});
  }
  std::vector<SpeakerSimilarityPair> pairs;
  for (std::size_t i = 0; i < centroids.size(); ++i) {
    for (std::size_t j = i + 1; j < centroids.size(); ++j) {
      const auto& a = centroids[i];
      const auto& b = centroids[j];
      // A mean of all zeros has no direction, and dividing by its norm would give NaN.
      if (!a || !b || a->vector.size() != b->vector.size() || a->sum_of_squares == 0.0 ||
          b->sum_of_squares == 0.0)
        continue;
      const double similarity =
          dot(a->vector, b->vector) / (std::sqrt(a->sum_of_squares) * std::sqrt(b->sum_of_squares));
      // A NaN similarity fails this comparison, so such a pair is not reported.
      if (similarity >= kSimilarProfilesThreshold)
        pairs.push_back({*a->name, *b->name, similarity});
    }
  }
  // The most similar pair comes first; the stable sort leaves equal ones in the name order in
  // which the loops found them.
  std::ranges::stable_sort(
      pairs, [](const auto& x, const auto& y) { return ranks_higher(x.similarity, y.similarity); });
  return pairs;
}

} // namespace tesmera::speakers
