// transcribe_only from a real recording through real ffmpeg to the fake processing service:
// which inputs are converted, the redo's cache, the failure answers and the pending log, the
// files of a result and their keys, and the answer through tesmera-cmd.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <thread>

#include <gmock/gmock.h>

#include "processing/transcribe.hpp"
#include "processing_fixture.hpp"
#include "recording/wav_writer.hpp"
#include "support/run_program.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::RecordedRequest;
using fakes::ScriptedAnswer;
using namespace std::chrono_literals;

// Makes a two-second tone with ffmpeg in the given container.
fs::path make_audio(const fs::path& dir, const std::string& name, const std::string& format) {
  const fs::path path = dir / name;
  // The tone comes from ffmpeg's own generator, so no sample file is needed, and -y keeps ffmpeg
  // from asking before it overwrites.
  std::vector<std::string> args = {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
  if (format == "mp4")
    args.insert(args.end(), {"-c:a", "aac"});
  // The container is given explicitly, so it does not depend on the spelling of the extension,
  // such as x.WAV.
  args.insert(args.end(), {"-f", format, path.string()});
  auto run = platform::run_to_end(platform::system_process_launcher(),
                                  {"ffmpeg", std::move(args), true, true});
  // A failed run is reported, but the path is returned all the same, so the caller's own checks
  // may fail after it.
  EXPECT_TRUE(run && run->exit_code == 0) << name;
  return path;
}

// Sorted, because a directory is read in no fixed order. A folder that does not exist gives an
// empty list instead of an exception.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Joins the real ffmpeg and the real client code to the fake service. A test calls run() and can
// then check the result, the request as a struct in sent_, the upload as the server received it,
// and the files in the output folder.
class TranscribeTest : public ProcessingTest {
protected:
  TranscribeTest() {
    // Answers whatever a test has not scripted: each upload is accepted as job-1, and other paths
    // get 404.
    server_.fallback([](const RecordedRequest& r) {
      if (r.path == "/process_async")
        return ScriptedAnswer{200, {}, R"({"call_id":"job-1"})"};
      return ScriptedAnswer{404, {}, ""};
    });
    answer_result(R"({"transcript":"SPEAKER_00: はい\n"})");
    tenv_.clock = &key_clock_; // still while the client's polls advance clock_
    tenv_.launcher = &platform::system_process_launcher();
    tenv_.ffmpeg = [] { return std::string("ffmpeg"); };
    // Records the request before passing it on, so sent_ holds it even when the server then fails
    // it. An empty sent_ proves that the run stopped before this step.
    tenv_.process = [this](const ProcessRequest& r) {
      sent_.push_back(r);
      return process_on_server(r, env_);
    };
  }

  // The same result can be fetched by several runs, which the tests with a loop rely on.
  void answer_result(const std::string& body, int status = 200) {
    server_.script("GET", "/result", {{status, {}, body}});
  }

  std::expected<storage::TranscriptionResult, std::string> run(TranscribeRequest r) {
    return transcribe_only(r, tenv_);
  }

  // Lies outside the output folder, so listings of that folder show only what the run itself
  // wrote.
  fs::path wav() { return make_audio(dir_.path(), "rec.wav", "wav"); }

  // The server also records the requests for the result, so the uploads have to be picked out by
  // path.
  std::vector<RecordedRequest> uploads() const {
    std::vector<RecordedRequest> found;
    for (const auto& r : server_.requests())
      if (r.path == "/process_async")
        found.push_back(r);
    return found;
  }

  std::string key_now() const { return std::to_string(key_clock_.unix_seconds()); }

  platform::ManualClock key_clock_; // file keys and the pending log
  TranscribeEnv tenv_;
  // Grows with each run; tests that look at sent_[0] in a loop clear it first.
  std::vector<ProcessRequest> sent_;
};

TEST_F(TranscribeTest, WavAndFlacGoAsTheyAreOtherFormatsAreConverted) {
  struct Case {
    std::string name;
    std::string format;
    bool converted;
  };
  // The extension decides, whatever its case: x.WAV and x.Flac are sent from their own path, while
  // x.m4a is replaced by the converted file.
  for (const Case& c :
       {Case{"x.WAV", "wav", false}, Case{"x.Flac", "flac", false}, Case{"x.m4a", "mp4", true}}) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    const fs::path input = make_audio(dir_.path(), c.name, c.format);
    auto r = run({.audio_path = input.string()});
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(sent_.size(), 1u);
    const fs::path converted = output() / ("converted_" + key_now() + ".wav");
    EXPECT_EQ(sent_[0].audio_path, c.converted ? converted : input);
    EXPECT_TRUE(sent_[0].skip_summary);
    if (c.converted) {
      // A WAV header takes 44 bytes, so a larger file holds samples as well.
      EXPECT_GT(fs::file_size(converted), 44u); // left behind for later runs
      fs::remove(converted);
    }
    // Gives the next round a key of its own; without it the files of the earlier run would push
    // the key on.
    key_clock_.advance(1s);
  }
  // sent_ was emptied in each round, but the server has kept all the uploads.
  EXPECT_EQ(uploads().size(), 3u);
}

TEST_F(TranscribeTest, InputsThatCannotBeConvertedFailBeforeAnyUpload) {
  // Opening a pipe that has no writer would block the run, so it must be refused by its file type.
  // pipe.wav matters because its extension would otherwise skip the conversion.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.m4a").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.wav").c_str(), 0600), 0);
  write_all(dir_.path() / "notes.m4a", "not audio");
  struct Case {
    std::string path;
    std::string ffmpeg;
    std::string_view text;
  };
  // The same notes.m4a appears twice to tell two failures apart: ffmpeg ran and rejected the
  // input, or ffmpeg could not be started at all.
  const std::vector<Case> cases = {
      {(dir_.path() / "pipe.m4a").string(), "ffmpeg", kUnsupportedAudioText},
      {(dir_.path() / "pipe.wav").string(), "ffmpeg", kUnsupportedAudioText},
      {(dir_.path() / "notes.m4a").string(), "ffmpeg", kUnsupportedAudioText},
      {(dir_.path() / "notes.m4a").string(), "/nonexistent/ffmpeg", kConvertStartFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " with " + c.ffmpeg);
    tenv_.ffmpeg = [&] { return c.ffmpeg; };
    auto r = run({.audio_path = c.path});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(server_.request_count(), 0u);
  // Only the run whose ffmpeg did start leaves a converted file; none of them a transcript.
  EXPECT_EQ(names_in(output()), std::vector<std::string>{"converted_" + key_now() + ".wav"});
}

TEST_F(TranscribeTest, ConvertedNameOfAnotherRunIsNeverOverwritten) {
  const fs::path input = make_audio(dir_.path(), "x.m4a", "mp4");
  // Takes the name that the run would choose first.
  write_all(output() / ("converted_" + key_now() + ".wav"), "another run's file");
  auto r = run({.audio_path = input.string()});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_all(output() / ("converted_" + key_now() + ".wav")), "another run's file");
  // The clock stands still, so the later number comes from stepping past the taken name, not from
  // time passing.
  const fs::path next =
      output() / ("converted_" + std::to_string(key_clock_.unix_seconds() + 1) + ".wav");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].audio_path, next);
}

TEST_F(TranscribeTest, RedoSendsThePreviousRunsCacheWhenThereIsOne) {
  const fs::path audio = wav();
  // The cache is found through the key in the earlier transcript's name: transcript_100.txt leads
  // to asr_cache_100.b64.
  write_all(output() / "asr_cache_100.b64", "Q0FDSEU=");
  // Blank includes the ideographic space, so this file exists but counts as no cache.
  write_all(output() / "asr_cache_200.b64", " \n\u3000");
  struct Case {
    std::string name;
    bool alt;
    std::optional<std::string> prev;
    std::vector<json::Value> events;
    std::optional<std::string> cache;
  };
  const std::string out = output().string();
  // Each redo logs one event telling whether a cache was sent, even when no path was given. The
  // last case names a transcript with a good cache but is no redo, so it neither sends the cache
  // nor logs anything. A missing cache never fails the run.
  const std::vector<Case> cases = {
      {"no path", true, std::nullopt, {{{"sent", false}}}, std::nullopt},
      {"name without key", true, out + "/meeting.txt", {{{"sent", false}}}, std::nullopt},
      {"missing cache", true, out + "/transcript_300.txt", {{{"sent", false}}}, std::nullopt},
      {"blank cache", true, out + "/transcript_200.txt", {{{"sent", false}}}, std::nullopt},
      {"real cache", true, out + "/transcript_100.txt", {{{"sent", true}}}, "Q0FDSEU="},
      {"no redo", false, out + "/transcript_100.txt", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only this round's events in the log.
    fs::remove(data() / "app_events.jsonl");
    sent_.clear();
    const std::size_t before = uploads().size();
    auto r = run({audio.string(), false, 2, c.alt, std::nullopt, "m-1", c.prev});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(events("rediarize_asr_cache"), c.events);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].asr_cache, c.cache);
    EXPECT_EQ(sent_[0].alt_diarize, c.alt);
    const auto all = uploads();
    ASSERT_EQ(all.size(), before + 1);
    // Stays unset when the form has no such part, so an empty part would not pass for a missing
    // one.
    std::optional<std::string> part;
    for (const auto& p : all.back().parts)
      if (p.name == "asr_cache")
        part = p.data;
    EXPECT_EQ(part, c.cache);
  }
}

TEST_F(TranscribeTest, NoDiarizeSendsTheSameRequestWithOneWarning) {
  const fs::path audio = wav();
  std::vector<std::vector<std::pair<std::string, std::string>>> forms;
  // The plain run comes first and serves as the pattern for the second.
  for (bool no_diarize : {false, true}) {
    platform::CapturedDiagnostics said;
    auto r = run({.audio_path = audio.string(), .no_diarize = no_diarize, .num_speakers = 3});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::vector<std::string> warnings;
    // Other code may write diagnostics too, so only lines with this prefix are counted.
    for (const auto& line : said.lines())
      if (line.starts_with("[transcribe_only] "))
        warnings.push_back(line);
    EXPECT_EQ(warnings.size(), no_diarize ? 1u : 0u);
    std::vector<std::pair<std::string, std::string>> form;
    const auto all = uploads();
    ASSERT_FALSE(all.empty());
    // The audio part is compared by name only; the other parts keep their data, so a changed
    // setting would show.
    for (const auto& p : all.back().parts)
      form.emplace_back(p.name, p.name == "audio" ? std::string() : p.data);
    forms.push_back(form);
    key_clock_.advance(1s);
  }
  EXPECT_EQ(forms[0], forms[1]);
  // Makes sure the equal forms come from a run that did pass on its speaker count.
  EXPECT_EQ(sent_[0].num_speakers, 3u);
}

TEST_F(TranscribeTest, FailuresAnswerTheirTextsAndWriteNoResultFile) {
  const fs::path audio = wav();
  struct Case {
    std::string name;
    ScriptedAnswer upload;
    ScriptedAnswer result;
    std::string answer;
    std::string pending; // the whole pending log afterwards
  };
  const std::string secs = key_now();
  // Only the transient failure leaves a line in the pending log. An error in the result is
  // answered with the server's own text, "e", while an error on the upload gives a general text
  // and "bad" is not shown. A blank transcript is a failure even though embeddings came with it.
  const std::vector<Case> cases = {
      {"transient",
       {503, {}, ""},
       {200, {}, ""},
       "OFFLINE_PENDING",
       "[" + secs + "] OFFLINE_PENDING audio=" + audio.string() +
           " detail=server status 503 Service Unavailable\n"},
      {"final from the result",
       {200, {}, R"({"call_id":"j"})"},
       {404, {}, R"({"error":"e"})"},
       "e",
       ""},
      {"final from the upload",
       {400, {}, R"({"error":"bad"})"},
       {200, {}, ""},
       "文字起こしに失敗しました",
       ""},
      {"blank transcript",
       {200, {}, R"({"call_id":"j"})"},
       {200, {}, R"({"transcript":"  \n","embeddings":"{}"})"},
       std::string(kEmptyResultText),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared as a whole, so the line of an earlier round must not remain.
    fs::remove(data() / "pending_debug.log");
    server_.script("POST", "/process_async", {c.upload});
    server_.script("GET", "/result", {c.result});
    auto r = run({.audio_path = audio.string()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.answer);
    EXPECT_EQ(read_all(data() / "pending_debug.log"), c.pending);
    // The audio lies elsewhere, so any name here would be a file written in spite of the failure.
    EXPECT_EQ(names_in(output()), std::vector<std::string>{});
  }
}

TEST_F(TranscribeTest, FilesShareOneKeyAndTheAnswerKeepsItsMemberOrder) {
  const fs::path audio = wav();
  // The embeddings are present but empty, which differs from absent: the file is written and its
  // path is answered. The suggestions are JSON inside a JSON string, hence the doubled escapes.
  // The summary is received but gets no file.
  answer_result(R"({"transcript":"SPEAKER_00：えーと、はい\nSPEAKER_01: 了解です\n","summary":"s",)"
                R"("embeddings":"","speaker_samples":"[1]","line_times":"[2]","asr_cache":"QUJD",)"
                R"("suggestions":"{\"SPEAKER_00\":{\"name\":\"田中\",\"confidence\":1}}"})");
  auto r = run({.audio_path = audio.string()});
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::string k = key_now();
  // Six files with the same key, listed in the sorted order of names_in.
  EXPECT_EQ(names_in(output()),
            (std::vector<std::string>{"asr_cache_" + k + ".b64", "embeddings_" + k + ".json",
                                      "line_times_" + k + ".json", "speaker_samples_" + k + ".json",
                                      "suggestions_" + k + ".json", "transcript_" + k + ".txt"}));
  EXPECT_EQ(read_all(output() / ("embeddings_" + k + ".json")), "");
  EXPECT_EQ(read_all(output() / ("asr_cache_" + k + ".b64")), "QUJD");
  const std::string transcript_path = (output() / ("transcript_" + k + ".txt")).string();
  const std::string embeddings_path = (output() / ("embeddings_" + k + ".json")).string();
  // Compared as text, because parsing would hide the order of the members. The integer confidence
  // comes out as 1.0, and SPEAKER_01, which has no suggestion, shows no suggestion members at all
  // instead of nulls.
  EXPECT_EQ(
      json::write_as(*r, json::Style::Compact),
      R"({"transcript":"SPEAKER_00：えーと、はい\nSPEAKER_01: 了解です\n","transcript_path":")" +
          transcript_path +
          R"(","speakers":[{"id":"SPEAKER_00","sample":"、はい","suggestedName":"田中",)"
          R"("confidence":1.0},{"id":"SPEAKER_01","sample":"了解です"}],"embeddingsPath":")" +
          embeddings_path + R"(","transcribedLocally":false})");

  // Without embeddings the member is left out.
  key_clock_.advance(1s);
  answer_result(R"({"transcript":"SPEAKER_00: はい"})");
  auto plain = run({.audio_path = audio.string()});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(plain->embeddingsPath.has_value());
  // Absent means that the member is missing from the text, not that it is written as null.
  EXPECT_EQ(json::write_as(*plain, json::Style::Compact).find("embeddingsPath"), std::string::npos);
}

// Our recorder's file as a crash leaves it: the header says 2 s, the disk holds 3.5 s of tone.
TEST_F(TranscribeTest, ACrashedRecordingIsSentWholeAndOneWithoutSamplesIsSilent) {
  const fs::path rec = output() / "meeting_20260101_100000.wav";
  // 64,000 bytes are 2 s at 16,000 samples a second and 2 bytes a sample.
  const auto header = recording::wav_header(64'000);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  // 56,000 samples are 112,000 bytes, or 3.5 s, so the file is longer than its header says.
  for (int i = 0; i < 56'000; ++i) {
    const auto s = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
    bytes.append(reinterpret_cast<const char*>(&s), 2);
  }
  write_all(rec, bytes);
  auto r = run({.audio_path = rec.string()});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(sent_.size(), 1u);
  // The header is corrected in the recording itself, not only in what is sent: its length now
  // matches the 112,000 bytes on the disk.
  EXPECT_EQ(read_all(rec).substr(0, 44), [] {
    const auto h = recording::wav_header(112'000);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
  }());
  EXPECT_EQ(r->durationSecs, 3.5);
  // The closing brace in the pattern also fixes durationSecs as the last member.
  EXPECT_NE(json::write_as(*r, json::Style::Compact).find(R"("durationSecs":3.5})"),
            std::string::npos);

  sent_.clear();
  // Keeps only the header, which still claims 2 s. The length on the disk must decide, so the run
  // ends as silent and sends nothing.
  write_all(rec, bytes.substr(0, 44));
  auto silent = run({.audio_path = rec.string()});
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), kSilentText);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(TranscribeTest, ResultsOfOneSecondGetTheirOwnKeys) {
  const fs::path audio = wav();
  const std::uint64_t k = key_clock_.unix_seconds();
  // A stray companion of key k + 1 (its transcript deleted) moves the second run on as well.
  write_all(output() / ("line_times_" + std::to_string(k + 1) + ".json"), "stray");
  answer_result(R"({"transcript":"SPEAKER_00: 一回目","embeddings":"{\"a\":1}"})");
  auto first = run({.audio_path = audio.string()});
  answer_result(R"({"transcript":"SPEAKER_00: 二回目","embeddings":"{\"b\":2}"})");
  // The clock has not moved. Key k belongs to the first run and k + 1 has the stray file, so the
  // whole set moves on to k + 2.
  auto second = run({.audio_path = audio.string()});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  const auto file = [&](const std::string& prefix, std::uint64_t key, const std::string& ext) {
    return output() / (prefix + std::to_string(key) + ext);
  };
  EXPECT_EQ(first->transcript_path, file("transcript_", k, ".txt").string());
  EXPECT_EQ(second->transcript_path, file("transcript_", k + 2, ".txt").string());
  EXPECT_EQ(second->embeddingsPath, file("embeddings_", k + 2, ".json").string());
  // The first result must be intact after the second run.
  EXPECT_EQ(read_all(file("transcript_", k, ".txt")), "SPEAKER_00: 一回目");
  EXPECT_EQ(read_all(file("embeddings_", k, ".json")), R"({"a":1})");
  EXPECT_EQ(read_all(file("transcript_", k + 2, ".txt")), "SPEAKER_00: 二回目");
  EXPECT_EQ(read_all(file("line_times_", k + 1, ".json")), "stray");
  // A key counts as taken when any one of its files exists, so no transcript may join the stray
  // file.
  EXPECT_FALSE(fs::exists(file("transcript_", k + 1, ".txt")));
}

TEST(TranscribeDriver, TesmeraCmdAnswersAgainstFakeService) {
  TempDir dir;
  const fs::path audio = make_audio(dir.path(), "rec.flac", "flac");
  write_all(dir.path() / "script.json",
            R"({"answers":[{"method":"POST","path":"/process_async","json":{"call_id":"c1"}},)"
            R"({"method":"GET","path":"/result","json":{"transcript":"SPEAKER_00: こんにちは",)"
            R"("embeddings":"{}"}}]})");
  const fs::path ready = dir.path() / "ready.txt";
  // The service runs as a process of its own, with its output sent to ready.txt. If it cannot be
  // started, the child leaves through _exit, so it never goes on with the parent's tests.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::freopen(ready.c_str(), "w", stdout);
    ::execl(FAKE_SERVICE_PATH, FAKE_SERVICE_PATH, (dir.path() / "script.json").c_str(), nullptr);
    ::_exit(127);
  }
  std::string line;
  // Waits for up to 500 times 10 ms, or 5 s. The line break shows that the line is complete, so a
  // half-written address is never used.
  for (int i = 0; i < 500 && line.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    line = read_all(ready);
  }
  // The line holds three words: the tag, the address of the service and the path of its
  // certificate file.
  std::istringstream words(line);
  std::string tag, origin, ca;
  words >> tag >> origin >> ca;
  const fs::path data = dir.path() / "data";
  auto run = tesmera::testing::run_program(
      {TESMERA_CMD_PATH, "transcribe_only",
       R"({"audioPath":")" + audio.string() + R"(","numSpeakers":0})"},
      dir.path(),
      {"TESMERA_DATA_DIR=" + data.string(), "TESMERA_PROCESSING_URL=" + origin,
       "TESMERA_CA_FILE=" + ca, "TESMERA_APP_TOKEN=" + kToken});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the service has been stopped and waited for, because a failed assertion
  // returns at once and would leave the process running.
  ASSERT_EQ(tag, "READY");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(run.out.ends_with("\n")) << run.out;
  auto answer = json::parse(run.out);
  ASSERT_TRUE(answer.has_value()) << run.out;
  // The command runs on the real clock, so its key cannot be known beforehand; the paths are taken
  // from the answer and then put into the expected text.
  const std::string transcript_path = (*answer)["transcript_path"].get<std::string>();
  const std::string embeddings_path = (*answer)["embeddingsPath"].get<std::string>();
  EXPECT_TRUE(transcript_path.starts_with((data / "output" / "transcript_").string()));
  // "transcript_" has 11 characters and the key in seconds has 10 digits, so this cuts out the key
  // that both files must share.
  EXPECT_EQ(fs::path(embeddings_path).filename().string(),
            "embeddings_" + fs::path(transcript_path).filename().string().substr(11, 10) + ".json");
  // The whole output is compared, so nothing but the answer and one line break may reach standard
  // output.
  EXPECT_EQ(run.out, R"({"transcript":"SPEAKER_00: こんにちは","transcript_path":")" +
                         transcript_path +
                         R"(","speakers":[{"id":"SPEAKER_00","sample":"こんにちは"}],)"
                         R"("embeddingsPath":")" +
                         embeddings_path + R"(","transcribedLocally":false})" + "\n");

  // A call without numSpeakers is refused before anything runs.
  auto refused = tesmera::testing::run_program(
      {TESMERA_CMD_PATH, "transcribe_only", R"({"audioPath":")" + audio.string() + R"("})"},
      dir.path(), {"TESMERA_DATA_DIR=" + data.string()});
  // Zero speakers was accepted above, so it is the missing member that is refused, not the value.
  EXPECT_NE(refused.exit_code, 0);
}

} // namespace
} // namespace tesmera::processing::testing
