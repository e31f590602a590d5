// The recording mixer and its WAV file, checked to the sample and byte.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/mixer.hpp"
#include "recording/wav_files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

using namespace std::chrono_literals;
using testing::slurp;
using testing::soxi;
using testing::TempDir;
using testing::u32_at;
using testing::wav_samples;

constexpr std::size_t kChunk = 160; // 10 ms

struct ManualClock {
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point now_at = start;
  // The returned callable reads `now_at` through `this`, so it sees later changes, and the clock
  // must outlive it.
  MonotonicNow now() {
    return [this] { return now_at; };
  }
};

class MixerTest : public ::testing::Test {
protected:
  std::shared_ptr<MixState> create(bool mic_only, const std::string& name = "meeting.wav") {
    // Warnings are collected through a callback that captures the fixture, so a mix must not warn
    // after the test object is gone.
    auto mix = create_mix_state(dir / name, mic_only,
                                [this](const std::string& line) { warnings.push_back(line); });
    EXPECT_TRUE(mix.has_value()) << mix.error();
    // The check above does not stop the test, so a failed creation is reported first and then
    // yields null.
    return mix ? *mix : nullptr;
  }
  // Adds n samples of `value` to the source in 10 ms chunks.
  static void feed(MixState& mix, std::size_t source, std::size_t n, float value = 0.25f) {
    const std::vector<float> chunk(kChunk, value);
    // The last chunk is cut to what is left: 4,000 samples make 25 full chunks, while 1 sample
    // makes a single chunk of one.
    for (std::size_t done = 0; done < n; done += kChunk)
      add_source_samples(mix, source, std::span(chunk).first(std::min(kChunk, n - done)));
  }
  std::string file() const { return slurp(dir / "meeting.wav"); }

  TempDir dir;
  std::vector<std::string> warnings;
};

TEST_F(MixerTest, ConvertsEachSampleAndCountsClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    std::int16_t out;
    bool clipped;
  };
  // A sample is limited to ±1, multiplied by 32,767 and cut towards zero: 0.5 gives 16,383.5 and
  // is stored as 16,383. The lowest value here is therefore -32,767, not -32,768. NaN becomes
  // silence.
  const Case cases[] = {
      {0.5f, 16383, false}, {-0.5f, -16383, false}, {1.0f, 32767, false}, {-1.0f, -32767, false},
      {1.5f, 32767, true},  {-1.5f, -32767, true},  {inf, 32767, true},   {-inf, -32767, true},
      {nan, 0, false},      {0.0f, 0, false},
  };
  auto mix = create(/*mic_only=*/true);
  std::vector<float> in;
  for (const Case& c : cases)
    in.push_back(c.in);
  add_source_samples(*mix, kMicSource, in);
  const auto summary = finish_mix(*mix);
  ASSERT_TRUE(summary) << summary.error();
  // The four are ±1.5 and the two infinities. Exactly ±1 fits and NaN is not counted.
  EXPECT_TRUE(summary->ends_with(" / クランプ 4 サンプル")) << *summary;

  const auto samples = wav_samples(file());
  ASSERT_EQ(samples.size(), std::size(cases));
  for (std::size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(samples[i], cases[i].out) << "input " << cases[i].in;
}

TEST_F(MixerTest, SummaryRoundsToTheTenthWithTiesToEven) {
  struct Case {
    std::size_t samples;
    const char* summary;
  };
  // 4,000 samples are 0.25 s and 12,000 are 0.75 s, both exact ties, which go to the even digits
  // 0.2 and 0.8. 5,600 samples are 0.35 s, which binary floating point holds slightly below 0.35,
  // so it rounds down to 0.3.
  const Case cases[] = {
      {4000, "長さ 0.2s / mic 実データ 0.2s + ゼロ埋め 0.0s"},
      {12000, "長さ 0.8s / mic 実データ 0.8s + ゼロ埋め 0.0s"},
      {5600, "長さ 0.3s / mic 実データ 0.3s + ゼロ埋め 0.0s"},
  };
  for (const Case& c : cases) {
    // Each case needs its own name, because creating a mix over an existing file is refused.
    auto mix = create(true, "m" + std::to_string(c.samples) + ".wav");
    feed(*mix, kMicSource, c.samples);
    EXPECT_EQ(finish_mix(*mix).value_or("error"), c.summary);
  }
}

TEST_F(MixerTest, SummaryNamesRealDataAndPaddingOfBothSources) {
  ManualClock clock;
  auto mix = create(false);
  clock.now_at = clock.start + 200ms; // 3,200 samples, less the 1,600-sample margin
  // Puts 1,600 zeros (0.1 s) ahead of the microphone. With the 996,800 samples fed below it
  // reaches 998,400, or 62.4 s. The loopback stops at 190,400 (11.9 s), and finishing pads the
  // remaining 808,000, which is the 50.5 s in the summary.
  pad_source_to_wall_clock(*mix, kMicSource, clock.start, clock.now());
  feed(*mix, kLoopbackSource, 190'400);
  feed(*mix, kMicSource, 996'800);
  EXPECT_EQ(finish_mix(*mix).value_or("error"),
            "長さ 62.4s / mic 実データ 62.3s + ゼロ埋め 0.1s / loopback 実データ 11.9s + ゼロ埋め "
            "50.5s");
  const std::string bytes = file();
  EXPECT_EQ(bytes.size(), 44u + 2 * 998'400);
  EXPECT_EQ(u32_at(bytes, 40), 2u * 998'400);
  // The widest lead between the sources is 808,000 samples, under the 960,000 beyond which the
  // lagging one is moved up with a warning.
  EXPECT_TRUE(warnings.empty());
}

TEST_F(MixerTest, NothingAddedGivesAnEmptyValidFile) {
  struct Case {
    bool mic_only;
    const char* summary;
  };
  const Case cases[] = {
      {true, "長さ 0.0s / mic 実データ 0.0s + ゼロ埋め 0.0s"},
      {false, "長さ 0.0s / mic 実データ 0.0s + ゼロ埋め 0.0s / loopback 実データ 0.0s + ゼロ埋め "
              "0.0s"},
  };
  for (const Case& c : cases) {
    const std::string name = c.mic_only ? "mic.wav" : "both.wav";
    auto mix = create(c.mic_only, name);
    EXPECT_EQ(finish_mix(*mix).value_or("error"), c.summary);
    const std::string bytes = slurp(dir / name);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 with no samples.
    EXPECT_EQ(u32_at(bytes, 4), 36u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(bytes, 16), 16u);
    // Reads two neighbouring 16-bit fields as one little-endian word, so the first field is the
    // low half and the second the high half.
    EXPECT_EQ(u32_at(bytes, 20), 1u | (1u << 16)); // PCM, one channel
    EXPECT_EQ(u32_at(bytes, 24), 16000u);
    EXPECT_EQ(u32_at(bytes, 28), 32000u);
    EXPECT_EQ(u32_at(bytes, 32), 2u | (16u << 16)); // 2 bytes a frame, 16 bits
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32_at(bytes, 40), 0u);
  }
}

TEST_F(MixerTest, MicOnlyWritesEveryChunkAtOnce) {
  auto mix = create(true);
  for (int i = 1; i <= 3; ++i) {
    feed(*mix, kMicSource, kChunk);
    // With a single source there is nothing to wait for, so no sample stays in `pending`.
    EXPECT_EQ(mix->written, kChunk * static_cast<std::size_t>(i));
    EXPECT_TRUE(mix->pending.empty());
  }
}

TEST_F(MixerTest, BothSourcesAreSummedWhereBothHaveReached) {
  auto mix = create(false);
  feed(*mix, kMicSource, 320, 0.25f);
  EXPECT_EQ(mix->written, 0u); // the loopback has not delivered yet
  // Output can go only as far as the slower source: the microphone is at 320 and the loopback at
  // 160, so 160 sums are written.
  feed(*mix, kLoopbackSource, 160, 0.5f);
  EXPECT_EQ(mix->written, 160u);
  // Finishing brings the loopback up to 320 with zeros, so the second half holds the microphone
  // alone.
  ASSERT_TRUE(finish_mix(*mix));
  const auto samples = wav_samples(file());
  ASSERT_EQ(samples.size(), 320u);
  // The cast cuts towards zero just as the mixer does, so the expected value is exact.
  EXPECT_EQ(samples[0], static_cast<std::int16_t>(0.75f * 32767.0f));
  EXPECT_EQ(samples[159], static_cast<std::int16_t>(0.75f * 32767.0f));
  EXPECT_EQ(samples[160], static_cast<std::int16_t>(0.25f * 32767.0f)); // padded loopback
}

TEST_F(MixerTest, SilentLoopbackIsPaddedToTheWallClockLessTheMargin) {
  ManualClock clock;
  auto mix = create(false);
  feed(*mix, kMicSource, 32'000);
  clock.now_at = clock.start + 1500ms;
  pad_source_to_wall_clock(*mix, kLoopbackSource, clock.start, clock.now());
  // 1.5 s is 24,000 samples. The last 1,600 (0.1 s) are left open so that audio arriving a little
  // late still finds its place.
  EXPECT_EQ(mix->pos[kLoopbackSource], 24'000u - 1'600);
  EXPECT_EQ(mix->written, 24'000u - 1'600);
  // A clock that has not moved on pads nothing more.
  pad_source_to_wall_clock(*mix, kLoopbackSource, clock.start, clock.now());
  EXPECT_EQ(mix->zero_fill[kLoopbackSource], 24'000u - 1'600);
  // Finishing pads the loopback from 22,400 up to the microphone's 32,000, so its silence comes to
  // the full 2.0 s.
  EXPECT_EQ(
      finish_mix(*mix).value_or("error"),
      "長さ 2.0s / mic 実データ 2.0s + ゼロ埋め 0.0s / loopback 実データ 0.0s + ゼロ埋め 2.0s");
}

TEST_F(MixerTest, AStalledSourceIsMovedUpAsSilence) {
  auto mix = create(false);
  // 960,000 samples are 60 s at 16 kHz. A lead of exactly that much is still tolerated, so nothing
  // is written or reported yet.
  feed(*mix, kMicSource, 960'000);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(mix->written, 0u);
  feed(*mix, kMicSource, 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "[winrec] ソースが60秒以上停滞 — 停滞側を無音として強制フラッシュ");
  // The lagging source is moved only far enough to bring the lead back to 960,000: 960,001 -
  // 960,000 = 1.
  EXPECT_EQ(mix->pos[kLoopbackSource], 1u);
  EXPECT_EQ(mix->zero_fill[kLoopbackSource], 1u);
  EXPECT_EQ(mix->written, 1u);
  // The lagging source's own samples land after the silence.
  feed(*mix, kLoopbackSource, 1, 0.5f);
  EXPECT_EQ(mix->written, 2u);
  ASSERT_TRUE(finish_mix(*mix));
  const auto samples = wav_samples(file());
  EXPECT_EQ(samples[0], static_cast<std::int16_t>(0.25f * 32767.0f));
  // The late loopback sample takes position 1, not 0, and is summed there with the microphone:
  // 0.25 + 0.5.
  EXPECT_EQ(samples[1], static_cast<std::int16_t>(0.75f * 32767.0f));
}

TEST_F(MixerTest, PaddingAcrossALongStallKeepsPendingBounded) {
  ManualClock clock;
  auto mix = create(false);
  feed(*mix, kMicSource, 16'000, 0.5f);
  clock.now_at = clock.start + 300s;
  pad_source_to_wall_clock(*mix, kLoopbackSource, clock.start, clock.now());
  // Where padding to the wall clock leaves the loopback: 4,798,400 samples.
  const std::uint64_t hi = 300u * 16'000 - 1'600;
  EXPECT_EQ(mix->pos[kLoopbackSource], hi);
  // Here the microphone is the one that lags. The padding itself pushes it from 16,000 up to
  // 3,838,400, and everything below that is written.
  EXPECT_EQ(mix->written, hi - 960'000);
  // Bounds memory: without moving the microphone during the padding, nearly 300 s of samples would
  // wait in `pending`.
  EXPECT_LE(mix->pending.size(), 960'000u + kChunk);
  feed(*mix, kLoopbackSource, kChunk);
  EXPECT_LE(mix->pending.size(), 960'000u + kChunk);
  ASSERT_TRUE(finish_mix(*mix));

  // On disk: the microphone's second, then silence up to where the loopback delivered.
  const auto samples = wav_samples(file());
  // The microphone's second survives at the front, and the loopback's real samples begin right
  // after its padding, at `hi`.
  ASSERT_EQ(samples.size(), hi + kChunk);
  EXPECT_EQ(samples[15'999], static_cast<std::int16_t>(0.5f * 32767.0f));
  EXPECT_EQ(samples[16'000], 0);
  EXPECT_EQ(samples[hi - 1], 0);
  EXPECT_EQ(samples[hi], static_cast<std::int16_t>(0.25f * 32767.0f));
}

TEST_F(MixerTest, ALoopbackEndingEarlyIsPaddedAtTheEnd) {
  auto mix = create(false);
  feed(*mix, kMicSource, 80'000);
  feed(*mix, kLoopbackSource, 32'000);
  ASSERT_TRUE(finish_mix(*mix));
  EXPECT_EQ(mix->zero_fill[kLoopbackSource], 48'000u);
  EXPECT_EQ(file().size(), 44u + 2 * 80'000);
}

TEST_F(MixerTest, HeaderSizesFollowEveryTwoSecondsOfSamples) {
  auto mix = create(true);
  feed(*mix, kMicSource, 31'999);
  std::string on_disk = file();
  // Only the header is required on disk at this point. With 31,999 samples the first size update
  // is still one sample away, so both sizes read 0.
  ASSERT_GE(on_disk.size(), 44u);
  EXPECT_EQ(u32_at(on_disk, 4), 0u);
  EXPECT_EQ(u32_at(on_disk, 40), 0u);
  feed(*mix, kMicSource, 1);
  on_disk = file();
  // The 32,000th sample triggers the update, and by then all 64,000 data bytes must be in the file
  // as well, or the header would promise more than it holds.
  EXPECT_EQ(on_disk.size(), 44u + 64'000);
  EXPECT_EQ(u32_at(on_disk, 4), 36u + 64'000);
  EXPECT_EQ(u32_at(on_disk, 40), 64'000u);
  // Appending goes on after the header was rewritten.
  feed(*mix, kMicSource, kChunk);
  ASSERT_TRUE(finish_mix(*mix));
  EXPECT_EQ(u32_at(file(), 40), 2u * (32'000 + kChunk));
  EXPECT_EQ(file().size(), 44u + 2 * (32'000 + kChunk));
}

TEST_F(MixerTest, NeverReplacesAnExistingFile) {
  testing::write_file(dir / "taken.wav", "an earlier meeting");
  // The link points at a file that does not exist. A create that followed it would make that file,
  // which the last check of this test rules out.
  std::filesystem::create_symlink(dir / "elsewhere.wav", dir / "link.wav");
  for (const char* name : {"taken.wav", "link.wav"}) {
    auto mix = create_mix_state(dir / name, true);
    ASSERT_FALSE(mix) << name;
    EXPECT_TRUE(mix.error().starts_with("録音ファイルを作成できません: ")) << mix.error();
  }
  EXPECT_EQ(slurp(dir / "taken.wav"), "an earlier meeting");
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.wav"));
}

TEST_F(MixerTest, FinishingTwiceIsRefused) {
  auto mix = create(true);
  feed(*mix, kMicSource, kChunk);
  ASSERT_TRUE(finish_mix(*mix));
  const auto again = finish_mix(*mix);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "既に finalize 済みです");
  // A source may still deliver after the end; its samples must be dropped, since the final sizes
  // are already in the header.
  feed(*mix, kMicSource, kChunk); // nothing more reaches the file
  EXPECT_EQ(file().size(), 44u + 2 * kChunk);
}

TEST_F(MixerTest, AStateReleasedUnfinishedLeavesAValidFile) {
  auto mix = create(true);
  feed(*mix, kMicSource, 1'000);
  // Drops the test's reference without finishing. 1,000 samples are too few for a periodic header
  // update, so the correct sizes below must come from the release itself.
  mix.reset();
  const std::string bytes = file();
  EXPECT_EQ(bytes.size(), 44u + 2'000);
  EXPECT_EQ(u32_at(bytes, 4), 36u + 2'000);
  EXPECT_EQ(u32_at(bytes, 40), 2'000u);
}

// Reads the file with an outside tool, so the header is judged by something other than the code
// that wrote it.
TEST_F(MixerTest, ThreeSecondsOfMicAndOneOfLoopbackReadAsThreeSeconds) {
  auto mix = create(false);
  feed(*mix, kMicSource, 48'000, 0.1f);
  feed(*mix, kLoopbackSource, 16'000, 0.1f);
  ASSERT_TRUE(finish_mix(*mix));
  const auto path = dir / "meeting.wav";
  EXPECT_EQ(soxi("-r", path), "16000");
  EXPECT_EQ(soxi("-c", path), "1");
  EXPECT_EQ(soxi("-b", path), "16");
  EXPECT_EQ(soxi("-D", path), "3.000000");
}

TEST(WavHeaderTest, SizesPastFourGibibytesAreClampedInsteadOfWrapping) {
  struct Case {
    std::uint64_t data_bytes;
    std::uint32_t riff;
    std::uint32_t data;
  };
  // The RIFF field holds 36 plus the data size in 32 bits. 4,294,967,260 + 36 is exactly 2^32 and
  // would wrap to 0, so both fields stop at the values of the second row.
  const Case cases[] = {
      {0, 36, 0},
      {4'294'967'250, 4'294'967'286, 4'294'967'250}, // the longest WAV that fits
      {4'294'967'260, 4'294'967'286, 4'294'967'250}, // 36 + data would wrap
      {5'000'000'000, 4'294'967'286, 4'294'967'250},
  };
  for (const Case& c : cases) {
    const auto h = wav_header(c.data_bytes);
    // The length is passed explicitly because the header contains zero bytes.
    const std::string bytes(reinterpret_cast<const char*>(h.data()), h.size());
    EXPECT_EQ(u32_at(bytes, 4), c.riff) << c.data_bytes;
    EXPECT_EQ(u32_at(bytes, 40), c.data) << c.data_bytes;
  }
}

// A child process, so that its file-size limit and ignored SIGXFSZ stay its own. Exits with
// the outcome in a file beside the recording.
TEST_F(MixerTest, AFullDiskKeepsRecordingAndReportsTheFirstFailure) {
  const auto wav = dir / "meeting.wav";
  const auto outcome = dir / "outcome.txt";
  constexpr rlim_t kLimit = 100'000; // even: the file ends on a whole sample
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child. 80,000 samples need 160,000 bytes, so the limit is hit partway through the feed, and
    // the feed then goes on after the failure.
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto mix = create_mix_state(wav, true);
    if (!mix)
      ::_exit(2);
    feed(**mix, kMicSource, 80'000);
    const auto result = finish_mix(**mix);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit applies to each file separately, so this short text still fits. The child leaves
    // through `_exit`, so it never runs the test framework's remaining code.
    testing::write_file(outcome, result ? "ok " + *result : result.error());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Exit code 2 means that the recording could not even be created.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = slurp(outcome);
  EXPECT_TRUE(text.starts_with("録音データの書き込みに失敗しました: ")) << text;
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  const std::string bytes = slurp(wav);
  EXPECT_EQ(bytes.size(), kLimit);
  EXPECT_EQ(u32_at(bytes, 40), kLimit - 44); // the header declares exactly what reached the disk
  EXPECT_EQ(u32_at(bytes, 4), kLimit - 8);
}

TEST_F(MixerTest, AKilledRecorderLeavesAReadableFile) {
  const auto wav = dir / "meeting.wav";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto mix = create_mix_state(wav, true);
    if (!mix)
      ::_exit(2);
    // Runs until the signal arrives, so the child never falls through into the parent's checks.
    for (;;) {
      feed(**mix, kMicSource, kChunk);
      std::this_thread::sleep_for(1ms);
    }
  }
  std::this_thread::sleep_for(5s);
  ::kill(pid, SIGKILL);
  int status = 0;
  // The child must be gone before the file is read, or its size and header could change between
  // the reads.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string bytes = slurp(wav);
  // At least the first two-second update must have been reached. SIGKILL lets no cleanup run, so
  // the header on disk can only come from a periodic update.
  ASSERT_GE(bytes.size(), 44u + 64'000);
  const std::uint64_t declared = u32_at(bytes, 40);
  const std::uint64_t on_disk = bytes.size() - 44;
  EXPECT_GT(declared, 0u);
  EXPECT_LE(declared, on_disk);
  // The header may lag by no more than one update interval of 32,000 samples plus the chunk being
  // written, so a kill loses about two seconds of declared audio.
  EXPECT_LE(on_disk - declared, 2 * (32'000 + kChunk));
  EXPECT_EQ(u32_at(bytes, 4), declared + 36);
  EXPECT_EQ(soxi("-r", wav), "16000");
}

} // namespace
} // namespace tesmera::recording
