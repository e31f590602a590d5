// Writes the folders the dictionary statistics benchmark reads, the same bytes on every run:
//
//   dictionary-bench-data DIR [TRANSCRIPTS]
//
// DIR/data            data folder: output/transcript_N.txt (TRANSCRIPTS files, 1000 by
//                     default, about 9,000 characters each of speaker-labelled Japanese-like
//                     text), speaker_profiles.json (50 people), settings.json (10 default
//                     participants), dictionary.json (500 terms)
// DIR/work/scripts    the same dictionary.json, where a development build looks for it
//
// The text is made of invented kanji words joined by particles. Now and then a dictionary
// term's misrecognised form stands in place of the term, and a few anchors (term corrections
// and people's names) show up with one character changed, so that the statistics count
// something and the suggestions find something.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace fs = std::filesystem;

namespace {

// splitmix64: the same sequence on every platform and standard library.
class Random {
public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Skewed towards 0: a few words are frequent, most are rare.
  std::size_t skewed(std::size_t n) {
    const double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
    return static_cast<std::size_t>(static_cast<double>(n) * u * u * u);
  }

private:
  std::uint64_t state_;
};

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

using Word = std::u32string;

std::string text_of(const Word& w) {
  std::string out;
  for (const char32_t c : w)
    out += utf8(c);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dictionary-bench-data DIR [TRANSCRIPTS]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const std::size_t transcripts = argc > 2 ? std::stoul(argv[2]) : 1000;
  constexpr std::size_t kCharsPerTranscript = 9'000;
  Random random(0x7E5E'3A2D'1C7B'0033ull);

  // 600 kanji from the common block; words of 2 to 4 of them.
  std::vector<char32_t> kanji;
  for (std::size_t i = 0; i < 600; ++i)
    kanji.push_back(static_cast<char32_t>(0x4E00 + 13 * i + random.below(13)));
  const auto random_word = [&](std::size_t min, std::size_t max) {
    Word w;
    for (std::size_t n = min + random.below(max - min + 1); n > 0; --n)
      w.push_back(kanji[random.below(kanji.size())]);
    return w;
  };
  std::set<Word> taken;
  const auto fresh_word = [&](std::size_t min, std::size_t max) {
    for (;;)
      if (Word w = random_word(min, max); taken.insert(w).second)
        return w;
  };
  std::vector<Word> vocabulary;
  for (std::size_t i = 0; i < 3000; ++i)
    vocabulary.push_back(fresh_word(2, 4));

  // 500 terms: a word of three or four kanji that the text uses, and its misrecognised form.
  struct Term {
    Word correct, wrong;
  };
  std::vector<Term> terms;
  for (std::size_t i = 0; terms.size() < 500; ++i) {
    const Word& correct = vocabulary[i];
    if (correct.size() < 3)
      continue;
    Word wrong = correct;
    do
      wrong[random.below(wrong.size())] = kanji[random.below(kanji.size())];
    while (!taken.insert(wrong).second);
    terms.push_back({correct, wrong});
  }
  // 50 people and 10 default participants: four-kanji names.
  std::vector<Word> people;
  for (std::size_t i = 0; i < 60; ++i)
    people.push_back(fresh_word(4, 4));
  // One recurring one-character variant per anchor.
  const auto variant_of = [&](const Word& anchor) {
    Word v = anchor;
    v[1 + random.below(v.size() - 1)] = kanji[random.below(kanji.size())];
    return v;
  };
  std::vector<Word> term_variants, people_variants;
  for (const auto& t : terms)
    term_variants.push_back(variant_of(t.correct));
  for (const auto& p : people)
    people_variants.push_back(variant_of(p));

  static const char* const kParticles[] = {"の", "は", "が",   "を",   "に",       "で",
                                           "と", "も", "から", "まで", "について", "では"};
  static const char* const kEndings[] = {"です。", "ます。", "でした。", "ですね。",
                                         "と思います。"};
  for (std::size_t f = 0; f < transcripts; ++f) {
    std::string text;
    std::size_t chars = 0;
    const auto add = [&](const std::string& piece, std::size_t length) {
      text += piece;
      chars += length;
    };
    while (chars < kCharsPerTranscript) {
      const Word& speaker = people[random.below(people.size())];
      add(text_of(speaker) + ": ", speaker.size() + 2);
      for (std::size_t words = 3 + random.below(10); words > 0; --words) {
        const std::size_t pick = random.below(100);
        if (pick < 25) { // a dictionary term, sometimes misrecognised
          const std::size_t t = random.skewed(terms.size());
          const Word& w = random.below(100) < 6 ? terms[t].wrong : terms[t].correct;
          add(text_of(random.below(400) == 0 ? term_variants[t] : w), w.size());
        } else if (pick < 30) { // a person, now and then with one character misheard
          const std::size_t p = random.skewed(people.size());
          add(text_of(random.below(150) == 0 ? people_variants[p] : people[p]) + "さん", 6);
        } else {
          const Word& w = vocabulary[random.skewed(vocabulary.size())];
          add(text_of(w), w.size());
        }
        const std::string particle = kParticles[random.below(std::size(kParticles))];
        add(particle, particle.size() / 3);
        if (random.below(8) == 0)
          add("、", 1);
      }
      const std::string ending = kEndings[random.below(std::size(kEndings))];
      add(ending + "\n", ending.size() / 3 + 1);
    }
    write(dir / "data" / "output" / ("transcript_" + std::to_string(1'700'000'000 + f) + ".txt"),
          text);
  }

  tesmera::json::Value dictionary = {{"people", tesmera::json::Value::object()},
                                     {"terms", tesmera::json::Value::object()}};
  for (const auto& t : terms)
    dictionary["terms"][text_of(t.wrong)] = text_of(t.correct);
  const std::string dictionary_text =
      tesmera::json::write(dictionary, tesmera::json::Style::Pretty);
  write(dir / "data" / "dictionary.json", dictionary_text);
  write(dir / "work" / "scripts" / "dictionary.json", dictionary_text);

  tesmera::json::Value profiles = tesmera::json::Value::object();
  for (std::size_t i = 0; i < 50; ++i)
    profiles[text_of(people[i])] = {{"count", 1}, {"samples", tesmera::json::Value::array()}};
  write(dir / "data" / "speaker_profiles.json",
        tesmera::json::write(profiles, tesmera::json::Style::Pretty));

  std::string participants;
  for (std::size_t i = 50; i < 60; ++i)
    participants += (participants.empty() ? "" : (i % 2 ? "、" : ",")) + text_of(people[i]);
  write(dir / "data" / "settings.json",
        tesmera::json::write(tesmera::json::Value{{"default_participants", participants}},
                             tesmera::json::Style::Pretty));
  write(dir / "READY", "");
  return 0;
}
