// Recording control over synthetic sources: the capture log, the stop's verdicts on the
// finished file, repair from spools, unique file names and the reported recording state.
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/audio_capture_fake.hpp"
#include "recording/recording_control.hpp"
#include "recording/wav_files.hpp"
#include "recording/win_recorder.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::CaptureEndpoint;
using platform::SyntheticCaptureBackend;
using platform::SyntheticSource;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Runs recording control from start to stop over synthetic sources and checks the answers, the WAV
// files, the capture log and the spools left in the data folder. The fixture installs a capture
// backend for the whole process before a test starts a recording, and moves into a working folder
// of its own. Where the verdict of a stop is the subject, no recording runs: the test prepares the
// file and the log, puts the path into the session and calls stop. The reported recording state is
// checked through callbacks in place of windows.
const std::string kEmptyNoInput =
    "録音データが空でした。macOS のマイク権限が拒否されている可能性があります。\nシステム設定 > "
    "プライバシーとセキュリティ > マイク > Tesmera をオン (一度オフ→オンで再付与) してください。";
// For a file that is too small when the log tail holds no sign of a missing input.
const std::string kEmptyUnexplained =
    "録音データが空でした。マイクや入力デバイスの状態を確認してください。";
// For a path at which no file exists at all.
const std::string kMissingUnexplained =
    "録音データが保存されませんでした。マイクや入力デバイスの状態を確認してください。";

// A 44-byte WAV header (16 kHz mono 16-bit) declaring `data_size`, followed by `body` bytes.
std::string wav_bytes(std::uint32_t data_size, std::size_t body) {
  // Lowest byte first, as WAV requires, whatever the byte order of the machine: 16000 is 0x3E80
  // and becomes 80 3E 00 00.
  auto le32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header adds 36 to the data size.
  std::string h = "RIFF" + le32(data_size + 36) + "WAVEfmt " + le32(16);
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
  // string would end. 32000 is the byte rate: 16000 samples of 2 bytes.
  h += std::string("\x01\x00\x01\x00", 4) + le32(16000) + le32(32000) +
       std::string("\x02\x00\x10\x00", 4) + "data" + le32(data_size);
  // The body is independent of the declared size, which lets a test build a file that is shorter
  // than its header says.
  return h + std::string(body, '\x01');
}

class ControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    old_cwd = fs::current_path();
    fs::create_directories(dir / "work");
    // The probe for the capture helper looks below the working directory, so a test has to control
    // that folder and what it contains.
    fs::current_path(dir / "work");
    install();
  }
  void TearDown() override {
    backend->release();
    platform::set_capture_backend(nullptr);
    // The working directory belongs to the process, so it is put back, and that happens before the
    // temporary folder it pointed into is destroyed.
    fs::current_path(old_cwd);
  }
  SyntheticCaptureBackend& install(SyntheticSource mic = loud(), SyntheticSource lb = loud()) {
    // Empty on the first call, from SetUp. A later call releases the earlier backend before
    // replacing it, and the reference returned by that earlier call should not be used any more.
    if (backend)
      backend->release();
    backend = std::make_shared<SyntheticCaptureBackend>(std::move(mic), std::move(lb));
    platform::set_capture_backend(backend);
    return *backend;
  }
  static SyntheticSource loud() {
    SyntheticSource s;
    s.level = 0.25f;
    return s;
  }
  fs::path out() const { return dir / "data" / "output"; }
  fs::path capture_log() const { return dir / "data" / "capture_debug.log"; }
  // A session left with a path and no recorder, as after a start whose recorder is gone.
  void hold_path(const fs::path& p) { state.recorder.lock()->audio_path = p.string(); }

  TempDir dir;
  testing::ScopedEnv data_env{"TESMERA_DATA_DIR", (dir / "data").string()};
  fs::path old_cwd;
  std::shared_ptr<SyntheticCaptureBackend> backend;
  shell::AppState state;
};

TEST_F(ControlTest, StartWritesTheCaptureLogHeaderAndChoosesTheSources) {
  struct Case {
    // The source is compared exactly: "Mic" with a capital and the empty string both record the
    // system sound as well.
    std::string source;
    bool mic_only;
  } cases[] = {{"mic", true}, {"Mic", false}, {"system", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.source + "]");
    // A new backend for each row makes its count of opened endpoints start from zero.
    auto& fake = install();
    auto started = start_recording(c.source, state);
    ASSERT_TRUE(started.has_value()) << started.error();
    // Comparing the whole file shows that a start replaces the log: nothing from the row before is
    // left in it.
    EXPECT_EQ(slurp(capture_log()), std::string("sck_path: None\nuse_sck: false\nuse_mic: ") +
                                        (c.mic_only ? "true" : "false") +
                                        "\nis_bundled: false\naudio_source: " + c.source +
                                        "\n---\n");
    EXPECT_EQ(fake.opens(CaptureEndpoint::Loopback), c.mic_only ? 0 : 1);
    // The path goes through the JSON writer, so the expected text is escaped in the same way as
    // the answer.
    EXPECT_EQ(json::write_as(*started, json::Style::Compact),
              R"({"audioPath":)" +
                  json::write(json::Value(started->audioPath), json::Style::Compact) +
                  R"(,"audioLayout":null,"systemAudioState":"ok"})");
    // Sound has to arrive in real time before the stop, which refuses a file of fewer than 1024
    // bytes as empty.
    std::this_thread::sleep_for(100ms);
    auto stopped = stop_recording(state);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(*stopped, started->audioPath);
    const std::string log = slurp(capture_log());
    // The separator is 4 bytes long, so the statistics must begin directly after it, with no other
    // line between.
    EXPECT_EQ(log.find("stop stats: 長さ "), log.find("---\n") + 4) << log;
    EXPECT_EQ(log.back(), '\n');
  }
  // The probe finds the helper in the scripts folder.
  fs::create_directories(dir / "work" / "scripts" / "sck_capture");
  // The same probe gave None in the log headers above, when this folder did not exist yet.
  EXPECT_EQ(capture_probe_value(),
            "Some(\"" + (dir / "work" / "scripts" / "sck_capture").string() + "\")");
}

TEST_F(ControlTest, StopWithNothingOrWithoutALogAnswersPlainly) {
  // A stop with nothing to stop must not touch the log of an earlier recording, and it answers
  // with an empty path instead of an error.
  write_file(capture_log(), "kept\n");
  auto nothing = stop_recording(state);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, "");
  EXPECT_EQ(slurp(capture_log()), "kept\n");

  auto started = start_recording("system", state);
  ASSERT_TRUE(started.has_value()) << started.error();
  // The log goes away in the middle of the recording. The stop must still return the path, and
  // must not create the log anew just to add its statistics.
  fs::remove(capture_log());
  std::this_thread::sleep_for(200ms);
  auto stopped = stop_recording(state);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(*stopped, started->audioPath);
  EXPECT_FALSE(fs::exists(capture_log()));
  // The session is idle again.
  EXPECT_EQ(stop_recording(state).value(), "");
}

TEST_F(ControlTest, StopJudgesTheFinishedFileByItsSizeAndTheLogTail) {
  const std::string marker = "MIC_NO_INPUT peak=0\n";
  // Longer than the 8192 bytes at the end of the log that are searched, so a marker in front of it
  // is out of reach.
  const std::string filler(9000, 'x');
  struct Case {
    const char* name;
    // The limit is 1024 bytes: a file of 1023 counts as empty, while one of 1024 is accepted even
    // with the marker in the log.
    std::optional<std::size_t> size; // nullopt: no file
    std::string log;
    std::optional<std::string> error; // nullopt: the path
  } cases[] = {
      {"1023 bytes, marker in the tail", 1023, "---\n" + marker, kEmptyNoInput},
      {"1024 bytes", 1024, "---\n" + marker, std::nullopt},
      {"marker before the tail", 1023, "---\n" + marker + filler, kEmptyUnexplained},
      {"tail starts inside a character", 1023, marker + "あ" + std::string(8190, 'y'),
       kEmptyUnexplained},
      {"no file, no log", std::nullopt, "", kMissingUnexplained},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir / "meeting_20250131_142501.wav";
    // The rows share one path, so the file of the row before has to go, above all for the row that
    // expects none.
    fs::remove(wav);
    if (c.size)
      write_file(wav, std::string(*c.size, '\0'));
    if (c.log.empty())
      fs::remove(capture_log());
    else
      write_file(capture_log(), c.log);
    // The stop empties the session, so the path has to be set again for each row.
    hold_path(wav);
    auto r = stop_recording(state);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, wav.string());
    }
  }
}

TEST_F(ControlTest, AFileShorterThanItsHeaderSaysIsRepairedOnlyWhenSpoolsExist) {
  fs::create_directories(out());
  const fs::path wav = out() / "meeting_20250131_142501.wav";
  // The header promises 6,000,000 bytes of sound but 5,000,000 follow, as after a recording that
  // was cut off.
  const std::string damaged = wav_bytes(6'000'000, 5'000'000);

  write_file(wav, damaged);
  hold_path(wav);
  EXPECT_EQ(stop_recording(state).value(), wav.string());
  // With no spool to rebuild from, the damaged file is returned byte for byte as it was, and the
  // stop still succeeds.
  EXPECT_EQ(slurp(wav), damaged);

  // The spool is matched to the recording by the shared name before the first dot.
  testing::write_spool(out() / "meeting_20250131_142501.sck-system.f32",
                       std::vector<float>(16000, 0.25f));
  hold_path(wav);
  EXPECT_EQ(stop_recording(state).value(), wav.string());
  // The file is rebuilt from the spool and not patched: 16,000 samples of 2 bytes plus the header
  // make 32,044 bytes, far fewer than before. The spool is deleted once it has been used.
  EXPECT_EQ(fs::file_size(wav), 44u + 2 * 16000);
  EXPECT_FALSE(fs::exists(out() / "meeting_20250131_142501.sck-system.f32"));
}

TEST_F(ControlTest, ASecondStartInTheSameSecondGetsItsOwnFile) {
  // The clock stands still, so the three starts ask for the same name.
  platform::ManualClock clock;
  auto first = start_recording("mic", state, clock);
  ASSERT_TRUE(first.has_value()) << first.error();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(stop_recording(state).value(), first->audioPath);
  const std::string first_bytes = slurp(first->audioPath);

  auto second = start_recording("mic", state, clock);
  ASSERT_TRUE(second.has_value()) << second.error();
  // A start during a recording ends that one and takes the next free name.
  auto third = start_recording("mic", state, clock);
  ASSERT_TRUE(third.has_value()) << third.error();
  std::this_thread::sleep_for(200ms);
  // This stop belongs to the third recording; the second was already ended by the third start, and
  // its file is checked below.
  ASSERT_EQ(stop_recording(state).value_or("failed"), third->audioPath);

  const std::string stem = fs::path(first->audioPath).stem().string();
  EXPECT_EQ(stem.rfind("meeting_", 0), 0u);
  EXPECT_EQ(fs::path(second->audioPath).filename().string(), stem + "_2.wav");
  EXPECT_EQ(fs::path(third->audioPath).filename().string(), stem + "_3.wav");
  // The later recordings took names of their own and left the bytes of the first one alone.
  EXPECT_EQ(slurp(first->audioPath), first_bytes);
  EXPECT_GE(fs::file_size(second->audioPath), 44u);

  // A compressed twin or a spool takes the name as well.
  const auto at = clock.wall_now() + 1h;
  // An hour later the time stamp is new, so the plain name is still free here. The .flac then
  // takes it, the spool takes the one ending in _2, and _3 is the next free one.
  const std::string base = fs::path(recording_path_for(at)).stem().string();
  write_file(out() / (base + ".flac"), "");
  write_file(out() / (base + "_2.sck-mic.f32"), "");
  EXPECT_EQ(fs::path(recording_path_for(at)).filename().string(), base + "_3.wav");
}

TEST_F(ControlTest, TheReportedStateIsStoredAndSentToEveryWindow) {
  auto first = get_recording_state(state);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::write_as(*first, json::Style::Compact),
            R"({"recording":false,"startedAt":null,"source":null,"numSpeakers":null})");

  // One check per report (not a table: g++ 12 at -O3 takes the optionals of an array of these
  // for uninitialised).
  auto check = [&](const storage::RecordingNotification& payload, const std::string& event,
                   int want_clears) {
    SCOPED_TRACE(event);
    std::vector<std::string> sent;
    // Counts the second callback, which is expected for a report that a recording is running and
    // not for one that it has ended.
    int clears = 0;
    ASSERT_TRUE(notify_recording_state(
                    payload, state, [&](const std::string& json) { sent.push_back(json); },
                    [&] { ++clears; })
                    .has_value());
    EXPECT_EQ(sent, std::vector<std::string>{event});
    EXPECT_EQ(clears, want_clears);
    // The report is also kept in the state, so a window that asks later gets the same answer as
    // those that were sent it.
    EXPECT_EQ(get_recording_state(state).value(), payload);
  };
  check({true, 1700000000000, "mic", 3},
        R"({"recording":true,"startedAt":1700000000000,"source":"mic","numSpeakers":3})", 1);
  check({false, std::nullopt, std::nullopt, std::nullopt},
        R"({"recording":false,"startedAt":null,"source":null,"numSpeakers":null})", 0);
  // An emitter that fails does not fail the command.
  EXPECT_TRUE(notify_recording_state(
                  {true, 1, "system", std::nullopt}, state,
                  [](const std::string&) { throw std::runtime_error("no window"); }, [] {})
                  .has_value());
  // Reporting a state does not start a recorder, and without one there is no system sound that
  // could have failed.
  EXPECT_EQ(recording_system_audio_failed(state), "ok");
}

TEST_F(ControlTest, HealthAnswersAtOnceWhileAStartWaitsForItsDevices) {
  SyntheticSource slow = loud();
  // Holds the start inside the opening of the loopback for 1.5 seconds.
  slow.open_delay = 1500ms;
  install(loud(), slow);
  auto start = std::async(std::launch::async, [&] { return start_recording("system", state); });
  // Long enough for the start to reach the slow device, with about 1.2 seconds of waiting left. A
  // health call that waited for the start would miss the 500 ms limit below.
  std::this_thread::sleep_for(300ms);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(recorder_health(state), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
  // The start has to finish before the stop, or there might be no recording to end yet.
  ASSERT_TRUE(start.get().has_value());
  EXPECT_TRUE(stop_recording(state).has_value());
}

TEST_F(ControlTest, TheRecordingTestIsBoundedAndReplacesItsFile) {
  // One second over the limit is refused; the limit itself is 3600.
  auto refused = windows_recording_spike(3601);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "録音テストの長さは 3600 秒以内で指定してください。");

  fs::create_directories(out());
  write_file(out() / "spike_mix.wav", "old");
  write_file(out() / "spike_debug.log", "old");
  // A length of zero is valid. The answer has two entries: the path of the mix and a line of
  // statistics.
  auto r = windows_recording_spike(0);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (out() / "spike_mix.wav").string());
  EXPECT_EQ((*r)[1].rfind("長さ 0.0s", 0), 0u) << (*r)[1];
  // Even without sound the old content gives way to a file with a proper header, and the old log
  // is emptied.
  EXPECT_EQ(slurp(out() / "spike_mix.wav").substr(0, 4), "RIFF");
  EXPECT_EQ(slurp(out() / "spike_debug.log"), "");
}

} // namespace
} // namespace tesmera::recording
