// Teaching the speaker profiles after the user named a meeting's speakers, and forgetting one
// speaker's voice again. Both change speaker_profiles.json under the voiceprint lock and read
// it strictly, so a damaged file fails the call and keeps its bytes.
//
// The update stores each named speaker's embedding under the person's name, unless it differs
// too much from what the person already has (guard), was stored under another name in this
// same call (a split of one voice), or the person already has it. A voice stored under another
// name in an earlier meeting moves to the new name. A profile keeps at most five samples: the
// ones closest to the person's mean voice.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "json/json.hpp"

namespace tesmera::speakers {

inline constexpr const char* kForgetVoiceBusyText =
    "声の登録から外せませんでした (前の登録の処理が終わっていません)。"
    "しばらくしてから、名前を付け直して「名前を付けない」を選び直してください。";
inline constexpr const char* kForgetVoiceFailedText = "声の登録を直せませんでした。";

// Byte offset of the first `"label"` in the speaker-map text, or none.
std::optional<std::size_t> find_label_position(std::string_view map_text, std::string_view label);

struct SampleMatch {
  bool found = false;
  std::size_t index = 0;
  double cosine = 0.0;
};

// The sample (array, or object with an `embedding`) most similar to `vector` with a cosine of
// at least `threshold`; the first of equal cosines wins.
SampleMatch best_matching_sample(std::span<const double> vector,
                                 const std::vector<json::Value>& samples, double threshold);

// Removes the samples at least `threshold` similar to `vector` from `profile` (whose `samples`
// becomes an array in any case) and lowers its `count` by the number removed, not below 0.
std::size_t remove_matching_samples(json::Value& profile, std::span<const double> vector,
                                    double threshold);

// At most five samples: with more than five of the common length, the five closest to their
// mean, closest first (others dropped); otherwise the last five.
std::vector<json::Value> trim_profile_samples(std::vector<json::Value> samples);

// Adds the named speakers' embeddings to the profiles at `profiles_path` and answers the
// message lines (the summary last), or the reason it failed (nothing written then).
std::expected<std::vector<std::string>, std::string>
update_speaker_profiles(const std::filesystem::path& profiles_path, std::string_view map_text,
                        std::string_view embeddings_text, const platform::Clock& clock);

// Removes `speaker_id`'s voice from every profile; answers the names of the changed profiles.
std::expected<std::vector<std::string>, std::string>
remove_voice_from_profiles(const std::filesystem::path& profiles_path,
                           std::string_view embeddings_text, const std::string& speaker_id);

// ---- commands (worker pool) ------------------------------------------------------------------

// Lines go to the diagnostic log tagged "save_speaker_profiles"; any failure answers
// "話者プロファイルの保存に失敗しました。".
std::expected<void, std::string>
save_speaker_profiles(const std::string& speaker_map_json, const std::string& embeddings_path,
                      platform::Clock& clock = platform::system_clock());

std::expected<std::vector<std::string>, std::string>
forget_speaker_voice(const std::string& embeddings_path, const std::string& speaker_id,
                     platform::Clock& clock = platform::system_clock());

} // namespace tesmera::speakers
