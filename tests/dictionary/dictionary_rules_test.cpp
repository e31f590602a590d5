// The pure rules of the dictionary: the term check, speaker labels, deletion-list merging and
// the white-space trim they share.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf8.hpp"
#include "speakers/dictionary.hpp"
#include "speakers/dictionary_term_check.hpp"

namespace tesmera::speakers {
namespace {

// Checks the dictionary's rules directly on strings and lists, with no files and no processes. The
// term check gives either no value, meaning the pair may be stored, or the exact sentence that
// explains the refusal. It rests on the helpers tested after it, such as the hiragana tail and the
// trim. The label and merge rules decide what may be stored as a person and how deletion lists
// grow.
TEST(DictionaryTermCheckTest, RefusesHarmfulPairsWithTheirSentence) {
  struct Case {
    const char* wrong;
    const char* correct;
    std::optional<std::string> reason;
  };
  // The first matching reason wins, in the order of the rows: blank, same, contained, digits, cut
  // off. So 田中さ for 田中さん is reported as contained although it is also cut short. Only ASCII digits
  // count, on either side, which is why ２０２４年 passes.
  const Case cases[] = {
      {"", "会議", "誤りと正しい表記の両方を入力してください。"},
      {"会義", "\u3000 ", "誤りと正しい表記の両方を入力してください。"},
      {"会議", "会議", "誤りと正しい表記が同じです。"},
      {" 会議 ", "会議\u3000", "誤りと正しい表記が同じです。"},
      {"会議", "定例会議",
       "「定例会議」の中に「会議」が含まれているため、登録すると正しい表記まで書き換わってしまいま"
       "す。"},
      {"田中さ", "田中さん",
       "「田中さん」の中に「田中さ」が含まれているため、登録すると正しい表記まで書き換わってしまい"
       "ます。"},
      {"２０２４年", "令和六年", std::nullopt},
      {"2024年", "令和六年", "数字を含む語は登録できません (数字の書き換えは行いません)。"},
      {"令和六年", "R6", "数字を含む語は登録できません (数字の書き換えは行いません)。"},
      {"書か", "書く",
       "「書か」は送り仮名の途中で切れた形です。登録すると「見書か」のような別の言葉まで書き換わ"
       "ります。"},
      {"田中さ", "田中様",
       "「田中さ」は送り仮名の途中で切れた形です。登録すると「見田中さ」のような別の言葉まで書き"
       "換わります。"},
      {"田中サ", "田中さん",
       "「田中サ」は「田中さん」の途中で切れた形です。登録すると「田中サん」のような正しい文まで"
       "壊れます。"},
      {"たなかく", "たなかさん",
       "「たなかく」は「たなかさん」の途中で切れた形です。登録すると「たなかくん」のような正しい"
       "文まで壊れます。"},
      // The kanji honorifics are tried too; the example still appends ん.
      {"山田ク", "山田君",
       "「山田ク」は「山田君」の途中で切れた形です。登録すると「山田クん」のような正しい文まで壊れ"
       "ます。"},
      // A hiragana tail that begins the correct text's kana honorific is no cut okurigana.
      {"山本さ", "山田さん", std::nullopt},
      {"たなか", "田中", std::nullopt},
      {"さん", "様", std::nullopt},
      {" 会義 ", "会議", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wrong) + " -> " + c.correct);
    EXPECT_EQ(check_dictionary_term(c.wrong, c.correct), c.reason);
  }
}

TEST(DictionaryTermCheckTest, HiraganaTailAndKanji) {
  EXPECT_EQ(trailing_hiragana("書かれ"), "かれ");
  // The tail is counted back from the end, so a final katakana character leaves it empty.
  EXPECT_EQ(trailing_hiragana("田中サ"), "");
  EXPECT_EQ(trailing_hiragana("ゟ"), "ゟ"); // U+309F, the last of the block
  EXPECT_EQ(trailing_hiragana(""), "");
  // The repetition mark 々 is U+3005, outside the block that starts at U+4E00, and still counts as
  // kanji.
  EXPECT_TRUE(contains_kanji("ひと々"));
  EXPECT_TRUE(contains_kanji("a一")); // U+4E00
  EXPECT_FALSE(contains_kanji("㐀")); // U+3400, outside the range
  EXPECT_FALSE(contains_kanji("たなか"));
}

TEST(TextTrimTest, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Only the ends are trimmed: the space inside 会 議 stays. Text made of white space alone becomes
  // empty.
  const Case cases[] = {
      {" \t\n会議\r\n", "会議"},
      {"\u3000会 議\u00a0", "会 議"},
      {"\u2028\u2029\u0085x\u200a", "x"},
      {"\u200bx", "\u200bx"}, // zero-width space is no white space
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::trim_unicode_space(c.in), c.out) << c.in;
  EXPECT_EQ(platform::code_point_count("田中さん"), 4u);
  // A byte that is not valid UTF-8 counts as one code point of its own.
  EXPECT_EQ(platform::code_point_count("a\xff"), 2u);
}

TEST(SpeakerLabelTest, RecognisesTrimmedLabelsOnly) {
  for (const char* yes : {"SPEAKER_00", " SPEAKER_7 ", "SPEAKER_12345", "\u3000SPEAKER_1"})
    EXPECT_TRUE(is_speaker_label(yes)) << yes;
  // Refused in turn: no digit, a letter after the digit, lower case, a full-width digit, a space
  // before the digit, text in front, and nothing at all.
  for (const char* no :
       {"SPEAKER_", "SPEAKER_0a", "speaker_00", "SPEAKER_０", "SPEAKER_ 1", "xSPEAKER_1", ""})
    EXPECT_FALSE(is_speaker_label(no)) << no;
}

TEST(DeletionKeysTest, MergeAppendsNewKeysInOrderAndKeepsTheNewest) {
  std::vector<std::string> list = {"b"};
  // The empty key is skipped, "a" is added once, and "b" keeps its old place instead of moving to
  // the end.
  merge_deletion_keys(list, {"", "a", "a", "b"});
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a"}));

  std::vector<std::string> full;
  for (std::size_t i = 0; i < kMaxDeletionKeys; ++i)
    full.push_back("k" + std::to_string(i));
  // The list is already at its limit with k0 in front, so adding one key pushes out the oldest and
  // k1 becomes the first.
  merge_deletion_keys(full, {"new"});
  ASSERT_EQ(full.size(), kMaxDeletionKeys);
  EXPECT_EQ(full.front(), "k1");
  EXPECT_EQ(full.back(), "new");

  std::vector<std::string> exact = {"a "};
  merge_deletion_keys(exact, {"a", "a "}); // byte for byte, untrimmed
  EXPECT_EQ(exact, (std::vector<std::string>{"a ", "a"}));
}

} // namespace
} // namespace tesmera::speakers
