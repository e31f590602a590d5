// bench-scale: runs the desktop program as a user starts it, with one measuring script (a file
// of probes/) added to its main window, against the data folder in TESMERA_DATA_DIR.
//
//   bench-scale PROBE.js [PROBE.js ...]
//
// The scripts are joined in the order given (probes/common.js first, for its helpers). Besides
// the program's own commands the page may call:
//   bench_clock    -> milliseconds of the wall clock when the shell came up (the window is
//                     created and shown then), to measure against Date.now()
//   bench_memory   -> resident and peak memory (KiB) of this process and of its web process
//   bench_stall    -> the longest gap (ms) of a 10 ms timer on the main thread since the last
//                     call: how long the window could not repaint
//   bench_figure   {name, value, unit, goal, better}: printed as one line, beside its goal
//   bench_done     ends the run (exit 0 when every figure met its goal, else 1)
// A run that takes longer than 10 minutes ends with 3.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/app_context.hpp"
#include "platform/desktop_app.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
using namespace tesmera;
using Clock = std::chrono::steady_clock;

namespace {

struct Memory {
  long rss = 0, hwm = 0;
};

Memory memory_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/status");
  Memory m;
  std::string key;
  long value = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields >> key >> value;
    if (key == "VmRSS:")
      m.rss = value;
    else if (key == "VmHWM:")
      m.hwm = value;
  }
  return m;
}

std::string field(const std::string& pid, int index) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream rest(stat.substr(close + 2));
  std::string value;
  for (int i = 0; i <= index; ++i)
    rest >> value;
  return value;
}

// The web process: a descendant of this process named WebKitWebProcess (the largest, should
// there be several).
std::string web_process() {
  const std::string self = std::to_string(getpid());
  std::string best;
  long best_rss = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0)
      continue;
    std::string up = pid;
    for (int depth = 0; depth < 8 && !up.empty() && up != "1" && up != self; ++depth)
      up = field(up, 1); // the parent's id
    if (up != self)
      continue;
    const long rss = memory_of(pid).rss;
    if (rss > best_rss) {
      best = pid;
      best_rss = rss;
    }
  }
  return best;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "bench-scale: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROBE.js [PROBE.js ...]\n", argv[0]);
    return 2;
  }
  std::string script = "\n(function () {\n";
  for (int i = 1; i < argc; ++i)
    script += read_all(argv[i]) + "\n";
  script += "})();\n";

  long long shell_up_ms = 0;
  Clock::time_point last_tick = Clock::now();
  double longest_gap_ms = 0;
  bool all_met = true;
  int exit_code = 0;
  platform::WebShell* shell = nullptr;
  std::function<void()> tick; // re-arms itself, so it lives as long as the run

  shell::RunOptions options;
  options.build_context = [] { return config::build_app_context(config::page_assets()); };
  options.run_desktop = [&](const platform::DesktopOptions& desktop,
                            platform::DesktopCallbacks& callbacks,
                            const std::vector<std::string>& args) {
    platform::DesktopCallbacks probed = callbacks;
    probed.bridge_script = [&callbacks, &script](std::string_view label) {
      std::string own = callbacks.bridge_script(label);
      return label == "main" ? own + script : own;
    };
    probed.on_ready = [&](platform::WebShell& s, const std::vector<std::string>& launch) {
      shell = &s;
      shell_up_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
      auto ready = callbacks.on_ready(s, launch);
      // The main thread's pulse: a 10 ms timer that notes the longest wait between its runs.
      tick = [&s, &last_tick, &longest_gap_ms, &tick] {
        const auto now = Clock::now();
        longest_gap_ms = std::max(
            longest_gap_ms, std::chrono::duration<double, std::milli>(now - last_tick).count());
        last_tick = now;
        s.start_timer(std::chrono::milliseconds(10), tick);
      };
      last_tick = Clock::now();
      s.start_timer(std::chrono::milliseconds(10), tick);
      s.start_timer(std::chrono::minutes(10), [&s] { s.request_exit(3); });
      return ready;
    };
    probed.on_bridge_message = [&](std::string_view label, std::string message,
                                   std::function<void(std::string)> reply) {
      auto m = json::parse(message);
      const std::string name = m && m->is_object() ? m->value("name", "") : "";
      if (name.rfind("bench_", 0) != 0) {
        callbacks.on_bridge_message(label, std::move(message), std::move(reply));
        return;
      }
      const json::Value args = m->contains("args") ? (*m)["args"] : json::Value::object();
      if (name == "bench_clock") {
        reply(shell::bridge_ok(std::to_string(shell_up_ms)));
      } else if (name == "bench_memory") {
        const Memory main = memory_of("self");
        const std::string web = web_process();
        const Memory page = web.empty() ? Memory{} : memory_of(web);
        json::Value out = {{"mainRss", main.rss},
                           {"mainPeak", main.hwm},
                           {"webRss", page.rss},
                           {"webPeak", page.hwm}};
        reply(shell::bridge_ok(json::write(out, json::Style::Compact)));
      } else if (name == "bench_stall") {
        const double gap = longest_gap_ms;
        longest_gap_ms = 0;
        reply(shell::bridge_ok(std::to_string(gap)));
      } else if (name == "bench_figure") {
        const double value = args.value("value", -1.0);
        const double goal = args.value("goal", 0.0);
        const bool lower = args.value("better", "lower") == "lower";
        const bool has_goal = args.contains("goal");
        const bool met = !has_goal || (lower ? value <= goal : value >= goal);
        all_met = all_met && met;
        const std::string unit = args.value("unit", "");
        if (has_goal)
          std::printf("%-58s %10.0f %-3s goal %s %.0f %s  %s\n", args.value("name", "?").c_str(),
                      value, unit.c_str(), lower ? "<=" : ">=", goal, unit.c_str(),
                      met ? "ok" : "MISSED");
        else
          std::printf("%-58s %10.0f %s\n", args.value("name", "?").c_str(), value, unit.c_str());
        std::fflush(stdout);
        reply(shell::bridge_ok("null"));
      } else if (name == "bench_done") {
        reply(shell::bridge_ok("null"));
        exit_code = args.value("failed", false) ? 4 : 0;
        shell->request_exit(0);
      } else {
        reply(shell::bridge_error("unknown bench call " + name));
      }
    };
    return platform::run_desktop(desktop, probed, args);
  };
  const int status = shell::run_application({"tesmera"}, std::move(options));
  if (status != 0)
    return status;
  if (exit_code != 0)
    return exit_code;
  return all_met ? 0 : 1;
}
