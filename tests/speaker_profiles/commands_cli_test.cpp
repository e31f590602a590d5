// The six commands as the page and a developer call them: through tesmera-cmd.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "profiles_fixture.hpp"

namespace tesmera::speakers::testing {
namespace {

// Runs profile, label-mapping and transcript commands by name with JSON arguments and checks the
// exact text they print. The first test is one long sequence on a single profile file: each rename
// or delete changes what the later steps find, so their order matters. The second test gives the
// same damaged file to readers and writers and compares its bytes after each run.
class ProfilesCliTest : public ProfilesTest {};

TEST_F(ProfilesCliTest, TheCommandsAnswerThroughTheCommandLine) {
  write_bytes(profiles(),
              R"({"佐藤":{"count":2,"updated_at":"2026-01-05","samples":[[1,0],[0,1]]},)"
              R"("鈴木":{"count":1,"samples":[[3,4]]},"高橋":{"samples":[[4,3]]}})");
  EXPECT_EQ(cmd("list_speaker_profiles").out,
            R"([{"name":"佐藤","count":2,"updatedAt":"2026-01-05","dim":2,)"
            R"("minInternalSimilarity":0.0},)"
            R"({"name":"鈴木","count":1,"updatedAt":"","dim":2,"minInternalSimilarity":null},)"
            R"({"name":"高橋","count":0,"updatedAt":"","dim":2,"minInternalSimilarity":null}])"
            "\n");
  // The mean of 佐藤 is [0.5,0.5], so against [3,4] the cosine is 3.5 / (0.7071 * 5) = 0.98995. The
  // last pair gives 24/25 = 0.96.
  EXPECT_EQ(cmd("find_similar_speaker_profiles").out,
            R"([{"a":"佐藤","b":"鈴木","similarity":0.9899494936611665},)"
            R"({"a":"佐藤","b":"高橋","similarity":0.9899494936611665},)"
            R"({"a":"鈴木","b":"高橋","similarity":0.96}])"
            "\n");
  // The new name is trimmed to 鈴木, which exists, so this merges and 高橋 is gone for the delete
  // below.
  EXPECT_EQ(cmd("rename_speaker_profile", R"({"oldName":"高橋","newName":" 鈴木"})").out, "null\n");
  const auto gone = cmd("delete_speaker_profile", R"({"name":"高橋"})");
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.out, "その話者が見つかりませんでした。\n");
  EXPECT_EQ(cmd("delete_speaker_profile", R"({"name":"佐藤"})").out, "null\n");
  EXPECT_EQ(profiles_json()["鈴木"]["samples"], *json::parse("[[3,4],[4,3]]"));

  write_bytes(output() / "embeddings_1.json", R"({"SPEAKER_00":[3,4],"SPEAKER_01":[0,1]})");
  write_bytes(output() / "embeddings_2.json", R"({"SPEAKER_00":[-1,0],"SPEAKER_05":[4,3]})");
  // Old SPEAKER_00 matches new SPEAKER_05 at 0.96. Old SPEAKER_01 reaches only 0.6 with it and 0
  // with the other, and gets no entry.
  EXPECT_EQ(cmd("map_speaker_labels", R"({"oldEmbeddingsPath":")" +
                                          (output() / "embeddings_1.json").string() +
                                          R"(","newEmbeddingsPath":")" +
                                          (output() / "embeddings_2.json").string() + R"("})")
                .out,
            "{\"SPEAKER_00\":\"SPEAKER_05\"}\n");

  write_bytes(output() / "transcript_1.txt", "SPEAKER_00: はい\n");
  EXPECT_EQ(cmd("rename_speaker_in_transcript", R"({"transcriptPath":")" +
                                                    (output() / "transcript_1.txt").string() +
                                                    R"(","oldName":"SPEAKER_00","newName":"山田"})")
                .out,
            "\"山田: はい\\n\"\n");
  EXPECT_EQ(read_bytes(output() / "transcript_1.txt"), "山田: はい\n");
}

TEST_F(ProfilesCliTest, ADamagedProfileFileSurvivesEveryCommand) {
  const std::string bytes = R"({"佐藤": {"samples": [[1, 0]], "count": 1)"; // cut short
  write_bytes(profiles(), bytes);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"list_speaker_profiles", ""},
           {"find_similar_speaker_profiles", ""},
           {"delete_speaker_profile", R"({"name":"佐藤"})"},
           {"rename_speaker_profile", R"({"oldName":"佐藤","newName":"鈴木"})"},
           {"rename_speaker_profile", R"({"oldName":"佐藤","newName":"佐藤"})"}}) {
    const auto run = cmd(name, args);
    // Either answer passes for each command: an empty list or the save error. The unchanged bytes
    // are the stricter check.
    EXPECT_TRUE(run.out == "[]\n" || run.out == "話者プロファイルの保存に失敗しました。\n")
        << name << ": " << run.out << run.err;
    EXPECT_EQ(read_bytes(profiles()), bytes) << name;
  }
}

} // namespace
} // namespace tesmera::speakers::testing
