// Recording for real from a private PulseAudio server: a 440 Hz tone played into the virtual
// microphone, 1 kHz into the speakers, and devices that stall or disappear mid-recording.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_capture.hpp"
#include "recording/recording_control.hpp"
#include "recording/win_recorder.hpp"
#include "support/temp_dir.hpp"

// Checks the recorder end to end against a sound server started once for the suite. Scripts start
// and stop the server, paplay feeds the devices, pactl takes them away, and sox and soxi measure
// the finished WAV. Programs go through run, which waits and collects their output, or through
// Background, which lets them play on beside the recording. Both inherit this process's
// environment, so the suite must export the server's variables before a test starts a program.
extern char** environ;

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
  int exit_code = -1;
  std::string output; // standard output and error together
};

// argv points into the strings of store, so store has to live until posix_spawnp returns. Answers
// -1 when the program can't be started; otherwise the caller owns the pid and must reap it.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (std::string& s : store)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

ProgramRun run(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = spawn(args, fds[1]);
  ::close(fds[1]);
  ProgramRun r;
  char buf[4096];
  ssize_t n;
  // End of file comes only because the write end is closed here as well. Reading goes before
  // waitpid: a child with more output than the pipe holds would block and never exit.
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    r.output.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // exit_code stays -1 for a program that didn't start or was ended by a signal, so comparing it
  // with 0 catches those too.
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  return r;
}

// A program left running (a tone being played), ended with the object.
class Background {
public:
  explicit Background(const std::vector<std::string>& args) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(args, null_fd);
    ::close(null_fd);
  }
  ~Background() {
    // kill with -1 would signal every process this user may reach, so a failed spawn must stop
    // here.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

private:
  pid_t pid_ = -1;
};

// RMS amplitude of the file within a frequency band, from sox's statistics.
double band_rms(const fs::path& wav, const std::string& band) {
  // -n discards the filtered audio; stat prints its figures to standard error, which run collects
  // too. "RMS     amplitude:     0.25" gives 0.25, no match gives -1.
  const ProgramRun r = run({"sox", wav.string(), "-n", "sinc", band, "stat"});
  std::smatch m;
  const std::regex re("RMS +amplitude: +([0-9.]+)");
  return std::regex_search(r.output, m, re) ? std::stod(m[1]) : -1;
}

// Seconds of silence reported for one source: "mic 実データ 3.5s + ゼロ埋め 2.0s" gives 2.0. No match
// gives -1, which fails the lower bounds tested below.
double zero_fill(const std::string& summary, const std::string& source) {
  std::smatch m;
  const std::regex re(source + " 実データ [0-9.]+s \\+ ゼロ埋め ([0-9.]+)s");
  return std::regex_search(summary, m, re) ? std::stod(m[1]) : -1;
}

class PulseTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_dir = new testing::TempDir();
    const ProgramRun started = run({std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services",
                                    "start-audio", server_dir->path().string()});
    ASSERT_EQ(started.exit_code, 0) << started.output;
    std::ifstream env(server_dir->path() / "env");
    std::string line;
    // In "export A=b" the = is at 8, so the name is substr(7, 1), "A", and the value is "b".
    // Quotes would stay in the value.
    while (std::getline(env, line)) {
      const auto eq = line.find('=');
      if (line.rfind("export ", 0) == 0 && eq != std::string::npos)
        ::setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    // 20 seconds outlasts the 5 and 3 second recordings made while the tones play.
    for (const auto& [name, freq, channels] :
         {std::tuple{"tone440.wav", "440", "1"}, std::tuple{"tone1k.wav", "1000", "2"}})
      ASSERT_EQ(
          run({"sox", "-n", "-r", "48000", "-c", channels, (server_dir->path() / name).string(),
               "synth", "20", "sine", freq, "vol", "0.5"})
              .exit_code,
          0);
  }
  static void TearDownTestSuite() {
    // The script works from the server's folder, so the folder is deleted only afterwards.
    run({std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services", "stop-audio",
         server_dir->path().string()});
    delete server_dir;
    server_dir = nullptr;
  }
  void SetUp() override { platform::set_capture_backend(nullptr); }

  static std::vector<std::string> play(const char* sink, const char* tone) {
    return {"paplay", "--latency-msec=20", "-d", sink, (server_dir->path() / tone).string()};
  }

  static testing::TempDir* server_dir;
  testing::TempDir dir;
};
testing::TempDir* PulseTest::server_dir = nullptr;

TEST_F(PulseTest, TheRecordingTestHearsBothTones) {
  Background mic(play("virtmic", "tone440.wav"));
  Background speakers(play("loopspk", "tone1k.wav"));
  std::this_thread::sleep_for(300ms);
  // env sets the data folder for the child alone.
  const ProgramRun spike =
      run({"env", "TESMERA_DATA_DIR=" + (dir / "data").string(), TESMERA_CMD_PATH,
           "windows_recording_spike", R"({"durationSecs":5})"});
  ASSERT_EQ(spike.exit_code, 0) << spike.output;
  const fs::path wav = dir / "data" / "output" / "spike_mix.wav";
  EXPECT_NE(spike.output.find(wav.string()), std::string::npos) << spike.output;
  EXPECT_EQ(run({"soxi", "-r", wav.string()}).output, "16000\n");
  EXPECT_EQ(run({"soxi", "-c", wav.string()}).output, "1\n");
  EXPECT_EQ(run({"soxi", "-b", wav.string()}).output, "16\n");
  const double seconds = std::stod(run({"soxi", "-D", wav.string()}).output);
  EXPECT_NEAR(seconds, 5.0, 0.3);
  // A sine at volume 0.5 has an RMS of about 0.35; 0.05 leaves room for what mixing and filtering
  // take off, yet still tells a tone from silence.
  EXPECT_GT(band_rms(wav, "400-480"), 0.05);
  EXPECT_GT(band_rms(wav, "900-1100"), 0.05);
}

TEST_F(PulseTest, AMicrophoneRecordingHearsOnlyTheMicrophone) {
  testing::ScopedEnv data("TESMERA_DATA_DIR", (dir / "data").string());
  shell::AppState state;
  Background mic(play("virtmic", "tone440.wav"));
  // Played so that the last check means something: the 1 kHz tone is there to be heard, but must
  // be missing from the file.
  Background speakers(play("loopspk", "tone1k.wav"));
  auto started = start_recording("mic", state);
  ASSERT_TRUE(started.has_value()) << started.error();
  std::this_thread::sleep_for(3s);
  auto stopped = stop_recording(state);
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_GT(band_rms(*stopped, "400-480"), 0.05);
  EXPECT_LT(band_rms(*stopped, "900-1100"), 0.005);
}

TEST_F(PulseTest, SuspendedSpeakersBecomeZeroFillAndALostMicrophoneIsNotTheEnd) {
  auto recorder = start_windows_recorder(dir / "m.wav", false, dir / "debug.log");
  ASSERT_TRUE(recorder.has_value()) << recorder.error();
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(run({"pactl", "suspend-sink", "loopspk", "1"}).exit_code, 0);
  std::this_thread::sleep_for(2500ms);
  run({"pactl", "suspend-sink", "loopspk", "0"});
  // The microphone's source goes away; the recording carries on.
  const ProgramRun modules = run({"pactl", "list", "short", "modules"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(modules.output, m, std::regex("([0-9]+)\tmodule-remap-source")))
      << modules.output;
  ASSERT_EQ(run({"pactl", "unload-module", m[1]}).exit_code, 0);
  std::this_thread::sleep_for(2s);
  auto summary = stop_windows_recorder(**recorder);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // The speakers were suspended for 2.5 s and the microphone was gone for about 2 s; each bound is
  // a second lower to allow for timing.
  EXPECT_GE(zero_fill(*summary, "loopback"), 1.5) << *summary;
  EXPECT_GE(zero_fill(*summary, "mic"), 1.0) << *summary;
  const double seconds = std::stod(run({"soxi", "-D", (dir / "m.wav").string()}).output);
  // Zeros stand in for missing sound, so the file must last as long as the clock ran, not as long
  // as the devices delivered.
  EXPECT_NEAR(seconds, elapsed, 0.5) << *summary;
  // Put the microphone back for whoever comes next.
  run({"pactl", "load-module", "module-remap-source", "master=virtmic.monitor", "source_name=mic"});
  run({"pactl", "set-default-source", "mic"});
}

} // namespace
} // namespace tesmera::recording
