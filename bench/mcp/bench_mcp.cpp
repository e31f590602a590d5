// Latency of tesmera-mcp requests, one at a time through one server process, on a data folder
// made by mcp-datagen; the zero-hit search is timed beside `rg -i -F -c` over the same
// transcripts, with one thread (-j1) and with all cores, in the same run.
//
//   bench_mcp --data DIR [--repetitions N] [--rg PATH] [benchmark flags]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

// Starts one server child, sends it a fixed list of JSON-RPC requests over pipes and times each
// round trip, with ripgrep runs as the yardstick. main reads the search terms and ids from
// bench.json, sends each request once untimed, then registers the cases with Google Benchmark. The
// benchmark bodies also append their times to g_seconds, from which the closing table and its
// targets are computed after the run. Requests are strictly one at a time: the next is written
// only when the reply to the last has been read.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// In seconds, while the tables print milliseconds. Kept beside Google Benchmark's own figures
// because the closing table compares cases with one another.
std::map<std::string, std::vector<double>> g_seconds; // every timed request, per case

// Nearest rank on a sorted copy, without interpolation. With 15 values the median is index 0.5 *
// 14 + 0.5 = 7.5, cut to 7, and the 95th percentile is 13.8, cut to 13, the second largest. An
// empty list gives 0.
double percentile(std::vector<double> v, double q) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// Has the one-argument signature that ComputeStatistics takes.
double p95(const std::vector<double>& v) {
  return percentile(v, 0.95);
}

// One tesmera-mcp child with pipes on its standard input and output.
class Server {
public:
  explicit Server(const std::string& data_dir) {
    // in carries requests to the child and out carries replies back; index 0 is the read end of
    // each pair.
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
      std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's ends. With its own copy of in[1] open it would never
    // see end of input, and the destructor would wait for it forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string env_dir = "TESMERA_DATA_DIR=" + data_dir;
    // The whole environment of the child is this one variable; nothing from the caller's shell,
    // such as PATH or HOME, reaches it.
    char* envp[] = {env_dir.data(), nullptr};
    char* argv[] = {const_cast<char*>(TESMERA_MCP_BINARY), nullptr};
    if (posix_spawn(&pid_, TESMERA_MCP_BINARY, &actions, nullptr, argv, envp) != 0)
      std::abort();
    // The parent drops the child's ends too. If it still held out[1], a read after the child's
    // death would block instead of returning 0.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    ::close(to_); // end of input: the server exits
    ::close(from_);
    // Reaps the child. This has to follow the close of to_, since the child runs until its input
    // ends.
    int status;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one message and blocks until one whole line comes back. The line must hold no raw
  // newline, because a newline ends a message in both directions. A closed pipe or a failed call
  // aborts the benchmark.
  std::string request(const std::string& line) {
    std::string message = line + "\n";
    // A pipe may take only part of a long message, so the rest is sent in further writes.
    for (std::size_t done = 0; done < message.size();) {
      ssize_t n = ::write(to_, message.data() + done, message.size() - done);
      if (n <= 0)
        std::abort();
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      // A reply larger than one read is gathered here over several turns; bytes after the newline
      // stay in pending_ for the next call.
      std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        std::string reply = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return reply;
      }
      char buf[1 << 16];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0)
        std::abort();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

private:
  pid_t pid_ = 0;
  int to_ = -1, from_ = -1;
  std::string pending_;
};

// Every call carries id 1, which is enough while only one request is outstanding. dump() without
// an indent gives a single line and escapes newlines inside strings, as request() needs.
std::string tool_call(const std::string& name, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", arguments}}}}
      .dump();
}

// Runs ripgrep to its end and returns its exit status, or -1 if a signal ended it. Start-up of the
// process is therefore part of the time measured around this call.
int run_rg(const std::string& rg, const std::string& term, const std::string& dir,
           bool one_thread) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {rg, "-i", "-F", "-c"};
  if (one_thread)
    args.push_back("-j1");
  // The "--" ends the options, so a term that begins with a dash is still taken as the pattern.
  for (const std::string& a : {std::string("--"), term, dir})
    args.push_back(a);
  // Taken only once args is complete, as a later push_back could move the strings these pointers
  // refer to.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, rg.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
  std::string data_dir, rg = "rg";
  int repetitions = 15;
  // Benchmark expects the program name first; arguments not recognized below are handed on to it.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (a == "--repetitions" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (a == "--rg" && i + 1 < argc) {
      rg = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (data_dir.empty()) {
    std::fprintf(stderr, "usage: %s --data DIR [--repetitions N] [--rg PATH]\n", argv[0]);
    return 2;
  }
  std::ifstream manifest_file(data_dir + "/bench.json");
  nlohmann::json manifest = nlohmann::json::parse(manifest_file);
  const std::string zero = manifest["zero_hit_query"], frequent = manifest["frequent_query"];

  Server server(data_dir);
  // The request texts are built once here, which keeps JSON building out of the timings.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
      {"list_recent_meetings/all", tool_call("list_recent_meetings", {{"limit", 100}})},
      {"list_recent_meetings/rare_project",
       tool_call("list_recent_meetings", {{"limit", 100}, {"project", manifest["rare_project"]}})},
      {"get_meeting_summary/oldest",
       tool_call("get_meeting_summary", {{"meeting_id", manifest["oldest_id"]}})},
      {"get_transcript/5MB_page",
       tool_call("get_transcript", {{"meeting_id", manifest["big_transcript_id"]},
                                    {"offset", 1000000},
                                    {"max_chars", 50000}})},
      {"search_meetings/zero_hits", tool_call("search_meetings", {{"query", zero}, {"limit", 50}})},
      {"search_meetings/frequent", tool_call("search_meetings", {{"query", frequent}})},
      {"list_action_items/all_500",
       tool_call("list_action_items", {{"include_completed", true}, {"limit", 500}})},
  };

  // Warm the page cache and check every request once.
  run_rg(rg, zero, data_dir + "/output", false);
  for (const auto& [name, request] : cases) {
    nlohmann::json reply = nlohmann::json::parse(server.request(request));
    // A tool reports failure inside an ordinary result, with isError set and the message in its
    // first content entry.
    if (reply["result"].contains("isError") && reply["result"]["isError"].get<bool>()) {
      std::fprintf(stderr, "%s failed: %s\n", name.c_str(),
                   reply["result"]["content"][0]["text"].get<std::string>().c_str());
      return 1;
    }
  }

  // One iteration per repetition makes each sample a single request, so p95 is taken over requests
  // and not over averages.
  for (const auto& [name, request] : cases) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [&server, name = name, request = request](benchmark::State& state) {
          for (auto _ : state) {
            auto start = Clock::now();
            std::string reply = server.request(request);
            g_seconds[name].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            benchmark::DoNotOptimize(reply);
          }
        })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->ComputeStatistics("p95", p95)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  // ripgrep searches with one thread per core; the server has one thread, so the single-thread
  // run is shown too.
  for (bool one_thread : {false, true}) {
    const std::string name = one_thread ? "ripgrep_j1/zero_hits" : "ripgrep/zero_hits";
    // The body runs after this loop has ended, so name and one_thread are copied; rg, zero and
    // data_dir live in main and are held by reference.
    benchmark::RegisterBenchmark(
        name.c_str(),
        [&, name, one_thread](benchmark::State& state) {
          for (auto _ : state) {
            auto start = Clock::now();
            int rc = run_rg(rg, zero, data_dir + "/output", one_thread);
            g_seconds[name].push_back(std::chrono::duration<double>(Clock::now() - start).count());
            // ripgrep exits with 1 when it searched everything and found nothing.
            if (rc != 1)
              state.SkipWithError("rg found the zero-hit term");
          }
        })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->ComputeStatistics("p95", p95)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }

  int bargc = static_cast<int>(rest.size());
  benchmark::Initialize(&bargc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-36s %12s %12s  %s\n", "request", "median ms", "p95 ms", "target");
  bool all_met = true;
  // A case left out by a benchmark filter gets an empty entry here and a median of 0, hence the
  // checks before the divisions below.
  const double rg_median = percentile(g_seconds["ripgrep/zero_hits"], 0.5);
  const double rg1_median = percentile(g_seconds["ripgrep_j1/zero_hits"], 0.5);
  for (const auto& [name, seconds] : g_seconds) {
    const double median = percentile(seconds, 0.5);
    std::string target = "";
    // With a ripgrep -j1 median of 0.100 s, the search may take up to 0.080 s.
    if (name == "search_meetings/zero_hits") {
      // The server has one thread: its bar is single-threaded ripgrep.
      bool met = median <= 0.8 * rg1_median;
      all_met &= met;
      target = std::string(met ? "met" : "MISSED") + " (<= 0.8x ripgrep -j1)";
    } else if (!name.starts_with("ripgrep")) {
      // Medians are in seconds, so 0.5 is the 500 ms of the label.
      bool met = median < 0.5;
      all_met &= met;
      target = std::string(met ? "met" : "MISSED") + " (< 500 ms)";
    }
    std::printf("%-36s %12.2f %12.2f  %s\n", name.c_str(), median * 1e3, p95(seconds) * 1e3,
                target.c_str());
  }
  const double search_median = percentile(g_seconds["search_meetings/zero_hits"], 0.5);
  std::printf("\nzero-hit search / ripgrep (median): %.2f\n",
              rg_median > 0 ? search_median / rg_median : 0);
  std::printf("zero-hit search / ripgrep -j1 (median): %.2f\n",
              rg1_median > 0 ? search_median / rg1_median : 0);
  std::printf("targets: %s\n", all_met ? "all met" : "some missed");
  // A missed target shows only in the printed text; the exit status is 0 all the same.
  return 0;
}
