#include "speakers/kanji_suggestions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <unicode/utf8.h>

#include "platform/utf8.hpp"
#include "speakers/dictionary_term_check.hpp"
#include "storage/settings.hpp"

namespace tesmera::speakers {
namespace {

constexpr std::size_t kShortestAnchor = 3;
constexpr std::size_t kMostVariety = 8; // a position with this many characters is skipped
constexpr std::uint64_t kMostWrongCount = 60;
constexpr std::uint64_t kCorrectPerWrong = 5;
constexpr std::uint64_t kLeastPersonWrongCount = 3;
// Smaller corpora are searched in one part: threads would cost more than they save.
constexpr std::size_t kLeastCharactersPerPart = std::size_t(1) << 20;
// How much of the saved transcripts is held at a time (32 MiB of characters).
constexpr std::size_t kCharactersPerPiece = std::size_t(8) << 20;
// Characters that never replace an anchor's first character: particles and marks, which stand
// right before words everywhere, so a window starting with one shows the word after a
// particle rather than a misrecognition of it.
constexpr std::u32string_view kNotFirst = U"のはがでとにへもをやてうんかねよさこそあどっ、。";

bool is_kanji(char32_t c) {
  return c >= 0x4E00 && c <= 0x9FFF;
}

// White space and the two Japanese marks never count as a character seen at a position.
bool is_skipped(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0x3001 || c == 0x3002;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char32_t c : text) {
    std::array<std::uint8_t, 4> bytes{};
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(bytes.data(), n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
  }
  return out;
}

struct Candidate {
  KanjiSuggestion suggestion;
  std::uint64_t correct_count = 0;
};

// What the whole search of every anchor collects: at most one candidate per variant.
class Candidates {
public:
  explicit Candidates(const std::set<std::string>& known_keys) : known_keys_(known_keys) {}

  // One position `s` of anchor `a` after its characters were counted.
  void consider(const Anchor& anchor, std::u32string_view a, std::size_t s,
                std::span<const std::pair<char32_t, std::uint64_t>> counted,
                std::uint64_t anchor_count) {
    const std::size_t variety = counted.size();
    for (const auto& [v, n] : counted) {
      if (v == a[s])
        continue;
      std::u32string w(a);
      w[s] = v;
      std::string wrong = encode(w);
      if (known_keys_.contains(wrong))
        continue;
      if (n > kMostWrongCount || anchor_count / kCorrectPerWrong < n)
        continue;
      if (std::ranges::none_of(w, is_kanji))
        continue;
      if (s == 0 && kNotFirst.find(v) != std::u32string_view::npos)
        continue;
      if (strip_honorific(wrong) == strip_honorific(anchor.text))
        continue;
      if (anchor.person_like && n < kLeastPersonWrongCount)
        continue;
      auto [at, added] = found_.try_emplace(std::move(wrong));
      if (!added && at->second.correct_count >= anchor_count)
        continue;
      at->second.correct_count = anchor_count;
      at->second.suggestion = {at->first,
                               anchor.text,
                               saturated_u32(n),
                               saturated_u32(anchor_count),
                               saturated_u32(variety),
                               anchor.person_like};
    }
  }

  std::vector<KanjiSuggestion> answer() && {
    std::vector<KanjiSuggestion> out;
    out.reserve(found_.size());
    for (auto& [wrong, candidate] : found_)
      out.push_back(std::move(candidate.suggestion));
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
      if (x.wrong_count != y.wrong_count)
        return x.wrong_count > y.wrong_count;
      return x.slot_variety < y.slot_variety;
    });
    return out;
  }

private:
  const std::set<std::string>& known_keys_;
  std::map<std::string, Candidate> found_;
};

// The characters seen at one position, in the order first seen.
using Counted = std::vector<std::pair<char32_t, std::uint64_t>>;

void count_character(Counted& counted, char32_t c, std::uint64_t times = 1) {
  for (auto& [seen, n] : counted)
    if (seen == c) {
      n += times;
      return;
    }
  counted.emplace_back(c, times);
}

// The rules step by step: every corpus position for every anchor position.
std::vector<KanjiSuggestion> find_plain(std::u32string_view corpus, std::span<const Anchor> anchors,
                                        const std::set<std::string>& known_keys) {
  Candidates candidates(known_keys);
  const std::size_t n = corpus.size();
  for (const auto& anchor : anchors) {
    const std::u32string a = decode(anchor.text);
    const std::size_t length = a.size();
    if (length < kShortestAnchor || length > n)
      continue;
    std::uint64_t anchor_count = 0;
    for (std::size_t i = 0; i + length <= n;) {
      if (corpus.substr(i, length) == a) {
        ++anchor_count;
        i += length;
      } else {
        ++i;
      }
    }
    if (anchor_count == 0)
      continue;
    for (std::size_t s = 0; s < length; ++s) {
      Counted counted;
      for (std::size_t i = 0; i + length <= n; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < length && match; ++k)
          match = k == s || corpus[i + k] == a[k];
        if (match && !is_skipped(corpus[i + s]))
          count_character(counted, corpus[i + s]);
      }
      if (counted.size() >= kMostVariety)
        continue;
      candidates.consider(anchor, a, s, counted, anchor_count);
    }
  }
  return std::move(candidates).answer();
}

// What one anchor position has seen: at most kMostVariety - 1 characters, else full.
struct Slot {
  Counted counted;
  bool full = false;

  void count(char32_t c) {
    if (full || is_skipped(c))
      return;
    count_character(counted, c, 1);
    if (counted.size() >= kMostVariety)
      full = true;
  }

  // Adds what another part of the corpus showed at the same position.
  void merge(const Slot& other) {
    if (other.full)
      full = true;
    for (const auto& [c, n] : other.counted) {
      if (full)
        return;
      count_character(counted, c, n);
      if (counted.size() >= kMostVariety)
        full = true;
    }
  }
};

// A window of the corpus that differs from an anchor in at most one position holds two of the
// anchor's characters in place whichever position differs: for three characters one of the
// pairs (0,1), (1,2), (0,2); for more, one of two pairs of neighbours that do not overlap. Such
// pairs are the seeds of the search: one pass over the corpus looks each neighbouring pair
// (and each pair one apart) up among the seeds, and only the windows around a seed are compared
// with their anchor.
struct Seed {
  std::uint32_t anchor = 0;
  std::uint32_t first = 0;  // the positions of the pair in the anchor
  std::uint32_t second = 0; // first + 1, or first + 2
  std::uint32_t rank = 0;   // the anchor's seeds in order; a window is taken from the first
                            // seed it holds
};

constexpr std::uint64_t kApart = std::uint64_t(1) << 31; // marks a pair one apart

std::uint64_t pair_key(char32_t x, char32_t y) {
  return (std::uint64_t(x) << 32) | std::uint64_t(y);
}

// The seeds by pair: a hash table of the pairs, behind a bitmap that turns away most corpus
// pairs with one look into the first-level cache.
class SeedTable {
public:
  explicit SeedTable(std::vector<std::pair<std::uint64_t, Seed>> seeds) {
    std::ranges::sort(seeds, {}, [](const auto& s) { return std::pair(s.first, s.second.anchor); });
    std::size_t slots = 16;
    while (slots < 4 * seeds.size())
      slots *= 2;
    bits_ = std::countr_zero(slots);
    slots_.assign(slots, Bucket{kEmpty, 0, 0});
    filter_.assign(kFilterBits / 64, 0);
    seeds_.reserve(seeds.size());
    for (std::size_t i = 0; i < seeds.size();) {
      const std::uint64_t key = seeds[i].first;
      const auto begin = static_cast<std::uint32_t>(seeds_.size());
      for (; i < seeds.size() && seeds[i].first == key; ++i)
        seeds_.push_back(seeds[i].second);
      const std::uint64_t h = hash(key);
      filter_[(h >> (64 - kFilterShift)) / 64] |= std::uint64_t(1)
                                                  << ((h >> (64 - kFilterShift)) % 64);
      for (std::size_t at = h >> (64 - bits_);; at = (at + 1) & (slots - 1))
        if (slots_[at].key == kEmpty) {
          slots_[at] = {key, begin, static_cast<std::uint32_t>(seeds_.size())};
          break;
        }
    }
  }

  bool empty() const { return seeds_.empty(); }

  // 1 for every pair that is a seed, 0 for most that are not.
  std::uint64_t may_hold(std::uint64_t key) const {
    const std::uint64_t f = hash(key) >> (64 - kFilterShift);
    return filter_[f / 64] >> (f % 64) & 1;
  }

  // The seeds of a pair; empty when it is none.
  std::span<const Seed> find(std::uint64_t key) const {
    for (std::size_t at = hash(key) >> (64 - bits_);; at = (at + 1) & (slots_.size() - 1)) {
      const Bucket& bucket = slots_[at];
      if (bucket.key == key)
        return std::span(seeds_).subspan(bucket.begin, bucket.end - bucket.begin);
      if (bucket.key == kEmpty)
        return {};
    }
  }

private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t(0); // no pair of code points
  static constexpr int kFilterShift = 16;
  static constexpr std::size_t kFilterBits = std::size_t(1) << kFilterShift;
  struct Bucket {
    std::uint64_t key;
    std::uint32_t begin, end;
  };
  static std::uint64_t hash(std::uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

  int bits_ = 0;
  std::vector<Bucket> slots_;
  std::vector<std::uint64_t> filter_;
  std::vector<Seed> seeds_;
};

// The seeds of every anchor of at least three characters. Of the pairs an anchor of four or
// more could take, the two taken are those fewest other anchors share and that hold kanji, so
// that few windows are compared in vain.
std::vector<std::pair<std::uint64_t, Seed>> choose_seeds(std::span<const std::u32string> anchors) {
  std::map<std::uint64_t, std::uint32_t> shared;
  for (const auto& a : anchors) {
    if (a.size() < 4)
      continue;
    std::set<std::uint64_t> own;
    for (std::size_t k = 0; k + 1 < a.size(); ++k)
      own.insert(pair_key(a[k], a[k + 1]));
    for (const auto key : own)
      ++shared[key];
  }
  std::vector<std::pair<std::uint64_t, Seed>> seeds;
  for (std::size_t which = 0; which < anchors.size(); ++which) {
    const auto& a = anchors[which];
    const auto id = static_cast<std::uint32_t>(which);
    if (a.size() < kShortestAnchor)
      continue;
    if (a.size() == 3) {
      seeds.push_back({pair_key(a[0], a[1]), {id, 0, 1, 0}});
      seeds.push_back({pair_key(a[1], a[2]), {id, 1, 2, 1}});
      seeds.push_back({pair_key(a[0], a[2]) | kApart, {id, 0, 2, 2}});
      continue;
    }
    const auto cost = [&](std::size_t k) {
      return std::uint64_t(shared[pair_key(a[k], a[k + 1])]) + (is_kanji(a[k]) ? 0 : 1'000'000) +
             (is_kanji(a[k + 1]) ? 0 : 1'000'000);
    };
    std::size_t best_p = 0, best_q = 2;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t p = 0; p + 3 < a.size(); ++p)
      for (std::size_t q = p + 2; q + 1 < a.size(); ++q)
        if (const auto c = cost(p) + cost(q); c < best) {
          best = c;
          best_p = p;
          best_q = q;
        }
    const auto p = static_cast<std::uint32_t>(best_p), q = static_cast<std::uint32_t>(best_q);
    seeds.push_back({pair_key(a[p], a[p + 1]), {id, p, p + 1, 0}});
    seeds.push_back({pair_key(a[q], a[q + 1]), {id, q, q + 1, 1}});
  }
  return seeds;
}

// The anchors and their seeds, shared by every part of a search.
struct SeededAnchors {
  std::vector<std::u32string> decoded;
  std::vector<std::array<std::uint32_t, 3>> first, second; // seed positions by rank
  bool apart = false;                                      // some seed is a pair one apart
  SeedTable table;

  explicit SeededAnchors(std::span<const Anchor> anchors) : table(prepare(anchors)) {}

private:
  std::vector<std::pair<std::uint64_t, Seed>> prepare(std::span<const Anchor> anchors) {
    decoded.reserve(anchors.size());
    for (const auto& anchor : anchors)
      decoded.push_back(decode(anchor.text));
    auto seeds = choose_seeds(decoded);
    first.resize(anchors.size());
    second.resize(anchors.size());
    for (const auto& [key, seed] : seeds) {
      first[seed.anchor][seed.rank] = seed.first;
      second[seed.anchor][seed.rank] = seed.second;
      apart = apart || (key & kApart) != 0;
    }
    return seeds;
  }
};

// An anchor's full matches in one part, counted without overlap from the part's start.
struct Chain {
  static constexpr std::size_t kKept = 4;
  std::uint64_t count = 0;
  std::size_t free_from = 0;                // where the next one may start
  std::array<std::uint32_t, kKept> picks{}; // the first ones counted

  void add(std::size_t start, std::size_t length) {
    if (start < free_from)
      return;
    if (count < kKept)
      picks[count] = static_cast<std::uint32_t>(start);
    ++count;
    free_from = start + length;
  }
};

// What one part of the search found, per anchor: its full matches and what each position saw
// in near matches.
struct PartTally {
  std::vector<Chain> chains;
  std::vector<std::vector<Slot>> slots;
};

// Every window around a seed found at a corpus position in [from, to). Windows may reach
// past `to`: a window belongs to the part that holds its first seed.
void search_part(const SeededAnchors& seeded, std::u32string_view corpus, std::size_t from,
                 std::size_t to, PartTally& tally) {
  tally.chains.resize(seeded.decoded.size());
  tally.slots.resize(seeded.decoded.size());
  for (std::size_t which = 0; which < seeded.decoded.size(); ++which)
    tally.slots[which].resize(seeded.decoded[which].size());
  const char32_t* const c = corpus.data();
  const std::size_t n = corpus.size();
  // The window of a seed's anchor around the seed found at `at`. A window is counted once:
  // from the first of its anchor's seeds that it holds.
  const auto window = [&](const Seed& seed, std::size_t at) {
    if (at < seed.first)
      return;
    const std::size_t start = at - seed.first;
    const std::u32string& a = seeded.decoded[seed.anchor];
    const std::size_t length = a.size();
    if (start + length > n)
      return;
    const auto& first = seeded.first[seed.anchor];
    const auto& second = seeded.second[seed.anchor];
    for (std::uint32_t r = 0; r < seed.rank; ++r)
      if (c[start + first[r]] == a[first[r]] && c[start + second[r]] == a[second[r]])
        return;
    std::size_t miss = length;
    for (std::size_t k = 0; k < length; ++k)
      if (c[start + k] != a[k]) {
        if (miss != length)
          return;
        miss = k;
      }
    if (miss == length) // seen from the first seed, so in the order of the corpus
      tally.chains[seed.anchor].add(start, length);
    else
      tally.slots[seed.anchor][miss].count(c[start + miss]);
  };
  // Block by block: first the positions whose pairs may be seeds, without a branch, then
  // those few looked up.
  const SeedTable& table = seeded.table;
  const bool apart = seeded.apart;
  constexpr std::size_t kBlock = 4096;
  std::vector<std::uint32_t> maybe(kBlock);
  to = std::min(to, n > 0 ? n - 1 : 0);
  for (std::size_t block = from; !table.empty() && block < to; block += kBlock) {
    const std::size_t stop = std::min(block + kBlock, to);
    std::uint32_t* const out = maybe.data();
    std::size_t m = 0;
    if (apart) {
      // The last pair one apart would reach past the corpus.
      const std::size_t both = std::min(stop, n - 2);
      for (std::size_t i = block; i < both; ++i) {
        const std::uint64_t x = std::uint64_t(c[i]) << 32;
        out[m] = static_cast<std::uint32_t>(i - block);
        m += table.may_hold(x | c[i + 1]) | table.may_hold(x | c[i + 2] | kApart);
      }
      for (std::size_t i = std::max(both, block); i < stop; ++i) {
        out[m] = static_cast<std::uint32_t>(i - block);
        m += table.may_hold(pair_key(c[i], c[i + 1]));
      }
    } else {
      for (std::size_t i = block; i < stop; ++i) {
        out[m] = static_cast<std::uint32_t>(i - block);
        m += table.may_hold(pair_key(c[i], c[i + 1]));
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t i = block + maybe[k];
      for (const Seed& seed : table.find(pair_key(c[i], c[i + 1])))
        window(seed, i);
      if (apart && i + 2 < n)
        for (const Seed& seed : table.find(pair_key(c[i], c[i + 2]) | kApart))
          window(seed, i);
    }
  }
}

// The indexed search over a corpus given in pieces, one after the other. Each piece ends a
// transcript (with its line feed), and no anchor holds a line feed, so no match and no window
// that counts reaches from one piece into the next: the pieces' tallies add up to the tally of
// the whole, and only one piece need be held at a time.
class IndexedSearch {
public:
  IndexedSearch(std::span<const Anchor> anchors, const std::set<std::string>& known_keys)
      : anchors_(anchors), known_keys_(known_keys), seeded_(anchors), count_(anchors.size(), 0),
        slots_(anchors.size()) {
    for (std::size_t which = 0; which < anchors.size(); ++which)
      slots_[which].resize(seeded_.decoded[which].size());
  }

  // Searches one piece in `parts` stretches side by side (0: by its size and the cores).
  void add(std::u32string_view corpus, std::size_t parts) {
    const std::size_t n = corpus.size();
    if (parts == 0)
      parts = search_parts(n, kLeastCharactersPerPart);
    std::vector<PartTally> tallies(parts);
    run_parts(parts, [&](std::size_t k) {
      search_part(seeded_, corpus, n * k / parts, n * (k + 1) / parts, tallies[k]);
    });

    // Full matches counted without overlap from the start of the corpus: each part counted
    // from its own start, which holds unless the last match of the parts before reaches over
    // the first one it counted. Then the part is counted again from there, until it meets one
    // of the matches it counted (all after it are the same) or ends.
    for (std::size_t which = 0; which < anchors_.size(); ++which) {
      const std::u32string& a = seeded_.decoded[which];
      if (a.size() < kShortestAnchor)
        continue;
      std::size_t free_from = 0;
      for (std::size_t k = 0; k < parts; ++k) {
        const Chain& chain = tallies[k].chains[which];
        if (chain.count == 0)
          continue;
        if (chain.picks[0] >= free_from) {
          count_[which] += chain.count;
          free_from = chain.free_from;
          continue;
        }
        // Matches belong to the part that holds their first seed.
        const std::size_t end = n * (k + 1) / parts, seed = seeded_.first[which][0];
        const std::size_t kept = std::min<std::uint64_t>(chain.count, Chain::kKept);
        for (;;) {
          const std::size_t start = corpus.find(a, free_from);
          if (start == std::u32string_view::npos || start + seed >= end)
            break;
          const auto met = std::find(chain.picks.begin(), chain.picks.begin() + kept, start);
          if (met != chain.picks.begin() + kept) {
            count_[which] += chain.count - static_cast<std::uint64_t>(met - chain.picks.begin());
            free_from = chain.free_from;
            break;
          }
          ++count_[which];
          free_from = start + a.size();
        }
      }
      for (std::size_t s = 0; s < a.size(); ++s)
        for (std::size_t k = 0; k < parts; ++k)
          slots_[which][s].merge(tallies[k].slots[which][s]);
    }
  }

  std::vector<KanjiSuggestion> answer() && {
    Candidates candidates(known_keys_);
    for (std::size_t which = 0; which < anchors_.size(); ++which) {
      // No variant can be seen rarely enough against fewer occurrences.
      if (count_[which] < kCorrectPerWrong)
        continue;
      const std::u32string& a = seeded_.decoded[which];
      for (std::size_t s = 0; s < a.size(); ++s) {
        Slot& slot = slots_[which][s];
        // The anchor's own character, seen wherever it occurs.
        slot.count(a[s]);
        if (!slot.full)
          candidates.consider(anchors_[which], a, s, slot.counted, count_[which]);
      }
    }
    return std::move(candidates).answer();
  }

private:
  std::span<const Anchor> anchors_;
  const std::set<std::string>& known_keys_;
  SeededAnchors seeded_;
  std::vector<std::uint64_t> count_;
  std::vector<std::vector<Slot>> slots_;
};

std::vector<KanjiSuggestion> find_indexed(std::u32string_view corpus,
                                          std::span<const Anchor> anchors,
                                          const std::set<std::string>& known_keys,
                                          std::size_t parts) {
  IndexedSearch search(anchors, known_keys);
  search.add(corpus, parts);
  return std::move(search).answer();
}

void add_anchor(std::vector<Anchor>& anchors, std::string_view text, bool person_like) {
  anchors.push_back({std::string(text), person_like});
}

} // namespace

AnchorSet collect_anchors(const json::Value& dictionary, const SpeakerProfiles& profiles,
                          std::string_view default_participants) {
  AnchorSet set;
  std::vector<Anchor> all;
  if (dictionary.is_object()) {
    const auto terms = dictionary.find("terms");
    if (terms != dictionary.end() && terms->is_object()) {
      for (const auto& [key, value] : terms->items()) {
        set.known_keys.insert(key);
        if (!value.is_string())
          continue;
        const auto& text = value.get_ref<const std::string&>();
        if (!text.empty())
          add_anchor(all, text, strip_honorific(text) != text);
      }
    }
  }
  for (const auto& [name, profile] : profiles)
    add_anchor(all, name, true);
  // Names separated by "," or "、".
  constexpr std::string_view kComma = "、";
  for (std::string_view rest = default_participants; !rest.empty();) {
    const auto comma = rest.find(',');
    const auto ideographic = rest.find(kComma);
    const auto cut = std::min(comma, ideographic);
    const std::string_view piece = platform::trim_unicode_space(rest.substr(0, cut));
    if (!piece.empty())
      add_anchor(all, piece, true);
    if (cut == std::string_view::npos)
      break;
    rest = rest.substr(cut + (cut == comma ? 1 : kComma.size()));
  }

  std::stable_sort(all.begin(), all.end(),
                   [](const Anchor& x, const Anchor& y) { return x.text < y.text; });
  for (auto& anchor : all) {
    if (!set.anchors.empty() && set.anchors.back().text == anchor.text)
      set.anchors.back().person_like = set.anchors.back().person_like || anchor.person_like;
    else
      set.anchors.push_back(std::move(anchor));
  }
  return set;
}

namespace {

// Decodes the text onto the end of the corpus, followed by a line feed. The corpus must have
// room for text.size() + 1 more characters.
void append_to_corpus(Corpus& corpus, std::string_view text) {
  const std::size_t before = corpus.size();
  char32_t* out = corpus.grow(text.size() + 1);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::size_t written = 0;
  for (std::int64_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out[written++] = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  out[written++] = U'\n';
  corpus.shrink(before + written);
}

} // namespace

Corpus build_corpus(std::span<const SavedTranscript> transcripts) {
  std::size_t bytes = 0;
  for (const auto& t : transcripts)
    bytes += t.text.size() + 1;
  Corpus corpus(bytes);
  for (const auto& t : transcripts)
    append_to_corpus(corpus, t.text);
  return corpus;
}

Corpus read_corpus() {
  SavedTranscriptReader reader;
  // No text read is longer than listed, and no text has more characters than bytes.
  Corpus corpus(reader.listed_bytes() + reader.listed_files());
  while (const auto transcript = reader.next())
    append_to_corpus(corpus, transcript->text);
  return corpus;
}

std::vector<KanjiSuggestion> find_kanji_variants(std::u32string_view corpus,
                                                 std::span<const Anchor> anchors,
                                                 const std::set<std::string>& known_keys,
                                                 SearchForm form, std::size_t parts) {
  // Positions are kept in 32 bits; a larger corpus (never met in practice) is searched the
  // plain way.
  if (form == SearchForm::plain || corpus.size() >= std::numeric_limits<std::uint32_t>::max())
    return find_plain(corpus, anchors, known_keys);
  return find_indexed(corpus, anchors, known_keys, parts);
}

std::vector<KanjiSuggestion> suggest_dictionary_kanji(SearchForm form) {
  const json::Value dictionary = read_dictionary_json();
  const SpeakerProfiles profiles = load_speaker_profiles();
  std::string participants;
  if (auto settings = storage::load_settings())
    participants = std::move(settings->default_participants);
  const AnchorSet set = collect_anchors(dictionary, profiles, participants);
  if (set.anchors.empty())
    return {};
  const bool pieces_add_up = std::ranges::none_of(
      set.anchors, [](const Anchor& a) { return a.text.find('\n') != std::string::npos; });
  // An anchor holding a line feed could match across two transcripts: such a search needs
  // them all at once.
  if (form == SearchForm::plain || !pieces_add_up) {
    const Corpus corpus = read_corpus();
    return find_kanji_variants(corpus_view(corpus), set.anchors, set.known_keys, form);
  }
  return search_saved_transcripts(set, kCharactersPerPiece);
}

std::vector<KanjiSuggestion> search_saved_transcripts(const AnchorSet& set,
                                                      std::size_t piece_characters) {
  IndexedSearch search(set.anchors, set.known_keys);
  SavedTranscriptReader reader;
  // A piece is cut after the transcript that fills it; none is longer than its listed size.
  Corpus piece(piece_characters + storage::kMaxTranscriptBytes + 1);
  while (const auto transcript = reader.next()) {
    append_to_corpus(piece, transcript->text);
    if (piece.size() >= piece_characters) {
      search.add(corpus_view(piece), 0);
      piece.shrink(0);
    }
  }
  if (piece.size() > 0)
    search.add(corpus_view(piece), 0);
  return std::move(search).answer();
}

std::vector<KanjiSuggestion> suggest_dictionary_kanji() {
  return suggest_dictionary_kanji(SearchForm::indexed);
}

} // namespace tesmera::speakers
