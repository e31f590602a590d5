// process_on_server from a real recording through real ffmpeg to the fake service: the form,
// the FLAC, keep-awake, progress, the temporary file and the failures before and during upload.
#include <gmock/gmock.h>

#include "platform/fake/child_process_fake.hpp"
#include "processing_fixture.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::RecordedRequest;
using fakes::ScriptedAnswer;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The embeddings member is a text that itself holds JSON, so the tests expect the two characters
// {} back and not an object.
const std::string kResult = R"({"transcript":"議事録です","embeddings":"{}"})";

// Keeps the order in which the parts arrived, so comparing the whole list checks order, missing
// parts and extra parts at once.
std::vector<std::string> part_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& p : r.parts)
    names.push_back(p.name);
  return names;
}

// Runs a tool to its end; its standard output.
std::string run_tool(const std::string& program, std::vector<std::string> args) {
  auto run = platform::run_to_end(platform::system_process_launcher(),
                                  {program, std::move(args), true, true});
  EXPECT_TRUE(run.has_value()) << program;
  // EXPECT_TRUE does not stop the helper, so a tool that could not run has to leave here, before
  // run is dereferenced.
  if (!run)
    return {};
  EXPECT_EQ(run->exit_code, 0u) << program << ": " << run->err;
  return run->out;
}

// Makes a WAV with ffmpeg's test sources ("sine=frequency=440:duration=5", "anullsrc").
fs::path make_wav(const fs::path& dir, const std::string& name, const std::string& source) {
  // The five-second limit is what ends the file, as anullsrc by itself has no end. 48 kHz stereo
  // differs from the 16 kHz mono expected in the upload, so a conversion that was skipped would
  // show.
  const fs::path wav = dir / name;
  run_tool("ffmpeg", {"-y", "-f", "lavfi", "-i", source, "-t", "5", "-ar", "48000", "-ac", "2",
                      wav.string()});
  return wav;
}

class ServerClientTest : public ProcessingTest {
protected:
  ServerClientTest() {
    // The sink is registered outside the fixture and captures this, so the destructor has to take
    // it away again.
    processing::set_upload_progress_sink(
        [this](const std::optional<std::string>& id, std::uint64_t sent, std::uint64_t total) {
          // Guards the append; the tests read progress_ without the lock, after process_on_server
          // has returned.
          std::lock_guard lock(progress_mutex_);
          progress_.push_back({id, sent, total});
        });
    // The guards alive while the form arrives.
    server_.fallback([this](const RecordedRequest& r) {
      // upload_answer_ is read when the form arrives, so a test can change it between two calls
      // without scripting the path again. Other paths without a script get a 404.
      if (r.path == "/process_async") {
        awake_during_upload_ = keep_awake_.active();
        return upload_answer_;
      }
      return ScriptedAnswer{404, {}, ""};
    });
    // The first poll already finds a finished job, so a successful direct run makes two requests:
    // the form and one poll.
    server_.script("GET", "/result", {{200, {}, kResult}});
  }
  // An empty function replaces the sink before progress_ and its mutex are destroyed.
  ~ServerClientTest() override { processing::set_upload_progress_sink({}); }

  struct Progress {
    std::optional<std::string> id;
    std::uint64_t sent, total;
  };
  std::mutex progress_mutex_;
  std::vector<Progress> progress_;
  // -1 means that no form ever arrived, which a test can tell from 0, a form that arrived with no
  // guard held.
  std::atomic<int> awake_during_upload_{-1};
  // The job id given here comes back in the poll's query string, which is how the tests see that
  // the client passed it on.
  ScriptedAnswer upload_answer_{200, {}, R"({"call_id":"job-7"})"};
};

TEST_F(ServerClientTest, DirectUploadSendsTheFormInOrderAndAnswersTheResult) {
  const fs::path wav = make_wav(dir_.path(), "sine.wav", "sine=frequency=440:duration=5");
  // Zero speakers, no alt_diarize and no dictionary file: the form must then lack num_speakers,
  // dictionary, alt_diarize and asr_cache, although a cache text is given. The empty layout text
  // is present, so its part is sent, with no data.
  ProcessRequest request{wav, 0, true, false, "", "meeting-1", "ignored without alt_diarize"};

  auto r = process_on_server(request, env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->transcript, "議事録です");
  EXPECT_EQ(r->embeddings, "{}");

  const auto reqs = server_.requests();
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 2u);
  const RecordedRequest& post = reqs[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/process_async");
  EXPECT_EQ(post.header("X-App-Token"), kToken);
  EXPECT_EQ(part_names(post),
            (std::vector<std::string>{"file", "skip_summary", "speaker_profiles", "audio_layout"}));
  EXPECT_EQ(post.parts[0].file_name, "audio.flac");
  EXPECT_EQ(post.parts[0].content_type, "audio/flac");
  EXPECT_EQ(post.parts[1].data, "true");
  // No profile file was written, and the part is still sent, as an empty object.
  EXPECT_EQ(post.parts[2].data, "{}");
  EXPECT_EQ(post.parts[3].data, "");
  EXPECT_EQ(reqs[1].target, "/result?call_id=job-7&want_asr_cache=1");

  // The file part is 16 kHz mono FLAC.
  const fs::path sent = dir_.path() / "sent.flac";
  // The received bytes go back to disk so that ffprobe judges what was really sent, not what the
  // client says about it.
  write_all(sent, post.parts[0].data);
  const std::string facts =
      run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                           "-of", "default=nw=1", sent.string()});
  EXPECT_THAT(facts, HasSubstr("codec_name=flac"));
  EXPECT_THAT(facts, HasSubstr("sample_rate=16000"));
  EXPECT_THAT(facts, HasSubstr("channels=1"));

  // A direct upload reports once, as 0 of 1, under the id given in the request.
  ASSERT_EQ(progress_.size(), 1u);
  EXPECT_EQ(progress_[0].id, "meeting-1");
  EXPECT_EQ(progress_[0].sent, 0u);
  EXPECT_EQ(progress_[0].total, 1u);
  // One guard was held while the form arrived, and none is left after the call, so the guard
  // covers the upload and is given back.
  EXPECT_EQ(awake_during_upload_, 1);
  EXPECT_EQ(keep_awake_.active(), 0);
  EXPECT_TRUE(temporary_flacs().empty());
}

TEST_F(ServerClientTest, OptionalPartsFollowTheRequestAndTheFiles) {
  const fs::path wav = make_wav(dir_.path(), "sine.wav", "sine=frequency=440:duration=5");
  // Written with line breaks and spaces on purpose: the part below must hold the compact form.
  write_all(data() / "speaker_profiles.json", "{\n  \"佐藤\": {\"n\": 1}\n}\n");
  // The dictionary is placed under scripts/ in the working directory, not in the data folder where
  // the profiles are.
  write_all(dir_.path() / "scripts" / "dictionary.json", R"({"people":{},"terms":{"a":"b"}})");
  // The reverse of the request above: a speaker count, a summary wanted and alt_diarize on, so the
  // cache text is now sent. The layout is nullopt instead of empty, and the audio_layout part
  // disappears.
  ProcessRequest request{wav, 3, false, true, std::nullopt, std::nullopt, "Q0FDSEU="};

  auto r = process_on_server(request, env_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // A copy, not a reference: requests() may return a temporary list that is gone after this
  // statement.
  const RecordedRequest post = server_.requests().at(0);
  EXPECT_EQ(part_names(post),
            (std::vector<std::string>{"file", "skip_summary", "num_speakers", "speaker_profiles",
                                      "dictionary", "alt_diarize", "asr_cache"}));
  EXPECT_EQ(post.parts[1].data, "false");
  EXPECT_EQ(post.parts[2].data, "3");
  EXPECT_EQ(post.parts[3].data, R"({"佐藤":{"n":1}})");
  EXPECT_EQ(post.parts[4].data, R"({"people":{},"terms":{"a":"b"}})");
  EXPECT_EQ(post.parts[5].data, "true");
  EXPECT_EQ(post.parts[6].data, "Q0FDSEU=");
  EXPECT_EQ(post.parts[6].file_name, "asr_cache.b64");
  EXPECT_EQ(post.parts[6].content_type, "text/plain");
  ASSERT_EQ(progress_.size(), 1u);
  EXPECT_EQ(progress_[0].id, std::nullopt);
}

TEST_F(ServerClientTest, UploadFailuresAreClassed) {
  const fs::path wav = make_wav(dir_.path(), "sine.wav", "sine=frequency=440:duration=5");
  struct Case {
    const char* label;
    ScriptedAnswer answer;
    // A final failure carries a message meant for the user; the others keep a technical text.
    bool final;
    std::string message; // prefix
  };
  // A 200 is not enough for success: the body must be JSON with a call_id that is text and fit for
  // a query string, so "a&b" counts as no call_id. The 307 is reported as a status and not
  // followed to the other origin.
  const std::vector<Case> cases = {
      {"transient status", {503, {}, ""}, false, "server status 503 Service Unavailable"},
      {"final status", {404, {}, R"({"error":"x"})"}, true, "文字起こしに失敗しました"},
      {"other origin",
       {307, {{"Location", "https://localhost:1/x"}}, ""},
       false,
       "server status 307 Temporary Redirect"},
      {"not json", {200, {}, "<html>"}, false, "decode failed: "},
      {"no call_id", {200, {}, R"({"id":"job"})"}, false, "server returned no call_id"},
      {"call_id not text", {200, {}, R"({"call_id":7})"}, false, "server returned no call_id"},
      {"unsafe call_id", {200, {}, R"({"call_id":"a&b"})"}, false, "server returned no call_id"},
      {"cut", {200, {}, "x", 0ms, true}, false, "request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Takes effect for the next form, since the fallback reads the member anew.
    upload_answer_ = c.answer;
    auto r = process_on_server({wav, 0, true, false, {}, {}, {}}, env_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().final, c.final);
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    EXPECT_EQ(keep_awake_.active(), 0);
    EXPECT_TRUE(temporary_flacs().empty());
  }
  // taken() adds up over the loop. Eight cases give eight guards, so each call took exactly one
  // guard even though it failed.
  EXPECT_EQ(keep_awake_.taken(), static_cast<int>(cases.size()));
}

TEST_F(ServerClientTest, SilentRecordingIsRefusedBeforeAnyUpload) {
  // A pure zero signal, converted by the real ffmpeg, so the levels are really measured here.
  const fs::path wav = make_wav(dir_.path(), "quiet.wav", "anullsrc=r=48000:cl=stereo");
  auto r = process_on_server({wav, 0, true, false, {}, {}, {}}, env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().final);
  EXPECT_EQ(r.error().message, "録音が無音でした。マイクの設定をご確認ください。");
  EXPECT_EQ(server_.request_count(), 0u);
  // No guard was ever taken: the silence check comes before keep-awake and before the first
  // request.
  EXPECT_EQ(keep_awake_.taken(), 0);
  EXPECT_TRUE(temporary_flacs().empty());
}

// Stands in for ffmpeg: "writes" a sparse FLAC of the given size at the last argument.
class SizedFlacLauncher final : public platform::ProcessLauncher {
public:
  explicit SizedFlacLauncher(std::uintmax_t size) : size_(size) {}
  std::expected<std::unique_ptr<platform::ChildProcess>, std::string>
  start(const platform::ChildCommand& command) override {
    // resize_file needs an existing file, so an empty one is created first. Growing it writes no
    // data, which keeps the 500 MB cases quick and, where the file system supports holes, small on
    // disk.
    std::ofstream(command.args.back(), std::ios::binary);
    fs::resize_file(command.args.back(), size_);
    // The process itself is left to the fake, which also records the command for the test to look
    // at.
    return fake_.start(command);
  }
  platform::FakeProcessLauncher fake_;

private:
  std::uintmax_t size_;
};

TEST_F(ServerClientTest, SizeDecidesBetweenDirectChunkedAndRefused) {
  env_.measure_levels = [](const fs::path&) { return std::nullopt; };
  std::vector<std::string> chunked_paths;
  // Takes the place of the chunked upload: it notes the call, checks that the FLAC still exists at
  // that moment, and hands back a job id that the client then polls.
  env_.upload_chunks = [&](const ChunkedUpload& u, const ServiceAccess&,
                           const ServerCallEnv&) -> std::expected<std::string, ServerFailure> {
    chunked_paths.push_back(u.flac_path.string());
    EXPECT_TRUE(fs::exists(u.flac_path));
    EXPECT_EQ(u.profiles, "{}");
    return "job-chunked";
  };
  struct Case {
    std::uintmax_t size;
    // Counted over the whole loop, not per case, because chunked_paths is never cleared.
    std::size_t chunked_calls;
    std::optional<std::string> failure;
  };
  // Both limits are inclusive: 8 * 1024 * 1024 = 8,388,608 bytes still go directly and 500 * 1024
  // * 1024 = 524,288,000 still go in chunks. One byte more moves to the next route, and the last
  // case leaves the count at 2.
  const std::vector<Case> cases = {
      {8'388'608, 0, std::nullopt},
      {8'388'609, 1, std::nullopt},
      {524'288'000, 2, std::nullopt},
      {524'288'001, 2, "録音が長すぎるため処理できません（最大約10時間）"},
  };
  const fs::path input = dir_.path() / "in.wav";
  // Four bytes are enough for the recording, as the converter that would read it is replaced.
  write_all(input, "RIFF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A new launcher for each size, so started().at(0) below is this round's conversion.
    SizedFlacLauncher launcher(c.size);
    env_.launcher = &launcher;
    // Requests add up over the loop too; the refused case is checked against this count.
    const std::size_t before = server_.request_count();
    auto r = process_on_server({input, 0, true, false, {}, {}, {}}, env_);
    EXPECT_EQ(chunked_paths.size(), c.chunked_calls);
    EXPECT_TRUE(temporary_flacs().empty());
    if (c.failure) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().final);
      EXPECT_EQ(r.error().message, *c.failure);
      EXPECT_EQ(server_.request_count(), before);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    const auto last = server_.requests().back();
    // Once chunks were used, the poll must ask for the job id that upload_chunks returned, not for
    // job-7.
    if (c.chunked_calls > 0 && chunked_paths.size() == c.chunked_calls && last.path == "/result") {
      EXPECT_EQ(last.target, "/result?call_id=job-chunked&want_asr_cache=1");
    }
    const std::string args = launcher.fake_.started().at(0).args.at(0);
    EXPECT_EQ(args, "-y");
  }
  // The temporary FLAC lies in the output folder under the prefix that temporary_flacs() looks
  // for, so the empty lists above do mean that it was removed.
  EXPECT_THAT(chunked_paths[0], HasSubstr("/output/upload_"));
}

TEST_F(ServerClientTest, ConverterFailures) {
  platform::FakeProcessLauncher launcher;
  env_.launcher = &launcher;
  platform::FakeChildScript cannot_start;
  cannot_start.start_error = "No such file or directory";
  platform::FakeChildScript fails;
  fails.exit_code = 1;
  // Scripts are used in the order they are pushed: the first call meets the launch error, the
  // second the exit code 1.
  launcher.push(cannot_start);
  launcher.push(fails);
  const fs::path input = dir_.path() / "in.wav";
  write_all(input, "RIFF");

  auto r = process_on_server({input, 0, true, false, {}, {}, {}}, env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().final);
  // A launch error is added in brackets; a converter that ran and failed leaves the bare sentence,
  // as the second call shows.
  EXPECT_EQ(r.error().message, "音声の変換に失敗しました (No such file or directory)");

  r = process_on_server({input, 0, true, false, {}, {}, {}}, env_);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().final);
  EXPECT_EQ(r.error().message, "音声の変換に失敗しました");

  // The recording is read as a local file whatever its name looks like.
  const auto args = launcher.started().at(0).args;
  const auto i = std::find(args.begin(), args.end(), "-i");
  // Has to stop the test, since the next line reads the element after i.
  ASSERT_NE(i, args.end());
  EXPECT_EQ(*(i + 1), "file:" + input.string());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ServerClientTest, AddressThatIsNoHttpsOriginIsNeverContactedAndSaidOnce) {
  const fs::path wav = make_wav(dir_.path(), "sine.wav", "sine=frequency=440:duration=5");
  const std::string invalid =
      "[processing] processing service address is not an https origin (TESMERA_PROCESSING_URL): "
      "not contacted";
  const std::string unset =
      "[processing] processing service address is not set (TESMERA_PROCESSING_URL): not "
      "contacted";
  // An origin is scheme, host and port, so even a lone slash at the end makes it invalid. Blanks
  // count as not set, like the empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:" + std::to_string(server_.port()), invalid},
      {server_.origin() + "/", invalid},
      {std::string(), unset},
      {"  ", unset},
  };
  for (const auto& [url, line] : cases) {
    SCOPED_TRACE(url);
    // Hides the fixture's address for this round; the old value comes back when the round ends.
    ScopedEnv bad("TESMERA_PROCESSING_URL", url);
    platform::CapturedDiagnostics said;
    // Every upload and retry asks again; the line is said the first time only.
    for (int i = 0; i < 3; ++i) {
      auto r = process_on_server({wav, 0, true, false, {}, {}, {}}, env_);
      ASSERT_FALSE(r.has_value());
      // Not final, unlike a silent recording: the recording is not given up because of a wrong
      // setting.
      EXPECT_FALSE(r.error().final);
    }
    EXPECT_EQ(said.lines(), std::vector<std::string>{line});
    EXPECT_TRUE(temporary_flacs().empty());
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

} // namespace
} // namespace tesmera::processing::testing
