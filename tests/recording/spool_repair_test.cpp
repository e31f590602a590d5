// Rebuilding a recording from its capture spools, checked to the sample.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/spool_repair.hpp"
#include "recording/wav_files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::slurp;
using testing::u32_at;
using testing::wav_samples;
using testing::write_file;
using testing::write_spool;

// Scales by 32767 and drops the fraction, so 0.25 gives 8191 (from 8191.75) and 0.75 gives 24575
// (from 24575.25). The tests compare for equality, so the repair has to truncate in the same way;
// rounding would already differ at 0.25. The argument must stay within -1 to 1, as a larger one
// does not fit the 16-bit result.
std::int16_t pcm(float s) {
  return static_cast<std::int16_t>(s * 32767.0f);
}

// Points TESMERA_DATA_DIR at a temporary folder, so that recover_recording looks for recordings in
// out(). A test writes raw float spools beside the WAV path it will ask for, runs the repair, then
// checks the answer, the samples and the files left in the folder.
class SpoolRepairTest : public ::testing::Test {
protected:
  SpoolRepairTest() : env_("TESMERA_DATA_DIR", (root / "data").string()) {
    fs::create_directories(out());
  }
  fs::path out() const { return root.path() / "data" / "output"; }
  fs::path system_spool(const std::string& stem = "meeting_x") const {
    return out() / (stem + ".sck-system.f32");
  }
  fs::path mic_spool(const std::string& stem = "meeting_x") const {
    return out() / (stem + ".sck-mic.f32");
  }
  // Lists everything in the output folder, subfolders included, so a forgotten temporary file or
  // spool makes a comparison fail. Sorted because directory_iterator gives no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(out()))
      v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // Must stay declared before env_: members are built in this order, and env_ takes its value from
  // root.
  testing::TempDir root;
  testing::ScopedEnv env_;
};

TEST_F(SpoolRepairTest, MixesBothSpoolsSampleBySample) {
  // Two seconds at 16 kHz.
  std::vector<float> sys(32'000), mic(32'000);
  // The two ramps repeat after 100 and 37 samples, which share no factor, so a pair of values
  // comes back only after 3,700 samples. Shifting one spool against the other would therefore show
  // up in the comparison below.
  for (std::size_t i = 0; i < sys.size(); ++i) {
    sys[i] = 0.4f * static_cast<float>(i % 100) / 99.0f;
    mic[i] = -0.3f * static_cast<float>(i % 37) / 36.0f;
  }
  // The mic ramp is never above zero, so no other sum exceeds 0.4. With the peak at 0.8 the mix
  // stays inside full scale and the expected samples are the plain sums, with no scaling.
  sys[5] = 0.4f, mic[5] = 0.4f; // the peak, 0.8
  write_spool(system_spool("meeting_20250131_142501"), sys);
  write_spool(mic_spool("meeting_20250131_142501"), mic);

  const fs::path wav = out() / "meeting_20250131_142501.wav";
  const auto answer = recover_recording(wav.string(), false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, wav.string());
  const std::string bytes = slurp(wav);
  // 32,000 samples of two bytes, plus the 44-byte header.
  ASSERT_EQ(bytes.size(), 64'044u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first eight bytes of the file: 64,044 - 8. Offset 24 holds the
  // sample rate and offset 40 the size of the sample data alone.
  EXPECT_EQ(u32_at(bytes, 4), 64'036u);
  EXPECT_EQ(u32_at(bytes, 24), 16'000u);
  EXPECT_EQ(u32_at(bytes, 40), 64'000u);
  const auto samples = wav_samples(bytes);
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], pcm(sys[i] + mic[i])) << i;
  // A successful repair removes both spools and leaves no temporary file behind.
  EXPECT_EQ(names(), std::vector<std::string>{"meeting_20250131_142501.wav"});
  EXPECT_FALSE(recording_spool_exists(wav.string()));
}

TEST_F(SpoolRepairTest, ASumBeyondFullScaleIsNormalised) {
  std::vector<float> sys(32'000), mic(32'000);
  // Each spool runs from -0.3 to 0.3, so apart from the two peaks set below the sums stay within
  // 0.6.
  for (std::size_t i = 0; i < sys.size(); ++i)
    sys[i] = mic[i] = 0.6f * static_cast<float>(i % 50) / 49.0f - 0.3f;
  sys[100] = mic[100] = 1.0f;  // peak 2.0
  sys[200] = mic[200] = -1.0f; // and its negative
  write_spool(system_spool(), sys);
  write_spool(mic_spool(), mic);
  ASSERT_TRUE(recover_recording((out() / "meeting_x.wav").string(), false));
  const auto samples = wav_samples(slurp(out() / "meeting_x.wav"));
  ASSERT_EQ(samples.size(), 32'000u);
  // One factor applies to the whole recording: the peak of 2.0 halves every sum, the quiet ones
  // too. A mix that merely clipped the two loud samples would fail at nearly all the others.
  for (std::size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], pcm((sys[i] + mic[i]) / 2.0f)) << i;
  EXPECT_EQ(samples[100], 32767);
  // The negative peak is -1.0 * 32767, so it ends one step above the lowest 16-bit value.
  EXPECT_EQ(samples[200], -32767);
}

TEST_F(SpoolRepairTest, SpoolsOfDifferentLengthsOrOnlyOne) {
  // An empty optional means that the spool file is not written at all, which differs from a spool
  // with no samples.
  struct Case {
    const char* name;
    std::optional<std::vector<float>> sys;
    std::optional<std::vector<float>> mic;
    std::vector<std::int16_t> expected;
  };
  // These levels and their sum are exact in binary, so the expected values carry no rounding
  // error.
  std::vector<float> ten(10, 0.25f), twenty(20, 0.5f);
  // The first ten samples have both sources, 0.25 + 0.5 = 0.75; the last ten have the longer spool
  // alone, at 0.5. The result is as long as the longer spool, whichever source that is, so both
  // uneven cases share this vector.
  std::vector<std::int16_t> mixed(20, pcm(0.5f));
  std::fill(mixed.begin(), mixed.begin() + 10, pcm(0.75f));
  const Case cases[] = {
      {"mic only", std::nullopt, ten, std::vector<std::int16_t>(10, pcm(0.25f))},
      {"system only", ten, std::nullopt, std::vector<std::int16_t>(10, pcm(0.25f))},
      {"system shorter", ten, twenty, mixed},
      {"mic shorter", twenty, ten, mixed},
  };
  // The cases share one stem. That works because a successful repair deletes its spools, so a case
  // without a mic or system spool does not find the one from the case before. The WAV of the
  // previous case is still there and gets replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sys)
      write_spool(system_spool(), *c.sys);
    if (c.mic)
      write_spool(mic_spool(), *c.mic);
    const auto answer = recover_recording((out() / "meeting_x.wav").string(), false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(wav_samples(slurp(out() / "meeting_x.wav")), c.expected);
    EXPECT_EQ(names(), std::vector<std::string>{"meeting_x.wav"});
  }
}

TEST_F(SpoolRepairTest, TrailingBytesAndTooShortSpools) {
  // 7 bytes: one sample and three ignored bytes. 3 bytes: no sample, so no spool.
  std::string seven(7, '\x01');
  const float half = 0.5f;
  // Puts the four bytes of 0.5 in front; the three bytes after them stay 0x01 and must not become
  // a sample.
  std::memcpy(seven.data(), &half, 4);
  write_file(mic_spool(), seven);
  write_file(system_spool(), "abc");
  // The three-byte system spool is shorter than one float, so it is not listed although the file
  // exists.
  EXPECT_EQ(spool_paths_for((out() / "meeting_x.wav").string()),
            std::vector<fs::path>{mic_spool()});
  ASSERT_TRUE(recover_recording((out() / "meeting_x.wav").string(), false));
  EXPECT_EQ(wav_samples(slurp(out() / "meeting_x.wav")), std::vector<std::int16_t>{pcm(0.5f)});

  write_file(system_spool("meeting_y"), "abc");
  EXPECT_FALSE(recording_spool_exists((out() / "meeting_y.wav").string()));
  // With no usable spool the repair answers with an error and does not write an empty WAV.
  EXPECT_EQ(recover_recording((out() / "meeting_y.wav").string(), false).error(),
            "録音の生データが見つかりません");
}

TEST_F(SpoolRepairTest, AFlacRecordingIsRebuiltAsItsWav) {
  write_file(out() / "meeting_x.flac", "flac bytes");
  write_spool(mic_spool(), std::vector<float>(16, 0.1f));
  const auto answer = recover_recording((out() / "meeting_x.flac").string(), false);
  ASSERT_TRUE(answer) << answer.error();
  // The answer names the WAV, not the path that was asked for, so a caller has to go on with the
  // returned path. The FLAC file itself stays as it was.
  EXPECT_EQ(*answer, (out() / "meeting_x.wav").string());
  EXPECT_EQ(slurp(out() / "meeting_x.flac"), "flac bytes");
  EXPECT_EQ(slurp(out() / "meeting_x.wav").size(), 44u + 32);
}

TEST_F(SpoolRepairTest, OnlyRecordingsDirectlyInTheOutputFolderAreRepaired) {
  // Puts a usable spool beside every refused path, so a refusal comes from the path itself and not
  // from a missing spool.
  for (const fs::path& folder : {out(), out() / "sub", root.path() / "data"}) {
    for (const char* stem : {"meeting_x", "Meeting_x", "meeting"})
      write_spool(folder / (std::string(stem) + ".sck-mic.f32"), {0.1f});
  }
  // In turn: a subfolder, a capital M, a stem without the underscore part, the folder above, and a
  // path with ".." that would lead back to the output folder but is refused all the same.
  const fs::path refused[] = {out() / "sub" / "meeting_x.wav", out() / "Meeting_x.wav",
                              out() / "meeting.wav", root.path() / "data" / "meeting_x.wav",
                              out() / "sub" / ".." / "meeting_x.wav"};
  for (const fs::path& p : refused) {
    const auto answer = recover_recording(p.string(), false);
    ASSERT_FALSE(answer) << p;
    EXPECT_EQ(answer.error(), "この議事録の録音は復元の対象ではありません") << p;
  }
  // A "." step is harmless, and the answer comes back without it. value_or turns a refusal into a
  // failed comparison instead of reading a value that is not there.
  EXPECT_EQ(recover_recording(out().string() + "/./meeting_x.wav", false).value_or(""),
            (out() / "meeting_x.wav").string());
}

TEST_F(SpoolRepairTest, SpoolPathsNeedAFolderAndAUnicodeStem) {
  write_spool(system_spool(), {0.1f});
  write_spool(mic_spool(), {0.1f});
  // The system spool comes before the mic spool; the comparison depends on that order.
  EXPECT_EQ(spool_paths_for((out() / "meeting_x.wav").string()),
            (std::vector<fs::path>{system_spool(), mic_spool()}));
  // Without a folder there is no place to look, and a path ending in a slash has no file name to
  // take a stem from.
  EXPECT_TRUE(spool_paths_for("meeting_x.wav").empty());
  EXPECT_TRUE(spool_paths_for(out().string() + "/").empty());
  // The byte 0xFF cannot occur in UTF-8. The spool does exist under this name, so the empty answer
  // is due to the stem.
  write_spool(out() / "meeting_\xff.sck-mic.f32", {0.1f});
  EXPECT_TRUE(spool_paths_for((out() / "meeting_\xff.wav").string()).empty());
}

TEST_F(SpoolRepairTest, AGrowingSpoolIsLeftAlone) {
  write_spool(mic_spool(), std::vector<float>(160, 0.1f));
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    // Opened for appending, so the 640 bytes already written stay and the file only grows.
    std::ofstream spool(mic_spool(), std::ios::binary | std::ios::app);
    const std::string chunk(640, '\0');
    // Adds 160 zero samples about every 100 ms. The flush matters: without it the chunks would sit
    // in the stream's buffer and the file would not appear to grow.
    while (!stop) {
      spool << chunk << std::flush;
      std::this_thread::sleep_for(100ms);
    }
  });
  // The second argument is true here and in the repeat below, and false in the other tests. With
  // it, a spool that is still growing is refused.
  const auto answer = recover_recording((out() / "meeting_x.wav").string(), true);
  // The thread has to be stopped and joined before the first ASSERT. A failing ASSERT returns from
  // the test, and destroying a thread that is still joinable ends the whole process.
  stop = true;
  capture.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "録音がまだ続いているようです。録音を止めてから、もう一度押してください");
  // The refusal leaves the spool in place and creates neither a WAV nor a temporary file.
  EXPECT_EQ(names(), std::vector<std::string>{"meeting_x.sck-mic.f32"});

  // Once the capture has stopped, the same command repairs it.
  EXPECT_TRUE(recover_recording((out() / "meeting_x.wav").string(), true));
}

TEST_F(SpoolRepairTest, TwoRepairsOfOneRecordingRunOneAfterTheOther) {
  write_spool(system_spool(), std::vector<float>(400'000, 0.1f));
  write_spool(mic_spool(), std::vector<float>(400'000, 0.2f));
  // Left-overs of earlier attempts of this recording go; another recording's stay.
  write_file(out() / "meeting_x.recover.tmp", "old");
  write_file(out() / "meeting_x.recover.99.3.tmp", "old");
  // This name also begins with "meeting_x", so a clean-up that compared the bare stem without the
  // dot after it would delete it.
  write_file(out() / "meeting_xy.recover.tmp", "other");

  const std::string wav = (out() / "meeting_x.wav").string();
  // The async policy forces a thread for each call; a deferred call would not start before get()
  // and the two could not overlap.
  auto first = std::async(std::launch::async, [&] { return recover_recording(wav, false); });
  auto second = std::async(std::launch::async, [&] { return recover_recording(wav, false); });
  const auto a = first.get();
  const auto b = second.get();
  // Exactly one succeeds. The first to run uses up the spools, so the second finds none and
  // answers with the error checked below.
  ASSERT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a ? *a : *b, wav);
  EXPECT_EQ(a ? b.error() : a.error(), "録音の生データが見つかりません");
  EXPECT_EQ(names(), (std::vector<std::string>{"meeting_x.wav", "meeting_xy.recover.tmp"}));
  EXPECT_EQ(wav_samples(slurp(wav)).size(), 400'000u);
}

TEST_F(SpoolRepairTest, AFailedRepairKeepsTheSpoolsAndTheEarlierFile) {
  write_spool(mic_spool(), std::vector<float>(50'000, 0.1f));

  // The target cannot be replaced: a folder with something in it lies there.
  write_file(out() / "meeting_x.wav" / "inside", "x");
  auto answer = recover_recording((out() / "meeting_x.wav").string(), false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("WAV を置き換えられませんでした (")) << answer.error();
  // meeting_x.wav is the folder here. The spool is still present and the unfinished output is
  // gone.
  EXPECT_EQ(names(), (std::vector<std::string>{"meeting_x.sck-mic.f32", "meeting_x.wav"}));
  // Clears the way for a plain file at the same path in the second half.
  fs::remove_all(out() / "meeting_x.wav");

  // The disk fills while the file is written (a child, so the size limit stays its own).
  write_file(out() / "meeting_x.wav", "the damaged recording");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The WAV would need 50,000 * 2 + 44 = 100,044 bytes, so writing fails part of the way.
    // SIGXFSZ is ignored because it would otherwise kill the child; ignored, the write reports an
    // error that the repair can return.
    const rlimit limit{40'000, 40'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child passes its verdict on as its exit code. _exit skips destructors and exit handlers,
    // so the fixture is torn down by the parent alone.
    const auto r = recover_recording((out() / "meeting_x.wav").string(), false);
    ::_exit(!r && r.error().starts_with("WAV に書けませんでした (File too large") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED comes first because a child killed by a signal has no valid exit code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"meeting_x.sck-mic.f32", "meeting_x.wav"}));
  EXPECT_EQ(slurp(out() / "meeting_x.wav"), "the damaged recording");
  // Still the full 50,000 floats of four bytes, so the repair can be tried again.
  EXPECT_EQ(slurp(mic_spool()).size(), 200'000u);
}

} // namespace
} // namespace tesmera::recording
