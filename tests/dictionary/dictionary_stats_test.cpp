// How often misrecognised texts occur in the saved transcripts: count_term_occurrences and
// dictionary_impact, in both search forms, with file dates in a fixed time zone.
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary_fixture.hpp"
#include "speakers/dictionary_stats.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::speakers::testing {
namespace {

// Plants transcripts with chosen texts and modification times, then compares the counts that the
// statistics functions return in-process. The month of a hit comes from the file's modification
// time in local time, so the code under test and the touch program that sets the time must use the
// same zone. The fixture fixes that zone for both. The impact is compared as compact JSON, which
// also pins the order of its lists, and both search forms must give the same answer.
struct Planted {
  std::string name;
  std::string text;
  std::string date = "2025-05-10 12:00"; // local time of the test's zone
};

class DictionaryStatsTest : public DictionaryTest {
protected:
  // The zone_ member has set TZ by the time this runs, since the fixture object is built first.
  // The tzset call makes the C library take up the new value.
  void SetUp() override {
    DictionaryTest::SetUp();
    ::tzset();
  }
  void TearDown() override {
    DictionaryTest::TearDown();
    ::tzset();
  }

  fs::path output() const { return data_ / "output"; }

  // Returns void because ASSERT_EQ needs it; a failed assertion ends this function but not the
  // test that called it.
  void plant(const Planted& file) {
    const fs::path path = output() / file.name;
    write_bytes(path, file.text);
    // A process of its own, so it is handed the zone explicitly; otherwise it could read the date
    // in another zone and the file might land in a different month.
    const auto touched = tesmera::testing::run_program(
        {"/usr/bin/touch", "-d", file.date, path.string()}, root_, {"TZ=" + std::string(kZone)});
    ASSERT_EQ(touched.exit_code, 0) << touched.err;
  }

  static constexpr const char* kZone = "Asia/Tokyo";
  tesmera::testing::ScopedEnv zone_{"TZ", kZone};
};

std::string compact(const DictionaryImpact& impact) {
  return json::write_as(impact, json::Style::Compact);
}

std::string repeated(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += text;
  return out;
}

TEST_F(DictionaryStatsTest, CountTermOccurrencesCountsWithoutOverlapOverTheTranscripts) {
  struct Case {
    const char* wrong;
    std::vector<std::string> texts;
    std::uint32_t files, hits;
  };
  // After a match the search goes on behind it: in あああ the first ああ leaves a single あ, so there is
  // one hit and not two. The files number counts only transcripts with a hit, so the second row
  // gives 2 files of 3, with 2 + 1 = 3 hits.
  const Case cases[] = {
      {"ああ", {"あああ"}, 1, 1},
      {"会議", {"会議と会議", "なし", "定例会議"}, 2, 3},
      {" 会議\u3000", {"会議"}, 1, 1}, // trimmed, the ideographic space too
      {"会議", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wrong);
    // Transcripts left from the previous case would be counted again.
    fs::remove_all(output());
    fs::create_directories(output());
    for (std::size_t i = 0; i < c.texts.size(); ++i)
      plant({"transcript_" + std::to_string(i) + ".txt", c.texts[i]});
    const auto answer = count_term_occurrences(c.wrong);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->files, c.files);
    EXPECT_EQ(answer->hits, c.hits);
  }
}

TEST_F(DictionaryStatsTest, ABlankTextIsAnsweredWithoutReadingAnything) {
  // An output "folder" that cannot be listed fails every count that reads it.
  fs::create_directories(data_);
  write_bytes(output(), "not a folder");
  // Shows first that the planted obstacle works: a real text fails on it, so the blank ones below
  // can succeed only by not reading the folder.
  EXPECT_FALSE(count_term_occurrences("会議").has_value());
  for (const char* blank : {"", "  ", "\u3000\n"}) {
    const auto answer = count_term_occurrences(blank);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->files, 0u);
    EXPECT_EQ(answer->hits, 0u);
  }
}

TEST_F(DictionaryStatsTest, DictionaryImpactMeasuresTheTermsOverEveryTranscript) {
  struct Case {
    const char* name;
    std::optional<std::string> dictionary;
    std::optional<std::string> profiles;
    std::vector<Planted> files;
    std::string answer;
  };
  // One x and 399,999 times a make exactly 400,000 bytes. The x stands first, so the file with one
  // byte more would also give a hit if it were read; instead it is missing even from the number of
  // transcripts.
  const std::string a400k = "x" + std::string(399'999, 'a');
  // The planted text holds these 7, 7, 5, 4, 3 and 1 times, 27 in all. The single ff counts in
  // that total but falls off the list of five, and aa stands before bb by key although bb comes
  // first in the text.
  const std::string six_terms = R"({"people":{},"terms":{"aa":"A","bb":"B","cc":"C","dd":"D",)"
                                R"("ee":"E","ff":"F"}})";
  // In the first case 会議室で会議。会議室へ holds 会議室 twice. The 会議 inside those is not counted again, so it
  // gets 1 and the corrections come to 3. Where a value is a number, only that key is dropped,
  // even from the number of terms, while the strict loader refuses such a file whole.
  const Case cases[] = {
      {"a term inside a longer one counts only where the longer does not stand",
       R"({"people":{},"terms":{"会議":"会議B","会議室":"会議室A"}})",
       std::nullopt,
       {{"transcript_1.txt", "会議室で会議。会議室へ"}},
       R"({"terms":2,"corrections":3,"voices":0,"transcripts":1,)"
       R"("monthly":[{"month":"2025-05","count":3}],)"
       R"("top":[{"wrong":"会議室","correct":"会議室A","count":2},)"
       R"({"wrong":"会議","correct":"会議B","count":1}]})"},
      {"a number value leaves its key out everywhere",
       R"({"terms":{"会議":1,"定例":"定例会"}})",
       std::nullopt,
       {{"transcript_1.txt", "会議と定例"}},
       R"({"terms":1,"corrections":1,"voices":0,"transcripts":1,)"
       R"("monthly":[{"month":"2025-05","count":1}],)"
       R"("top":[{"wrong":"定例","correct":"定例会","count":1}]})"},
      {"no dictionary: transcripts and voices are still counted",
       std::nullopt,
       R"({"佐藤":{},"山田":{"count":1}})",
       {{"transcript_1.txt", "会議"}, {"transcript_2.txt", "定例"}},
       R"({"terms":0,"corrections":0,"voices":2,"transcripts":2,"monthly":[],"top":[]})"},
      {"400,000 bytes are read, 400,001 are not",
       R"({"terms":{"x":"y"}})",
       std::nullopt,
       {{"transcript_1.txt", a400k}, {"transcript_2.txt", a400k + "a"}},
       R"({"terms":1,"corrections":1,"voices":0,"transcripts":1,)"
       R"("monthly":[{"month":"2025-05","count":1}],"top":[{"wrong":"x","correct":"y","count":1}]})"},
      {"months in local time and ascending; a transcript without hits has none",
       R"({"terms":{"会議":"会議X"}})",
       std::nullopt,
       {{"transcript_1.txt", "会議", "2025-04-01 08:00"}, // still March in UTC
        {"transcript_2.txt", "会議会議", "2025-03-15 12:00"},
        {"transcript_3.txt", "なし", "2025-06-01 12:00"}},
       R"({"terms":1,"corrections":3,"voices":0,"transcripts":3,)"
       R"("monthly":[{"month":"2025-03","count":2},{"month":"2025-04","count":1}],)"
       R"("top":[{"wrong":"会議","correct":"会議X","count":3}]})"},
      {"equal counts stay in key order; five of six are listed",
       six_terms,
       std::nullopt,
       {{"transcript_1.txt", repeated("bb ", 7) + repeated("aa ", 7) + repeated("ff ", 1) +
                                 repeated("cc ", 5) + repeated("dd ", 4) + repeated("ee ", 3)}},
       R"({"terms":6,"corrections":27,"voices":0,"transcripts":1,)"
       R"("monthly":[{"month":"2025-05","count":27}],)"
       R"("top":[{"wrong":"aa","correct":"A","count":7},{"wrong":"bb","correct":"B","count":7},)"
       R"({"wrong":"cc","correct":"C","count":5},{"wrong":"dd","correct":"D","count":4},)"
       R"({"wrong":"ee","correct":"E","count":3}]})"},
      {"an unparsable dictionary counts as empty",
       "{\"terms\":",
       std::nullopt,
       {{"transcript_1.txt", "会議"}},
       R"({"terms":0,"corrections":0,"voices":0,"transcripts":1,"monthly":[],"top":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    // The dictionary lies outside the data folder, so clearing data_ alone would leave the
    // previous case's file for those that have none.
    fs::remove_all(work() / "scripts");
    fs::create_directories(output());
    if (c.dictionary)
      write_bytes(dictionary(), *c.dictionary);
    if (c.profiles)
      write_bytes(data_ / "speaker_profiles.json", *c.profiles);
    for (const auto& file : c.files)
      plant(file);
    // The search form may change how the hits are found but never the answer, so both are held to
    // the same text.
    EXPECT_EQ(compact(dictionary_impact(SearchForm::indexed)), c.answer);
    EXPECT_EQ(compact(dictionary_impact(SearchForm::plain)), c.answer);
  }
}

TEST_F(DictionaryStatsTest, CountsAboveThirtyTwoBitsAreWrittenSaturated) {
  // Hits past 2^32 cannot be planted in a test; the voices go through the same writing.
  const std::vector<TermPair> terms = {{"a", "b"}};
  const std::vector<SavedTranscript> none;
  // The value is 2^32, one more than 32 bits can hold. Plain truncation would turn it into 0,
  // whereas saturating gives the largest value, 0xFFFFFFFF.
  EXPECT_EQ(measure_dictionary_impact(terms, 0x1'0000'0000ull, none, SearchForm::indexed).voices,
            0xFFFF'FFFFu);
}

} // namespace
} // namespace tesmera::speakers::testing
