// The recorder against synthetic sources: start handshake, device loss, a stop that always
// answers, the microphone's silence marker and the raw-mode switch. Runs in real time.
#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/audio_capture_fake.hpp"
#include "recording/wav_files.hpp"
#include "recording/win_recorder.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

using namespace std::chrono_literals;
using platform::CaptureEndpoint;
using platform::SyntheticCaptureBackend;
using platform::SyntheticSource;
using testing::slurp;
using testing::TempDir;
using testing::u32_at;
using Clock = std::chrono::steady_clock;

SyntheticSource loud(float level = 0.25f) {
  SyntheticSource s;
  s.level = level;
  return s;
}

// Runs the recorder on a synthetic backend and collects its log lines. A test calls install before
// start_windows_recorder, lets real time pass, stops, and then compares the summary, the log and
// the WAV. What the backend counted, such as opens and live streams, shows how the devices were
// handled.
class RecorderTest : public ::testing::Test {
protected:
  void SetUp() override {
    set_recorder_log([this](const std::string& line) {
      // The recorder may log from a thread other than the test's, so reading and writing log share
      // this mutex.
      std::lock_guard guard(log_mutex);
      log.push_back(line);
    });
  }
  void TearDown() override {
    // Still null if a test ended before it called install.
    if (backend)
      backend->release();
    platform::set_capture_backend(nullptr);
    // The callback holds a pointer to this fixture, so it has to be removed before the fixture is
    // destroyed.
    set_recorder_log(nullptr);
  }
  // The fixture keeps a share of the backend so that TearDown can release it. Another install
  // replaces that share, so a test should use the reference from its latest call.
  SyntheticCaptureBackend& install(SyntheticSource mic, SyntheticSource loopback) {
    backend = std::make_shared<SyntheticCaptureBackend>(std::move(mic), std::move(loopback));
    platform::set_capture_backend(backend);
    return *backend;
  }
  // Counts lines equal to the whole text, not lines that contain it.
  int log_count(const std::string& line) {
    std::lock_guard guard(log_mutex);
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // Seconds of zero fill the summary gives the source.
  static double zero_fill(const std::string& summary, const std::string& source) {
    // From "mic 実データ 3.5s + ゼロ埋め 1.2s" this takes 1.2. A summary without the source gives -1,
    // which no real fill can be.
    std::smatch m;
    const std::regex re(source + " 実データ [0-9.]+s \\+ ゼロ埋め ([0-9.]+)s");
    return std::regex_search(summary, m, re) ? std::stod(m[1]) : -1;
  }
  // Both sizes in the header must agree with the real length of the file, which shows that the
  // header was completed when the recording ended.
  static void expect_valid_wav(const std::filesystem::path& p) {
    const std::string bytes = slurp(p);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  }

  TempDir dir;
  std::shared_ptr<SyntheticCaptureBackend> backend;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(RecorderTest, StartFailuresAnswerTheTextOfTheSourceThatFailed) {
  // Carries the access-denied code inside a longer message. For the microphone the recorder
  // replaces the message with a fixed text; for the loopback the same message is passed on behind
  // the usual prefix.
  const std::string denied = std::string("access refused (") + platform::kAccessDeniedCode + ")";
  auto fails = [](std::string text, std::chrono::milliseconds delay = 0ms) {
    SyntheticSource s;
    s.open = SyntheticSource::Open::Fails;
    s.failure = std::move(text);
    s.open_delay = delay;
    return s;
  };
  SyntheticSource hangs;
  hangs.open = SyntheticSource::Open::Hangs;
  // The time bounds matter as much as the text: a device that reports a failure must be answered
  // within two seconds, while one that hangs in open is given up after about eight.
  struct Case {
    const char* name;
    SyntheticSource mic, loopback;
    bool mic_only;
    std::string text;
    std::chrono::milliseconds at_least, at_most;
  } cases[] = {
      {"mic access denied", fails(denied), loud(), true, kMicAccessDeniedText, 0ms, 2s},
      {"loopback access denied", loud(), fails(denied), false,
       "システム音声の録音デバイスを開けませんでした: " + denied, 0ms, 2s},
      {"other mic failure", fails("busy (code 3)"), loud(), false,
       "マイクの録音デバイスを開けませんでした: busy (code 3)", 0ms, 2s},
      {"hang in open", loud(), hangs, false, kStartTimeoutText, 8s, 9s},
      {"ready, then the other fails", loud(), fails("gone", 300ms), false,
       "システム音声の録音デバイスを開けませんでした: gone", 0ms, 2s},
  };
  // In the last case the microphone is ready at once and the loopback fails 300 ms later, so start
  // has to wait for both sources before it may report success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& fake = install(c.mic, c.loopback);
    const auto wav = dir / (std::string(c.name) + ".wav");
    const auto began = Clock::now();
    auto r = start_windows_recorder(wav, c.mic_only, dir / "debug.log");
    // Taken before any check, so that their cost does not count towards the limits.
    const auto took = Clock::now() - began;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    // A thread that had its device lets go of it within half a second.
    std::this_thread::sleep_for(500ms);
    // Also covers the source that did open: when its partner fails, it must not keep its device.
    EXPECT_EQ(fake.live_streams(CaptureEndpoint::Microphone), 0);
    EXPECT_EQ(fake.live_streams(CaptureEndpoint::Loopback), 0);
    fake.release();
  }
}

TEST_F(RecorderTest, LostDeviceIsReacquiredWithoutASecondReadyAndTheGapIsSilence) {
  SyntheticSource mic = loud();
  // The microphone is lost 1.5 s into the recording and stays away for 1 s. The 4.5 s below leave
  // about two seconds to get it back and record again.
  mic.lose_after = 1500ms;
  mic.loss_length = 1000ms;
  auto& fake = install(mic, loud());
  auto r = start_windows_recorder(dir / "m.wav", false, dir / "debug.log");
  ASSERT_TRUE(r.has_value()) << r.error();
  std::this_thread::sleep_for(4500ms);
  auto summary = stop_windows_recorder(**r);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // Once at the start and once after the loss. The ready line is still logged a single time, as
  // reacquiring the device is reported by a line of its own.
  EXPECT_EQ(fake.opens(CaptureEndpoint::Microphone), 2);
  EXPECT_EQ(log_count("[winrec/mic] デバイスを再取得して録音を再開"), 1);
  EXPECT_EQ(log_count("[winrec] mic 初期化完了"), 1);
  const double mic_gap = zero_fill(*summary, "mic");
  // The gap cannot be shorter than the one-second outage; the second on top allows for the time it
  // takes to reopen the device.
  EXPECT_GE(mic_gap, 1.0) << *summary;
  EXPECT_LE(mic_gap, 2.0) << *summary;
  // The loopback keeps running, so it must not be padded for the microphone's loss.
  EXPECT_LE(zero_fill(*summary, "loopback"), 0.3) << *summary;
  expect_valid_wav(dir / "m.wav");
}

TEST_F(RecorderTest, StopAnswersAfterTenSecondsWhenAThreadHangs) {
  SyntheticSource loopback = loud();
  // The hang begins after half a second and lasts far longer than the test, so the stop at 1.5 s
  // falls into it and cannot be rescued by the thread waking up.
  loopback.hang_after = 500ms;
  loopback.hang_length = 60s;
  install(loud(), loopback);
  auto r = start_windows_recorder(dir / "m.wav", false, dir / "debug.log");
  ASSERT_TRUE(r.has_value()) << r.error();
  std::this_thread::sleep_for(1500ms);
  const auto began = Clock::now();
  auto summary = stop_windows_recorder(**r);
  const auto took = Clock::now() - began;
  // A thread that does not answer is no error for the caller: stop waits out its ten seconds, then
  // still returns a summary and completes the WAV.
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_GE(took, 10s);
  EXPECT_LE(took, 11s);
  // Either message is accepted, but just one of the two may appear, and once.
  EXPECT_EQ(log_count("[winrec] 1/2 スレッドが停止に応答せず — WAV は確定する") +
                log_count("[winrec] 停止待ちがタイムアウト — WAV は確定する"),
            1);
  expect_valid_wav(dir / "m.wav");
}

TEST_F(RecorderTest, SilentMicrophoneLeavesOneMarkerInAnExistingLog) {
  struct Case {
    const char* name;
    // A level of 0.00005 still counts as no input, and the marker then gives the measured peak
    // rather than 0.
    float mic_level;
    bool mic_only;
    bool log_exists;
    std::optional<std::string> log; // expected content; nullopt: no file
  } cases[] = {
      {"silent mic", 0.0f, true, true, "MIC_NO_INPUT peak=0\n"},
      // Both silent: the loopback never writes the marker.
      {"faint mic with loopback", 0.00005f, false, true, "MIC_NO_INPUT peak=0.00005\n"},
      {"no log file", 0.0f, true, false, std::nullopt},
      {"mic with sound", 0.5f, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loopback is silent in all cases. If it wrote a marker too, the second case would find an
    // extra line with peak=0.
    install(loud(c.mic_level), loud(0.0f));
    const auto debug_log = dir / (std::string(c.name) + ".log");
    // The file starts empty, so comparing its whole content also catches a marker that is written
    // twice.
    if (c.log_exists)
      testing::write_file(debug_log, "");
    auto r = start_windows_recorder(dir / (std::string(c.name) + ".wav"), c.mic_only, debug_log);
    ASSERT_TRUE(r.has_value()) << r.error();
    std::this_thread::sleep_for(3600ms);
    ASSERT_TRUE(stop_windows_recorder(**r).has_value());
    // When the log did not exist beforehand, the recorder must not create it for the marker.
    if (c.log)
      EXPECT_EQ(slurp(debug_log), *c.log);
    else
      EXPECT_FALSE(std::filesystem::exists(debug_log));
    backend->release();
  }
}

TEST_F(RecorderTest, RawModeIsAskedForOnlyForMicrophoneRecordingsUnlessSwitchedOff) {
  struct Case {
    // Just "0" switches raw mode off. "00" and "false" count as any other text and leave it on,
    // and so does an unset variable.
    std::optional<std::string> env;
    bool mic_only;
    bool raw;
  } cases[] = {
      {std::nullopt, true, true}, {"0", true, false},  {"00", true, true},
      {"false", true, true},      {"0", false, false}, {std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + (c.mic_only ? " mic" : " system"));
    // Has to be set before the recorder starts, and lasts for this round of the loop.
    testing::ScopedEnv env("TESMERA_WIN_RAW_MIC", c.env);
    auto& fake = install(loud(), loud());
    // c refers to an element of the array, so the subtraction gives its index and the files are
    // named raw0.wav to raw5.wav.
    const auto wav = dir / ("raw" + std::to_string(&c - cases) + ".wav");
    auto r = start_windows_recorder(wav, c.mic_only, dir / "debug.log");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(stop_windows_recorder(**r).has_value());
    // One entry means that the microphone was opened once. A recording with system audio opens it
    // too, but without asking for raw mode.
    EXPECT_EQ(fake.raw_requests(CaptureEndpoint::Microphone), std::vector<bool>{c.raw});
  }
}

TEST_F(RecorderTest, MonoIsTheMeanOfBothChannelsAndTheSummaryCoversBothSources) {
  install(loud(0.5f), loud(0.25f));
  auto r = start_windows_recorder(dir / "m.wav", false, dir / "debug.log");
  ASSERT_TRUE(r.has_value()) << r.error();
  std::this_thread::sleep_for(600ms);
  auto summary = stop_windows_recorder(**r);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // rfind with position 0 looks at the very start alone, so this checks a prefix.
  EXPECT_EQ(summary->rfind("長さ ", 0), 0u) << *summary;
  EXPECT_NE(summary->find(" / mic 実データ "), std::string::npos) << *summary;
  EXPECT_NE(summary->find(" / loopback 実データ "), std::string::npos) << *summary;
  // Where both sources delivered, the sum is 0.75 of full scale.
  const auto samples = testing::wav_samples(slurp(dir / "m.wav"));
  ASSERT_GT(samples.size(), 4000u);
  // 0.75 * 32767 is 24575.25 and 0.75 * 32768 is 24576, so both usual ways of scaling to 16 bits
  // are accepted.
  const auto both = std::count_if(samples.begin(), samples.end(),
                                  [](std::int16_t s) { return s == 24575 || s == 24576; });
  // The other fifth allows for stretches at the start or end where just one source had delivered.
  EXPECT_GT(static_cast<double>(both), 0.8 * static_cast<double>(samples.size()));
  // A second stop of the same recording is refused by the mixer.
  EXPECT_FALSE(stop_windows_recorder(**r).has_value());
}

TEST(SystemAudioStateTest, ClassifiesTheCaptureLogText) {
  // The phrases are found anywhere in the text. When the log holds both a stop and a failure, the
  // failure decides.
  const std::pair<const char*, const char*> cases[] = {
      {"", "ok"},
      {"x システム音声キャプチャ停止 y", "stopped"},
      {"システム音声キャプチャ失敗", "failed"},
      {"システム音声キャプチャ停止\nシステム音声キャプチャ失敗", "failed"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(classify_system_audio_state(text), want) << text;
  EXPECT_EQ(peak_text(0.0f), "0");
  EXPECT_EQ(peak_text(0.00005f), "0.00005");
  // A small peak is written out in full, without an exponent and without trailing zeros.
  EXPECT_EQ(peak_text(1e-9f), "0.000000001");
}

} // namespace
} // namespace tesmera::recording
