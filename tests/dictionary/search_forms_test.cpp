// The indexed searches against the plain ones on random corpora over a small alphabet, where
// terms overlap, nest and repeat far more often than in real transcripts.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speakers/dictionary_stats.hpp"
#include "speakers/kanji_suggestions.hpp"

namespace tesmera::speakers::testing {
namespace {

class RandomText {
public:
  explicit RandomText(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  // `length` characters of two kanji, two kana, "、" and a space.
  std::string text(std::size_t length) {
    static const char* const kAlphabet[] = {"会", "議", "の", "さ", "、", " "};
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
      out += kAlphabet[below(6)];
    return out;
  }

private:
  std::mt19937 random_;
};

std::vector<std::string> as_set(const std::vector<KanjiSuggestion>& list) {
  std::vector<std::string> texts;
  for (const auto& s : list)
    texts.push_back(json::write_as(s, json::Style::Compact));
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(SearchForms, IndexedAndPlainAnswerAlikeOnRandomCorpora) {
  RandomText random(33);
  std::size_t suggestions = 0;
  std::uint64_t corrections = 0;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    // Transcripts: a few short random texts, some holding many copies of one word, so that
    // words become frequent enough to anchor suggestions.
    std::vector<SavedTranscript> transcripts;
    const std::string planted = random.text(3 + random.below(2));
    for (std::size_t t = 0, n = random.below(4); t < n; ++t) {
      std::string text = random.text(random.below(300));
      if (random.below(2) == 0)
        for (std::size_t k = 0, m = 5 + random.below(30); k < m; ++k)
          text += planted + random.text(random.below(3));
      transcripts.push_back({text, static_cast<std::time_t>(random.below(4) * 40 * 86400)});
    }

    // Terms: short random keys, nested in each other by chance; now and then one holding U+0000.
    std::map<std::string, std::string> term_map;
    for (std::size_t k = 0, n = random.below(9); k < n; ++k) {
      std::string key = random.text(1 + random.below(4));
      if (random.below(25) == 0)
        key.insert(random.below(key.size() + 1), 1, '\0');
      term_map[key] = random.text(1 + random.below(3));
    }
    std::vector<TermPair> terms;
    for (const auto& [key, value] : term_map)
      terms.push_back({key, value});
    const auto plain = measure_dictionary_impact(terms, 0, transcripts, SearchForm::plain);
    const auto indexed = measure_dictionary_impact(terms, 0, transcripts, SearchForm::indexed);
    EXPECT_EQ(json::write_as(indexed, json::Style::Compact),
              json::write_as(plain, json::Style::Compact));
    const auto in_parts = measure_dictionary_impact(terms, 0, transcripts, SearchForm::indexed, 2);
    EXPECT_EQ(json::write_as(in_parts, json::Style::Compact),
              json::write_as(plain, json::Style::Compact));
    corrections += plain.corrections;

    std::vector<std::string> texts;
    for (const auto& t : transcripts)
      texts.push_back(t.text);
    for (const auto& term : terms) {
      const auto a = count_occurrences(texts, term.wrong, SearchForm::plain);
      const auto b = count_occurrences(texts, term.wrong, SearchForm::indexed);
      EXPECT_EQ(a.files, b.files) << term.wrong;
      EXPECT_EQ(a.hits, b.hits) << term.wrong;
    }

    // Anchors: the planted word, random words and variants of it; some known keys.
    std::map<std::string, bool> anchor_map;
    anchor_map[planted] = random.below(2) == 0;
    for (std::size_t k = 0, n = random.below(5); k < n; ++k)
      anchor_map[random.text(2 + random.below(4))] = random.below(2) == 0;
    std::vector<Anchor> anchors;
    for (const auto& [text, person_like] : anchor_map)
      anchors.push_back({text, person_like});
    std::set<std::string> known;
    for (const auto& [key, value] : term_map)
      known.insert(key);
    const Corpus corpus = build_corpus(transcripts);
    const auto slow = find_kanji_variants(corpus_view(corpus), anchors, known, SearchForm::plain);
    const auto fast = find_kanji_variants(corpus_view(corpus), anchors, known, SearchForm::indexed);
    EXPECT_EQ(as_set(fast), as_set(slow));
    // Cut into stretches searched side by side: matches and near matches across the cuts.
    const auto parts =
        find_kanji_variants(corpus_view(corpus), anchors, known, SearchForm::indexed, 3);
    EXPECT_EQ(as_set(parts), as_set(slow));
    for (const auto* list : {&slow, &fast})
      EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const auto& a, const auto& b) {
        return a.wrong_count != b.wrong_count ? a.wrong_count > b.wrong_count
                                              : a.slot_variety < b.slot_variety;
      }));
    suggestions += slow.size();
  }
  // The corpora must exercise the rules, not only agree on empty answers.
  EXPECT_GT(suggestions, 20u);
  EXPECT_GT(corrections, 1000u);
  std::printf("%zu suggestions, %llu corrections compared\n", suggestions,
              static_cast<unsigned long long>(corrections));
}

// Anchors that overlap themselves, in long runs of one character cut into stretches: the
// stretches count their matches apart, and a match reaching over a cut changes which later
// ones count.
TEST(SearchForms, StretchesCountOverlappingMatchesAsOneSearch) {
  RandomText random(34);
  const std::vector<Anchor> anchors = {{"会会会", false}, {"会会会会", false}, {"会議会", false}};
  std::size_t suggestions = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    std::string text;
    for (std::size_t k = 0, n = 1 + random.below(6); k < n; ++k) {
      for (std::size_t run = random.below(40); run > 0; --run)
        text += random.below(9) == 0 ? "議" : "会";
      text += random.text(1 + random.below(2));
    }
    const Corpus corpus = build_corpus(std::vector<SavedTranscript>{{text, 0}});
    const auto slow = find_kanji_variants(corpus_view(corpus), anchors, {}, SearchForm::plain);
    for (std::size_t parts = 1; parts <= 7; ++parts)
      EXPECT_EQ(
          as_set(find_kanji_variants(corpus_view(corpus), anchors, {}, SearchForm::indexed, parts)),
          as_set(slow))
          << parts << " parts";
    suggestions += slow.size();
  }
  EXPECT_GT(suggestions, 20u);
  std::printf("%zu suggestions compared\n", suggestions);
}

} // namespace
} // namespace tesmera::speakers::testing
