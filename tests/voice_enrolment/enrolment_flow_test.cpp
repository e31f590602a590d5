// enroll_voiceprint from a real recording through real ffmpeg to the fake processing service:
// the clip that arrives, the polls, what is stored, the false answers (nothing left behind),
// and the command through tesmera-cmd against fake-service.
#include <sys/stat.h>

#include "processing/processing_fixture.hpp"
#include "speakers/profile_update.hpp"
#include "speakers/voice_enrolment.hpp"
#include "support/run_program.hpp"

namespace tesmera::speakers {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;
using processing::testing::read_all;
using processing::testing::write_all;
using storage::EnrollSegment;
using namespace std::chrono_literals;

// Runs a tool to its end; its standard output.
std::string run_tool(const std::string& program, std::vector<std::string> args) {
  // Both tools run through the real process launcher, and run_to_end comes back once the program
  // has ended, so a file it writes can be used by the next line of a test.
  auto run = platform::run_to_end(platform::system_process_launcher(),
                                  {program, std::move(args), true, true});
  // The helper returns a string, so it cannot use the ASSERT macros, which need a void function. A
  // failed start is recorded as a failure and gives empty output.
  EXPECT_TRUE(run.has_value()) << program;
  if (!run)
    return {};
  EXPECT_EQ(run->exit_code, 0u) << program << ": " << run->err;
  return run->out;
}

// 60 s of stereo 44.1 kHz: 30 s at 440 Hz, then 30 s at 880 Hz.
fs::path make_recording(const fs::path& dir) {
  const fs::path wav = dir / "meeting_rec.wav";
  // The sine source is mono, so -ac 2 makes the stereo. The recording deliberately differs from
  // the 16 kHz mono clip expected at the service, which forces a real conversion.
  run_tool("ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
                      "-f", "lavfi", "-i", "sine=frequency=880:duration=30", "-filter_complex",
                      "[0][1]concat=n=2:v=0:a=1", "-ar", "44100", "-ac", "2", wav.string()});
  return wav;
}

ScriptedAnswer answer(int status, std::string body = "") {
  return {status, {}, std::move(body)};
}

// The three add up to 29.5 s, over the 28 s a clip may hold. The two of 10 s are taken whole and
// leave 8 s, so the last is cut from {45, 54.5} to {45, 53}.
const std::vector<EnrollSegment> kSegments = {{2, 12}, {31, 41}, {45, 54.5}}; // 10, 10, 9.5 s
const ScriptedAnswer kCallId = answer(200, R"({"call_id":"vp-42"})");
const ScriptedAnswer kVoiceprint = answer(200, R"({"voiceprint":"VOICEPRINT=="})");

class EnrolmentTest : public processing::testing::ProcessingTest {
protected:
  EnrolmentTest() {
    recording_ = make_recording(dir_.path());
    // The counter goes up each time the enrolment asks for the program, which the tests read as
    // one run: three cuts and one join give 4.
    env_.ffmpeg = [this] {
      ++ffmpeg_runs_;
      return std::string("ffmpeg");
    };
  }

  fs::path profiles() const { return data() / "speaker_profiles.json"; }

  // Work folders left in the output folder.
  std::vector<fs::path> work_folders() const {
    // With the error_code overload a missing output folder gives an empty loop instead of an
    // exception, so it counts as having no work folders.
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(output(), ec))
      if (e.path().filename().string().starts_with("vp_tmp_"))
        found.push_back(e.path());
    return found;
  }

  // Compares the path without its query, so "/result?call_id=vp-42" counts as "/result". The
  // server keeps its requests from one case to the next, so callers that loop take the difference
  // from a count made before the call.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      n += r.path == path;
    return n;
  }

  fs::path recording_;
  int ffmpeg_runs_ = 0;
};

TEST_F(EnrolmentTest, EnrolsTwentyEightSecondsAndStoresTheVoiceprint) {
  // A data folder named with a quote and a space must not break the join list.
  for (const std::string folder : {"data", "O'Brien の data"}) {
    SCOPED_TRACE(folder);
    const fs::path data_dir = dir_.path() / folder;
    processing::testing::ScopedEnv data_env("TESMERA_DATA_DIR", data_dir.string());
    // Requests of the first folder are still in the server's list in the second round, so this
    // round's requests start at this index.
    const std::size_t before = server_.request_count();
    server_.script("POST", "/voiceprint", {kCallId});
    server_.script("GET", "/result", {answer(202), answer(202), kVoiceprint});
    pauses_.clear();
    // While the enrolment waits, the user names a speaker: that update must survive the store.
    const fs::path embeddings = data_dir / "output" / "embeddings_1.json";
    write_all(embeddings, R"({"SPEAKER_00":[0.1,0.2,0.3]})");
    // Stands in for the real wait: it records the pause and moves the manual clock, so fifteen
    // seconds of polling pass at once.
    env_.pause = [&](std::chrono::milliseconds d) {
      pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      clock_.advance(d);
      // At the second pause the clip is already sent and the voiceprint not yet received. An
      // enrolment that read the profiles before the wait and wrote that copy back would lose 佐藤,
      // which the last profile check would show.
      if (pauses_.size() == 2) {
        ASSERT_TRUE(save_speaker_profiles(R"({"SPEAKER_00":"佐藤"})", embeddings.string(), clock_));
      }
    };

    // The name has a full-width space in front and a plain one behind. The profile is looked up
    // below as "山田", so both must be trimmed.
    auto enrolled = enroll_voiceprint("　山田 ", recording_.string(), kSegments, env_);
    ASSERT_TRUE(enrolled.has_value()) << enrolled.error();
    EXPECT_TRUE(*enrolled);

    const auto requests = server_.requests();
    // One upload and three polls. This has to be an ASSERT, because the lines below index into the
    // list.
    ASSERT_EQ(requests.size() - before, 4u);
    const auto& post = requests[before];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/voiceprint");
    EXPECT_EQ(post.header("X-App-Token"), processing::testing::kToken);
    ASSERT_EQ(post.parts.size(), 1u);
    EXPECT_EQ(post.parts[0].name, "file");
    EXPECT_EQ(post.parts[0].file_name, "clip.wav");
    EXPECT_EQ(post.parts[0].content_type, "audio/wav");
    const fs::path clip = dir_.path() / "received.wav";
    // The uploaded bytes go back to disk so that ffprobe judges the clip as the service received
    // it.
    write_all(clip, post.parts[0].data);
    const std::string probe =
        run_tool("ffprobe", {"-v", "error", "-show_entries",
                             "stream=codec_name,sample_rate,channels", "-show_entries",
                             "format=format_name,duration", "-of", "default=nw=1", clip.string()});
    EXPECT_NE(probe.find("format_name=wav"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    // ffprobe prints one key=value per line here. The 9 skipped below is the length of
    // "duration=", and stod stops at the line end.
    const auto at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    // 10 + 10 + 8 s. The tolerance leaves room for cuts that do not fall exactly on the wanted
    // time.
    EXPECT_NEAR(std::stod(probe.substr(at + 9)), 28.0, 0.05) << probe;
    for (std::size_t i = before + 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].target, "/result?call_id=vp-42");
      EXPECT_EQ(requests[i].header("X-App-Token"), processing::testing::kToken);
    }
    EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(3, 5s));

    auto stored = json::parse(read_all(data_dir / "speaker_profiles.json"));
    ASSERT_TRUE(stored.has_value());
    // The clock stands still after the last pause, so reading it now gives the time of the store.
    // Enrolling adds no sample: count stays 0 and samples stays empty.
    EXPECT_EQ((*stored)["山田"],
              json::Value({{"count", 0},
                           {"pyannote_voiceprint",
                            {{"created_at", clock_.unix_seconds()}, {"data", "VOICEPRINT=="}}},
                           {"samples", json::Value::array()}}));
    EXPECT_EQ((*stored)["佐藤"]["samples"], json::Value({{0.1, 0.2, 0.3}}));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir / "output", ec))
      EXPECT_FALSE(e.path().filename().string().starts_with("vp_tmp_")) << e.path();
  }
}

TEST_F(EnrolmentTest, AnswersFalseAndLeavesNothingBehind) {
  // Opening a FIFO for reading blocks until a writer comes, and none does here. The recording must
  // therefore be turned down before ffmpeg is started, hence the expected 0 runs.
  const fs::path fifo = dir_.path() / "meeting_fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary file that exists, so it gets as far as ffmpeg: each of the three cuts is tried and
  // fails, and no join or upload follows.
  const fs::path noise = dir_.path() / "meeting_noise.wav";
  write_all(noise, "RIFF but not really a recording");
  const std::string enrolled =
      R"({"山田":{"count":0,"pyannote_voiceprint":{"created_at":1,"data":"old"},"samples":[]}})";

  // The defaults describe a call turned down before any work, with 0 runs and 0 uploads. A case
  // fills in fields from the left, up to the last one it changes.
  struct Case {
    const char* what;
    std::string name = "山田";
    std::string audio;
    std::vector<EnrollSegment> segments = kSegments;
    const char* profiles = nullptr; // file content before; nullptr: none
    std::vector<ScriptedAnswer> post = {kCallId};
    int ffmpeg_runs = 0;
    std::size_t posts = 0;
  };
  const std::string rec = recording_.string();
  // The run count tells how far a call came: 0 is refused at the start, 3 stops after the cuts, 4
  // includes the join and so goes on to the upload. The profiles pointer refers to the text in
  // enrolled, which must outlive this list.
  const std::vector<Case> cases = {
      {"a name of blanks", " 　\t", rec},
      {"no segments", "山田", rec, {}},
      {"a missing recording", "山田", (dir_.path() / "gone.wav").string()},
      {"a recording that is a FIFO", "山田", fifo.string()},
      {"already enrolled", "山田", rec, kSegments, enrolled.c_str()},
      {"no usable segment", "山田", rec, {{-1, 5}, {7, 7}}},
      {"every cut fails", "山田", noise.string(), kSegments, nullptr, {kCallId}, 3},
      {"/voiceprint answers 500", "山田", rec, kSegments, nullptr, {answer(500)}, 4, 1},
      {"no call_id", "山田", rec, kSegments, nullptr, {answer(200, R"({"id":"x"})")}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(profiles(), ec);
    if (c.profiles)
      write_all(profiles(), c.profiles);
    server_.script("POST", "/voiceprint", c.post);
    // A voiceprint is ready in every case, so a poll made by mistake would be answered with
    // success and not hide behind another failure.
    server_.script("GET", "/result", {kVoiceprint});
    const std::size_t posts_before = requests_to("/voiceprint");
    ffmpeg_runs_ = 0;

    auto answered = enroll_voiceprint(c.name, c.audio, c.segments, env_);
    // These refusals are a false answer, not an error: the result holds a value, and that value is
    // false.
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_FALSE(*answered);
    EXPECT_EQ(ffmpeg_runs_, c.ffmpeg_runs);
    EXPECT_EQ(requests_to("/voiceprint") - posts_before, c.posts);
    // No case of this test may poll, so the total can be compared with 0 without a count from
    // before.
    EXPECT_EQ(requests_to("/result"), 0u);
    EXPECT_EQ(work_folders(), std::vector<fs::path>{});
    // An existing profile file must keep its exact bytes, and a missing one must not be created.
    if (c.profiles)
      EXPECT_EQ(read_all(profiles()), c.profiles);
    else
      EXPECT_FALSE(fs::exists(profiles()));
  }
}

TEST_F(EnrolmentTest, WhatTheServiceAnswers) {
  struct Case {
    const char* what;
    std::vector<ScriptedAnswer> post;
    std::vector<ScriptedAnswer> result;
    std::optional<std::string> voiceprint;
    std::size_t polls;
  };
  // A lost connection is polled again, while a 500 ends the wait at once. The cases below keep
  // these two apart.
  ScriptedAnswer dropped = answer(200);
  dropped.drop = true;
  // Missing voiceprints are expected as nullopt. The single scripted 202 has to serve all sixty
  // polls, which at five seconds a pause make 300 s. An id such as "a&want_asr_cache=1" would add
  // a second parameter to the poll's query, so it must end the request with 0 polls.
  const std::vector<Case> cases = {
      {"ready at the third poll",
       {kCallId},
       {answer(202), answer(202), kVoiceprint},
       "VOICEPRINT==",
       3},
      {"a lost connection is polled again", {kCallId}, {dropped, kVoiceprint}, "VOICEPRINT==", 2},
      {"202 sixty times", {kCallId}, {answer(202)}, std::nullopt, 60},
      {"500 at the third poll ends at once",
       {kCallId},
       {answer(202), answer(202), answer(500)},
       std::nullopt,
       3},
      {"200 without voiceprint", {kCallId}, {answer(200, R"({"status":"done"})")}, std::nullopt, 1},
      {"an empty voiceprint", {kCallId}, {answer(200, R"({"voiceprint":""})")}, std::nullopt, 1},
      {"a body that is not JSON", {kCallId}, {answer(200, "<html>")}, std::nullopt, 1},
      {"/voiceprint 500", {answer(500)}, {kVoiceprint}, std::nullopt, 0},
      {"/voiceprint 202", {answer(202)}, {kVoiceprint}, std::nullopt, 0},
      {"an empty call_id", {answer(200, R"({"call_id":""})")}, {kVoiceprint}, std::nullopt, 0},
      {"a call_id that is a number",
       {answer(200, R"({"call_id":7})")},
       {kVoiceprint},
       std::nullopt,
       0},
      {"a call_id that would change the query",
       {answer(200, R"({"call_id":"a&want_asr_cache=1"})")},
       {kVoiceprint},
       std::nullopt,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.script("POST", "/voiceprint", c.post);
    server_.script("GET", "/result", c.result);
    const std::size_t polls_before = requests_to("/result");
    pauses_.clear();
    // Called directly with a few bytes in place of a clip, so no ffmpeg or profile file takes
    // part.
    auto voiceprint = request_voiceprint("RIFF....WAVE", env_);
    ASSERT_TRUE(voiceprint.has_value()) << voiceprint.error();
    EXPECT_EQ(*voiceprint, c.voiceprint);
    EXPECT_EQ(requests_to("/result") - polls_before, c.polls);
    // There are as many pauses as polls, even when the first poll settles the matter, and none
    // when the upload fails.
    EXPECT_EQ(pauses_.size(), c.polls);
  }
}

// The command runs in a process of its own, out of reach of the fixture's clock and hooks, so the
// script has the voiceprint ready at the first poll.
TEST(EnrolmentCommand, TesmeraCmdEnrolsAgainstFakeService) {
  processing::testing::TempDir dir;
  const fs::path recording = make_recording(dir.path());
  write_all(dir.path() / "script.json",
            R"({"answers":[{"method":"POST","path":"/voiceprint","json":{"call_id":"c-1"}},)"
            R"({"method":"GET","path":"/result","json":{"voiceprint":"VP-FROM-SERVICE"}}]})");
  processing::testing::FakeServiceProcess service(FAKE_SERVICE_PATH, dir.path() / "script.json");
  ASSERT_FALSE(service.origin().empty());
  const fs::path data = dir.path() / "data";
  fs::create_directories(dir.path() / "work");
  // The path is pasted into the JSON unescaped, so it must hold no quote or backslash. The data
  // folder is not created beforehand, unlike the work folder.
  const auto run = tesmera::testing::run_program(
      {TESMERA_CMD_PATH, "enroll_voiceprint",
       R"({"name":"山田","audioPath":")" + recording.string() +
           R"(","segments":[{"start":1,"end":4},{"start":40,"end":43}]})"},
      dir.path() / "work",
      {"TESMERA_DATA_DIR=" + data.string(), "TESMERA_PROCESSING_URL=" + service.origin(),
       "TESMERA_CA_FILE=" + service.ca_file(), "TESMERA_APP_TOKEN=" + processing::testing::kToken});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Events and log lines go to standard error, so standard output must be exactly the answer and
  // its line end.
  EXPECT_EQ(run.out, "true\n");
  auto stored = json::parse(read_all(data / "speaker_profiles.json"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)["山田"]["pyannote_voiceprint"]["data"], "VP-FROM-SERVICE");
}

} // namespace
} // namespace tesmera::speakers
