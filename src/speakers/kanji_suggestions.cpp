#include "speakers/kanji_suggestions.hpp"

#include <algorithm>
#include <array>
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

void count_character(Counted& counted, char32_t c) {
  for (auto& [seen, n] : counted)
    if (seen == c) {
      ++n;
      return;
    }
  counted.emplace_back(c, 1);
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

// Where the characters of the anchors stand in the corpus, each as an ascending list. Other
// characters are not indexed: no search ever asks for them.
class CharacterIndex {
public:
  CharacterIndex(std::u32string_view corpus, std::span<const std::u32string> anchors) {
    bmp_.assign(0x10000, kAbsent);
    for (const auto& a : anchors)
      for (const char32_t c : a)
        if (id_of(c) == kAbsent) {
          const auto id = static_cast<std::uint32_t>(begin_.size());
          if (c < bmp_.size())
            bmp_[c] = id;
          else
            others_.emplace(c, id);
          begin_.push_back(0);
        }
    // Counts, then start offsets, then the positions in ascending order per character.
    for (const char32_t c : corpus)
      if (const auto id = id_of(c); id != kAbsent)
        ++begin_[id];
    std::uint32_t sum = 0;
    for (auto& b : begin_)
      sum += std::exchange(b, sum);
    begin_.push_back(sum);
    positions_ = platform::BulkArray<std::uint32_t>(sum);
    std::uint32_t* positions = positions_.grow(sum);
    std::vector<std::uint32_t> fill(begin_.begin(), begin_.end() - 1);
    for (std::size_t i = 0; i < corpus.size(); ++i)
      if (const auto id = id_of(corpus[i]); id != kAbsent)
        positions[fill[id]++] = static_cast<std::uint32_t>(i);
  }

  // Ascending; empty for a character the corpus lacks.
  std::span<const std::uint32_t> positions(char32_t c) const {
    const auto id = id_of(c);
    if (id == kAbsent)
      return {};
    return positions_.view().subspan(begin_[id], begin_[id + 1] - begin_[id]);
  }

private:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t id_of(char32_t c) const {
    if (c < bmp_.size())
      return bmp_[c];
    if (others_.empty())
      return kAbsent;
    const auto found = others_.find(c);
    return found == others_.end() ? kAbsent : found->second;
  }

  std::vector<std::uint32_t> bmp_;           // characters below U+10000 -> id
  std::map<char32_t, std::uint32_t> others_; // the rest
  std::vector<std::uint32_t> begin_;         // id -> first of its positions
  platform::BulkArray<std::uint32_t> positions_;
};

// What one anchor position has seen: at most kMostVariety - 1 characters, else full.
struct Slot {
  Counted counted;
  bool full = false;

  void count(char32_t c) {
    if (full || is_skipped(c))
      return;
    count_character(counted, c);
    if (counted.size() >= kMostVariety)
      full = true;
  }
};

// A window of the corpus that matches an anchor in every position but at most one.
constexpr std::uint32_t kNoMiss = std::numeric_limits<std::uint32_t>::max();
struct Window {
  std::size_t start;
  std::uint32_t miss; // the position that differs, or kNoMiss
};

// The windows (ascending) that hold at least two of the characters at positions order[0..3)
// in their places; `at[k]` lists where the anchor's character k stands, ascending.
void near_windows(std::span<const std::span<const std::uint32_t>> at,
                  std::span<const std::size_t> order, std::size_t length,
                  std::vector<Window>& out) {
  out.clear();
  // Window start i is kept as i + length, so that nothing goes below zero.
  constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();
  struct Cursor {
    const std::uint32_t* p;
    const std::uint32_t* end;
    std::size_t shift; // length - position
    std::size_t key() const { return p == end ? kEnd : *p + shift; }
  };
  std::array<Cursor, 3> c;
  for (std::size_t r = 0; r < 3; ++r)
    c[r] = {at[order[r]].data(), at[order[r]].data() + at[order[r]].size(), length - order[r]};
  for (;;) {
    const std::size_t x = c[0].key(), y = c[1].key(), z = c[2].key();
    const std::size_t m = std::min({x, y, z});
    if (m == kEnd)
      break;
    const bool hx = x == m, hy = y == m, hz = z == m;
    if (hx + hy + hz >= 2 && m >= length) {
      const std::uint32_t miss = !hx   ? static_cast<std::uint32_t>(order[0])
                                 : !hy ? static_cast<std::uint32_t>(order[1])
                                 : !hz ? static_cast<std::uint32_t>(order[2])
                                       : kNoMiss;
      out.push_back({m - length, miss});
    }
    c[0].p += hx;
    c[1].p += hy;
    c[2].p += hz;
  }
}

// Checks position k of every window against `positions` (where the anchor's character k
// stands, ascending); a window that now differs twice is dropped.
void check_position(std::span<const std::uint32_t> positions, std::size_t k,
                    std::vector<Window>& windows) {
  const std::uint32_t* p = positions.data();
  const std::uint32_t* const end = p + positions.size();
  std::size_t kept = 0;
  for (const Window& w : windows) {
    const std::size_t want = w.start + k;
    while (p != end && *p < want)
      ++p;
    Window next = w;
    if (p == end || *p != want) {
      if (w.miss != kNoMiss)
        continue;
      next.miss = static_cast<std::uint32_t>(k);
    }
    windows[kept++] = next;
  }
  windows.resize(kept);
}

std::vector<KanjiSuggestion> find_indexed(std::u32string_view corpus,
                                          std::span<const Anchor> anchors,
                                          const std::set<std::string>& known_keys) {
  Candidates candidates(known_keys);
  std::vector<std::u32string> decoded;
  decoded.reserve(anchors.size());
  for (const auto& anchor : anchors)
    decoded.push_back(decode(anchor.text));
  const CharacterIndex index(corpus, decoded);
  const std::size_t n = corpus.size();
  std::vector<std::span<const std::uint32_t>> at;
  std::vector<Slot> slots;
  std::vector<Window> windows;
  for (std::size_t which = 0; which < anchors.size(); ++which) {
    const Anchor& anchor = anchors[which];
    const std::u32string& a = decoded[which];
    const std::size_t length = a.size();
    if (length < kShortestAnchor || length > n)
      continue;
    at.clear();
    for (const char32_t c : a)
      at.push_back(index.positions(c));
    // A character the corpus lacks: the anchor never occurs.
    if (std::ranges::any_of(at, [](const auto& p) { return p.empty(); }))
      continue;
    // A window that differs from the anchor in at most one position holds at least two of the
    // anchor's three rarest characters in their places. Those windows are found by merging the
    // three sorted position lists, and checked against the other positions' lists the same
    // way: sequential passes over small arrays instead of a look into the corpus for every
    // window. Only the one differing character of a near match is read from the corpus.
    std::vector<std::size_t> order(length);
    for (std::size_t k = 0; k < length; ++k)
      order[k] = k;
    std::ranges::sort(order, [&](std::size_t x, std::size_t y) {
      return at[x].size() != at[y].size() ? at[x].size() < at[y].size() : x < y;
    });
    near_windows(at, order, length, windows);
    for (std::size_t r = 3; r < length; ++r)
      check_position(at[order[r]], order[r], windows);

    // A full match counts as an occurrence (without overlap) and as the anchor's own
    // character at every position; a window differing in one position counts the character it
    // holds there.
    slots.assign(length, Slot{});
    std::uint64_t anchor_count = 0;
    std::size_t free_from = 0;
    for (const auto& w : windows) {
      const std::size_t i = w.start;
      if (i + length > n)
        break;
      if (w.miss != kNoMiss) {
        slots[w.miss].count(corpus[i + w.miss]);
        continue;
      }
      if (i >= free_from) {
        ++anchor_count;
        free_from = i + length;
      }
      for (std::size_t s = 0; s < length; ++s)
        slots[s].count(a[s]);
    }
    // No variant can be seen rarely enough against fewer occurrences.
    if (anchor_count < kCorrectPerWrong)
      continue;
    for (std::size_t s = 0; s < length; ++s)
      if (!slots[s].full)
        candidates.consider(anchor, a, s, slots[s].counted, anchor_count);
  }
  return std::move(candidates).answer();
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
                                                 SearchForm form) {
  // Positions are indexed in 32 bits; a larger corpus (never met in practice) is searched the
  // plain way.
  if (form == SearchForm::plain || corpus.size() >= std::numeric_limits<std::uint32_t>::max())
    return find_plain(corpus, anchors, known_keys);
  return find_indexed(corpus, anchors, known_keys);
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
  const Corpus corpus = read_corpus();
  return find_kanji_variants(corpus_view(corpus), set.anchors, set.known_keys, form);
}

std::vector<KanjiSuggestion> suggest_dictionary_kanji() {
  return suggest_dictionary_kanji(SearchForm::indexed);
}

} // namespace tesmera::speakers
