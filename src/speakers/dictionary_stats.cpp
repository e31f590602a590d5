#include "speakers/dictionary_stats.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include "platform/utf8.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/term_matcher.hpp"
#include "storage/meeting_files.hpp"

namespace tesmera::speakers {
namespace {

// Calls found(rank, n) for each term (by its index in `terms`) that the transcript holds,
// following the masking rule of count_term_hits literally.
template <class F>
void term_hits_plain(std::string_view text, std::span<const TermPair> terms, F&& found) {
  std::string current(text);
  for (std::size_t rank = 0; rank < terms.size(); ++rank) {
    const std::string& wrong = terms[rank].wrong;
    if (wrong.empty())
      continue;
    std::vector<std::size_t> at;
    for (auto pos = current.find(wrong); pos != std::string::npos;
         pos = current.find(wrong, pos + wrong.size()))
      at.push_back(pos);
    if (at.empty())
      continue;
    found(rank, static_cast<std::uint64_t>(at.size()));
    const std::string mask(platform::code_point_count(wrong), '\0');
    std::string masked;
    masked.reserve(current.size());
    std::size_t from = 0;
    for (const auto pos : at) {
      masked.append(current, from, pos - from);
      masked += mask;
      from = pos + wrong.size();
    }
    masked.append(current, from);
    current = std::move(masked);
  }
}

// The same answer from one pass of a matcher over all terms. Masking never joins the text on
// either side of a masked stretch into a new occurrence of a key without U+0000, so a term's
// occurrences in the masked text are exactly its occurrences in the original text that touch
// no byte masked by an earlier term.
class IndexedTermHits {
public:
  // `matcher` finds the wrong texts of `terms`, key i being terms[i].
  IndexedTermHits(std::span<const TermPair> terms, const TermMatcher& matcher)
      : terms_(terms), matcher_(matcher) {
    starts_.resize(terms.size());
  }

  static std::vector<std::string_view> keys(std::span<const TermPair> terms) {
    std::vector<std::string_view> keys;
    keys.reserve(terms.size());
    for (const auto& term : terms)
      keys.emplace_back(term.wrong);
    return keys;
  }

  template <class F> void run(std::string_view text, F&& found) {
    // Each lane's occurrences in its order, then term by term: lane after lane keeps every
    // term's occurrences in order.
    matcher_.scan_lanes(text, [&](std::size_t lane, std::uint32_t rank, std::size_t end) {
      lanes_[lane].push_back({rank, end - terms_[rank].wrong.size()});
    });
    for (auto& lane : lanes_) {
      for (const auto& [rank, start] : lane) {
        auto& starts = starts_[rank];
        if (starts.empty())
          touched_.push_back(rank);
        starts.push_back(start);
      }
      lane.clear();
    }
    std::sort(touched_.begin(), touched_.end());
    mask_.assign(text.size(), 0);
    for (const auto rank : touched_) {
      const std::size_t length = terms_[rank].wrong.size();
      std::uint64_t n = 0;
      std::size_t free_from = 0;
      for (const auto start : starts_[rank]) {
        if (start < free_from)
          continue;
        const auto first = mask_.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = first + static_cast<std::ptrdiff_t>(length);
        if (std::find(first, last, 1) != last)
          continue;
        std::fill(first, last, 1);
        free_from = start + length;
        ++n;
      }
      if (n > 0)
        found(static_cast<std::size_t>(rank), n);
      starts_[rank].clear();
    }
    touched_.clear();
  }

private:
  std::span<const TermPair> terms_;
  const TermMatcher& matcher_;
  struct Found {
    std::uint32_t rank;
    std::size_t start;
  };
  std::array<std::vector<Found>, TermMatcher::kLanes> lanes_;
  std::vector<std::vector<std::size_t>> starts_; // per term, this transcript's occurrences
  std::vector<std::uint32_t> touched_;           // terms with occurrences in this transcript
  std::vector<std::uint8_t> mask_;
};

std::string local_month(std::time_t when) {
  std::tm tm{};
  if (::localtime_r(&when, &tm) == nullptr)
    return "1970-01";
  char text[32];
  const auto n = std::strftime(text, sizeof text, "%Y-%m", &tm);
  return std::string(text, n);
}

} // namespace

TermOccurrences count_occurrences(std::span<const std::string> texts, std::string_view wrong,
                                  SearchForm form) {
  std::uint64_t files = 0;
  std::uint64_t hits = 0;
  const std::boyer_moore_horspool_searcher searcher(wrong.begin(), wrong.end());
  for (const std::string_view text : texts) {
    std::uint64_t n = 0;
    if (form == SearchForm::plain) {
      for (auto pos = text.find(wrong); pos != std::string_view::npos;
           pos = text.find(wrong, pos + wrong.size()))
        ++n;
    } else {
      for (auto from = text.begin();;) {
        const auto [first, last] = searcher(from, text.end());
        if (first == text.end())
          break;
        ++n;
        from = last;
      }
    }
    if (n > 0) {
      ++files;
      hits += n;
    }
  }
  return {saturated_u32(files), saturated_u32(hits)};
}

std::expected<TermOccurrences, std::string> count_term_occurrences(const std::string& wrong) {
  const std::string_view w = platform::trim_unicode_space(wrong);
  if (w.empty())
    return TermOccurrences{};
  auto texts = storage::read_all_transcripts();
  if (!texts)
    return std::unexpected(std::move(texts.error()));
  return count_occurrences(*texts, w, SearchForm::indexed);
}

std::vector<TermHits> count_term_hits(std::string_view text, std::span<const TermPair> pairs) {
  std::vector<TermHits> hits;
  term_hits_plain(text, pairs, [&](std::size_t rank, std::uint64_t n) {
    hits.push_back({pairs[rank].wrong, n});
  });
  return hits;
}

std::vector<TermPair> dictionary_term_list(const json::Value& dictionary) {
  std::vector<TermPair> terms;
  if (!dictionary.is_object())
    return terms;
  const auto found = dictionary.find("terms");
  if (found == dictionary.end() || !found->is_object())
    return terms;
  for (const auto& [key, value] : found->items())
    if (value.is_string())
      terms.push_back({key, value.get<std::string>()});
  return terms;
}

namespace {

// What the counters of dictionary_impact share: the terms in search order and their matcher.
class ImpactSearch {
public:
  ImpactSearch(std::span<const TermPair> terms, SearchForm form) : terms_(terms) {
    // Longest key first, so that a term inside a longer one is only counted where the longer
    // one does not stand; keys of one length stay in key order.
    order_.resize(terms.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::vector<std::size_t> length(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i)
      length[i] = platform::code_point_count(terms[i].wrong);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return length[a] > length[b]; });
    sorted_.reserve(terms.size());
    for (const auto i : order_)
      sorted_.push_back(terms[i]);

    // The masking stand-in is U+0000, so a key holding one could match it; such a dictionary
    // is searched the plain way.
    const bool plain =
        form == SearchForm::plain || std::ranges::any_of(sorted_, [](const TermPair& t) {
          return t.wrong.find('\0') != std::string::npos;
        });
    if (!plain)
      matcher_.emplace(IndexedTermHits::keys(sorted_));
  }

  std::span<const TermPair> terms() const { return terms_; }
  std::span<const TermPair> sorted() const { return sorted_; }
  std::size_t key_order(std::size_t rank) const { return order_[rank]; }
  const TermMatcher* matcher() const { return matcher_ ? &*matcher_ : nullptr; }

private:
  std::span<const TermPair> terms_;
  std::vector<std::size_t> order_; // search rank -> index in key order
  std::vector<TermPair> sorted_;   // by search rank
  std::optional<TermMatcher> matcher_;
};

// dictionary_impact, one transcript at a time; a search in parts has a counter per part.
class ImpactCounter {
public:
  explicit ImpactCounter(const ImpactSearch& search) : search_(search) {
    if (const TermMatcher* matcher = search.matcher())
      indexed_.emplace(search.sorted(), *matcher);
    totals_.assign(search.terms().size(), 0);
  }

  void add(std::string_view text, std::time_t modified) {
    std::uint64_t file_total = 0;
    const auto found = [&](std::size_t rank, std::uint64_t n) {
      totals_[search_.key_order(rank)] += n;
      file_total += n;
    };
    if (indexed_)
      indexed_->run(text, found);
    else
      term_hits_plain(text, search_.sorted(), found);
    if (file_total > 0)
      months_[local_month(modified)] += file_total;
    ++transcripts_;
    corrections_ += file_total;
  }

  // Adds what another part counted.
  void merge(const ImpactCounter& other) {
    for (std::size_t i = 0; i < totals_.size(); ++i)
      totals_[i] += other.totals_[i];
    for (const auto& [month, count] : other.months_)
      months_[month] += count;
    corrections_ += other.corrections_;
    transcripts_ += other.transcripts_;
  }

  DictionaryImpact answer(std::uint64_t voices) const {
    const auto terms = search_.terms();
    DictionaryImpact impact;
    impact.terms = saturated_u32(terms.size());
    impact.corrections = saturated_u32(corrections_);
    impact.voices = saturated_u32(voices);
    impact.transcripts = saturated_u32(transcripts_);
    for (const auto& [month, count] : months_)
      impact.monthly.push_back({month, saturated_u32(count)});
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < terms.size(); ++i)
      if (totals_[i] > 0)
        found.push_back(i);
    std::stable_sort(found.begin(), found.end(),
                     [&](std::size_t a, std::size_t b) { return totals_[a] > totals_[b]; });
    for (std::size_t k = 0; k < found.size() && k < 5; ++k) {
      const auto i = found[k];
      impact.top.push_back({terms[i].wrong, terms[i].correct, saturated_u32(totals_[i])});
    }
    return impact;
  }

private:
  const ImpactSearch& search_;
  std::optional<IndexedTermHits> indexed_;
  std::vector<std::uint64_t> totals_; // by key order
  std::map<std::string, std::uint64_t> months_;
  std::uint64_t corrections_ = 0;
  std::uint64_t transcripts_ = 0;
};

// Smaller folders are searched in one part: threads would cost more than they save.
constexpr std::uint64_t kLeastBytesPerPart = std::uint64_t(4) << 20;

// Counts `count` transcripts, given by read(k), in `parts` stretches side by side.
template <class Read>
DictionaryImpact count_impact(std::span<const TermPair> terms, std::uint64_t voices,
                              SearchForm form, std::size_t count, std::size_t parts, Read read) {
  const ImpactSearch search(terms, form);
  parts = std::max<std::size_t>(1, std::min(parts, count));
  std::vector<ImpactCounter> counters;
  counters.reserve(parts);
  for (std::size_t k = 0; k < parts; ++k)
    counters.emplace_back(search);
  run_parts(parts, [&](std::size_t k) {
    for (std::size_t i = count * k / parts; i < count * (k + 1) / parts; ++i)
      read(i, counters[k]);
  });
  for (std::size_t k = 1; k < parts; ++k)
    counters[0].merge(counters[k]);
  return counters[0].answer(voices);
}

} // namespace

DictionaryImpact measure_dictionary_impact(std::span<const TermPair> terms, std::uint64_t voices,
                                           std::span<const SavedTranscript> transcripts,
                                           SearchForm form, std::size_t parts) {
  if (parts == 0) {
    std::uint64_t bytes = 0;
    for (const auto& t : transcripts)
      bytes += t.text.size();
    parts = search_parts(bytes, kLeastBytesPerPart);
  }
  return count_impact(terms, voices, form, transcripts.size(), parts,
                      [&](std::size_t i, ImpactCounter& counter) {
                        counter.add(transcripts[i].text, transcripts[i].modified);
                      });
}

DictionaryImpact dictionary_impact(SearchForm form) {
  const auto terms = dictionary_term_list(read_dictionary_json());
  const auto voices = load_speaker_profiles().size();
  const SavedTranscriptReader reader;
  return count_impact(terms, voices, form, reader.listed_files(),
                      search_parts(reader.listed_bytes(), kLeastBytesPerPart),
                      [&](std::size_t i, ImpactCounter& counter) {
                        if (const auto transcript = reader.read(i))
                          counter.add(transcript->text, transcript->modified);
                      });
}

DictionaryImpact dictionary_impact() {
  return dictionary_impact(SearchForm::indexed);
}

} // namespace tesmera::speakers
