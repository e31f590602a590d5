// The speaker list of a transcript: which lines are speaker lines, the cleaned samples, the
// caps, and which suggestion members are taken.
#include <cmath>

#include <gtest/gtest.h>

#include "processing/transcribe.hpp"

namespace tesmera::processing {
namespace {

// n counts whole pieces, not bytes, so repeat("漢", 390) is 390 characters in 1170 bytes; zero or
// less gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += piece;
  return out;
}

// Holds just the two members these cases compare; the defaulted equality lets EXPECT_EQ compare
// whole lists, order included.
struct Speaker {
  std::string id;
  std::string sample;
  bool operator==(const Speaker&) const = default;
};

// Passes no suggestions, so the result depends on the transcript alone.
std::vector<Speaker> listed(std::string_view transcript) {
  std::vector<Speaker> out;
  for (const auto& s : build_speaker_list(transcript, std::nullopt))
    out.push_back({s.id, s.sample});
  return out;
}

TEST(SpeakerListTest, LinesLabelsAndSamples) {
  // Twelve labels, SPEAKER_10 to SPEAKER_21, of which the list may keep SPEAKER_10 to SPEAKER_19.
  std::string twelve;
  for (int i = 0; i < 12; ++i)
    twelve += "SPEAKER_" + std::to_string(i + 10) + ": 発言\n";
  std::vector<Speaker> first_ten;
  for (int i = 0; i < 10; ++i)
    first_ten.push_back({"SPEAKER_" + std::to_string(i + 10), "発言"});

  struct Case {
    std::string name;
    std::string transcript;
    std::vector<Speaker> speakers;
  };
  // The limits count characters and include the separator: 390 kanji, 3 characters of " / " and 7
  // more kanji make 400, and 399 kanji leave room for one whole emoji. Lines that clean to
  // nothing, here えーと and うん, take none of the five sample places, so 五 is still taken and 六 is
  // not.
  const std::vector<Case> cases = {
      {"full-width colon and filler", "SPEAKER_01：えーと、はい", {{"SPEAKER_01", "、はい"}}},
      {"any number of digits; lower case is no label",
       "SPEAKER_7: ok\nspeaker_00: ok\n",
       {{"SPEAKER_7", "ok"}}},
      {"colon and blanks register the label; a bare colon does not",
       "SPEAKER_00:  \nSPEAKER_01:",
       {{"SPEAKER_00", ""}}},
      {"fillers inside words go too", "SPEAKER_00: あのなんかその件", {{"SPEAKER_00", "件"}}},
      {"first five that survive cleaning",
       "SPEAKER_00: えーと\nSPEAKER_00: 一\nSPEAKER_00: 二\nSPEAKER_00: うん\nSPEAKER_00: 三\n"
       "SPEAKER_00: 四\nSPEAKER_00: 五\nSPEAKER_00: 六\nSPEAKER_00: 七",
       {{"SPEAKER_00", "一 / 二 / 三 / 四 / 五"}}},
      {"CRLF: the carriage return is no utterance",
       "SPEAKER_00:\r\nSPEAKER_01: b\r\nSPEAKER_01: c",
       {{"SPEAKER_01", "b / c"}}},
      {"SPEAKER_1 and SPEAKER_01 differ",
       "SPEAKER_1: a\nSPEAKER_01: b\nSPEAKER_1: c",
       {{"SPEAKER_1", "a / c"}, {"SPEAKER_01", "b"}}},
      {"order of first appearance, ten at most", twelve, first_ten},
      {"cut at 400 characters through kanji",
       "SPEAKER_00: " + repeat("漢", 390) + "\nSPEAKER_00: " + repeat("字", 20),
       {{"SPEAKER_00", repeat("漢", 390) + " / " + repeat("字", 7)}}},
      {"cut after a four-byte character",
       "SPEAKER_00: " + repeat("漢", 399) + "😀😀",
       {{"SPEAKER_00", repeat("漢", 399) + "😀"}}},
      {"no speaker lines", "こんにちは\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(c.transcript), c.speakers);
  }
}

TEST(SpeakerListTest, SuggestionMembersOnlyOfTheRightKind) {
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    std::string name;
    std::optional<std::string> suggestions;
    std::optional<std::string> suggested;
    std::optional<float> confidence;
    Names candidates;
  };
  // Unusable suggestions never cost a speaker its entry; the members just stay unset. Each member
  // is judged alone: an empty name is still a text and is taken, "0.9" in quotes is no number, and
  // a candidate list keeps only its texts, so ["A",2,"B"] gives A and B. A list with no text left
  // counts as no list.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {}, {}, {}},
      {"not an object", R"(["SPEAKER_00"])", {}, {}, {}},
      {"not JSON", "{", {}, {}, {}},
      {"value not an object", R"({"SPEAKER_00":"田中"})", {}, {}, {}},
      {"all members",
       R"({"SPEAKER_00":{"name":"田中","confidence":0.85,"ambiguous_candidates":["A",2,"B"],"x":1}})",
       "田中", 0.85f, Names{{"A", "B"}}},
      {"wrong kinds",
       R"({"SPEAKER_00":{"name":"","confidence":"0.9","ambiguous_candidates":[1,null]}})",
       "",
       {},
       {}},
      {"integer confidence, empty candidates",
       R"({"SPEAKER_00":{"name":7,"confidence":1,"ambiguous_candidates":[]}})",
       {},
       1.0f,
       {}},
      {"other label only",
       R"({"SPEAKER_01":{"name":"佐藤"},"speaker_00":{"name":"x"}})",
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto speakers = build_speaker_list("SPEAKER_00: はい\nSPEAKER_01: ええ", c.suggestions);
    // Stops here on a wrong size, because the checks below index the first entry.
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers[0].suggestedName, c.suggested);
    EXPECT_EQ(speakers[0].confidence, c.confidence);
    EXPECT_EQ(speakers[0].ambiguousCandidates, c.candidates);
  }
  // A label after the tenth has no entry even when the service suggests a name for it.
  std::string eleven;
  // Labels run from SPEAKER_0 to SPEAKER_10, so the suggested one is the eleventh and the last
  // entry kept is SPEAKER_9.
  for (int i = 0; i < 11; ++i)
    eleven += "SPEAKER_" + std::to_string(i) + ": a\n";
  auto speakers = build_speaker_list(eleven, R"({"SPEAKER_10":{"name":"佐藤"}})");
  ASSERT_EQ(speakers.size(), 10u);
  EXPECT_EQ(speakers.back().id, "SPEAKER_9");
}

TEST(SpeakerListTest, ConfidenceIsWrittenInItsOwnShortestForm) {
  struct Case {
    double value;
    std::string written;
  };
  // The value is narrowed to float before it is written, and the digits must be the shortest for
  // that float: 0.85, not the longer digits of its double neighbour. Values beyond the float range
  // become infinite, which JSON cannot express, so null is written.
  const std::vector<Case> cases = {
      {1, R"("confidence":1.0)"},       {0.85, R"("confidence":0.85)"},
      {0.1, R"("confidence":0.1)"},     {3.4028234663852886e38, R"("confidence":3.4028235e+38)"},
      {3.5e38, R"("confidence":null)"}, {-1e300, R"("confidence":null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    storage::SpeakerSuggestion s{"SPEAKER_00", "", std::nullopt, to_confidence(c.value), {}};
    EXPECT_NE(json::write_as(s, json::Style::Compact).find(c.written), std::string::npos)
        << json::write_as(s, json::Style::Compact);
  }
  EXPECT_TRUE(std::isinf(to_confidence(3.4028235677973366e38))); // halfway rounds up
  // The nearest double below the halfway point still rounds down to the largest finite float,
  // which pins the limit from both sides.
  EXPECT_EQ(to_confidence(3.4028235677973362e38), 3.4028235e38f);
}

} // namespace
} // namespace tesmera::processing
