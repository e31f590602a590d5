/*
 * Adds voice samples (embeddings) to named speaker profiles and removes them again. For a save, a
 * label-to-name map is joined with an embeddings object by label, and each voice passes a likeness
 * check against its own profile, then a search of the other profiles, then a duplicate check,
 * before it is appended and the list trimmed. For a removal, samples close to one speaker's voice
 * are taken out of the profiles that hold them. Both commands hold the voiceprint lock around the
 * whole load, change and write sequence. The inner functions return detailed errors; the commands
 * log these and give the caller a fixed text.
 */
#include "speakers/profile_update.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "platform/diagnostics.hpp"
#include "platform/utf8.hpp"
#include "speakers/dictionary_path.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voiceprint_lock.hpp"
#include "storage/meeting_files.hpp"

namespace tesmera::speakers {
namespace {

constexpr std::string_view kSaveTag = "save_speaker_profiles";
constexpr std::string_view kForgetTag = "forget_speaker_voice";

// Lets a function with any expected result return an error text in one expression, since
// std::unexpected converts to each of them.
std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The four characters that JSON allows between tokens. Unicode spaces are not among them; speaker
// names go through trim_unicode_space instead.
bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim_json_space(std::string_view text) {
  while (!text.empty() && is_json_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_json_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// "0.960": exactly three decimals.
std::string three_decimals(double value) {
  // A cosine such as -0.123 takes six characters, so the buffer is ample and the conversion result
  // needs no check.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// The shortest text that reads back as the same number ("0.35", "1").
std::string shortest(double value) {
  // The shortest form of a double takes at most 24 characters, for example
  // -2.2250738585072014e-308, so it fits.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Returns a copy, so callers may move samples out of it or change the profile while they walk the
// list. A profile that is no object, or has no samples array, gives an empty list.
std::vector<json::Value> sample_list(const json::Value& profile) {
  if (!profile.is_object())
    return {};
  const auto it = profile.find("samples");
  if (it == profile.end() || !it->is_array())
    return {};
  return it->get<std::vector<json::Value>>();
}

// Tells an empty samples array from a missing one, which sample_list reports alike. Callers use it
// before they index "samples", because indexing would create the member.
bool has_sample_array(const json::Value& profile) {
  if (!profile.is_object())
    return false;
  const auto it = profile.find("samples");
  return it != profile.end() && it->is_array();
}

// Addition that stops at the limits of the type instead of overflowing: the largest value plus 1
// stays the largest value. An overflow with a positive b can only be upward, so the sign of b
// picks the limit.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// ---- keeping an embedding's numbers as the embeddings file wrote them ----------------------
//
// The generic JSON value rewrites numbers in its own form (1e2 becomes 100.0). A stored sample
// keeps the embeddings file's own number texts: the samples appended in this call are written
// through placeholders that are then replaced by the original tokens.

// Index just past the string starting at `at` (a double quotation mark).
std::size_t skip_string(std::string_view text, std::size_t at) {
  // A backslash skips the character after it, so an escaped quotation mark does not end the
  // string. An unclosed string gives npos.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// Index just past the value starting at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return std::string_view::npos;
  if (text[at] == '"')
    return skip_string(text, at);
  if (text[at] == '[' || text[at] == '{') {
    // One depth serves both kinds of bracket, which is enough because the text has already parsed
    // and its brackets pair up. For "[1,[2]]" the depth goes 1, 2, 1, 0 and the result is 7.
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        // Strings are jumped over whole, so brackets inside them do not count. skip_string returns
        // the index past the closing quotation mark; the step back below makes up for the loop's
        // own increment.
        i = skip_string(text, i);
        if (i == std::string_view::npos)
          return i;
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0)
          return i + 1;
      }
    }
    return std::string_view::npos;
  }
  // A number, true, false or null ends at the next comma, closing bracket or space, or at the end
  // of the text.
  std::size_t i = at;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
         !is_json_space(text[i]))
    ++i;
  return i;
}

// The number tokens of the top-level member `label` of an object text that already parsed as
// an object whose member is an array of numbers; none when the text cannot be followed.
std::optional<std::vector<std::string>> member_number_tokens(std::string_view text,
                                                             std::string_view label) {
  // The cursor shared with skip_space; each round of the loop below consumes one key, its value
  // and the comma that may follow.
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && is_json_space(text[i]))
      ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{')
    return std::nullopt;
  ++i;
  std::optional<std::string_view> found; // a repeated key: the later one counts
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] == '}')
      break;
    if (text[i] != '"')
      return std::nullopt;
    const std::size_t key_end = skip_string(text, i);
    if (key_end == std::string_view::npos)
      return std::nullopt;
    const auto key = json::parse(text.substr(i, key_end - i));
    if (!key || !key->is_string())
      return std::nullopt;
    i = key_end;
    skip_space();
    if (i >= text.size() || text[i] != ':')
      return std::nullopt;
    ++i;
    skip_space();
    const std::size_t value_end = skip_value(text, i);
    if (value_end == std::string_view::npos)
      return std::nullopt;
    if (key->get_ref<const std::string&>() == label)
      found = text.substr(i, value_end - i);
    i = value_end;
    skip_space();
    if (i < text.size() && text[i] == ',')
      ++i;
  }
  if (!found || found->size() < 2 || found->front() != '[')
    return std::nullopt;
  std::vector<std::string> tokens;
  // Drops the outer brackets. The split at commas relies on the array holding only numbers: "[1e2,
  // 0.5]" gives "1e2" and "0.5", while a nested array or a string with a comma would be cut apart.
  std::string_view inner = found->substr(1, found->size() - 2);
  while (!trim_json_space(inner).empty()) {
    const std::size_t comma = inner.find(',');
    tokens.emplace_back(trim_json_space(inner.substr(0, comma)));
    if (comma == std::string_view::npos)
      break;
    inner.remove_prefix(comma + 1);
  }
  return tokens;
}

// A sample appended in this call: value is what samples are compared with, tokens are its number
// texts in the same order.
struct StoredMember {
  json::Value value;
  std::vector<std::string> tokens;
};

// speaker_profiles_text, with every sample equal to one of `members` written with that
// member's own number texts.
std::string profiles_text(SpeakerProfiles profiles, const std::vector<StoredMember>& members) {
  // The profiles come in by value because samples are overwritten with placeholders below; the
  // caller's profiles keep their arrays. This first rendering is the result whenever no
  // placeholder can be used.
  const std::string plain = speaker_profiles_text(profiles);
  const std::string prefix = "tesmera-stored-sample-";
  // If the profiles already contain the prefix, for instance in a name, the plain text is
  // returned, so that stored text is not mistaken for a placeholder.
  if (members.empty() || plain.find(prefix) != std::string::npos)
    return plain;
  std::mt19937_64 random(std::random_device{}());
  // The random number makes the placeholders of one call distinct; the index into members follows
  // it.
  const std::string tag = prefix + std::to_string(random()) + "-";
  bool replaced = false;
  for (auto& [name, profile] : profiles) {
    if (!has_sample_array(profile))
      continue;
    for (auto& sample : profile["samples"]) {
      for (std::size_t k = 0; k < members.size(); ++k) {
        // The token count must equal the number of elements, otherwise numbers would be lost or
        // added. Empty arrays keep their plain form.
        if (sample.is_array() && sample == members[k].value &&
            members[k].tokens.size() == sample.size() && !sample.empty()) {
          sample = tag + std::to_string(k);
          replaced = true;
          break;
        }
      }
    }
  }
  if (!replaced)
    return plain;
  std::string text = speaker_profiles_text(profiles);
  for (std::size_t k = 0; k < members.size(); ++k) {
    // The closing quotation mark is part of the search text, so the placeholder ending in 1 does
    // not also match the one ending in 10.
    const std::string quoted = "\"" + tag + std::to_string(k) + "\"";
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted)) {
      const std::size_t line_start = text.rfind('\n', at) + 1; // npos + 1 == 0
      // The new lines align with the placeholder: if it starts 8 characters into its line, the
      // numbers are indented by 10 and the closing bracket by 8.
      const std::string indent(at - line_start, ' ');
      std::string array = "[\n";
      for (std::size_t t = 0; t < members[k].tokens.size(); ++t)
        array += indent + "  " + members[k].tokens[t] +
                 (t + 1 < members[k].tokens.size() ? ",\n" : "\n");
      array += indent + "]";
      text.replace(at, quoted.size(), array);
    }
  }
  return text;
}

} // namespace

// ---- rules ----------------------------------------------------------------------------------

std::optional<std::size_t> find_label_position(std::string_view map_text, std::string_view label) {
  // Looks for the label exactly as spelled between quotation marks. A label that the map writes
  // with escapes is not found this way and has no position, which sorts its entry behind those
  // that have one.
  const std::string quoted = "\"" + std::string(label) + "\"";
  const std::size_t at = map_text.find(quoted);
  if (at == std::string_view::npos)
    return std::nullopt;
  return at;
}

// Returns the sample with the highest cosine at or above the threshold, with its index. Samples
// that are no embedding are passed over, a NaN cosine fails the comparison, and on a tie the
// earlier sample stays.
SampleMatch best_matching_sample(std::span<const double> vector,
                                 const std::vector<json::Value>& samples, double threshold) {
  SampleMatch match;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto sample = embedding_vector(samples[i]);
    if (!sample || sample->empty())
      continue;
    const double c = cosine_similarity(vector, *sample);
    if (c >= threshold && (!match.found || c > match.cosine))
      match = {true, i, c};
  }
  return match;
}

// Rebuilds the samples without those at or above the threshold and returns how many went. Entries
// that cannot be read as an embedding are kept. The member "samples" is assigned even when nothing
// matched, so callers can index it afterwards.
std::size_t remove_matching_samples(json::Value& profile, std::span<const double> vector,
                                    double threshold) {
  std::vector<json::Value> kept;
  std::size_t removed = 0;
  for (auto& sample : sample_list(profile)) {
    const auto v = embedding_vector(sample);
    if (v && !v->empty() && cosine_similarity(vector, *v) >= threshold)
      ++removed;
    else
      kept.push_back(std::move(sample));
  }
  const std::int64_t count = profile_count(profile);
  profile["samples"] = std::move(kept);
  if (removed > 0) {
    const auto r = static_cast<std::int64_t>(removed);
    // The count can differ from the number of stored samples, since trimming drops samples without
    // lowering it. It is therefore reduced by the removed number and held at 0: 5 less 2 gives 3,
    // 1 less 2 gives 0.
    profile["count"] = count > r ? count - r : 0;
  }
  return removed;
}

// Brings an overlong list down to kMaxProfileSamples, preferring the samples closest to the mean
// voice. If there are too few comparable samples to choose from, or the mean is all zeros, the
// last ones in the list are kept. The caller appends the new sample at the end, so that fallback
// retains it, whereas the ranking may drop it.
std::vector<json::Value> trim_profile_samples(std::vector<json::Value> samples) {
  if (samples.size() <= kMaxProfileSamples)
    return samples;
  std::vector<std::optional<Embedding>> vectors;
  vectors.reserve(samples.size());
  // The first readable, non-empty sample sets the length that the others must share, because a
  // mean needs vectors of one length.
  std::size_t dim = 0;
  for (const auto& sample : samples) {
    vectors.push_back(embedding_vector(sample));
    if (dim == 0 && vectors.back() && !vectors.back()->empty())
      dim = vectors.back()->size();
  }
  // Two parallel lists: valid[k] is the index in samples of the vector valid_vectors[k].
  std::vector<std::size_t> valid;
  std::vector<Embedding> valid_vectors;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (dim > 0 && vectors[i] && vectors[i]->size() == dim) {
      valid.push_back(i);
      valid_vectors.push_back(*vectors[i]);
    }
  }
  if (valid.size() > kMaxProfileSamples) {
    const auto mean = mean_embedding(valid_vectors);
    double squares = 0.0;
    for (double x : *mean)
      squares += x * x;
    // An all-zero mean has no direction to compare with, so the ranking is skipped in favour of
    // the last samples.
    if (squares != 0.0) {
      std::vector<std::pair<double, std::size_t>> scored;
      for (std::size_t k = 0; k < valid.size(); ++k)
        scored.emplace_back(cosine_similarity(valid_vectors[k], *mean), valid[k]);
      // NaN scores (overflowed values) sort last.
      std::ranges::stable_sort(
          scored, [](const auto& a, const auto& b) { return ranks_higher(a.first, b.first); });
      // The result is in order of score, not of age, and leaves out samples that were not
      // comparable. With a limit of 2 and scores 0.9, 0.5 and 0.8, the first and third sample
      // remain. Equal scores keep their earlier order.
      std::vector<json::Value> kept;
      for (std::size_t k = 0; k < kMaxProfileSamples; ++k)
        kept.push_back(std::move(samples[scored[k].second]));
      return kept;
    }
  }
  return {std::make_move_iterator(samples.end() - kMaxProfileSamples),
          std::make_move_iterator(samples.end())};
}

// ---- the update -----------------------------------------------------------------------------

std::expected<std::vector<std::string>, std::string>
update_speaker_profiles(const std::filesystem::path& profiles_path, std::string_view map_text,
                        std::string_view embeddings_text, const platform::Clock& clock) {
  // Everything that can be rejected in the two input texts is checked before the profiles are
  // loaded, so a malformed input leaves the file as it was.
  const auto map = json::parse(map_text);
  if (!map)
    return fail("speaker-map パースエラー: " + map.error());
  if (!map->is_object())
    return fail("speaker-map がオブジェクトではありません");

  // One labelled speaker of the map; position is where the label stands in the map's text, and
  // none if it was not found there.
  struct Entry {
    std::string label;
    std::string name;
    std::optional<std::size_t> position;
  };
  std::vector<Entry> entries;
  for (const auto& [label, value] : map->items())
    if (value.is_string())
      entries.push_back({label, value.get<std::string>(), find_label_position(map_text, label)});
  // Restores the order in which the map's text names the speakers. The order matters: when two
  // labels carry the same voice, the earlier one can be saved and the later one is then refused.
  // Entries without a position come last, in the order the parsed map gives them.
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    return a.position && (!b.position || *a.position < *b.position);
  });
  if (entries.empty())
    return std::vector<std::string>{"話者マッピングが空のためスキップ"};

  const std::string_view trimmed = trim_json_space(embeddings_text);
  // Stays empty for a blank text or a value that is no object. The loop then skips each entry, but
  // the profiles are still written back.
  std::optional<json::Value> embeddings;
  if (!trimmed.empty()) {
    auto parsed = json::parse(trimmed);
    if (!parsed)
      return fail("embeddings 読み込みエラー: " + parsed.error());
    if (parsed->is_object())
      embeddings = std::move(*parsed);
  }

  auto loaded = load_speaker_profiles_for_update(profiles_path);
  if (!loaded)
    return std::unexpected(loaded.error());
  SpeakerProfiles& profiles = *loaded;
  const std::string today = local_date(clock);
  const ProfileThresholds thresholds = read_profile_thresholds();

  std::vector<std::string> lines;
  // Names that received a sample in this call. It separates two labels of the same meeting sharing
  // a voice from a voice that an earlier call stored under another name.
  std::set<std::string> saved_this_run;
  // The appended members with their number texts, handed to profiles_text at the end.
  std::vector<StoredMember> stored;
  for (const Entry& entry : entries) {
    const std::string name(platform::trim_unicode_space(entry.name));
    if (name.empty() || !embeddings)
      continue;
    const auto found = embeddings->find(entry.label);
    if (found == embeddings->end() || !found->is_array())
      continue;
    const json::Value& member = *found;
    const auto vector = embedding_vector(member);
    if (!vector || vector->empty())
      continue;

    // The person's samples are copied here, before other profiles are changed or erased and before
    // the person's own entry is created.
    const auto own_profile = profiles.find(name);
    const std::vector<json::Value> own = own_profile == profiles.end()
                                             ? std::vector<json::Value>{}
                                             : sample_list(own_profile->second);

    // Guard: the new voice must resemble the person's mean voice.
    std::vector<Embedding> same_length;
    for (const auto& sample : own)
      if (auto v = embedding_vector(sample); v && v->size() == vector->size())
        same_length.push_back(std::move(*v));
    // A new person, or one without samples of this length, has nothing to compare with and passes.
    // This check comes before the duplicate guard, so a voice refused here takes no samples away
    // from anybody else.
    if (!same_length.empty()) {
      const double c = cosine_similarity(*vector, *mean_embedding(same_length));
      if (c < thresholds.guard) {
        // With a guard of 0.35 and a cosine of 0.3124, the line shows "cos=0.312 < 0.35".
        lines.push_back("  保存スキップ: " + name + " (" + entry.label +
                        ") の声紋が既存プロファイルと大きく不一致 (cos=" + three_decimals(c) +
                        " < " + shortest(thresholds.guard) +
                        ") — 別人の声が混ざったクラスタの可能性");
        continue;
      }
    }

    // Duplicate guard: the same voice under another name.
    if (thresholds.duplicate_guard) {
      // The other name whose best sample is closest to the new voice. Only this one profile gives
      // up samples, even if several reach the threshold.
      std::optional<std::string> winner;
      double best = 0.0;
      for (const auto& [other, profile] : profiles) {
        if (other == name || !has_sample_array(profile))
          continue;
        const auto match =
            best_matching_sample(*vector, sample_list(profile), thresholds.duplicate);
        if (match.found && (!winner || match.cosine > best)) {
          winner = other;
          best = match.cosine;
        }
      }
      if (winner) {
        const std::string c = three_decimals(best);
        // The other name got its voice from this same call, so the later label yields. If S0 is
        // mapped to A and S1 to B with the same voice, A is saved and B is skipped.
        if (saved_this_run.contains(*winner)) {
          lines.push_back(
              "  保存スキップ: 「" + name + "」(" + entry.label + ") の声は、同じ会議で「" +
              *winner + "」として保存した声と同一です (cos=" + c +
              ")。話者分離が同じ声を2人に割った可能性があるため、後の方は登録しませんでした。");
          continue;
        }
        // Here the match is older than this call, so the new naming wins and the matching samples
        // leave the other profile. The reference ends with the erase below and must not be used
        // after it; the messages use the copied name instead.
        json::Value& other = profiles[*winner];
        const std::size_t removed = remove_matching_samples(other, *vector, thresholds.duplicate);
        std::string ending = "。";
        if (other["samples"].empty()) {
          profiles.erase(*winner);
          ending = "(「" + *winner + "」はサンプルが無くなったため削除)。";
        }
        lines.push_back("  声紋の付け替え: 「" + name + "」として登録した声は、これまで「" +
                        *winner + "」として登録されていたものとほぼ同じでした (cos=" + c +
                        ")。新しい命名を優先し、「" + *winner + "」側の重複サンプル " +
                        std::to_string(removed) + " 件を外して「" + name + "」に付け替えました" +
                        ending + "意図と違う場合は 設定 > 登録済みの話者 で確認してください。");
      }
    }

    // The person already has this voice.
    if (const auto match = best_matching_sample(*vector, own, thresholds.duplicate); match.found) {
      // This is reached after the take-over above, so samples removed from another profile stay
      // removed although nothing is added here. The person's count and date remain unchanged.
      lines.push_back(
          "  保存スキップ: 「" + name +
          "」の声は、すでに登録済みのものとほぼ同じでした (cos=" + three_decimals(match.cosine) +
          ")。同じ声を重ねて登録しても精度は上がらないため、今回は追加していません "
          "(登録済みの声紋はそのまま使われます)。");
      continue;
    }

    json::Value& profile = profiles[name];
    // Indexing has just created a null entry for a new name. That, or a stored value that is no
    // object, is replaced by an empty profile; an existing object keeps its other members.
    if (!profile.is_object())
      profile = json::Value{{"samples", json::Value::array()}, {"updated_at", today}, {"count", 0}};
    std::vector<json::Value> samples = sample_list(profile);
    samples.push_back(member);
    samples = trim_profile_samples(std::move(samples));
    const std::int64_t count = profile_count(profile);
    profile["samples"] = std::move(samples);
    profile["updated_at"] = today;
    // Counts additions rather than stored samples, so it grows even when trimming has kept the
    // list at its limit.
    profile["count"] = plus(count, 1);
    saved_this_run.insert(name);
    // If the number texts cannot be recovered, the sample is still saved, with its numbers in the
    // JSON library's own form.
    if (auto tokens = member_number_tokens(trimmed, entry.label))
      stored.push_back({member, std::move(*tokens)});
  }

  // One write after all entries, so an error or exception inside the loop leaves the file
  // untouched. It also happens when each entry was skipped, since the loop may have removed
  // samples from a profile.
  if (auto written = write_speaker_profiles(profiles_path, profiles_text(profiles, stored));
      !written)
    return std::unexpected(written.error());
  lines.push_back("声紋プロファイル更新: " + std::to_string(entries.size()) + " 人 → " +
                  profiles_path.string());
  return lines;
}

// Returns the names whose profiles lost a sample. An empty list means there was nothing to remove:
// no embeddings, an unknown speaker or an unusable vector. Errors are left for embeddings that do
// not parse and for profiles that cannot be loaded or written.
std::expected<std::vector<std::string>, std::string>
remove_voice_from_profiles(const std::filesystem::path& profiles_path,
                           std::string_view embeddings_text, const std::string& speaker_id) {
  const std::string_view trimmed = trim_json_space(embeddings_text);
  if (trimmed.empty())
    return std::vector<std::string>{};
  const auto parsed = json::parse(trimmed);
  if (!parsed)
    return fail("embeddings 読み込みエラー: " + parsed.error());
  if (!parsed->is_object())
    return std::vector<std::string>{};
  const auto found = parsed->find(speaker_id);
  if (found == parsed->end())
    return std::vector<std::string>{};
  const auto vector = embedding_vector(*found);
  if (!vector || vector->empty())
    return std::vector<std::string>{};

  auto profiles = load_speaker_profiles_for_update(profiles_path);
  if (!profiles)
    return std::unexpected(profiles.error());
  const double duplicate = read_profile_thresholds().duplicate;
  std::vector<std::string> changed;
  for (auto it = profiles->begin(); it != profiles->end();) {
    json::Value& profile = it->second;
    if (profile.is_object() && remove_matching_samples(profile, *vector, duplicate) > 0) {
      changed.push_back(it->first);
      // A profile left without samples is erased, unless it also holds a "pyannote_voiceprint"
      // member, which would be lost with it.
      if (profile["samples"].empty() && !profile.contains("pyannote_voiceprint")) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // bypasses the increment below.
        it = profiles->erase(it);
        continue;
      }
    }
    ++it;
  }
  // Without a change the file is not rewritten. No sample is appended here, so the plain rendering
  // without placeholders is used.
  if (!changed.empty())
    if (auto written = write_speaker_profiles(profiles_path, speaker_profiles_text(*profiles));
        !written)
      return std::unexpected(written.error());
  return changed;
}

// ---- commands -------------------------------------------------------------------------------

namespace {

// The embeddings file's text; the empty text for an empty path, a file outside the output
// folder or one that cannot be read.
std::optional<std::string> read_embeddings_text(const std::string& path) {
  if (path.empty())
    return std::nullopt;
  // A failed read becomes an absent value, not an error. Saving then goes on with an empty text,
  // while forgetting ends with an empty list.
  auto text = storage::read_output_text_file(path);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

} // namespace

std::expected<void, std::string> save_speaker_profiles(const std::string& speaker_map_json,
                                                       const std::string& embeddings_path,
                                                       platform::Clock& clock) {
  try {
    // The lock is held in a variable of the try block, so it spans the load and the write in
    // update_speaker_profiles; otherwise two saves could each load the same profiles and the later
    // write would undo the earlier one.
    const auto lock = take_voiceprint_lock(clock, kVoiceprintLockDeadline);
    if (!lock) {
      platform::diagnostic_line(kSaveTag, "前の声の登録が終わらないため、今回の保存はしません");
      return fail(kProfileSaveFailedText);
    }
    const std::string embeddings = read_embeddings_text(embeddings_path).value_or("");
    const auto lines =
        update_speaker_profiles(speaker_profiles_path(), speaker_map_json, embeddings, clock);
    // The detailed error goes to the diagnostics only; the caller gets the fixed text. Speakers
    // that were skipped are not an error: their reasons are among the lines logged below.
    if (!lines) {
      platform::diagnostic_line(kSaveTag, lines.error());
      return fail(kProfileSaveFailedText);
    }
    for (const auto& line : *lines)
      platform::diagnostic_line(kSaveTag, line);
    return {};
  } catch (const std::exception& e) {
    platform::diagnostic_line(kSaveTag, e.what());
    return fail(kProfileSaveFailedText);
  }
}

std::expected<std::vector<std::string>, std::string>
forget_speaker_voice(const std::string& embeddings_path, const std::string& speaker_id,
                     platform::Clock& clock) {
  // Without a path or a speaker there is nothing to look up, so the command answers before it
  // waits for the lock.
  if (embeddings_path.empty() || speaker_id.empty())
    return std::vector<std::string>{};
  try {
    const auto lock = take_voiceprint_lock(clock, kVoiceprintLockDeadline);
    // A lock that is not obtained has its own text, so the caller can tell a busy profile file
    // from a failed removal.
    if (!lock)
      return fail(kForgetVoiceBusyText);
    const auto embeddings = read_embeddings_text(embeddings_path);
    if (!embeddings)
      return std::vector<std::string>{};
    auto changed = remove_voice_from_profiles(speaker_profiles_path(), *embeddings, speaker_id);
    if (!changed) {
      platform::diagnostic_line(kForgetTag, changed.error());
      return fail(kForgetVoiceFailedText);
    }
    return changed;
  } catch (const std::exception& e) {
    platform::diagnostic_line(kForgetTag, e.what());
    return fail(kForgetVoiceFailedText);
  }
}

} // namespace tesmera::speakers
