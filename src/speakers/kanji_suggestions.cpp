#include "speakers/kanji_suggestions.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>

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
// Particles and marks that a recogniser writes before a word it heard right: never taken as a
// misrecognised first character.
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

// Where each character stands in the corpus, so that a window is only looked at where the
// rarest of the characters it must hold actually stands.
class CharacterIndex {
public:
  explicit CharacterIndex(std::u32string_view corpus) {
    std::vector<std::uint32_t> id_of(0x110000, kAbsent);
    std::vector<std::uint32_t> ids(corpus.size());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
      const char32_t c = corpus[i] < 0x110000 ? corpus[i] : 0xFFFD;
      auto& id = id_of[c];
      if (id == kAbsent) {
        id = static_cast<std::uint32_t>(characters_.size());
        characters_.push_back(c);
        begin_.push_back(0);
      }
      ids[i] = id;
      ++begin_[id];
    }
    // Counts to start offsets, then the positions in ascending order per character.
    std::uint32_t sum = 0;
    for (auto& b : begin_) {
      const std::uint32_t count = b;
      b = sum;
      sum += count;
    }
    begin_.push_back(sum);
    positions_.resize(corpus.size());
    std::vector<std::uint32_t> fill(begin_.begin(), begin_.end() - 1);
    for (std::size_t i = 0; i < corpus.size(); ++i)
      positions_[fill[ids[i]]++] = static_cast<std::uint32_t>(i);
    for (std::uint32_t id = 0; id < characters_.size(); ++id)
      lookup_.emplace(characters_[id], id);
  }

  std::span<const std::uint32_t> positions(char32_t c) const {
    const auto found = lookup_.find(c);
    if (found == lookup_.end())
      return {};
    const auto id = found->second;
    return std::span(positions_).subspan(begin_[id], begin_[id + 1] - begin_[id]);
  }

private:
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  std::vector<char32_t> characters_;
  std::vector<std::uint32_t> begin_;
  std::vector<std::uint32_t> positions_;
  std::map<char32_t, std::uint32_t> lookup_;
};

std::vector<KanjiSuggestion> find_indexed(std::u32string_view corpus,
                                          std::span<const Anchor> anchors,
                                          const std::set<std::string>& known_keys) {
  Candidates candidates(known_keys);
  const CharacterIndex index(corpus);
  const std::size_t n = corpus.size();
  std::vector<std::span<const std::uint32_t>> at;
  Counted counted;
  for (const auto& anchor : anchors) {
    const std::u32string a = decode(anchor.text);
    const std::size_t length = a.size();
    if (length < kShortestAnchor || length > n)
      continue;
    at.clear();
    for (const char32_t c : a)
      at.push_back(index.positions(c));
    // A character the corpus lacks: the anchor never occurs.
    if (std::ranges::any_of(at, [](const auto& p) { return p.empty(); }))
      continue;
    const auto rarest = [&](std::size_t except) {
      std::size_t best = except == 0 ? 1 : 0;
      for (std::size_t k = 0; k < length; ++k)
        if (k != except && at[k].size() < at[best].size())
          best = k;
      return best;
    };
    const auto window_start = [&](std::uint32_t p, std::size_t j) -> std::optional<std::size_t> {
      if (p < j || p - j + length > n)
        return std::nullopt;
      return p - j;
    };

    // Non-overlapping occurrences, from the windows at the rarest character.
    const std::size_t j0 = rarest(length);
    std::uint64_t anchor_count = 0;
    std::size_t free_from = 0;
    for (const auto p : at[j0]) {
      const auto i = window_start(p, j0);
      if (!i || *i < free_from)
        continue;
      if (corpus.substr(*i, length) == a) {
        ++anchor_count;
        free_from = *i + length;
      }
    }
    // No variant can be seen rarely enough against fewer occurrences.
    if (anchor_count < kCorrectPerWrong)
      continue;

    for (std::size_t s = 0; s < length; ++s) {
      const std::size_t j = rarest(s);
      counted.clear();
      for (const auto p : at[j]) {
        const auto i = window_start(p, j);
        if (!i)
          continue;
        bool match = true;
        for (std::size_t k = 0; k < length && match; ++k)
          match = k == s || k == j || corpus[*i + k] == a[k];
        if (!match || is_skipped(corpus[*i + s]))
          continue;
        count_character(counted, corpus[*i + s]);
        if (counted.size() >= kMostVariety)
          break;
      }
      if (counted.size() >= kMostVariety)
        continue;
      candidates.consider(anchor, a, s, counted, anchor_count);
    }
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

std::u32string build_corpus(std::span<const SavedTranscript> transcripts) {
  std::size_t bytes = 0;
  for (const auto& t : transcripts)
    bytes += t.text.size() + 1;
  std::u32string corpus;
  corpus.reserve(bytes);
  for (const auto& t : transcripts) {
    corpus += decode(t.text);
    corpus.push_back(U'\n');
  }
  corpus.shrink_to_fit();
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
  const std::u32string corpus = build_corpus(read_saved_transcripts());
  return find_kanji_variants(corpus, set.anchors, set.known_keys, form);
}

std::vector<KanjiSuggestion> suggest_dictionary_kanji() {
  return suggest_dictionary_kanji(SearchForm::indexed);
}

} // namespace tesmera::speakers
