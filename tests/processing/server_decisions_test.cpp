// The pure rules of the processing client: sizes, silence, statuses, markers, job ids,
// pauses and the two JSON payloads.
#include <gtest/gtest.h>

#include "platform/diagnostics.hpp"
#include "processing/server_client.hpp"

namespace tesmera::processing {
namespace {

using namespace std::chrono_literals;

TEST(ServerDecisions, FlacSizeChoosesTheRoute) {
  // The same limits as in the upload test, here without files. A size that could not be read,
  // nullopt, is refused like one that is too large.
  const std::vector<std::pair<std::optional<std::uint64_t>, UploadRoute>> cases = {
      {0, UploadRoute::Direct},
      {8'388'608, UploadRoute::Direct},
      {8'388'609, UploadRoute::Chunked},
      {524'288'000, UploadRoute::Chunked},
      {524'288'001, UploadRoute::TooLong},
      {std::nullopt, UploadRoute::TooLong},
  };
  for (const auto& [size, route] : cases)
    EXPECT_EQ(upload_route(size), route) << size.value_or(0);
}

TEST(ServerDecisions, SilenceNeedsBothLevelsStrictlyBelow) {
  struct Case {
    double peak, rms;
    bool silent;
  };
  // The limits are -55 for the peak and -75 for the rms. The first two cases put one level exactly
  // on its limit with the other below, and neither is silent. -1e300 checks that an extremely low
  // level is still compared normally.
  for (const Case& c : {Case{-55.0, -80, false}, Case{-60, -75.0, false}, Case{-60, -80, true},
                        Case{-1e300, -1e300, true}, Case{-3, -20, false}})
    EXPECT_EQ(is_silent(c.peak, c.rms), c.silent) << c.peak << " " << c.rms;
}

TEST(ServerDecisions, TransientStatuses) {
  // Redirects, 408, 429 and the 5xx codes may be tried again; the other 4xx codes listed are
  // final.
  const std::vector<std::pair<int, bool>> cases = {
      {301, true}, {399, true},  {400, false}, {404, false}, {408, true},
      {429, true}, {499, false}, {500, true},  {504, true},  {599, true},
  };
  for (const auto& [status, transient] : cases)
    EXPECT_EQ(is_transient_status(status), transient) << status;
}

TEST(ServerDecisions, LostInputMarkerIgnoresAsciiCase) {
  EXPECT_TRUE(contains_lost_input_marker("worker LOST TRACK OF INPUT file"));
  EXPECT_TRUE(contains_lost_input_marker("Lost Track of Input"));
  // Case is ignored but spacing is not: a second blank breaks the match.
  EXPECT_FALSE(contains_lost_input_marker("lost  track of input"));
  EXPECT_FALSE(contains_lost_input_marker(""));
}

TEST(ServerDecisions, OnlyPlainJobIdsAreAccepted) {
  for (const char* ok : {"abc-123", "A.b_c~d", "0"})
    EXPECT_TRUE(is_safe_call_id(ok)) << ok;
  // The id goes into the query string as it is, so a character that could end or split the value
  // is refused, and so are an escape such as %26 and text outside ASCII.
  for (const char* bad : {"", "a&want=1", "a#b", "a b", "a\nb", "a/b", "a%26", "ジョブ"})
    EXPECT_FALSE(is_safe_call_id(bad)) << bad;
  EXPECT_EQ(result_target("job-1", true), "/result?call_id=job-1&want_asr_cache=1");
  EXPECT_EQ(result_target("job-1", false), "/result?call_id=job-1");
}

TEST(ServerDecisions, PauseGrowsFromTenMinutesOn) {
  EXPECT_EQ(poll_pause(0s), 3s);
  EXPECT_EQ(poll_pause(599s), 3s);
  // One millisecond short still gives the short pause, so the elapsed time is not rounded up to
  // seconds.
  EXPECT_EQ(poll_pause(599'999ms), 3s);
  EXPECT_EQ(poll_pause(600s), 10s);
  EXPECT_EQ(poll_pause(7'000s), 10s);
}

// A compact JSON object of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The frame around the filler is 8 bytes, 6 before and 2 after, so 921,600 gives 921,592
  // letters. The size must be at least 8, or the unsigned subtraction wraps round.
  return R"({"k":")" + std::string(size - 8, 'x') + R"("})";
}

TEST(ServerDecisions, SpeakerProfilePayloadIsCappedWithOneLine) {
  platform::CapturedDiagnostics said;
  EXPECT_EQ(speaker_profiles_payload(std::nullopt), "{}");
  EXPECT_EQ(speaker_profiles_payload("not json"), "{}");
  // The payload is written anew from the parsed value: no white space, and the members sorted by
  // key.
  EXPECT_EQ(speaker_profiles_payload("{\n  \"b\": [1, 2],\n  \"a\": {}\n}"),
            R"({"a":{},"b":[1,2]})");
  const std::string fits = object_of_size(921'600);
  // The limit applies to the compact form. With the blanks and the line break the input is over
  // 921,600 bytes, and it still passes.
  EXPECT_EQ(speaker_profiles_payload("  " + fits + "\n"), fits);
  EXPECT_TRUE(said.lines().empty());

  EXPECT_EQ(speaker_profiles_payload(object_of_size(921'601)), "{}");
  ASSERT_EQ(said.lines().size(), 1u);
  // 921,601 / 1024 is just over 900 and is shown without decimals, hence the same number on both
  // sides.
  EXPECT_EQ(said.lines()[0], "[speaker-profiles] 900KB > 900KB: 声紋照合を今回は見送ります "
                             "(プロファイルが大きすぎます)");
}

TEST(ServerDecisions, DictionaryPayloadIsLeftOutWhenUnusable) {
  platform::CapturedDiagnostics said;
  // An empty text means no dictionary part, while missing speaker profiles still give an empty
  // object.
  EXPECT_EQ(dictionary_payload(std::nullopt), "");
  EXPECT_EQ(dictionary_payload("{"), "");
  EXPECT_EQ(dictionary_payload(R"({ "people": {}, "terms": {"a": "b"} })"),
            R"({"people":{},"terms":{"a":"b"}})");
  EXPECT_EQ(dictionary_payload(object_of_size(921'600)).size(), 921'600u);
  EXPECT_EQ(dictionary_payload(object_of_size(921'601)), "");
  // Same size limit as for the profiles, but a dictionary that is too large is dropped without a
  // line.
  EXPECT_TRUE(said.lines().empty());
}

TEST(ServerDecisions, ResultTakesTextMembersOnly) {
  // A member of the wrong type reads as if it were absent: the number 5 leaves summary empty, and
  // null leaves suggestions at nullopt.
  auto body = json::parse(R"({"transcript":"本文","summary":5,"embeddings":"[1]",
                              "suggestions":null,"asr_cache":"QUJD","extra":"x"})");
  ASSERT_TRUE(body.has_value());
  const ServerProcessingResult r = read_server_result(*body);
  EXPECT_EQ(r.transcript, "本文");
  EXPECT_EQ(r.summary, "");
  EXPECT_EQ(r.embeddings, "[1]");
  EXPECT_EQ(r.suggestions, std::nullopt);
  EXPECT_EQ(r.speaker_samples, std::nullopt);
  EXPECT_EQ(r.asr_cache, "QUJD");
  // A body that is no object at all gives an empty result, not an error.
  EXPECT_EQ(read_server_result(json::Value::array()).transcript, "");
}

} // namespace
} // namespace tesmera::processing
