// The profile store's rules: thresholds from the environment, the vector rules, the list and
// the similar-pair search.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profiles_fixture.hpp"
#include "speakers/speaker_profiles.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::speakers::testing {
namespace {

using tesmera::testing::ScopedEnv;

// Checks the rules beneath the profile commands, from single values up to whole files. Environment
// text becomes thresholds, JSON becomes vectors, vectors are averaged and compared by cosine, and
// the list and the pair search build on these. The file tests write odd or damaged profiles and
// expect them to be tolerated or left out, never repaired on disk. Many results are compared for
// exact equality, so the sample numbers are chosen to give round cosines.
TEST(ProfileThresholdsTest, ReadFromTheEnvironmentEveryTime) {
  struct Case {
    std::optional<std::string> value;
    double guard;
  };
  // Unset, empty and non-numeric text fall back to the default, and so does a number with text
  // after it. Surrounding spaces are trimmed, the full-width one included, and negative values are
  // accepted.
  for (const Case& c : std::vector<Case>{{std::nullopt, 0.35},
                                         {"", 0.35},
                                         {"abc", 0.35},
                                         {"-1", -1.0},
                                         {" 0.5\u3000", 0.5},
                                         {"0.5x", 0.35}}) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const ScopedEnv guard("TESMERA_PROFILE_GUARD_THRESHOLD", c.value);
    const ScopedEnv dup("TESMERA_PROFILE_DUP_THRESHOLD", c.value);
    const auto t = read_profile_thresholds();
    EXPECT_EQ(t.guard, c.guard);
    // Both variables hold the same text, so a guard of 0.35 means the fallback was taken and the
    // duplicate threshold must be its own default, 0.98. A case that set "0.35" outright would
    // break this shortcut.
    EXPECT_EQ(t.duplicate, c.guard == 0.35 ? 0.98 : c.guard);
  }

  struct GuardCase {
    std::optional<std::string> value;
    bool on;
  };
  // Unset means on, but an empty value means off. The accepted words ignore case and surrounding
  // spaces, and anything else tried here, "2" included, turns the guard off.
  for (const GuardCase& c : std::vector<GuardCase>{{" Yes ", true},
                                                   {"TRUE", true},
                                                   {"1", true},
                                                   {"On", true},
                                                   {"", false},
                                                   {"2", false},
                                                   {"off", false},
                                                   {std::nullopt, true}}) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const ScopedEnv env("TESMERA_PROFILE_DUP_GUARD", c.value);
    EXPECT_EQ(read_profile_thresholds().duplicate_guard, c.on);
  }
}

TEST(VectorRulesTest, Cosine) {
  struct Case {
    std::vector<double> a, b;
    double want;
  };
  // A zero vector, unequal lengths and empty vectors answer 0.0 instead of dividing by zero or
  // reading past the end. For [3,4] and [4,3] the result is 24 / (5 * 5) = 0.96.
  for (const Case& c : std::vector<Case>{{{1, 0}, {0, 0}, 0.0},
                                         {{1, 2}, {1, 2, 3}, 0.0},
                                         {{}, {}, 0.0},
                                         {{3, 4}, {4, 3}, 0.96},
                                         {{1, 0}, {-1, 0}, -1.0}}) {
    EXPECT_EQ(cosine_similarity(c.a, c.b), c.want);
  }
  // Squares overflow: the answer is NaN, and ranking it stays well defined.
  const std::vector<double> huge = {1e200, 1e200};
  const double nan = cosine_similarity(huge, huge);
  EXPECT_TRUE(std::isnan(nan));
  // NaN ranks below a number and not above itself. A sort needs such a consistent order, which a
  // plain > on NaN does not give.
  EXPECT_TRUE(ranks_higher(-5.0, nan));
  EXPECT_FALSE(ranks_higher(nan, -5.0));
  EXPECT_FALSE(ranks_higher(nan, nan));
}

TEST(VectorRulesTest, EmbeddingVectorAndMean) {
  const auto value = [](const char* text) { return *json::parse(text); };
  EXPECT_EQ(embedding_vector(value("[1, 2.5]")), (Embedding{1, 2.5}));
  EXPECT_EQ(embedding_vector(value(R"({"embedding":[3]})")), (Embedding{3}));
  EXPECT_EQ(embedding_vector(value("[]")), Embedding{});
  // One element that is not a number voids the whole vector, while an empty array is still a
  // valid, empty vector.
  EXPECT_EQ(embedding_vector(value(R"([1,"a"])")), std::nullopt);
  EXPECT_EQ(embedding_vector(value(R"({"embedding":5})")), std::nullopt);
  EXPECT_EQ(embedding_vector(value("7")), std::nullopt);

  // Stored samples are read more leniently: bad elements are dropped, so [1,"a",2] becomes [1,2]
  // and ["x"] stays as an empty vector. Entries that are not arrays are left out, even an object
  // with an embedding.
  EXPECT_EQ(array_samples(value(R"([[1,"a",2],["x"],5,{"embedding":[1]}])")),
            (std::vector<Embedding>{{1, 2}, {}}));

  // The first vector sets the length, so [9] is skipped and the mean is taken over two. If the
  // first is empty there is no mean, whatever follows.
  EXPECT_EQ(mean_embedding({{1, 3}, {9}, {3, 5}}), (Embedding{2, 4}));
  EXPECT_EQ(mean_embedding({{}, {1}}), std::nullopt);
  EXPECT_EQ(mean_embedding({}), std::nullopt);
}

class ProfileListTest : public ProfilesTest {};

TEST_F(ProfileListTest, NoFileListsNothing) {
  EXPECT_TRUE(list_speaker_profiles().empty());
  EXPECT_TRUE(find_similar_speaker_profiles().empty());
  EXPECT_FALSE(fs::exists(profiles()));
}

TEST_F(ProfileListTest, SummariesOfEveryShape) {
  write_bytes(profiles(), R"({
    "b": {"count": 2.5, "updated_at": 5, "samples": [[1, 0, 0]]},
    "ab": {"count": 3, "updated_at": "2026-01-02", "samples": [[1, 0, 0], [0, 1, 0], [1, 0, 0, 0]]},
    "a": 7,
    "c": {"count": 9223372036854775808, "samples": "none"},
    "d": {"samples": [[1e200, 1e200], [1e200, 1e200]]}
  })");
  const auto list = list_speaker_profiles();
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> names;
  for (const auto& s : list)
    names.push_back(s.name);
  // The summaries come in name order, not in the order written above.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "c", "d"}));

  EXPECT_EQ(list[0].count, 0); // not an object
  EXPECT_EQ(list[0].updatedAt, "");
  EXPECT_EQ(list[0].dim, 0u);
  EXPECT_EQ(list[0].minInternalSimilarity, std::nullopt);

  EXPECT_EQ(list[1].count, 3);
  EXPECT_EQ(list[1].updatedAt, "2026-01-02");
  EXPECT_EQ(list[1].dim, 3u);
  EXPECT_EQ(list[1].minInternalSimilarity, 0.0); // only the two of length 3 are compared

  EXPECT_EQ(list[2].count, 0);
  EXPECT_EQ(list[2].updatedAt, "");
  EXPECT_EQ(list[2].dim, 3u);
  EXPECT_EQ(list[2].minInternalSimilarity, std::nullopt); // one sample

  EXPECT_EQ(list[3].count, 0);                            // beyond the signed 64-bit range
  EXPECT_EQ(list[4].minInternalSimilarity, std::nullopt); // NaN is not a number to show
}

TEST_F(ProfileListTest, UnreadableFilesListNothingAndStayAsTheyAre) {
  for (const std::string bytes : {"{not json", "[1,2]", "{\"a\":\"\xff\"}"}) {
    write_bytes(profiles(), bytes);
    EXPECT_TRUE(list_speaker_profiles().empty()) << bytes;
    EXPECT_TRUE(find_similar_speaker_profiles().empty()) << bytes;
    EXPECT_EQ(read_bytes(profiles()), bytes);
  }
}

TEST_F(ProfileListTest, SimilarPairsAtThresholdOrderedBySimilarity) {
  // x~y: 0.85 exactly (17/20); x~z: 0.96; p and q have other lengths; n has no usable sample;
  // o's centroid is zero.
  write_bytes(profiles(), R"({
    "x": {"samples": [[1, 0, 0, 0, 0]]},
    "y": {"samples": [[17, 10, 3, 1, 1]]},
    "z": {"samples": [[3, 4, 0, 0, 0], [5, 2, 0, 0, 0]]},
    "p": {"samples": [[1, 0]]},
    "q": {"samples": [[1, 0, 0]]},
    "n": {"samples": [["a"]]},
    "o": {"samples": [[0, 0, 0, 0, 0]]}
  })");
  // z's centroid is [4, 3, 0, 0, 0]: 0.8 with x, and with y (68+30)/(20*5) = 0.98.
  const auto pairs = find_similar_speaker_profiles();
  // y has length 20, as 289 + 100 + 9 + 1 + 1 = 400, so x~y is 17/20 and shows that the threshold
  // itself still counts. x~z at 0.8 falls short.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].a, "y");
  EXPECT_EQ(pairs[0].b, "z");
  EXPECT_EQ(pairs[0].similarity, 0.98);
  EXPECT_EQ(pairs[1].a, "x");
  EXPECT_EQ(pairs[1].b, "y");
  EXPECT_EQ(pairs[1].similarity, 0.85);
}

TEST_F(ProfileListTest, EqualSimilaritiesKeepTheOrderFound) {
  write_bytes(profiles(), R"({
    "a": {"samples": [[1, 0]]}, "b": {"samples": [[1, 0]]}, "c": {"samples": [[2, 0]]}
  })");
  const auto pairs = find_similar_speaker_profiles();
  ASSERT_EQ(pairs.size(), 3u);
  // All three cosines are 1, since length does not matter. The sort must therefore keep ties in
  // the order the pairs were found.
  EXPECT_EQ(pairs[0].a + pairs[0].b, "ab");
  EXPECT_EQ(pairs[1].a + pairs[1].b, "ac");
  EXPECT_EQ(pairs[2].a + pairs[2].b, "bc");
}

} // namespace
} // namespace tesmera::speakers::testing
