// fake-pipeline: stands in for the local speech pipeline (installed by tests as the pipeline
// program or as the venv's interpreter). The JSON file named by FAKE_PIPELINE_SCENARIO says
// what it does:
//   {"record": "<file>",           where to write {"args": [...], "cwd": "...", "env": {...}}
//    "steps": [{"stream": "out"|"err", "text": "...", "repeat": N}   text N times (1)
//              {"stream": ..., "bytes": N}                           N bytes of "x"
//              {"stream": ..., "env": "NAME"}                        the variable's value
//             ],
//    "files": [{"name": "...", "content": "...", "age": S}],  into --output-dir; S seconds old
//    "exit": N}
// Without a scenario it ends with 99. Writes are whole (blocking), in the order given.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      std::exit(98);
    done += static_cast<std::size_t>(n);
  }
}

void record(const fs::path& file, int argc, char** argv) {
  json r;
  r["args"] = json::array();
  for (int i = 1; i < argc; ++i)
    r["args"].push_back(argv[i]);
  std::error_code ec;
  r["cwd"] = fs::current_path(ec).string();
  r["env"] = json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    r["env"][entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << r.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

int main(int argc, char** argv) {
  const char* scenario_path = std::getenv("FAKE_PIPELINE_SCENARIO");
  if (scenario_path == nullptr)
    return 99;
  std::ifstream in(scenario_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const json scenario = json::parse(text.str(), nullptr, false);
  if (scenario.is_discarded())
    return 97;

  if (scenario.contains("record"))
    record(scenario["record"].get<std::string>(), argc, argv);

  fs::path output;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--output-dir")
      output = argv[i + 1];

  for (const json& step : scenario.value("steps", json::array())) {
    const int fd = step.value("stream", "out") == "err" ? 2 : 1;
    std::string bytes;
    if (step.contains("text")) {
      const std::string piece = step["text"].get<std::string>();
      for (int n = step.value("repeat", 1); n > 0; --n)
        bytes += piece;
    } else if (step.contains("bytes")) {
      bytes.assign(step["bytes"].get<std::size_t>(), 'x');
    } else if (step.contains("env")) {
      const char* v = std::getenv(step["env"].get<std::string>().c_str());
      bytes = v != nullptr ? v : "";
    }
    write_all(fd, bytes);
  }

  for (const json& file : scenario.value("files", json::array())) {
    const fs::path path = output / file["name"].get<std::string>();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.value("content", "");
    const int age = file.value("age", 0);
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age), ec);
  }
  return scenario.value("exit", 0);
}
