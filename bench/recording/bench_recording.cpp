// The recording mixer and the repair from capture spools on one hour of generated tones per
// source, beside a floor loop and beside ffmpeg's amix on the same samples. Prints the times
// and the ratios the goals are stated in:
//   mixer / floor loop (goal: at most 3), amix / repair (goal: at least 2).
//
//   bench_recording [--dir=FOLDER] [--seconds=N] [--ffmpeg=PATH]
// FOLDER should be on tmpfs (run.sh uses /dev/shm); it is created and emptied afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "recording/mixer.hpp"
#include "recording/spool_repair.hpp"

// Makes two tones in memory, writes them as raw float spools and times four ways of turning them
// into 16-bit audio. The floor loop and the mixer work from the arrays in memory, while the repair
// and ffmpeg read the spools, so these must stay on disk until the last of them is done. The
// in-process ways run three times and keep their best time; ffmpeg runs once as a child process.
// main then prints seconds, nanoseconds per sample and the ratios.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using tesmera::recording::kLoopbackSource;
using tesmera::recording::kMicSource;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 160; // 10 ms at 16 kHz

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The index wraps every 16000 samples, one second, which keeps the argument of sin small over a
// long tone. This joins without a jump only for a whole number of hertz: at 220 Hz the wrap falls
// after exactly 220 cycles.
std::vector<float> tone(std::size_t n, double hz, float amplitude) {
  std::vector<float> v(n);
  const double step = 2.0 * std::numbers::pi * hz / 16000.0;
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amplitude * static_cast<float>(std::sin(step * static_cast<double>(i % 16000)));
  return v;
}

// Replaces the file and loops over partial writes until all bytes are out. An error from close
// counts as a failure too.
bool write_whole(const fs::path& p, const void* data, std::size_t size) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const char* c = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, c, size);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    c += n;
    size -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

// The least any mixer must do: sum, clamp and convert two whole arrays, then one write.
// The output array is allocated and touched beforehand, so the loop is not charged for
// the first touch of its pages.
double floor_loop(const std::vector<float>& a, const std::vector<float>& b, const fs::path& out) {
  std::vector<std::int16_t> pcm(a.size(), 1);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The tones made in main peak at 0.5 + 0.45 = 0.95, so the clamp changes nothing here, but its
    // cost belongs in the floor.
    const float s = std::clamp(a[i] + b[i], -1.0f, 1.0f);
    // The cast cuts toward zero: 0.95 * 32767 = 31128.65 becomes 31128.
    pcm[i] = static_cast<std::int16_t>(s * 32767.0f);
  }
  if (!write_whole(out, pcm.data(), pcm.size() * 2))
    std::fprintf(stderr, "floor loop: cannot write %s\n", out.c_str());
  return seconds_since(start);
}

// Times a whole recording, from creating the output to finishing it. loopback must be at least as
// long as mic, whose length alone drives the loop.
double mixer(const std::vector<float>& mic, const std::vector<float>& loopback,
             const fs::path& out) {
  const auto start = Clock::now();
  auto mix = tesmera::recording::create_mix_state(out, false);
  if (!mix) {
    std::fprintf(stderr, "mixer: %s\n", mix.error().c_str());
    return 0;
  }
  // Feeds both sources in turn in 10 ms pieces, as live capture would, so neither gets more than
  // one piece ahead. An hour makes 360000 pieces per source; the last piece is shorter when the
  // length is no multiple of kChunk.
  for (std::size_t at = 0; at < mic.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, mic.size() - at);
    tesmera::recording::add_source_samples(**mix, kMicSource, {mic.data() + at, n});
    tesmera::recording::add_source_samples(**mix, kLoopbackSource, {loopback.data() + at, n});
  }
  // Inside the timed span, so the work of closing the mix is counted.
  const auto summary = tesmera::recording::finish_mix(**mix);
  if (!summary)
    std::fprintf(stderr, "mixer: %s\n", summary.error().c_str());
  return seconds_since(start);
}

double amix(const std::string& ffmpeg, const fs::path& sys, const fs::path& mic,
            const fs::path& out) {
  // The spools have no header, so format, rate and channel count must stand before each -i.
  // normalize=0 makes amix add the inputs at full level instead of scaling them down, which
  // matches the plain sum of the floor loop.
  std::vector<std::string> args = {ffmpeg,
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "f32le",
                                   "-ar",
                                   "16000",
                                   "-ac",
                                   "1",
                                   "-i",
                                   sys,
                                   "-f",
                                   "f32le",
                                   "-ar",
                                   "16000",
                                   "-ac",
                                   "1",
                                   "-i",
                                   mic,
                                   "-filter_complex",
                                   "amix=inputs=2:normalize=0",
                                   "-c:a",
                                   "pcm_s16le",
                                   out};
  // Pointers into args, so args must not change from here until the child has started.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before the spawn: ffmpeg's time includes starting its process.
  const auto start = Clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, ffmpeg.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", ffmpeg.c_str());
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "ffmpeg failed\n");
  return t;
}

} // namespace

int main(int argc, char** argv) {
  fs::path dir = "/dev/shm/tesmera-bench-recording";
  std::size_t seconds = 3600;
  std::string ffmpeg = "ffmpeg";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--dir="))
      dir = std::string(a.substr(6));
    else if (a.starts_with("--seconds="))
      seconds = std::stoul(std::string(a.substr(10)));
    else if (a.starts_with("--ffmpeg="))
      ffmpeg = std::string(a.substr(9));
    else {
      std::fprintf(stderr, "usage: %s [--dir=FOLDER] [--seconds=N] [--ffmpeg=PATH]\n", argv[0]);
      return 2;
    }
  }
  // Deletes the folder with everything in it before the run, and again after it, so --dir must not
  // name a folder whose contents matter.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // An hour gives 3600 * 16000 = 57.6 million samples, or 230.4 MB of floats per source, held in
  // memory and written to the folder as well.
  const std::size_t n = seconds * 16000;
  const auto mic = tone(n, 220.0, 0.5f);
  const auto loopback = tone(n, 440.0, 0.45f);
  const fs::path sys_spool = dir / "meeting_bench.sck-system.f32";
  const fs::path mic_spool = dir / "meeting_bench.sck-mic.f32";
  write_whole(sys_spool, loopback.data(), n * 4);
  write_whole(mic_spool, mic.data(), n * 4);

  // The in-process runs take the best of three (the machine may be shared); each run writes
  // a fresh file, as a recording does.
  double t_floor = 1e9, t_mixer = 1e9, t_repair = 1e9;
  for (int round = 0; round < 3; ++round) {
    // Old output is removed before the clock starts, so freeing its pages is not charged to the
    // run.
    fs::remove(dir / "floor.raw");
    t_floor = std::min(t_floor, floor_loop(mic, loopback, dir / "floor.raw"));
    fs::remove(dir / "mixer.wav");
    t_mixer = std::min(t_mixer, mixer(mic, loopback, dir / "mixer.wav"));
    // Covers reading both spools as well as mixing and writing, the same work ffmpeg is given.
    const auto repair_start = Clock::now();
    const auto repaired =
        tesmera::recording::mix_spools_to_wav(sys_spool, mic_spool, dir / "meeting_bench.wav");
    t_repair = std::min(t_repair, seconds_since(repair_start));
    if (!repaired)
      std::fprintf(stderr, "repair: %s\n", repaired.error().c_str());
  }
  // Has to come before the folder is removed, since it reads the same two spools.
  const double t_amix = amix(ffmpeg, sys_spool, mic_spool, dir / "amix.wav");
  fs::remove_all(dir);

  // Turns seconds into nanoseconds per sample of one source: for an hour, 1 s is 1e9 / 57.6e6,
  // about 17.4 ns.
  const double per = 1e9 / static_cast<double>(n);
  std::printf("%zu s of audio per source, %zu samples, output on %s\n", seconds, n, dir.c_str());
  std::printf("floor loop  %8.3f s  %6.2f ns/sample\n", t_floor, t_floor * per);
  std::printf("mixer       %8.3f s  %6.2f ns/sample\n", t_mixer, t_mixer * per);
  std::printf("ffmpeg amix %8.3f s  %6.2f ns/sample\n", t_amix, t_amix * per);
  std::printf("repair      %8.3f s  %6.2f ns/sample\n", t_repair, t_repair * per);
  // Lower is better here: 0.25 s against a floor of 0.10 s gives 2.50, within the goal.
  std::printf("mixer / floor loop: %.2f (goal <= 3)\n", t_mixer / t_floor);
  std::printf("mixer / amix:       %.2f\n", t_mixer / t_amix);
  // The repair is the divisor, so higher is better: 2.0 s for amix against 0.8 s gives 2.50. The
  // goals are only printed and do not affect the exit status.
  std::printf("amix / repair:      %.2f (goal >= 2)\n", t_amix / t_repair);
  return 0;
}
