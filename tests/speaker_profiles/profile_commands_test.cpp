// Deleting, renaming and merging profiles: the file's form, unknown keys, damaged files and
// the voiceprint lock.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "profiles_fixture.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voiceprint_lock.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::speakers::testing {
namespace {

using namespace std::chrono_literals;

// Checks deleting, renaming and merging by writing a profile file, calling the function directly
// and comparing either the exact bytes or the parsed JSON. Bytes are compared where the file must
// stay untouched or where its written form matters. The lock tests hold the voiceprint lock
// themselves while the writers run on other threads. A manual clock lets the five-second limit
// pass without a real wait.
constexpr const char* kSaveFailed = "話者プロファイルの保存に失敗しました。";

class ProfileCommandsTest : public ProfilesTest {};

TEST_F(ProfileCommandsTest, DeleteRemovesExactlyTheNameAndKeepsUnknownKeys) {
  write_bytes(profiles(), R"({"佐藤":{"samples":[[1,2]],"count":1,"extra":{"z":1,"a":[true]}},)"
                          R"("鈴木 ":{"count":2,"samples":[],"note":"keep"}})");
  // The stored key ends in a space. Delete matches the name as given, without trimming, so only
  // the second call finds it.
  EXPECT_EQ(delete_speaker_profile("鈴木").error(), "その話者が見つかりませんでした。");
  ASSERT_TRUE(delete_speaker_profile("鈴木 "));
  // Keys ascending at every level, two spaces, no final line break.
  EXPECT_EQ(read_bytes(profiles()), "{\n  \"佐藤\": {\n    \"count\": 1,\n    \"extra\": {\n"
                                    "      \"a\": [\n        true\n      ],\n      \"z\": 1\n"
                                    "    },\n    \"samples\": [\n      [\n        1,\n        2\n"
                                    "      ]\n    ]\n  }\n}");
}

TEST_F(ProfileCommandsTest, DeleteWithoutAFileCreatesNone) {
  // A missing file counts as no profiles, not as damage, so the error is "not found" rather than
  // the save error.
  EXPECT_EQ(delete_speaker_profile("佐藤").error(), "その話者が見つかりませんでした。");
  EXPECT_FALSE(fs::exists(profiles()));
}

TEST_F(ProfileCommandsTest, RenameMovesUnderTheTrimmedName) {
  const std::string before = R"({"佐藤":{"count":3,"samples":[[1,0]],"x":"y"},"田中":5})";
  write_bytes(profiles(), before);

  EXPECT_EQ(rename_speaker_profile("佐藤", " \u3000 ").error(), "名前を入力してください。");
  // The old name does not exist here either, so this fixes the order: the blank new name is
  // reported before the lookup.
  EXPECT_EQ(rename_speaker_profile("いない", "   ").error(), "名前を入力してください。");
  // Only the new name is trimmed. An old name with a stray space is simply not found.
  EXPECT_EQ(rename_speaker_profile(" 佐藤", "鈴木").error(), "元の話者が見つかりませんでした。");
  ASSERT_TRUE(rename_speaker_profile("佐藤", " 佐藤\u3000"));
  EXPECT_EQ(read_bytes(profiles()), before); // same name: untouched

  ASSERT_TRUE(rename_speaker_profile("佐藤", "\u3000鈴木 "));
  EXPECT_EQ(profiles_json(), *json::parse(R"({"鈴木":{"count":3,"samples":[[1,0]],"x":"y"},)"
                                          R"("田中":5})"));
  // A target that is not an object is replaced, not merged.
  ASSERT_TRUE(rename_speaker_profile("鈴木", "田中"));
  EXPECT_EQ(profiles_json(), *json::parse(R"({"田中":{"count":3,"samples":[[1,0]],"x":"y"}})"));
}

TEST_F(ProfileCommandsTest, MergeKeepsTheNewestFiveAndTheTargetsVoiceprint) {
  // In this zone 20:00 UTC on 1 March is 05:00 on 2 March, so a date taken in UTC would fail the
  // test.
  const tesmera::testing::ScopedEnv tz("TZ", "JST-9");
  platform::ManualClock clock;
  clock.set_wall(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1) + 20h); // 3-02 in Tokyo
  write_bytes(profiles(), R"({
    "old": {"samples": [[5], [6]], "count": 7, "pyannote_voiceprint": {"data": "o"}, "k": 1},
    "new": {"samples": [[1], [2], [3], [4]], "count": 4, "updated_at": "2025-01-01",
            "pyannote_voiceprint": {"created_at": 1, "data": "n"}, "keep": true}
  })");
  ASSERT_TRUE(rename_speaker_profile("old", "new", clock));
  // The source's samples go after the target's: 1 to 6, of which the last five stay. Counts add
  // up, 4 + 7 = 11, though fewer samples are kept. The source's own key "k" is dropped.
  EXPECT_EQ(profiles_json(), *json::parse(R"({"new": {
    "samples": [[2], [3], [4], [5], [6]], "count": 11, "updated_at": "2026-03-02",
    "pyannote_voiceprint": {"created_at": 1, "data": "n"}, "keep": true}})"));
}

TEST_F(ProfileCommandsTest, MergeOfOddShapes) {
  // Missing or odd samples and counts count as none; a count sum beyond the range saturates.
  write_bytes(profiles(), R"({
    "a": {"samples": "x", "count": 9223372036854775807},
    "b": {"count": 1.5},
    "c": 3
  })");
  ASSERT_TRUE(rename_speaker_profile("c", "b"));
  // Neither side had a samples list, yet the merged profile gets an empty one. The count 1.5 is
  // not an integer and adds nothing.
  EXPECT_EQ(profiles_json()["b"]["samples"], json::Value::array());
  EXPECT_EQ(profiles_json()["b"]["count"], 0);
  write_bytes(profiles(), R"({"a": {"count": 9223372036854775807}, "b": {"count": 5}})");
  ASSERT_TRUE(rename_speaker_profile("a", "b"));
  EXPECT_EQ(profiles_json()["b"]["count"], 9223372036854775807LL);
}

TEST_F(ProfileCommandsTest, ADamagedFileFailsEveryWriterAndKeepsItsBytes) {
  // A cut-off text, two valid JSON values that are not objects, and a key that is not valid UTF-8
  // all count as damage.
  for (const std::string bytes :
       {"{\"佐藤\": {\"samples\": [[1", "[1]", "\"text\"", "{\"\xff\": 1}"}) {
    SCOPED_TRACE(bytes);
    write_bytes(profiles(), bytes);
    EXPECT_EQ(delete_speaker_profile("佐藤").error(), kSaveFailed);
    EXPECT_EQ(rename_speaker_profile("佐藤", "鈴木").error(), kSaveFailed);
    EXPECT_EQ(read_bytes(profiles()), bytes);
  }
  // A folder in the file's place cannot be read either.
  fs::remove(profiles());
  fs::create_directories(profiles());
  EXPECT_EQ(delete_speaker_profile("佐藤").error(), kSaveFailed);
}

TEST_F(ProfileCommandsTest, TheLockDelaysAWriterAndTimesOutAfterFiveSeconds) {
  write_bytes(profiles(), R"({"a":{},"b":{}})");
  {
    // Held for 200 ms: the delete waits, then goes ahead.
    auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
    ASSERT_TRUE(held);
    const auto start = std::chrono::steady_clock::now();
    // The lock is released from another thread through a reference to held, so the join must come
    // before held leaves its scope.
    std::thread release([&] {
      std::this_thread::sleep_for(200ms);
      held.unlock();
    });
    EXPECT_TRUE(delete_speaker_profile("a"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    release.join();
  }
  {
    // Held throughout: after five seconds on the clock both writers give up untouched.
    const auto before = read_bytes(profiles());
    auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
    ASSERT_TRUE(held);
    // Time on this clock moves only through advance, so the test decides when the writers'
    // deadlines pass.
    platform::ManualClock clock;
    auto del = std::async(std::launch::async, [&] { return delete_speaker_profile("b", clock); });
    auto ren =
        std::async(std::launch::async, [&] { return rename_speaker_profile("b", "c", clock); });
    // If the clock moved before a writer had fixed its deadline, that deadline would lie later and
    // the last millisecond below would not reach it.
    std::this_thread::sleep_for(200ms); // both have fixed their deadlines
    clock.advance(4999ms);
    // At 4999 ms the delete must still be waiting. The next millisecond makes 5000, and both give
    // up exactly at the limit.
    EXPECT_EQ(del.wait_for(150ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(del.get().error(), kSaveFailed);
    EXPECT_EQ(ren.get().error(), kSaveFailed);
    EXPECT_EQ(read_bytes(profiles()), before);
  }
  // Released on every path: a failed command leaves the lock free.
  EXPECT_TRUE(take_voiceprint_lock(platform::system_clock(), 0ms));
}

TEST_F(ProfileCommandsTest, TheLockIsReleasedWhenTheWorkThrows) {
  try {
    auto lock = take_voiceprint_lock(platform::system_clock(), 0ms);
    ASSERT_TRUE(lock);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  // With a wait of 0 ms this succeeds only if unwinding has already released the lock.
  EXPECT_TRUE(take_voiceprint_lock(platform::system_clock(), 0ms));
}

} // namespace
} // namespace tesmera::speakers::testing
