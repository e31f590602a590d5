// What the correction dictionary is worth: how often a misrecognised text occurs in the saved
// transcripts (count_term_occurrences, after the page registers a term) and what all the
// dictionary's terms would correct (dictionary_impact, the dictionary panel's tiles and chart).
// Both only read files and take no lock.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speakers/saved_transcripts.hpp"
#include "storage/answers.hpp"
#include "json/json.hpp"

namespace tesmera::speakers {

using storage::DictionaryImpact;
using storage::TermOccurrences;

struct TermPair {
  std::string wrong;
  std::string correct;
};

struct TermHits {
  std::string wrong;
  std::uint64_t count = 0;
};

// Command count_term_occurrences: `files` = transcripts (of read_all_transcripts) holding the
// trimmed text, `hits` = its non-overlapping occurrences over them. A blank text answers
// {0, 0} without reading; fails only when the output folder cannot be listed.
std::expected<TermOccurrences, std::string> count_term_occurrences(const std::string& wrong);

// The counting itself, over given texts; `wrong` is searched as it is (not empty).
TermOccurrences count_occurrences(std::span<const std::string> texts, std::string_view wrong,
                                  SearchForm form);

// One transcript against the terms, in the given order: each term's non-overlapping
// occurrences, from the start, are counted and then masked by U+0000 characters (one per
// character), so a later, shorter term inside an earlier one is not counted again. Terms not
// found and terms with an empty wrong text are left out.
std::vector<TermHits> count_term_hits(std::string_view text, std::span<const TermPair> pairs);

// The `terms` entries of the dictionary whose values are texts, in ascending key order.
std::vector<TermPair> dictionary_term_list(const json::Value& dictionary);

// Command dictionary_impact over the dictionary, the speaker profiles and every transcript
// of the output folder. Never fails.
DictionaryImpact dictionary_impact();
DictionaryImpact dictionary_impact(SearchForm form);

// The measurement itself: `terms` as dictionary_term_list gives them; months in local time.
// The transcripts are counted in `parts` stretches side by side; 0 chooses by their size and
// the cores.
DictionaryImpact measure_dictionary_impact(std::span<const TermPair> terms, std::uint64_t voices,
                                           std::span<const SavedTranscript> transcripts,
                                           SearchForm form, std::size_t parts = 0);

} // namespace tesmera::speakers
