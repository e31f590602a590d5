// A recording cut off by a crash: its header is brought up to the samples on disk, only for
// our recorder's files, and a kill during the fix leaves a playable file.
#include <dlfcn.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/kept_recording.hpp"
#include "recording/recording_control.hpp"
#include "recording/spool_repair.hpp"
#include "recording/wav_files.hpp"
#include "recording/wav_writer.hpp"
#include "support/temp_dir.hpp"

// Fault injection for the kill test: once a child sets g_writes_before_kill to n, the process
// is killed in place of its (n+1)-th write, whichever of libc's write calls makes it. Until
// then every call goes straight to libc.
namespace {
std::atomic<int> g_writes_before_kill{-1};

void count_write() {
  const int left = g_writes_before_kill.load();
  if (left == 0)
    ::raise(SIGKILL);
  if (left > 0)
    g_writes_before_kill.store(left - 1);
}

template <class F> F next_definition(F, const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
ssize_t write(int fd, const void* buf, size_t n) {
  static const auto next = next_definition(&write, "write");
  count_write();
  return next(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static const auto next = next_definition(&pwrite, "pwrite");
  count_write();
  return next(fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  static const auto next = next_definition(&pwrite64, "pwrite64");
  count_write();
  return next(fd, buf, n, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
  static const auto next = next_definition(&writev, "writev");
  count_write();
  return next(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  static const auto next = next_definition(&pwritev, "pwritev");
  count_write();
  return next(fd, iov, count, offset);
}
}

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::soxi;
using testing::u32_at;
using testing::write_file;

constexpr std::string_view kSilent = "録音が無音でした。マイクの設定をご確認ください。";

std::string header_bytes(std::uint64_t data_bytes) {
  const auto h = wav_header(data_bytes);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// Our recorder's file as a crash leaves it: a header declaring `riff` and `data`, then
// `on_disk` bytes of samples (a ramp, so a shifted or lost byte shows).
std::string stale_recording(std::uint32_t riff, std::uint32_t data, std::size_t on_disk) {
  std::string bytes = header_bytes(0);
  std::memcpy(bytes.data() + 4, &riff, 4); // little-endian machine
  std::memcpy(bytes.data() + 40, &data, 4);
  for (std::size_t i = 0; i < on_disk; ++i)
    bytes.push_back(static_cast<char>(i * 7 % 251));
  return bytes;
}

class KeptRecordingTest : public ::testing::Test {
protected:
  KeptRecordingTest() : env_("TESMERA_DATA_DIR", (root_.path() / "data").string()) {
    fs::create_directories(out());
  }
  fs::path out() const { return root_.path() / "data" / "output"; }

  testing::TempDir root_;
  testing::ScopedEnv env_;
};

TEST_F(KeptRecordingTest, TheHeaderCoversEveryWholeSampleOnDisk) {
  struct Case {
    const char* what;
    std::uint32_t riff, data;
    std::size_t on_disk;
    std::uint64_t covered;
  };
  const std::vector<Case> cases = {
      {"2 s declared, 1.5 s more on disk", 64'036, 64'000, 112'000, 112'000},
      {"killed before the first refresh", 0, 0, 16'000, 16'000},
      {"killed between the two size writes", 96'036, 64'000, 96'000, 96'000},
      {"half a sample at the end", 64'036, 64'000, 112'001, 112'000},
      {"declares more than the disk holds", 200'036, 200'000, 32'000, 32'000},
      {"already exact", 32'036, 32'000, 32'000, 32'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = out() / "meeting_20260101_100000.wav";
    const std::string before = stale_recording(c.riff, c.data, c.on_disk);
    write_file(wav, before);

    const auto kept = complete_recording_header(wav.string());
    ASSERT_TRUE(kept && *kept) << (kept ? "not ours" : kept.error());
    EXPECT_EQ((*kept)->data_bytes, c.covered);
    EXPECT_EQ((*kept)->header_fixed, before.substr(0, 44) != header_bytes(c.covered));
    const std::string after = slurp(wav);
    EXPECT_EQ(after.substr(0, 44), header_bytes(c.covered));
    EXPECT_EQ(after.substr(44), before.substr(44)); // not a sample moved or lost
    EXPECT_EQ(soxi("-s", wav), std::to_string(c.covered / 2));
  }
}

TEST_F(KeptRecordingTest, FilesNotOfOurRecorderAreLeftAlone) {
  const std::string stale = stale_recording(64'036, 64'000, 112'000);
  std::string stereo = stale; // an imported 48 kHz stereo file with the same sizes
  const std::uint32_t rate = 48'000, byte_rate = 192'000;
  const std::uint16_t channels = 2, frame = 4;
  std::memcpy(stereo.data() + 22, &channels, 2);
  std::memcpy(stereo.data() + 24, &rate, 4);
  std::memcpy(stereo.data() + 28, &byte_rate, 4);
  std::memcpy(stereo.data() + 32, &frame, 2);
  fs::create_directories(out() / "imported");
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {out() / "meeting_1.wav", stereo},
      {out() / "imported" / "meeting_1.wav", stale},
      {root_.path() / "data" / "meeting_1.wav", stale},
      {out() / "talk.wav", stale},
      {out() / "meeting_1.flac", stale},
  };
  for (const auto& [path, bytes] : cases) {
    SCOPED_TRACE(path.string());
    write_file(path, bytes);
    const auto kept = complete_recording_header(path.string());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_FALSE(kept->has_value());
    EXPECT_EQ(slurp(path), bytes);
  }
  EXPECT_EQ(complete_recording_header((out() / "meeting_missing.wav").string()), std::nullopt);
}

// A finished file is never widened over what follows its data, and a link named like a
// recording never gets the file it leads to rewritten.
TEST_F(KeptRecordingTest, FinishedFilesAndLinksAreLeftAlone) {
  const std::string info("INFOINAM\x0a\0\0\0Board mtg\0", 22);
  auto finished = [&](std::uint32_t riff) {
    std::string bytes = stale_recording(riff, 1'000, 1'000);
    const std::uint32_t list_size = static_cast<std::uint32_t>(info.size());
    bytes += "LIST";
    bytes.append(reinterpret_cast<const char*>(&list_size), 4);
    return bytes + info;
  };
  const std::uint32_t whole = 36 + 1'000 + 8 + 22;
  struct Case {
    const char* what;
    std::string bytes;
    bool link; // the call names a link to the file
    std::optional<std::uint64_t> data_bytes;
  };
  const Case cases[] = {
      {"a LIST chunk after the data", finished(whole), false, 1'000},
      {"a LIST chunk after the data, RIFF size not kept", finished(0), false, 1'000},
      {"a link to a cut-off recording", stale_recording(64'036, 64'000, 112'000), true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = out() / "meeting_20260101_100000.wav";
    const fs::path link = out() / "meeting_link.wav";
    fs::remove(link);
    write_file(wav, c.bytes);
    if (c.link)
      fs::create_symlink(wav.filename(), link);
    const auto kept = complete_recording_header((c.link ? link : wav).string());
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->has_value(), c.data_bytes.has_value());
    if (c.data_bytes) {
      EXPECT_EQ((*kept)->data_bytes, *c.data_bytes);
      EXPECT_FALSE((*kept)->header_fixed);
    }
    EXPECT_TRUE(slurp(wav) == c.bytes) << "the file was rewritten";
  }
}

TEST_F(KeptRecordingTest, SamplesThatHappenToReadAsAChunkHeaderAreStillRecovered) {
  // A crash left 3,008 bytes behind the declared data, whose first eight read as a chunk
  // header with a size inside the file: the chunk does not end where the file does, so these
  // are samples and the header is widened over them.
  std::string bytes = stale_recording(0, 1'000, 1'000);
  const std::uint32_t size = 100;
  bytes += "abcd";
  bytes.append(reinterpret_cast<const char*>(&size), 4);
  bytes.append(3'000, '\x11');
  const fs::path wav = out() / "meeting_20260101_100000.wav";
  write_file(wav, bytes);
  const auto kept = complete_recording_header(wav.string());
  ASSERT_TRUE(kept && *kept) << (kept ? "" : kept.error());
  EXPECT_TRUE((*kept)->header_fixed);
  EXPECT_EQ((*kept)->data_bytes, bytes.size() - 44);
  EXPECT_EQ(u32_at(slurp(wav), 40), bytes.size() - 44);
}

TEST_F(KeptRecordingTest, ARecordingWithoutSamplesIsSilentOneWithSamplesIsRepaired) {
  const fs::path wav = out() / "meeting_20260101_100000.wav";
  for (const std::string& bytes :
       {std::string(), header_bytes(0).substr(0, 20), header_bytes(0), header_bytes(0) + "x"}) {
    SCOPED_TRACE(bytes.size());
    write_file(wav, bytes);
    const auto kept = complete_recording_header(wav.string());
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->data_bytes, 0u);
    EXPECT_EQ(recover_recording(wav.string(), true).error(), kSilent);
  }
  write_file(wav, stale_recording(0, 0, 48'000));
  EXPECT_EQ(recover_recording(wav.string(), true).value_or(""), wav.string());
  EXPECT_EQ(u32_at(slurp(wav), 40), 48'000u);
  // Once whole, there is nothing left to recover, as after a repair from spools.
  EXPECT_EQ(recover_recording(wav.string(), true).error(), "録音の生データが見つかりません");
  // An imported file without spools is still not ours to repair.
  write_file(out() / "meeting_2.flac", "fLaC");
  EXPECT_EQ(recover_recording((out() / "meeting_2.flac").string(), true).error(),
            "録音の生データが見つかりません");
}

// A recording still under way is not cut off: whether its file grows during the call or it is
// the one the recorder holds, the repair answers that it still goes on and leaves it alone.
TEST_F(KeptRecordingTest, ARecordingStillUnderWayIsNotRepaired) {
  const fs::path wav = out() / "meeting_20260101_100000.wav";
  struct Case {
    const char* what;
    bool grows;
    bool recorder_holds;
  };
  const Case cases[] = {
      {"grows during the call", true, false},
      {"is the one being recorded", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = stale_recording(64'036, 64'000, 112'000);
    write_file(wav, before);
    shell::AppState state;
    if (c.recorder_holds)
      state.recorder.lock()->audio_path = wav.string();
    std::atomic<bool> done{false};
    std::thread writer([&] {
      // Our recorder's pace: a buffer of samples every quarter second.
      for (int i = 0; c.grows && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::ofstream(wav, std::ios::binary | std::ios::app) << std::string(8'192, '\x01');
      }
    });
    const auto answer = recover_recording_command(wav.string(), state);
    done = true;
    writer.join();
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), kStillGrowingText);
    EXPECT_EQ(slurp(wav).substr(0, 44), before.substr(0, 44));
  }
}

// The fix runs in a child stopped at each write it makes in turn (the fault injection below),
// and once with no stop left: wherever it stops, the file carries the old header or the new
// one, never a mix, and its samples are untouched. A fix made of more than one write would
// leave a mix at the stop between them.
TEST_F(KeptRecordingTest, AKillDuringTheFixLeavesEitherHeader) {
  const fs::path wav = out() / "meeting_20260101_100000.wav";
  const std::string before = stale_recording(64'036, 64'000, 112'000);
  const std::string fixed = header_bytes(112'000) + before.substr(44);
  bool ran_to_end = false;
  for (int stop_at = 0; !ran_to_end; ++stop_at) {
    ASSERT_LT(stop_at, 16) << "the fix never ran to its end";
    SCOPED_TRACE("stopped at write " + std::to_string(stop_at));
    write_file(wav, before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_writes_before_kill = stop_at;
      const auto kept = complete_recording_header(wav.string());
      ::_exit(kept && kept->has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = slurp(wav);
    ran_to_end = WIFEXITED(status);
    if (ran_to_end) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_TRUE(now == fixed) << "the fix did not complete";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ASSERT_TRUE(now == before || now == fixed) << "a mixed header";
    }
  }
  write_file(wav, before);
  EXPECT_EQ(soxi("-s", wav), "32000");
  write_file(wav, fixed);
  EXPECT_EQ(soxi("-s", wav), "56000");
}

} // namespace
} // namespace tesmera::recording
