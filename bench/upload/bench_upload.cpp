// One hour of 16 kHz mono noise (about 100 MB of FLAC) through process_on_server to the fake
// processing service, which keeps nothing of the chunks, then the same 4 MiB chunks sent with
// curl over one connection to the same fake. Prints the stages and the figures the goals are
// stated in:
//   (fingerprint + chunk upload) / curl's time for the chunks      goal: at most 1.3
//   peak resident memory during the upload above the idle process  goal: under 16 MiB
//
//   bench_upload --dir=FOLDER [--seconds=N]
// FOLDER should be on tmpfs (run.sh uses /dev/shm); it is created and removed afterwards.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "processing/chunked_upload.hpp"
#include "processing/server_client.hpp"
#include "json/json.hpp"

// Times the app's own upload path and then plain curl on the same audio, and compares the two. The
// run makes the noise file, starts the fake service as a child process and points the app at it
// through environment variables. It then calls process_on_server with two hooks swapped for
// wrappers that record times and memory in locals of main. The upload wrapper also keeps a second
// name for the FLAC, which is later cut into chunk files for curl. The order matters: the
// service's address must be known before the environment is set, and curl needs the FLAC kept by
// the upload.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace processing = tesmera::processing;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file that cannot be opened gives an empty string, not an error. FakeService relies on this
// while it polls for a ready file that may not exist yet.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& name) {
  std::istringstream lines(read_all("/proc/self/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(name + ":"))
      return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

bool run(const std::string& program, std::vector<std::string> args) {
  auto r = tesmera::platform::run_to_end(tesmera::platform::system_process_launcher(),
                                         {program, std::move(args), true, true});
  // Two failures are told apart: without a result the launcher's error is printed, with a nonzero
  // exit code the program's own error output.
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 r ? r->err.c_str() : r.error().c_str());
    return false;
  }
  return true;
}

// fake-service in its own process, so that its memory is not the upload's.
struct FakeService {
  pid_t pid = -1;
  std::string origin, ca_file;

  // Returns once the service has announced itself, or after about 10 s (1000 tries, 10 ms apart).
  // An empty origin afterwards is the only sign of failure, so the caller has to check it.
  FakeService(const fs::path& dir) {
    const fs::path script = dir / "service.json";
    std::ofstream(script) << R"({"chunk_service":{"keep_bytes":false,"call_id":"job-bench"},)"
                          << R"("answers":[{"method":"GET","path":"/result",)"
                          << R"("json":{"transcript":"SPEAKER_00: bench"}}]})";
    const fs::path ready = dir / "service.ready";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the ready file, where the loop below looks for the words
    // READY, origin and CA file path.
    posix_spawn_file_actions_addopen(&actions, 1, ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const std::string program = FAKE_SERVICE_PATH;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(script.c_str()),
                            nullptr};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid > 0 && i < 1000; ++i) {
      std::istringstream words(read_all(ready));
      std::string tag;
      if (words >> tag >> origin >> ca_file && tag == "READY")
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An unfinished attempt may have left a word in origin, which would pass for a started
    // service.
    origin.clear();
  }
  ~FakeService() {
    // A pid of -1 must not reach kill, which would then signal every process this user may signal.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The ms of the last upload_sent event.
long upload_sent_ms(const fs::path& data) {
  std::istringstream lines(read_all(data / "app_events.jsonl"));
  long ms = -1;
  for (std::string line; std::getline(lines, line);) {
    auto v = tesmera::json::parse(line);
    if (v && v->value("kind", "") == "upload_sent")
      ms = (*v)["detail"].value("ms", -1L);
  }
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int seconds = 3600;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--dir="))
      dir = a.substr(6);
    else if (a.starts_with("--seconds="))
      seconds = std::atoi(a.c_str() + 10);
  }
  if (dir.empty() || seconds <= 0) {
    std::fprintf(stderr, "usage: bench_upload --dir=FOLDER [--seconds=N]\n");
    return 2;
  }
  fs::create_directories(dir / "data");
  fs::current_path(dir);
  // Declared before the service, so destroyed after it: the fake has been stopped and reaped by
  // the time its folder goes. The error_code overload keeps a failed removal from throwing out of
  // the destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  const fs::path wav = dir / "noise.wav";
  std::printf("making %d s of 16 kHz mono noise...\n", seconds);
  // The fixed seed gives the same noise on every run, and white noise compresses poorly, so the
  // FLAC stays large.
  if (!run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                      "anoisesrc=d=" + std::to_string(seconds) + ":c=white:r=16000:a=0.5:seed=7",
                      "-ar", "16000", "-ac", "1", wav.string()}))
    return 1;

  FakeService service(dir);
  if (service.origin.empty()) {
    std::fprintf(stderr, "fake-service did not start\n");
    return 1;
  }
  const std::string token(40, 't');
  ::setenv("TESMERA_DATA_DIR", (dir / "data").c_str(), 1);
  ::setenv("TESMERA_PROCESSING_URL", service.origin.c_str(), 1);
  ::setenv("TESMERA_CA_FILE", service.ca_file.c_str(), 1);
  ::setenv("TESMERA_APP_TOKEN", token.c_str(), 1);

  auto env = processing::ServerCallEnv::system();
  env.pause = [](std::chrono::milliseconds) {}; // the fake answers the first poll
  // Copied before the member is replaced, so that the wrapper calls the real measurement and not
  // itself.
  const auto measure = env.measure_levels;
  const auto start = Clock::now();
  double conversion = 0, levels = 0, fingerprint = 0, upload = 0;
  long idle_kib = 0, peak_kib = 0;
  std::uint64_t flac_bytes = 0;
  env.measure_levels = [&](const fs::path& flac) {
    // Conversion time is everything from the start of the run to the moment levels are first asked
    // for.
    conversion = seconds_since(start);
    const auto t = Clock::now();
    auto r = measure(flac);
    levels = seconds_since(t);
    return r;
  };
  env.upload_chunks = [&](const processing::ChunkedUpload& u,
                          const processing::ServiceAccess& access,
                          const processing::ServerCallEnv& e) {
    flac_bytes = fs::file_size(u.flac_path);
    // A hard link costs no copy and keeps the data alive after the other name is removed, but both
    // names must be on one filesystem.
    fs::create_hard_link(u.flac_path, dir / "curl.flac"); // the upload removes its own name
    const int fd = ::open(u.flac_path.c_str(), O_RDONLY | O_CLOEXEC);
    // This extra pass serves only the fingerprint figure; its time is not part of the upload time.
    auto t = Clock::now();
    (void)processing::file_fingerprint(fd);
    fingerprint = seconds_since(t);
    ::close(fd);
    std::ofstream("/proc/self/clear_refs") << "5"; // peak resident size starts again here
    // Read after the peak was reset and before the upload starts, so the later VmHWM covers the
    // upload alone.
    idle_kib = status_kib("VmRSS");
    t = Clock::now();
    auto r = processing::upload_audio_chunks(u, access, e);
    upload = seconds_since(t);
    peak_kib = status_kib("VmHWM");
    return r;
  };
  auto outcome = processing::process_on_server({wav, 0, true, false, {}, {}, {}}, env);
  if (!outcome) {
    std::fprintf(stderr, "process_on_server failed: %s\n", outcome.error().message.c_str());
    return 1;
  }
  // Only the upload_chunks wrapper sets flac_bytes, so zero means that it was never called.
  if (flac_bytes == 0) {
    std::fprintf(stderr, "the recording went up in one request: give more --seconds\n");
    return 1;
  }

  // curl: the same chunks, one after another over one connection.
  std::vector<std::string> args;
  {
    std::ifstream in(dir / "curl.flac", std::ios::binary);
    std::string chunk(processing::kChunkSize, '\0');
    // The last read usually comes up short and fails, yet gcount still holds its bytes: 10 MiB
    // gives chunks of 4, 4 and 2 MiB. The next read on the failed stream counts 0 and ends the
    // loop.
    for (int i = 0; in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0; ++i) {
      const fs::path part = dir / ("chunk_" + std::to_string(i));
      std::ofstream(part, std::ios::binary).write(chunk.data(), in.gcount());
      if (i > 0)
        args.push_back("--next");
      // The options are repeated for each chunk because --next resets them. The empty
      // "Content-Type:" and "Expect:" drop headers curl may add by itself, the latter with its
      // wait for a go-ahead.
      args.insert(args.end(),
                  {"-sS", "--fail", "-o", "/dev/null", "--cacert", service.ca_file, "-H",
                   "X-App-Token: " + token, "-H", "Content-Type:", "-H", "Expect:", "--data-binary",
                   "@" + part.string(),
                   service.origin + processing::upload_chunk_target("u1-1", std::uint32_t(i))});
    }
  }
  // The clock starts once the chunk files are written, so cutting them is not charged to curl,
  // though its process start is.
  const auto curl_start = Clock::now();
  if (!run("curl", args))
    return 1;
  const double curl = seconds_since(curl_start);

  const double chunks_sent = double(upload_sent_ms(dir / "data")) / 1000.0;
  const double ratio = upload / curl;
  // KiB to MiB: an idle size of 20480 and a peak of 30720 give 10.0, which meets the goal.
  const double above_idle_mib = double(peak_kib - idle_kib) / 1024.0;
  std::printf("FLAC                          %.1f MB in %u chunks\n", double(flac_bytes) / 1e6,
              processing::chunk_count(flac_bytes));
  std::printf("conversion (ffmpeg)           %7.2f s\n", conversion);
  std::printf("level measurement             %7.2f s\n", levels);
  std::printf("fingerprint (one pass)        %7.2f s\n", fingerprint);
  std::printf("chunks (upload_start..sent)   %7.2f s\n", chunks_sent);
  std::printf("upload_audio_chunks in all    %7.2f s  (fingerprint, chunks, /process_uploaded)\n",
              upload);
  std::printf("curl, same chunks, one conn.  %7.2f s\n", curl);
  std::printf("upload / curl                 %7.2f    (goal: at most 1.3) %s\n", ratio,
              ratio <= 1.3 ? "met" : "MISSED");
  std::printf("peak memory above idle        %7.1f MiB (goal: under 16) %s\n", above_idle_mib,
              above_idle_mib < 16 ? "met" : "MISSED");
  // A missed goal shows only in the printed lines; the exit status is nonzero for bad arguments or
  // a failed step.
  return 0;
}
