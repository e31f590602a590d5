// Polling /result on the manual clock: waits, results, body failures, lost input, statuses and
// the deadline.
#include "processing_fixture.hpp"
#include "support/peak_memory.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::ScriptedAnswer;
using namespace std::chrono_literals;

// line_times is a string that holds JSON text, not an array, and the summary is empty; both must
// be accepted as a good result.
const std::string kGood = R"({"transcript":"本日の議題","summary":"","line_times":"[]"})";

ScriptedAnswer status(int code, std::string body = "") {
  return {code, {}, std::move(body)};
}

using PollTest = ProcessingTest;

// Both 202 and 503 mean "ask again". Four answers give four pauses, so a pause comes before every
// request, the first included.
TEST_F(PollTest, WaitsWhileTheJobRunsThenAnswersTheResult) {
  server_.script("GET", "/result", {status(202), status(503), status(202), status(200, kGood)});
  auto r = poll_for_result(access(), "job-1", env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->transcript, "本日の議題");
  EXPECT_EQ(r->line_times, "[]");
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(4, 3s));
  for (const auto& req : server_.requests()) {
    EXPECT_EQ(req.target, "/result?call_id=job-1&want_asr_cache=1");
    EXPECT_EQ(req.header("X-App-Token"), kToken);
  }
}

// The length of a pause depends on the time already waited. Pause 199, counting from zero, follows
// 199 pauses of 3 s, or 597 s, and is still short; the next starts at 600 s and is the first of 10
// s.
TEST_F(PollTest, PausesGrowToTenSecondsAtSixHundredSeconds) {
  // With the final 200 this makes 202 requests, hence the 202 pauses expected below.
  std::vector<ScriptedAnswer> answers(201, status(202));
  answers.push_back(status(200, kGood));
  server_.script("GET", "/result", answers);
  ASSERT_TRUE(poll_for_result(access(), "job", env_).has_value());
  ASSERT_EQ(pauses_.size(), 202u);
  EXPECT_EQ(pauses_[199], 3s);  // 597 s had passed
  EXPECT_EQ(pauses_[200], 10s); // exactly 600 s
  EXPECT_EQ(pauses_[201], 10s);
}

// The first body that cannot be read removes want_asr_cache from the later requests. Two failures
// are survived, and a third ends the poll.
TEST_F(PollTest, UnreadableBodiesDropTheCacheRequestAndEndTheThirdTime) {
  server_.script("GET", "/result",
                 {status(200, "{oops"), status(200, "{oops"), status(200, kGood)});
  auto r = poll_for_result(access(), "job", env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/result?call_id=job&want_asr_cache=1");
  EXPECT_EQ(reqs[1].target, "/result?call_id=job");
  EXPECT_EQ(reqs[2].target, "/result?call_id=job");
  const auto failed = events("result_body_failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], json::Value({{"failures", 1}, {"with_cache", true}}));
  EXPECT_EQ(failed[1], json::Value({{"failures", 2}, {"with_cache", false}}));

  // The last scripted answer repeats, so this one entry serves all three requests. The count
  // starts again for each call: three new events join the two from before, which makes five.
  server_.script("GET", "/result", {status(200, "{oops")});
  r = poll_for_result(access(), "job", env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().final);
  EXPECT_TRUE(r.error().message.starts_with("decode failed: ")) << r.error().message;
  EXPECT_EQ(events("result_body_failed").size(), 5u);
}

// A lost input comes as a 500, which otherwise ends the poll at once. It is waited out until 180 s
// have passed since it was first seen, and the capitals in the text must not keep it from being
// recognised.
TEST_F(PollTest, LostInputIsToleratedFor179Seconds) {
  const ScriptedAnswer lost = status(500, R"({"error":"Worker LOST TRACK OF INPUT"})");
  // First seen at 3 s; the 60th reply comes at 180 s (177 s later), the 200 at 183 s.
  std::vector<ScriptedAnswer> answers(60, lost);
  answers.push_back(status(200, kGood));
  server_.script("GET", "/result", answers);
  auto r = poll_for_result(access(), "job", env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The time runs from the first lost reply to the good one: 183 s less 3 s is 180.
  EXPECT_EQ(events("result_lost_input_recovered"),
            std::vector<json::Value>{json::Value({{"after_secs", 180}})});

  // Now the reply at 183 s is lost too. That is 180 s after the first, so the limit is reached and
  // the poll gives up with the server's own text.
  server_.script("GET", "/result", {lost});
  r = poll_for_result(access(), "job", env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().final);
  EXPECT_EQ(r.error().message, "Worker LOST TRACK OF INPUT");
  EXPECT_EQ(events("result_lost_input_gave_up"),
            std::vector<json::Value>{json::Value({{"after_secs", 180}})});
}

// Each of these answers ends the poll on the first request. The status decides whether the failure
// is final, and the body only supplies the message.
TEST_F(PollTest, FailureStatusesAreClassedAndExplained) {
  struct Case {
    ScriptedAnswer answer;
    bool final;
    std::string message;
  };
  // 404 and 400 are final while 429, 500 and 599 are not, and 504 is final although it is a 5xx.
  // The message is taken from "error" only if that is a string, so the number 7 gives the general
  // text. The redirect is reported as a failure and not followed.
  const std::vector<Case> cases = {
      {status(404, R"({"error":"x"})"), true, "x"},
      {status(400, "plain words"), true, "文字起こしに失敗しました"},
      {status(429, R"({"error":"slow down"})"), false, "slow down"},
      {status(500, R"({"error":"boom"})"), false, "boom"},
      {status(504, R"({"error":"gateway"})"), true, "gateway"},
      {status(504, ""), true, "文字起こしに失敗しました"},
      {status(599, R"({"error":7})"), false, "文字起こしに失敗しました"},
      {{301, {{"Location", "https://localhost:1/elsewhere"}}, ""},
       false,
       "文字起こしに失敗しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    server_.script("GET", "/result", {c.answer});
    auto r = poll_for_result(access(), "job", env_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().final, c.final);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// A result over the cap comes again on every poll: once more without the ASR cache, which may
// be what made it large, and then the run ends instead of fetching it until the deadline.
TEST_F(PollTest, AResultOverTheCapEndsThePollAtOnce) {
  ScriptedAnswer oversize = status(200, "{");
  // The body's one byte comes on top of the filler, so the answer is just over the limit.
  oversize.filler_bytes = kMaxResultBytes; // announced: refused before its body
  struct Case {
    const char* what;
    std::vector<ScriptedAnswer> answers;
    bool result;
  };
  const Case cases[] = {
      {"too large with and without the cache", {oversize}, false},
      {"fits without the cache", {oversize, status(200, kGood)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server keeps the requests of earlier rows, so this row's requests are counted and
    // indexed from here.
    const std::size_t earlier = server_.request_count();
    server_.script("GET", "/result", c.answers);
    const auto start = clock_.monotonic_now();
    auto r = poll_for_result(access(), "job", env_);
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), earlier + 2);
    EXPECT_EQ(reqs[earlier].target, "/result?call_id=job&want_asr_cache=1");
    EXPECT_EQ(reqs[earlier + 1].target, "/result?call_id=job");
    // Two requests cost two pauses of 3 s. A poll that went on asking would show a longer time
    // here.
    EXPECT_EQ(clock_.monotonic_now() - start, 6s);
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->transcript, "本日の議題");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // This failure is final, unlike the one after three unreadable bodies.
    EXPECT_TRUE(r.error().final);
    EXPECT_EQ(r.error().message, "result too large: the answer is larger than 256 MiB");
  }
}

// An error page of any size is read only as far as a message needs, and held once.
TEST_F(PollTest, AHugeErrorPageStaysSmall) {
  ScriptedAnswer huge = status(404, R"({"error":"gone"})");
  huge.filler_bytes = 1024ull * 1024 * 1024;
  // A chunked answer states no length in advance, so the reader has to stop by itself while the
  // data arrives.
  huge.chunked = true;
  server_.script("GET", "/result", {huge});
  // The peak is reset before the starting value is read, so that the difference covers only what
  // the poll adds.
  tesmera::testing::reset_peak_memory();
  const std::uint64_t before = tesmera::testing::peak_memory();
  auto r = poll_for_result(access(), "job", env_);
  EXPECT_LT(tesmera::testing::peak_memory() - before, tesmera::testing::kPeakSlackBytes);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().final);
  EXPECT_EQ(r.error().message, "文字起こしに失敗しました"); // cut short, so no longer JSON
}

TEST_F(PollTest, SendErrorsKeepPollingUntilTheDeadline) {
  // A failed exchange costs one poll and no more: the second request brings the result.
  server_.script("GET", "/result", {{200, {}, "cut", 0ms, true}, status(200, kGood)});
  auto r = poll_for_result(access(), "job", env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(server_.request_count(), 2u);

  pauses_.clear();
  const auto start = clock_.monotonic_now();
  r = poll_for_result({"https://127.0.0.1:1", kToken}, "job", env_); // refused every time
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().final);
  EXPECT_EQ(r.error().message, "server processing timeout");
  // The deadline is looked at before each pause: the last request starts past 7,500 s.
  EXPECT_GT(clock_.monotonic_now() - start, 7'500s);
  // With 10 s pauses after 600 s the clock reaches 7,500 s exactly, which is not yet past the
  // deadline. One more pause follows, and the poll ends at 7,510 s.
  EXPECT_LE(clock_.monotonic_now() - start, 7'510s);
}

// The "&" in this id would add a parameter of its own to the request address. Such an id is
// treated as if the server had sent none, before any request is made.
TEST_F(PollTest, UnsafeJobIdIsNeverSent) {
  auto r = poll_for_result(access(), "job&want_asr_cache=0", env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().final);
  EXPECT_EQ(r.error().message, "server returned no call_id");
  EXPECT_EQ(server_.request_count(), 0u);
}

} // namespace
} // namespace tesmera::processing::testing
