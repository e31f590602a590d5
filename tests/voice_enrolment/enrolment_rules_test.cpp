// The pure rules of voice enrolment (which pieces, how they are written for ffmpeg, the clip
// size) and the store step under the voiceprint lock.
#include <future>

#include "processing/processing_fixture.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voice_enrolment.hpp"
#include "speakers/voiceprint_lock.hpp"

namespace tesmera::speakers {
namespace {

namespace fs = std::filesystem;
using processing::testing::read_all;
using processing::testing::write_all;
using storage::EnrollSegment;
using namespace std::chrono_literals;

// Pieces are taken by length, longest first, until 28 s are filled, and come back in that order
// rather than by time.
TEST(EnrolmentPieces, LongestFirstCappedAndStopped) {
  struct Case {
    const char* what;
    std::vector<EnrollSegment> segments;
    std::vector<EnrolmentPiece> pieces;
  };
  // In the first case the 30 s segment goes first and is cut from {20, 50} to {20, 48}, which
  // leaves no room for the 10 s one. In the second, 10 + 10 leaves 8, so {40, 49.5} ends at 48.
  // One second exactly is still taken, as {10, 11} shows. A segment with a negative start is
  // dropped whole, not moved to 0.
  const std::vector<Case> cases = {
      {"one long segment fills the clip", {{0, 10}, {20, 50}, {60, 62}, {70, 70.5}}, {{20, 48}}},
      {"the last piece is cut to the cap",
       {{0, 10}, {20, 30}, {40, 49.5}},
       {{0, 10}, {20, 30}, {40, 48}}},
      {"a remainder under a second is skipped", {{5, 31.5}, {40, 40.8}}, {{5, 31.5}}},
      {"short segments are skipped, later ones still taken",
       {{0, 0.5}, {1, 3}, {10, 11}},
       {{1, 3}, {10, 11}}},
      {"equal lengths keep their order",
       {{30, 35}, {10, 15}, {20, 25}},
       {{30, 35}, {10, 15}, {20, 25}}},
      {"negative start and empty stretches are ignored",
       {{-1, 5}, {4, 4}, {9, 8}, {6, 7.5}},
       {{6, 7.5}}},
      {"nothing usable", {{-1, 5}, {3, 3}}, {}},
      {"under a second only", {{0, 0.99}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_enrolment_pieces(c.segments), c.pieces) << c.what;
}

TEST(EnrolmentPieces, FfmpegTimesAndListLines) {
  // Rounding goes by the stored binary value: 1.005 is held as slightly less than that and gives
  // "1.00", while 12.345 is held as slightly more and gives "12.35".
  const std::vector<std::pair<double, const char*>> times = {
      {12.345, "12.35"}, {8, "8.00"}, {0, "0.00"}, {27.999, "28.00"}, {1.005, "1.00"}};
  for (const auto& [seconds, text] : times)
    EXPECT_EQ(two_decimals(seconds), text) << seconds;

  EXPECT_EQ(concat_list_line("/data/output/vp_tmp_1/c0.wav"),
            "file '/data/output/vp_tmp_1/c0.wav'\n");
  // Nothing can be escaped inside single quotes in an ffmpeg list, so the quote is closed, an
  // escaped quote is written, and a new one is opened. The space needs no treatment.
  EXPECT_EQ(concat_list_line("/home/O'Brien/my data/c1.wav"),
            "file '/home/O'\\''Brien/my data/c1.wav'\n");
}

TEST(EnrolmentPieces, ClipSizeLimits) {
  // Both limits are tested from either side: an empty clip is refused, and 3,500,000 bytes is the
  // last size allowed.
  const std::vector<std::pair<std::uint64_t, bool>> sizes = {
      {0, false}, {1, true}, {3'500'000, true}, {3'500'001, false}};
  for (const auto& [bytes, ok] : sizes)
    EXPECT_EQ(is_acceptable_clip_size(bytes), ok) << bytes;
}

class EnrolmentStoreTest : public processing::testing::ProcessingTest {
protected:
  fs::path profiles() const { return data() / "speaker_profiles.json"; }
  // Dereferences the parse result unchecked, so call it only after a store that has succeeded.
  json::Value profiles_json() const { return *json::parse(read_all(profiles())); }
};

TEST_F(EnrolmentStoreTest, AddsTheVoiceprintAndKeepsTheRest) {
  const std::int64_t now = 1'767'225'600; // the manual clock's wall time
  const json::Value voiceprint = {{"created_at", now}, {"data", "VP"}};
  struct Case {
    const char* what;
    const char* before; // nullptr: no file
    json::Value after;
  };
  // The store sets the voiceprint and fills in count and samples only for a new or replaced
  // profile. An existing count of 7 is not raised, and 佐藤 does not gain the keys missing there.
  const std::vector<Case> cases = {
      {"a new person",
       nullptr,
       {{"山田",
         {{"count", 0}, {"pyannote_voiceprint", voiceprint}, {"samples", json::Value::array()}}}}},
      {"an existing person keeps samples, count, date and unknown keys",
       R"({"山田":{"samples":[[1,2]],"count":7,"updated_at":"2026-01-01","x":true},"佐藤":{"count":1}})",
       {{"山田",
         {{"count", 7},
          {"pyannote_voiceprint", voiceprint},
          {"samples", {{1, 2}}},
          {"updated_at", "2026-01-01"},
          {"x", true}}},
        {"佐藤", {{"count", 1}}}}},
      {"a value that is not a profile is replaced",
       R"({"山田":3})",
       {{"山田",
         {{"count", 0}, {"pyannote_voiceprint", voiceprint}, {"samples", json::Value::array()}}}}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove(profiles(), ec);
    if (c.before)
      write_all(profiles(), c.before);
    auto stored = store_enrolled_voiceprint("山田", "VP", clock_);
    ASSERT_TRUE(stored.has_value()) << c.what << ": " << stored.error();
    EXPECT_TRUE(*stored);
    EXPECT_EQ(profiles_json(), c.after) << c.what;
  }
}

TEST_F(EnrolmentStoreTest, ADamagedFileKeepsItsBytes) {
  // A cut-off object, valid JSON that is not an object, and bytes that are not UTF-8. Starting
  // afresh from any of them would wipe out the other people's profiles, so the store must refuse.
  for (const std::string damaged : {"{\"山田\": {\"samples\": [", "[1, 2]", "\xff\xfe{}"}) {
    write_all(profiles(), damaged);
    EXPECT_EQ(store_enrolled_voiceprint("山田", "VP", clock_).error(), kVoiceprintSaveFailedText);
    EXPECT_EQ(read_all(profiles()), damaged);
  }
}

TEST_F(EnrolmentStoreTest, GivesUpWhenTheLockIsHeldFor150Seconds) {
  // The lock is taken on the system clock without waiting. The store below waits on the manual
  // clock, so only the test decides when its time is up.
  auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
  ASSERT_TRUE(held);
  // The store blocks while the lock is held, so it needs a thread of its own. A deferred task
  // would not start until its result was asked for.
  auto store = std::async(std::launch::async,
                          [&] { return store_enrolled_voiceprint("山田", "VP", clock_); });
  // Real time for the other thread to begin its wait. Were the clock moved first, the 150 s would
  // be counted from the later time and the last step would not reach the limit.
  std::this_thread::sleep_for(200ms);
  clock_.advance(149'999ms);
  // At 149.999 s the store must still be waiting; the next millisecond reaches 150 s and ends it.
  EXPECT_EQ(store.wait_for(300ms), std::future_status::timeout);
  clock_.advance(1ms);
  ASSERT_EQ(store.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(store.get().error(), kVoiceprintSaveFailedText);
  EXPECT_FALSE(fs::exists(profiles()));
}

} // namespace
} // namespace tesmera::speakers
