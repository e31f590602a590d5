// Keeping speaker names stable: which old speaker label became which new one after a meeting
// is split into speakers again, and renaming a speaker in a transcript file.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "speakers/speaker_profiles.hpp"

namespace tesmera::speakers {

// A mapped old label needs at least this similarity to its new label...
inline constexpr double kLabelMatchThreshold = 0.96;
// ...and at least this lead over the second-best new label.
inline constexpr double kLabelMatchMargin = 0.03;

// (label, vector) in ascending byte order of the labels.
using LabelledEmbeddings = std::vector<std::pair<std::string, Embedding>>;
// Old label -> new label.
using LabelMapping = std::map<std::string, std::string>;

// An embeddings file (label -> array of numbers, or an object whose `embedding` is one) named
// by the page; only files inside the output folder are read. Non-number elements are left out
// and labels whose vector ends up empty are skipped. Fails with
// "embeddings の読み込みに失敗しました ({})", "embeddings が壊れています ({})" or
// "embeddings の形式が不正です".
std::expected<LabelledEmbeddings, std::string> load_embeddings(const std::string& path);

// Each old label with a confident best match among the new labels, one-to-one: the higher
// score wins a new label that two old labels want.
LabelMapping match_speaker_labels(const LabelledEmbeddings& old_labels,
                                  const LabelledEmbeddings& new_labels);

// Commands.
std::expected<LabelMapping, std::string> map_speaker_labels(const std::string& old_embeddings_path,
                                                            const std::string& new_embeddings_path);

// Replaces the prefix "<old name>:" (or "<old name>：", the full-width colon kept) of every line
// of the transcript with the new name (both names trimmed) and writes the file back atomically;
// answers the new text. Blank or equal names answer the text unchanged and write nothing. Only
// files inside the output folder are read or written.
std::expected<std::string, std::string>
rename_speaker_in_transcript(const std::string& transcript_path, const std::string& old_name,
                             const std::string& new_name);

// The text of a transcript with the speaker renamed; line endings are kept byte for byte.
std::string rename_speaker_lines(std::string_view text, std::string_view old_name,
                                 std::string_view new_name);

} // namespace tesmera::speakers
