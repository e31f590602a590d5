// Misrecognition suggestions: the anchors and their sources, every rule of the variant search,
// and the command end to end through tesmera-cmd.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary_fixture.hpp"
#include "speakers/dictionary_stats.hpp"
#include "speakers/dictionary_term_check.hpp"
#include "speakers/kanji_suggestions.hpp"

namespace tesmera::speakers::testing {
namespace {

// The word n times, each closed by "。".
std::string times(const std::string& word, std::size_t n) {
  // The closing mark keeps neighbouring copies apart, so the end of one word and the start of the
  // next never read as a further copy.
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += word + "。";
  return out;
}

// The compact JSON holds every field the end-to-end test prints, from wrong to person_like, so
// comparing texts compares all of them and a failure prints readable entries.
std::string text_of(const KanjiSuggestion& s) {
  return json::write_as(s, json::Style::Compact);
}

// The suggestions as texts, sorted, for comparisons that ignore the order of equal entries.
std::vector<std::string> as_set(const std::vector<KanjiSuggestion>& list) {
  // A sorted vector keeps duplicates, so a suggestion given twice still fails the comparison.
  std::vector<std::string> texts;
  for (const auto& s : list)
    texts.push_back(text_of(s));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// More frequent variants come first, and equal counts go by the smaller slot_variety. Entries
// equal in both may stand in any order, which is why the tests check contents apart, through
// as_set.
bool in_answer_order(const std::vector<KanjiSuggestion>& list) {
  return std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.wrong_count != b.wrong_count ? a.wrong_count > b.wrong_count
                                          : a.slot_variety < b.slot_variety;
  });
}

TEST(KanjiSuggestions, StripHonorificRemovesOneTrailingHonorific) {
  // "田中さん " ends in a space, so no honorific stands at its end and it comes back whole. "様さん"
  // loses さん and keeps 様, though 様 is itself an honorific; stripping in a loop would leave
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"田中さん", "田中"},   {"田中くん", "田中"}, {"田中君", "田中"},
      {"田中ちゃん", "田中"}, {"田中さま", "田中"}, {"田中様", "田中"},
      {"田中氏", "田中"},     {"田中", "田中"},     {"田中さん ", "田中さん "}, // nothing trimmed
      {"様さん", "様"},                                                         // only one
  };
  for (const auto& [text, stripped] : cases)
    EXPECT_EQ(strip_honorific(text), stripped) << text;
}

TEST(KanjiSuggestions, AnchorsComeFromTermsProfilesAndDefaultParticipants) {
  // The number under "x" and the empty text under "e" give no anchor, but their keys still count
  // as known. The "people" part gives neither: 山田一郎 is missing from the expected anchors.
  const auto dictionary = json::parse(R"({"people":{"やまだ":"山田一郎"},"terms":{
      "たなかさん":"田中さん","かいぎしつ":"会議室","x":1,"e":"","やまだ":"山田太郎"}})");
  ASSERT_TRUE(dictionary.has_value());
  const SpeakerProfiles profiles = {{"山田太郎", json::Value::object()}};
  // The participants are split at both "、" and ",". The blank piece between two commas is dropped
  // and the repeated 鈴木一郎 gives one anchor.
  const auto set = collect_anchors(*dictionary, profiles, "鈴木一郎、佐藤花子,  ,鈴木一郎");
  // The comparison is by position, so the order matters: it is the byte order of the UTF-8 texts.
  // 山田太郎 appears once and is person-like, because the profile's mark wins over the plain term
  // value.
  const std::vector<Anchor> expected = {
      {"会議室", false},  {"佐藤花子", true}, {"山田太郎", true}, // a term value and a profile
      {"田中さん", true}, {"鈴木一郎", true},
  };
  EXPECT_EQ(set.anchors, expected);
  EXPECT_EQ(set.known_keys,
            (std::set<std::string>{"e", "x", "かいぎしつ", "たなかさん", "やまだ"}));

  // A dictionary that is an array instead of an object yields no anchors and no failure.
  EXPECT_TRUE(collect_anchors(json::Value::array(), {}, "").anchors.empty());
}

TEST(KanjiSuggestions, FindKanjiVariantsFollowsEveryRule) {
  struct Case {
    const char* name;
    std::vector<Anchor> anchors;
    std::string text;
    std::vector<KanjiSuggestion> answer;
    // Known keys come last with a default, so a row names them only when the rule under test needs
    // them.
    std::set<std::string> known = {};
  };
  const std::vector<Anchor> room = {{"会議室", false}};
  // Six variants of two copies each, against 200 of the anchor. With 室 itself the last position
  // then shows seven different characters, the largest variety that still gives suggestions; a row
  // that adds 会議堂 makes it eight and silences all of them.
  const std::string sixes = times("会議室", 200) + times("会議所", 2) + times("会議場", 2) +
                            times("会議館", 2) + times("会議棟", 2) + times("会議庁", 2) +
                            times("会議殿", 2);
  // The anchor must be seen at least five times as often as the variant: 4 x 5 = 20 passes against
  // 20, while 5 x 5 = 25 fails against 24. The cap of sixty holds apart from that ratio, as 61 x 5
  // = 305 is well under 400 and is still refused. Variety counts the characters seen at the
  // differing position, the anchor's own included: 会議室, 会談室 and 会話室 show 議, 談 and 話, so 3. A
  // person-like anchor needs three copies of the variant, where the rows built on sixes get by
  // with two.
  const Case cases[] = {
      {"a rare kanji variant",
       room,
       times("会議室", 20) + times("会儀室", 4),
       {{"会儀室", "会議室", 4, 20, 2, false}}},
      {"four against twenty is the bound", room, times("会議室", 24) + times("会儀室", 5), {}},
      {"sixty at most", room, times("会議室", 400) + times("会儀室", 61), {}},
      {"sixty is enough",
       room,
       times("会議室", 300) + times("会儀室", 60),
       {{"会儀室", "会議室", 60, 300, 2, false}}},
      {"a known key", room, times("会議室", 20) + times("会儀室", 4), {}, {"会儀室"}},
      {"a kana-only variant", {{"みそ汁", false}}, times("みそ汁", 20) + times("みそる", 4), {}},
      {"a particle never replaces the first character",
       room,
       times("会議室", 20) + times("の議室", 4),
       {}},
      {"another first character does",
       room,
       times("会議室", 20) + times("大議室", 4),
       {{"大議室", "会議室", 4, 20, 2, false}}},
      {"only the honorific differs",
       {{"田中さん", true}},
       times("田中さん", 20) + times("田中くん", 3),
       {}},
      {"a person-like anchor needs three",
       {{"山田太郎", true}},
       times("山田太郎", 20) + times("山田太朗", 2),
       {}},
      {"three are enough",
       {{"山田太郎", true}},
       times("山田太郎", 20) + times("山田太朗", 3),
       {{"山田太朗", "山田太郎", 3, 20, 2, true}}},
      {"two characters are never searched",
       {{"山田", false}},
       times("山田", 20) + times("山口", 4),
       {}},
      {"eight characters at a position", room, sixes + times("会議堂", 2), {}},
      {"eight characters at a position, one far from the others",
       room,
       "会議所" + times("会議室", 200) + "会議場会議館会議棟会議庁会議殿会議堂会議院会議部",
       {}},
      {"seven, white space and marks not counted",
       room,
       sixes + times("会議 ", 2) + times("会議、", 2) + times("会議\u3000", 2),
       {{"会議所", "会議室", 2, 200, 7, false},
        {"会議場", "会議室", 2, 200, 7, false},
        {"会議館", "会議室", 2, 200, 7, false},
        {"会議棟", "会議室", 2, 200, 7, false},
        {"会議庁", "会議室", 2, 200, 7, false},
        {"会議殿", "会議室", 2, 200, 7, false}}},
      {"one suggestion per variant, from the anchor seen more",
       {{"会談室", false}, {"会議室", false}},
       times("会議室", 20) + times("会談室", 30) + times("会話室", 4),
       {{"会話室", "会談室", 4, 30, 3, false}}},
      {"sorted by count, then by variety",
       room,
       times("会議室", 100) + times("会儀室", 10) + times("会議場", 3) + times("会議館", 3) +
           times("大議室", 3),
       {{"会儀室", "会議室", 10, 100, 2, false},
        {"大議室", "会議室", 3, 100, 2, false},
        {"会議場", "会議室", 3, 100, 3, false},
        {"会議館", "会議室", 3, 100, 3, false}}},
      {"no anchor", {}, times("会議室", 20) + times("会儀室", 4), {}},
      {"no transcript", room, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SavedTranscript> transcripts;
    // A row without text stands for no transcripts at all, not for one empty transcript.
    if (!c.text.empty())
      transcripts.push_back({c.text, 0});
    const Corpus corpus = build_corpus(transcripts);
    // The indexed form also in stretches searched side by side, each seeing part of the
    // variety of a position.
    const std::pair<SearchForm, std::size_t> forms[] = {
        {SearchForm::indexed, 0}, {SearchForm::indexed, 7}, {SearchForm::plain, 0}};
    for (const auto& [form, parts] : forms) {
      // Each form is held against the written answer and not against the other form, so a mistake
      // both share still shows.
      const auto answer = find_kanji_variants(corpus_view(corpus), c.anchors, c.known, form, parts);
      EXPECT_EQ(as_set(answer), as_set(c.answer))
          << (form == SearchForm::plain ? "plain" : "indexed") << " in " << parts << " parts";
      // as_set has discarded the order, so it is checked on the answer as returned.
      EXPECT_TRUE(in_answer_order(answer));
    }
  }
}

// Searched a piece at a time, the saved transcripts give the answer of the whole at once.
TEST_F(DictionaryTest, TranscriptsSearchedInPiecesGiveTheAnswerOfTheWhole) {
  const fs::path out = data_ / "output";
  fs::create_directories(out);
  // The counts only add up over all files: 会儀室 is split two and two, 大議室 stands where no 会議室 does,
  // and 山田太朗 is in another file than 山田太郎. The third text ends in 会議 and the fourth begins with 室,
  // a word that must not be formed across two files.
  const std::string texts[] = {
      times("会議室", 12) + times("会儀室", 2),         times("会議室", 9) + times("山田太郎", 8),
      times("会議室", 4) + times("会儀室", 2) + "会議", "室" + times("山田太朗", 3),
      times("大議室", 3) + times("山田太郎", 14),       times("会議所", 1) + times("会議室", 30),
  };
  for (std::size_t i = 0; i < std::size(texts); ++i)
    write_bytes(out / ("transcript_" + std::to_string(i) + ".txt"), texts[i]);
  const AnchorSet set =
      collect_anchors(json::parse(R"({"terms":{"かいぎしつ":"会議室"}})").value(), {}, "山田太郎");
  const Corpus whole = read_corpus();
  const auto expected = as_set(
      find_kanji_variants(corpus_view(whole), set.anchors, set.known_keys, SearchForm::plain));
  // Without this, a search that finds nothing would agree with an empty expectation.
  ASSERT_FALSE(expected.empty());
  // The sizes run from less than any one text to more than all of them together.
  for (const std::size_t piece : {std::size_t(1), std::size_t(40), std::size_t(1) << 20}) {
    const auto answer = search_saved_transcripts(set, piece);
    EXPECT_EQ(as_set(answer), expected) << piece;
    EXPECT_TRUE(in_answer_order(answer));
  }
}

TEST_F(DictionaryTest, TheThreeCommandsReadOnlyRegularTranscriptsThroughTesmeraCmd) {
  const fs::path out = data_ / "output";
  fs::create_directories(out);
  write_bytes(out / "transcript_1.txt", times("会議室", 20) + times("会儀室", 4) +
                                            times("山田太郎", 20) + times("山田太朗", 3));
  // Opening a FIFO for reading blocks until a writer comes, and none does here. A command that
  // opens it before looking at its type would hang.
  ASSERT_EQ(::mkfifo((out / "transcript_2.txt").c_str(), 0600), 0);
  // The links lead to the FIFO and to a device that never ends, so the type that counts is that of
  // the target, not of the link.
  fs::create_symlink(out / "transcript_2.txt", out / "transcript_3.txt");
  fs::create_symlink("/dev/zero", out / "transcript_4.txt");
  fs::create_directories(out / "transcript_5.txt");
  fs::create_symlink(out / "transcript_1.txt", out / "transcript_6.txt"); // read twice
  // The impact counts by month of the file's modification time. Noon on the 10th stays in May
  // whatever time zone touch and the command run in.
  const auto touched = tesmera::testing::run_program(
      {"/usr/bin/touch", "-d", "2025-05-10 12:00", (out / "transcript_1.txt").string()}, root_, {});
  ASSERT_EQ(touched.exit_code, 0);
  // The number under "x" is no usable term, so the impact below reports one term, not two.
  write_bytes(dictionary(), R"({"people":{},"terms":{"会儀室":"会議室","x":1}})");
  write_bytes(data_ / "speaker_profiles.json", R"({"山田太郎":{}})");
  write_bytes(data_ / "settings.json", R"({"default_participants":"佐藤花子"})");

  // A blocked read would hang: each command gets a time limit.
  const auto run = [&](const std::string& name, const std::string& args = "") {
    // When the limit runs out, timeout ends the command with a non-zero status, so a hang becomes
    // a failed exit code check.
    std::vector<std::string> argv = {"/usr/bin/timeout", "30", TESMERA_CMD_PATH, name};
    if (!args.empty())
      argv.push_back(args);
    return tesmera::testing::run_program(argv, work(),
                                         {"TESMERA_DATA_DIR=" + data_.string(), "TZ=Asia/Tokyo"});
  };
  // The regular file and the link to it count as two files: 2 x 4 copies of 会儀室 make 8 hits.
  const auto count = run("count_term_occurrences", R"({"wrong":"会儀室"})");
  EXPECT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "{\"files\":2,\"hits\":8}\n");

  const auto impact = run("dictionary_impact");
  EXPECT_EQ(impact.exit_code, 0) << impact.err;
  EXPECT_EQ(impact.out, R"({"terms":1,"corrections":8,"voices":1,"transcripts":2,)"
                        R"("monthly":[{"month":"2025-05","count":8}],)"
                        R"("top":[{"wrong":"会儀室","correct":"会議室","count":8}]})"
                        "\n");

  // 会儀室 is a known key; the person-like profile name gets its suggestion.
  const auto suggested = run("suggest_dictionary_kanji");
  // Read twice, 3 and 20 copies become 6 and 40, and 6 x 5 = 30 stays within 40. The last position
  // shows 郎 and 朗, hence a variety of 2.
  EXPECT_EQ(suggested.exit_code, 0) << suggested.err;
  EXPECT_EQ(suggested.out, R"([{"wrong":"山田太朗","correct":"山田太郎","wrong_count":6,)"
                           R"("correct_count":40,"slot_variety":2,"person_like":true}])"
                           "\n");
}

} // namespace
} // namespace tesmera::speakers::testing
