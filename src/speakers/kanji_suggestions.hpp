// Misrecognition suggestions (suggest_dictionary_kanji): the saved transcripts are searched for
// rare, kanji-bearing variants of the words the user already cares about — the corrections of
// the dictionary, the speaker profiles' names and the default participants — each differing
// from such an anchor in one character. The page filters the answer and offers the variants as
// new dictionary entries. Nothing is written and no lock is taken.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bulk_array.hpp"
#include "speakers/saved_transcripts.hpp"
#include "speakers/speaker_profiles.hpp"
#include "storage/answers.hpp"
#include "json/json.hpp"

namespace tesmera::speakers {

using storage::KanjiSuggestion;

// A word searched for variants; person-like anchors are taken to be people's names.
struct Anchor {
  std::string text;
  bool person_like = false;

  bool operator==(const Anchor&) const = default;
};

struct AnchorSet {
  std::vector<Anchor> anchors;      // in ascending byte order, each text once
  std::set<std::string> known_keys; // every key of the dictionary's terms
};

// The anchors: the non-empty text values of the dictionary's `terms` (person-like when they end
// in an honorific), every profile name and every name of the default participants (split at
// "," and "、", trimmed), all person-like; equal texts merged.
AnchorSet collect_anchors(const json::Value& dictionary, const SpeakerProfiles& profiles,
                          std::string_view default_participants);

// The transcripts as one sequence of characters, each followed by a line feed.
using Corpus = platform::BulkArray<char32_t>;
Corpus build_corpus(std::span<const SavedTranscript> transcripts);
// The same from every saved transcript of the output folder, read one at a time.
Corpus read_corpus();

inline std::u32string_view corpus_view(const Corpus& corpus) {
  return {corpus.data(), corpus.size()};
}

// The search: for each anchor of at least three characters and each of its positions, the
// characters that the corpus shows there where the rest of the anchor matches; a rare variant
// holding a kanji becomes a suggestion to correct it to the anchor. Sorted by wrong_count,
// largest first, then by slot_variety, smallest first. The indexed form searches `parts`
// stretches of the corpus side by side; 0 chooses by the corpus' size and the cores.
std::vector<KanjiSuggestion> find_kanji_variants(std::u32string_view corpus,
                                                 std::span<const Anchor> anchors,
                                                 const std::set<std::string>& known_keys,
                                                 SearchForm form, std::size_t parts = 0);

// The indexed search over the saved transcripts of the output folder, read one at a time and
// searched in pieces of about `piece_characters` characters, so that only one piece is held.
// The answer is that of the whole corpus when no anchor holds a line feed.
std::vector<KanjiSuggestion> search_saved_transcripts(const AnchorSet& set,
                                                      std::size_t piece_characters);

// Command suggest_dictionary_kanji. Never fails: a source that cannot be read adds nothing.
std::vector<KanjiSuggestion> suggest_dictionary_kanji();
std::vector<KanjiSuggestion> suggest_dictionary_kanji(SearchForm form);

} // namespace tesmera::speakers
