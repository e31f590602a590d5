// Times count_term_occurrences, dictionary_impact and suggest_dictionary_kanji in their plain
// and indexed forms over a data folder made by dictionary-bench-data (warm cache, one warm-up
// call, then the median of N calls), checks that both forms answer alike, and prints both
// times and their ratio; for the indexed forms also the search alone, without reading and
// decoding the transcripts.
//
//   bench_dictionary DIR [--runs N] [--indexed-only]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "speakers/dictionary_stats.hpp"
#include "speakers/kanji_suggestions.hpp"
#include "speakers/saved_transcripts.hpp"
#include "speakers/speaker_profiles.hpp"
#include "storage/meeting_files.hpp"
#include "storage/settings.hpp"

namespace fs = std::filesystem;
using namespace tesmera;
using speakers::SearchForm;

namespace {

int g_runs = 5;
bool g_indexed_only = false; // skips the plain forms (minutes) while tuning the indexed ones

// Medians over g_runs calls, in milliseconds: wall time, and the time the thread ran (which
// leaves out waiting for a core on a busy machine).
struct Timing {
  double wall = 0;
  double cpu = 0;
};

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// After one warm-up call unless told otherwise.
Timing median_ms(const std::function<void()>& call, bool warm_up = true) {
  if (warm_up)
    call();
  std::vector<double> wall, cpu;
  for (int i = 0; i < g_runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    call();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// The plain form's time, unless only the indexed forms are measured. The comparison of the
// answers has run the plain form already, so the cache is warm.
Timing plain_ms(const std::function<void()>& call) {
  return g_indexed_only ? Timing{} : median_ms(call, false);
}

void row(const char* name, Timing plain, Timing indexed) {
  if (plain.wall == 0)
    std::printf("%-46s %12s %12.1f %12.1f\n", name, "-", indexed.wall, indexed.cpu);
  else
    std::printf("%-46s %12.1f %12.1f %12.1f %9.1fx\n", name, plain.wall, indexed.wall, indexed.cpu,
                plain.wall / indexed.wall);
}

void only(const char* name, Timing indexed) {
  std::printf("%-46s %12s %12.1f %12.1f\n", name, "", indexed.wall, indexed.cpu);
}

template <class T> std::string answer_text(const T& value) {
  return json::write_as(value, json::Style::Compact);
}

bool same(const char* what, const std::function<std::string()>& plain, const std::string& indexed) {
  if (g_indexed_only)
    return true;
  const std::string reference = plain();
  if (reference == indexed)
    return true;
  std::printf("MISMATCH in %s:\n plain   %.300s\n indexed %.300s\n", what, reference.c_str(),
              indexed.c_str());
  return false;
}

// Suggestions equal in both sort keys come in no defined order: compare them as sets.
std::string as_set(std::vector<speakers::KanjiSuggestion> list) {
  std::vector<std::string> texts;
  for (const auto& s : list)
    texts.push_back(answer_text(s));
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const auto& t : texts)
    out += t + "\n";
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_dictionary DIR [--runs N]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      g_runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--indexed-only") == 0)
      g_indexed_only = true;
  }
  ::setenv("TESMERA_DATA_DIR", (dir / "data").c_str(), 1);
  fs::current_path(dir / "work"); // a development build's dictionary lies in scripts/ here

  // What the commands read, loaded once for the search-only timings.
  const auto transcripts = speakers::read_saved_transcripts();
  const auto dictionary = speakers::read_dictionary_json();
  const auto terms = speakers::dictionary_term_list(dictionary);
  const auto profiles = speakers::load_speaker_profiles();
  const auto settings = storage::load_settings();
  const auto anchors = speakers::collect_anchors(
      dictionary, profiles, settings ? settings->default_participants : std::string());
  const speakers::Corpus corpus = speakers::build_corpus(transcripts);
  std::size_t bytes = 0;
  for (const auto& t : transcripts)
    bytes += t.text.size();
  std::printf("%zu transcripts, %.1f MB, %.2f M characters; %zu terms, %zu anchors, %zu profiles; "
              "median of %d\n\n",
              transcripts.size(), static_cast<double>(bytes) / 1e6,
              static_cast<double>(corpus.size()) / 1e6, terms.size(), anchors.anchors.size(),
              profiles.size(), g_runs);
  std::printf("indexed searches in up to %zu parts side by side (threads); \"cpu\" is the "
              "calling thread's time\n\n",
              speakers::search_parts(std::numeric_limits<std::size_t>::max(), 1));
  std::printf("%-46s %12s %12s %12s %10s\n", "ms (medians)", "plain", "indexed", "indexed cpu",
              "ratio");

  bool ok = true;

  // count_term_occurrences: ten registered terms, one after the other, as the page would.
  std::vector<std::string> wrongs;
  for (std::size_t i = 0; i < terms.size() && wrongs.size() < 10; i += terms.size() / 10)
    wrongs.push_back(terms[i].wrong);
  const auto texts = storage::read_all_transcripts().value_or(std::vector<std::string>{});
  const auto count_all = [&](SearchForm form) {
    std::string answers;
    for (const auto& w : wrongs)
      answers += answer_text(speakers::count_occurrences(texts, w, form));
    return answers;
  };
  ok &= same(
      "count_term_occurrences", [&] { return count_all(SearchForm::plain); },
      count_all(SearchForm::indexed));
  row("count_term_occurrences, 10 terms, search", plain_ms([&] { count_all(SearchForm::plain); }),
      median_ms([&] { count_all(SearchForm::indexed); }));
  only("count_term_occurrences, 1 term, command",
       median_ms([&] { (void)speakers::count_term_occurrences(wrongs.front()); }));

  // dictionary_impact
  ok &= same(
      "dictionary_impact",
      [] { return answer_text(speakers::dictionary_impact(SearchForm::plain)); },
      answer_text(speakers::dictionary_impact(SearchForm::indexed)));
  const auto impact_search = [&](SearchForm form, std::size_t parts = 0) {
    return speakers::measure_dictionary_impact(terms, profiles.size(), transcripts, form, parts);
  };
  row("dictionary_impact, search", plain_ms([&] { impact_search(SearchForm::plain); }),
      median_ms([&] { impact_search(SearchForm::indexed); }));
  only("dictionary_impact, search on one thread",
       median_ms([&] { impact_search(SearchForm::indexed, 1); }));
  only("reading the transcripts", median_ms([&] {
         speakers::SavedTranscriptReader reader;
         while (reader.next()) {
         }
       }));
  row("dictionary_impact, command (reading included)",
      plain_ms([&] { speakers::dictionary_impact(SearchForm::plain); }),
      median_ms([&] { speakers::dictionary_impact(SearchForm::indexed); }));

  // suggest_dictionary_kanji
  const auto kanji_search = [&](SearchForm form, std::size_t parts = 0) {
    return speakers::find_kanji_variants(speakers::corpus_view(corpus), anchors.anchors,
                                         anchors.known_keys, form, parts);
  };
  const auto fast = kanji_search(SearchForm::indexed);
  ok &= same(
      "find_kanji_variants", [&] { return as_set(kanji_search(SearchForm::plain)); }, as_set(fast));
  ok &= same(
      "suggest_dictionary_kanji",
      [] { return as_set(speakers::suggest_dictionary_kanji(SearchForm::plain)); },
      as_set(speakers::suggest_dictionary_kanji(SearchForm::indexed)));
  row("suggest_dictionary_kanji, search", plain_ms([&] { kanji_search(SearchForm::plain); }),
      median_ms([&] { kanji_search(SearchForm::indexed); }));
  only("suggest_dictionary_kanji, search on one thread",
       median_ms([&] { kanji_search(SearchForm::indexed, 1); }));
  only("suggest_dictionary_kanji, reading + decoding", median_ms([&] { speakers::read_corpus(); }));
  only("suggest_dictionary_kanji, command",
       median_ms([&] { speakers::suggest_dictionary_kanji(SearchForm::indexed); }));

  std::printf("\n%zu suggestions; answers %s\n", fast.size(),
              g_indexed_only ? "not compared"
              : ok           ? "equal in both forms"
                             : "DIFFER");
  return ok ? 0 : 1;
}
