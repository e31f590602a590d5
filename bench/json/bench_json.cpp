// Reading meetings.json into records, beside nlohmann::json::parse of the same bytes.
//   bench_json [--meetings=FILE] [benchmark flags]
// FILE defaults to $TESMERA_BENCH_MEETINGS, else meetings.json in the working directory
// (bench/json/run.sh makes it with tools/json-bench-data), read into the stored meeting records.
// Prints the throughput ratio of record reading to nlohmann's parse at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/records_meetings.hpp"
#include "json/json.hpp"

namespace bench {

// The stored meeting record, as the application reads meetings.json.
using Meeting = tesmera::storage::MeetingData;

} // namespace bench

namespace bench {
namespace {

std::string g_text;

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(g_text.size()));
}

void BM_ReadRecords(benchmark::State& state) {
  for (auto _ : state) {
    auto meetings = tesmera::json::read<std::vector<Meeting>>(g_text);
    if (!meetings)
      state.SkipWithError(meetings.error().c_str());
    benchmark::DoNotOptimize(meetings);
  }
  set_bytes(state);
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(g_text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state);
}

void BM_ParseGenericValue(benchmark::State& state) {
  for (auto _ : state) {
    auto value = tesmera::json::parse(g_text);
    if (!value)
      state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state);
}

void BM_WriteRecordsPretty(benchmark::State& state) {
  const auto meetings = tesmera::json::read<std::vector<Meeting>>(g_text);
  if (!meetings) {
    state.SkipWithError(meetings.error().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = tesmera::json::write_as(*meetings, tesmera::json::Style::Pretty);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The ratio compares the best repetition of each: other work on the machine only ever adds time.
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_ParseGenericValue)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteRecordsPretty)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Console output as usual, plus the best time per iteration of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration)
        continue;
      const double t = run.GetAdjustedRealTime();
      auto [it, fresh] = seconds_.try_emplace(run.run_name.function_name, t);
      if (!fresh && t < it->second)
        it->second = t;
    }
  }
  std::optional<double> time_of(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end())
      return std::nullopt;
    return it->second;
  }

private:
  std::map<std::string, double> seconds_;
};

} // namespace
} // namespace bench

int main(int argc, char** argv) {
  std::string path;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--meetings=", 0) == 0) {
      path = arg.substr(11);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (path.empty()) {
    const char* env = std::getenv("TESMERA_BENCH_MEETINGS");
    path = env != nullptr ? env : "meetings.json";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s (make it with json-bench-data)\n", path.c_str());
    return 1;
  }
  in.seekg(0, std::ios::end);
  bench::g_text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bench::g_text.data(), static_cast<std::streamsize>(bench::g_text.size()));
  std::printf("%s: %.1f MB\n", path.c_str(), static_cast<double>(bench::g_text.size()) / 1e6);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto ours = reporter.time_of("BM_ReadRecords");
  const auto theirs = reporter.time_of("BM_NlohmannParse");
  if (ours && theirs && *ours > 0) {
    const double ratio = *theirs / *ours;
    std::printf("record reading vs nlohmann::json::parse (best runs): %.2fx throughput "
                "(target >= 3x): %s\n",
                ratio, ratio >= 3.0 ? "met" : "NOT met");
  }
  return 0;
}
