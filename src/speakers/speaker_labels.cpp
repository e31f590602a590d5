/*
 * Matches the speaker labels of two embeddings files by cosine similarity and renames a speaker in
 * a transcript's lines. map_speaker_labels loads both files, stopping at the first that fails, and
 * match_speaker_labels then picks a best match per old label before it settles conflicts over new
 * ones. rename_speaker_in_transcript trims the names, lets rename_speaker_lines build the new text
 * and answers it only once it is saved.
 */
#include "speakers/speaker_labels.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/utf8.hpp"
#include "storage/meeting_files.hpp"

namespace tesmera::speakers {
namespace {

constexpr std::string_view kTranscriptReadFailedText = "文字起こしの読み込みに失敗しました。";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

} // namespace

std::expected<LabelledEmbeddings, std::string> load_embeddings(const std::string& path) {
  auto text = storage::read_output_text_file(path);
  if (!text) {
    const auto& error = text.error();
    const std::string why = error.refusal.empty() ? error.error.message() : error.refusal;
    return fail("embeddings の読み込みに失敗しました (" + why + ")");
  }
  auto parsed = json::parse(*text);
  if (!parsed)
    return fail("embeddings が壊れています (" + parsed.error() + ")");
  if (!parsed->is_object())
    return fail("embeddings の形式が不正です");

  LabelledEmbeddings labelled;
  // Objects keep their keys in ascending byte order.
  for (const auto& [label, value] : parsed->items()) {
    const json::Value* array = &value;
    if (value.is_object()) {
      const auto it = value.find("embedding");
      if (it == value.end())
        continue;
      array = &*it;
    }
    if (!array->is_array())
      continue;
    Embedding vector;
    for (const auto& element : *array)
      if (element.is_number())
        vector.push_back(element.get<double>());
    if (!vector.empty())
      labelled.emplace_back(label, std::move(vector));
  }
  return labelled;
}

LabelMapping match_speaker_labels(const LabelledEmbeddings& old_labels,
                                  const LabelledEmbeddings& new_labels) {
  struct Candidate {
    // Both pointers refer to strings in the caller's lists; labels are copied only when the
    // mapping is built.
    const std::string* old_label;
    const std::string* new_label;
    double score;
  };
  std::vector<Candidate> candidates;
  for (const auto& [old_label, old_vector] : old_labels) {
    if (new_labels.empty())
      continue;
    std::vector<std::pair<double, const std::string*>> scores;
    for (const auto& [new_label, new_vector] : new_labels)
      scores.emplace_back(cosine_similarity(old_vector, new_vector), &new_label);
    std::ranges::stable_sort(
        scores, [](const auto& a, const auto& b) { return ranks_higher(a.first, b.first); });
    const double best = scores[0].first;
    // With a single new label there is no runner-up and 0 stands in, so the margin holds whenever
    // the threshold does.
    const double second = scores.size() > 1 ? scores[1].first : 0.0;
    // A best of 0.97 over 0.95 leads by only 0.02 and leaves the old label unmapped; 0.98 over
    // 0.94 leads by 0.04 and is kept.
    if (best >= kLabelMatchThreshold && best - second >= kLabelMatchMargin)
      candidates.push_back({&old_label, scores[0].second, best});
  }
  std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
    return ranks_higher(a.score, b.score);
  });
  LabelMapping mapping;
  std::set<std::string_view> taken;
  // From the highest score down, insert succeeds only for the first old label to claim a new one.
  // The loser stays unmapped and is not given its second choice. Equal scores keep the order of
  // old_labels, as the sort is stable.
  for (const auto& c : candidates)
    if (taken.insert(*c.new_label).second)
      mapping.emplace(*c.old_label, *c.new_label);
  return mapping;
}

std::expected<LabelMapping, std::string>
map_speaker_labels(const std::string& old_embeddings_path, const std::string& new_embeddings_path) {
  auto old_labels = load_embeddings(old_embeddings_path);
  if (!old_labels)
    return std::unexpected(old_labels.error());
  auto new_labels = load_embeddings(new_embeddings_path);
  if (!new_labels)
    return std::unexpected(new_labels.error());
  return match_speaker_labels(*old_labels, *new_labels);
}

std::string rename_speaker_lines(std::string_view text, std::string_view old_name,
                                 std::string_view new_name) {
  // The transcription's line reader and the minutes take a full-width colon after the label
  // for the same speaker, so a line written with one is renamed too, keeping its own colon.
  constexpr std::string_view kColons[] = {":", "\uFF1A"};
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // The name must start the line and a colon must follow it directly: for the old name "A", "A:
    // hi" changes while "AB: hi" and " A: hi" stay as they are.
    if (line.starts_with(old_name)) {
      const std::string_view rest = line.substr(old_name.size());
      for (std::string_view colon : kColons)
        if (rest.starts_with(colon)) {
          out += new_name;
          // Only the part from the colon on is left, so the append below serves renamed and
          // untouched lines alike.
          line = rest;
          break;
        }
    }
    out += line;
    // Leaving before the newline is added keeps the ending exact: a text without a final newline
    // does not gain one.
    if (end == std::string_view::npos)
      break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::expected<std::string, std::string>
rename_speaker_in_transcript(const std::string& transcript_path, const std::string& old_name,
                             const std::string& new_name) {
  const std::string_view from = platform::trim_unicode_space(old_name);
  const std::string_view to = platform::trim_unicode_space(new_name);
  // Read before the names are checked, because blank or equal names also answer the file's text.
  auto text = storage::read_output_text_file(transcript_path);
  if (!text)
    return fail(kTranscriptReadFailedText);
  if (from.empty() || to.empty() || from == to)
    return std::move(*text);
  std::string renamed = rename_speaker_lines(*text, from, to);
  // Written through the same confined, atomic path as the page's own transcript saves.
  if (!storage::save_transcript(transcript_path, renamed))
    return fail("文字起こしの保存に失敗しました。");
  return renamed;
}

} // namespace tesmera::speakers
