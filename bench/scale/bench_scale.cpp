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
//   bench_calls    {name} -> {count, totalMs, maxMs, firstAsked, lastAnswered} of the page's calls
//   of that command answered
//                     since the last bench_calls for it
//   bench_stall    -> the longest gap (ms) of a 10 ms timer on the main thread since the last
//                     call: how long the window could not repaint
//   bench_long_stalls -> [{endedAt, ms}]: each main-thread gap over 100 ms since the last call
//   bench_tray     -> {longestMs, calls, failed}: the tray menu asked over the session bus every
//                     100 ms (from a thread of its own, from the first bench_tray on), as a tray
//                     host asks it; the slowest answer and the calls that got none since the last
//                     bench_tray
//   bench_file_holds {name, text, limitMs} -> milliseconds of the wall clock at which the file
//                     `name` of the data folder, written or moved into place after the call, was
//                     first seen holding `text` (read from the file), or -1 after limitMs
//   bench_figure   {name, value, unit, goal, better}: printed as one line, beside its goal
//   bench_done     ends the run (exit 0 when every figure met its goal, else 1)
// A run that takes longer than 10 minutes ends with 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "config/app_context.hpp"
#include "platform/desktop_app.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "storage/data_dir.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
using namespace tesmera;
using Clock = std::chrono::steady_clock;

namespace {

struct CallStats {
  int count = 0;
  double total_ms = 0, max_ms = 0;
  long long first_asked_ms = 0, last_answered_ms = 0; // wall clock, as Date.now()
};

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

// Asks the tray's menu (com.canonical.dbusmenu GetLayout) every 100 ms over a session-bus
// connection of its own, as a tray host would, and notes how long each answer took.
class TrayWatch {
public:
  struct Figures {
    double longest_ms = 0;
    int calls = 0, failed = 0;
  };

  // `app_id`: the program's name on the bus (a copy run from a build has one of its own).
  void start(std::string app_id) {
    if (thread_.joinable())
      return;
    app_id_ = std::move(app_id);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  Figures take() {
    std::lock_guard lock(lock_);
    return std::exchange(figures_, {});
  }

private:
  void run(std::stop_token stop) {
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    if (gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (!bus) {
      std::fprintf(stderr, "bench-scale: no session bus: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    // The program names its indicator after its process (tray_actions.cpp).
    const std::string menu =
        "/org/ayatana/NotificationItem/" + std::to_string(getpid()) + "_1/Menu";
    while (!stop.stop_requested()) {
      const auto start = Clock::now();
      GVariant* answer = g_dbus_connection_call_sync(
          bus, app_id_.c_str(), menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      {
        std::lock_guard lock(lock_);
        ++figures_.calls;
        figures_.longest_ms = std::max(figures_.longest_ms, ms);
        if (!answer)
          ++figures_.failed;
      }
      if (answer)
        g_variant_unref(answer);
      g_clear_error(&error);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
  }

  std::mutex lock_;
  Figures figures_;
  std::string app_id_;
  std::jthread thread_;
};

// The wall-clock time of the first write or rename into the folder of `file`, from this call on,
// after which `file` holds `text`; -1 after `limit`. The time is taken as the change is noticed,
// before the file is read (a heavy user's file takes a while). The caller asks before making
// the change: the file is not read first, which would keep a change from being noticed at once.
long long when_file_holds(const fs::path& file, const std::string& text,
                          std::chrono::milliseconds limit) {
  const auto holds = [&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str().find(text) != std::string::npos;
  };
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0)
    return -1;
  inotify_add_watch(fd, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  long long seen = -1;
  const auto end = Clock::now() + limit;
  while (seen < 0 && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0)
      continue;
    alignas(inotify_event) char events[8192];
    const ssize_t n = read(fd, events, sizeof events);
    bool ours = false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      ours = ours || (e->len > 0 && file.filename() == e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    const long long now = wall_ms(); // the file changed then; reading it takes a while
    if (ours && holds())
      seen = now;
  }
  close(fd);
  return seen;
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
  std::function<void()> tick;                   // re-arms itself, so it lives as long as the run
  json::Value long_gaps = json::Value::array(); // main-thread gaps over 100 ms
  std::mutex calls_lock;                        // answers come from any thread
  std::map<std::string, CallStats> calls;
  // A long call arrives in pieces: its name and start, by window, from its first piece to its last.
  struct PiecedCall {
    std::string name;
    Clock::time_point start;
    long long asked = 0;
  };
  std::map<std::string, PiecedCall, std::less<>> pieced; // UI thread only
  TrayWatch tray;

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
      shell_up_ms = wall_ms();
      auto ready = callbacks.on_ready(s, launch);
      // The main thread's pulse: a 10 ms timer that notes the longest wait between its runs.
      tick = [&s, &last_tick, &longest_gap_ms, &tick, &long_gaps] {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last_tick).count();
        longest_gap_ms = std::max(longest_gap_ms, gap);
        if (gap > 100)
          long_gaps.push_back({{"endedAt", wall_ms()}, {"ms", gap}});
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
      // The page's script writes a call as {"kind":"invoke","name":...,"args":...}: the name is
      // read from there, and only the bench's own calls are parsed here, so that the page's
      // largest messages (a whole transcript saved) cost the main thread nothing extra.
      // A long one goes as {"kind":"piece","id":..,"last":..,"text":"<part of the call>"}: the
      // call is timed from its first piece, whose text begins with the call's name, to the
      // answer of its last.
      constexpr std::string_view kInvoke = R"({"kind":"invoke","name":")";
      constexpr std::string_view kPiece = R"({"kind":"piece",)";
      constexpr std::string_view kPieceInvoke = R"("text":"{\"kind\":\"invoke\",\"name\":\")";
      std::string name;
      auto start = Clock::now();
      long long asked = wall_ms();
      if (message.starts_with(kInvoke)) {
        const auto end = message.find('"', kInvoke.size());
        if (end != std::string::npos)
          name = message.substr(kInvoke.size(), end - kInvoke.size());
      } else if (message.starts_with(kPiece)) {
        const std::string_view head = std::string_view(message).substr(0, 256);
        if (const auto at = head.find(kPieceInvoke); at != std::string_view::npos) {
          const auto from = at + kPieceInvoke.size();
          const auto end = head.find('\\', from);
          if (end != std::string_view::npos)
            pieced[std::string(label)] = {std::string(head.substr(from, end - from)), start, asked};
        }
        const auto it = pieced.find(label);
        if (head.find(R"("last":true)") == std::string_view::npos || it == pieced.end())
          return callbacks.on_bridge_message(label, std::move(message), std::move(reply));
        name = std::move(it->second.name);
        start = it->second.start;
        asked = it->second.asked;
        pieced.erase(it);
      }
      if (name.rfind("bench_", 0) != 0) {
        callbacks.on_bridge_message(
            label, std::move(message),
            [&calls, &calls_lock, name, start, asked,
             reply = std::move(reply)](std::string answer) {
              const double ms =
                  std::chrono::duration<double, std::milli>(Clock::now() - start).count();
              {
                std::lock_guard lock(calls_lock);
                CallStats& c = calls[name];
                ++c.count;
                c.total_ms += ms;
                c.max_ms = std::max(c.max_ms, ms);
                if (c.first_asked_ms == 0)
                  c.first_asked_ms = asked;
                c.last_answered_ms = wall_ms();
              }
              reply(std::move(answer));
            });
        return;
      }
      const auto m = json::parse(message);
      const json::Value args =
          m && m->is_object() && m->contains("args") ? (*m)["args"] : json::Value::object();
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
      } else if (name == "bench_calls") {
        CallStats c;
        {
          std::lock_guard lock(calls_lock);
          c = calls[args.value("name", "")];
          calls.erase(args.value("name", ""));
        }
        json::Value out = {{"count", c.count},
                           {"totalMs", c.total_ms},
                           {"maxMs", c.max_ms},
                           {"firstAsked", c.first_asked_ms},
                           {"lastAnswered", c.last_answered_ms}};
        reply(shell::bridge_ok(json::write(out, json::Style::Compact)));
      } else if (name == "bench_long_stalls") {
        reply(shell::bridge_ok(json::write(long_gaps, json::Style::Compact)));
        long_gaps = json::Value::array();
      } else if (name == "bench_stall") {
        const double gap = longest_gap_ms;
        longest_gap_ms = 0;
        reply(shell::bridge_ok(std::to_string(gap)));
      } else if (name == "bench_tray") {
        tray.start(desktop.app_id);
        const TrayWatch::Figures f = tray.take();
        json::Value out = {{"longestMs", f.longest_ms}, {"calls", f.calls}, {"failed", f.failed}};
        reply(shell::bridge_ok(json::write(out, json::Style::Compact)));
      } else if (name == "bench_file_holds") {
        const fs::path file = storage::data_dir() / args.value("name", "");
        const std::string text = args.value("text", "");
        const std::chrono::milliseconds limit(args.value("limitMs", 10000));
        std::thread([file, text, limit, reply = std::move(reply)] {
          reply(shell::bridge_ok(std::to_string(when_file_holds(file, text, limit))));
        }).detach();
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
