// Carrying speaker labels over to a new speaker split, and renaming a speaker in a transcript.
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles_fixture.hpp"
#include "speakers/speaker_labels.hpp"

namespace tesmera::speakers::testing {
namespace {

// Expected inside the parentheses of the read error when a path leads out of the output folder.
// Being inside the data folder is not enough: settings.json lies there, one level up, and still
// gets this text.
constexpr const char* kOutside = "データフォルダの外にあるファイルは読み書きできません。";

// Follows links, as stat does. A failed stat is recorded without stopping the test, and the zeroed
// struct then gives inode 0.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Gives nested braces a concrete vector-of-pairs type to build from, so the tables below can spell
// embeddings inline.
LabelledEmbeddings labelled(std::vector<std::pair<std::string, Embedding>> list) {
  return list;
}

TEST(LabelMatchTest, ConfidentOneToOneMatchesOnly) {
  // Each sNNN is the second component that makes {c, s} a unit vector, since c² + s² = 1. The dot
  // product with {1, 0} is then the cosine c itself, so the scores in the table can be read
  // straight from the numbers.
  const double s959 = std::sqrt(1 - 0.959 * 0.959);
  const double s97 = std::sqrt(1 - 0.97 * 0.97);
  const double s95 = std::sqrt(1 - 0.95 * 0.95);
  const double s98 = std::sqrt(1 - 0.98 * 0.98);
  struct Case {
    const char* what;
    LabelledEmbeddings old_labels, new_labels;
    LabelMapping want;
  };
  // The first score is (3·4 + 4·3) / (5·5) = 0.96, which is enough, while 0.959 is not. In the
  // margin case A scores 0.97 with X and 0.95 with Y, too close to call. Where A (0.98) and B
  // (1.0) both want X, B gets it and A stays unmapped instead of falling back to Y, which scores
  // 0. Squaring 1e200 exceeds the range of a double, so that pair has no usable score although the
  // vectors are identical.
  for (const Case& c : std::vector<Case>{
           {"0.96 with no second label",
            labelled({{"A", {3, 4}}}),
            labelled({{"X", {4, 3}}}),
            {{"A", "X"}}},
           {"0.959 is too little", labelled({{"A", {1, 0}}}), labelled({{"X", {0.959, s959}}}), {}},
           {"margin 0.02 is too little",
            labelled({{"A", {1, 0, 0}}}),
            labelled({{"X", {0.97, s97, 0}}, {"Y", {0.95, 0, s95}}}),
            {}},
           {"the higher score wins a label two want",
            labelled({{"A", {0.98, s98, 0}}, {"B", {1, 0, 0}}}),
            labelled({{"X", {1, 0, 0}}, {"Y", {0, 0, 1}}}),
            {{"B", "X"}}},
           {"other lengths never match",
            labelled({{"A", {1, 0}}}),
            labelled({{"X", {1, 0, 0}}}),
            {}},
           {"no new labels", labelled({{"A", {1, 0}}}), {}, {}},
           {"overflowed values never match",
            labelled({{"A", {1e200, 1e200}}}),
            labelled({{"X", {1e200, 1e200}}, {"Y", {1, 1}}}),
            {}},
       }) {
    EXPECT_EQ(match_speaker_labels(c.old_labels, c.new_labels), c.want) << c.what;
  }
}

class SpeakerLabelsTest : public ProfilesTest {
protected:
  // Stores the bytes unaltered, so broken JSON and invalid UTF-8 can be planted too, and returns
  // the path as the string the speaker functions take.
  std::string put(const std::string& name, const std::string& bytes) {
    write_bytes(output() / name, bytes);
    return (output() / name).string();
  }
};

TEST_F(SpeakerLabelsTest, EmbeddingsFilesAreReadLeniently) {
  // Both a bare array and an object with an "embedding" array count. Non-numbers are dropped from
  // within a list, and a label left with no numbers is dropped whole, as SPEAKER_05 is. The
  // expected result has SPEAKER_00 first although the file lists SPEAKER_02 before it.
  const auto path = put("embeddings_1.json", R"({
    "SPEAKER_02": {"embedding": [0.1, "t", 0.2]},
    "SPEAKER_00": [1, 2],
    "SPEAKER_01": [],
    "SPEAKER_03": {"embedding": 5},
    "SPEAKER_04": "x",
    "SPEAKER_05": ["a"]
  })");
  const auto loaded = load_embeddings(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, labelled({{"SPEAKER_00", {1, 2}}, {"SPEAKER_02", {0.1, 0.2}}}));
}

TEST_F(SpeakerLabelsTest, MapSpeakerLabelsFailures) {
  const auto good = put("embeddings_1.json", R"({"SPEAKER_00": [3, 4]})");
  const auto corrupt = put("embeddings_2.json", R"({"SPEAKER_00": [)");
  const auto array = put("embeddings_3.json", "[1]");
  fs::create_directories(data_);
  // The content would be a valid embeddings file, so only its location can cause the refusal.
  write_bytes(data_ / "settings.json", R"({"SPEAKER_00": [4, 3]})");

  struct Case {
    std::string old_path, new_path;
    std::string starts_with;
  };
  // Each case pairs one bad file with the good one, on either side, so the error can come from one
  // cause only. The last path is spelled as if under the output folder, but its ".." leads out of
  // it.
  for (const Case& c : std::vector<Case>{
           {(output() / "missing.json").string(), good, "embeddings の読み込みに失敗しました ("},
           {good, corrupt, "embeddings が壊れています ("},
           {array, good, "embeddings の形式が不正です"},
           {good, (data_ / "settings.json").string(),
            std::string("embeddings の読み込みに失敗しました (") + kOutside + ")"},
           {(output() / ".." / "settings.json").string(), good,
            std::string("embeddings の読み込みに失敗しました (") + kOutside + ")"},
       }) {
    const auto answer = map_speaker_labels(c.old_path, c.new_path);
    ASSERT_FALSE(answer) << c.old_path << " " << c.new_path;
    EXPECT_TRUE(answer.error().starts_with(c.starts_with)) << answer.error();
  }
  // {3, 4} against {4, 3} scores 0.96 and matches, which shows that the good file used in the
  // failures above does load.
  const auto renamed = put("embeddings_4.json", R"({"SPEAKER_03": [4, 3]})");
  EXPECT_EQ(map_speaker_labels(good, renamed), (LabelMapping{{"SPEAKER_00", "SPEAKER_03"}}));
}

TEST(RenameSpeakerLinesTest, OnlyTheExactPrefixOfALine) {
  struct Case {
    std::string before, after;
  };
  // A label counts only at the start of a line and directly before its colon. SPEAKER_010 shares
  // the prefix, and a space before the colon also prevents a match. Only the first label of a line
  // changes, and line endings and blank lines survive as they were.
  for (const Case& c : std::vector<Case>{
           {"SPEAKER_01: こんにちは", "山田: こんにちは"},
           {"SPEAKER_010: a\nx SPEAKER_01: b\nSPEAKER_010\uFF1A c\nSPEAKER_01 \uFF1A d",
            "SPEAKER_010: a\nx SPEAKER_01: b\nSPEAKER_010\uFF1A c\nSPEAKER_01 \uFF1A d"},
           // A full-width colon marks the same speaker; each line keeps the colon it had.
           {"SPEAKER_01\uFF1A こんにちは", "山田\uFF1A こんにちは"},
           {"SPEAKER_01\uFF1Aa\r\nSPEAKER_01: b\r\nSPEAKER_02\uFF1A c\r\nSPEAKER_01\uFF1A",
            "山田\uFF1Aa\r\n山田: b\r\nSPEAKER_02\uFF1A c\r\n山田\uFF1A"},
           {"SPEAKER_01\uFF1ASPEAKER_01: x", "山田\uFF1ASPEAKER_01: x"},
           {"SPEAKER_01: a\r\nSPEAKER_02: b\r\nSPEAKER_01:c\r\n",
            "山田: a\r\nSPEAKER_02: b\r\n山田:c\r\n"},
           {"\nSPEAKER_01: a\n\n", "\n山田: a\n\n"},
           {"", ""},
       }) {
    EXPECT_EQ(rename_speaker_lines(c.before, "SPEAKER_01", "山田"), c.after) << c.before;
  }
}

TEST_F(SpeakerLabelsTest, RenameInTranscriptWritesOnlyWhenNamesDiffer) {
  const std::string text = "SPEAKER_01: こんにちは\r\nSPEAKER_02: はい\n";
  const auto path = put("transcript_1.txt", text);

  // Names are compared after trimming, the ideographic space U+3000 included: the first pair has a
  // blank old name, the second an empty new one, and the third is the same name twice.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\u3000 ", "山田"}, {"SPEAKER_01", ""}, {" SPEAKER_01", "SPEAKER_01\u3000"}}) {
    fs::remove(path);
    write_bytes(path, text);
    const auto inode = inode_of(path); // an atomic rewrite would give a new file
    const auto answer = rename_speaker_in_transcript(path, from, to);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, text);
    EXPECT_EQ(inode_of(path), inode) << "rewritten";
  }

  const auto renamed = rename_speaker_in_transcript(path, " SPEAKER_01", "山田\u3000");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "山田: こんにちは\r\nSPEAKER_02: はい\n");
  EXPECT_EQ(read_bytes(path), *renamed);
}

TEST_F(SpeakerLabelsTest, RenameInTranscriptReadFailuresWriteNothing) {
  fs::create_directories(data_);
  const std::string settings = R"({"a": 1})";
  write_bytes(data_ / "settings.json", settings);
  // The byte 0xFF never occurs in valid UTF-8, so this file exists but cannot be read as text.
  put("bad_1.txt", "SPEAKER_01: \xff");
  // A file outside the output folder, a missing one, an undecodable one and a bare relative name
  // all give the same fixed text, without a cause.
  for (const auto& path : {(data_ / "settings.json").string(), (output() / "none.txt").string(),
                           (output() / "bad_1.txt").string(), std::string("settings.json")}) {
    EXPECT_EQ(rename_speaker_in_transcript(path, "a", "b").error(),
              "文字起こしの読み込みに失敗しました。")
        << path;
  }
  EXPECT_EQ(read_bytes(data_ / "settings.json"), settings);
  EXPECT_FALSE(fs::exists(output() / "none.txt"));
}

} // namespace
} // namespace tesmera::speakers::testing
