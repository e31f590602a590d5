// Helpers of the real-desktop tests: programs started in a session bus of their own, helper
// programs' output, windows found by process, and polling.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell_test_support.hpp"
#include "json/json.hpp"

extern char** environ;

namespace tesmera::shell::real {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program started in a session bus of its own (or, with own_bus false, in the session the
// environment names), its output going to files "out.log" and "err.log" in out_dir.
class Program {
public:
  Program(const std::vector<std::string>& args, const fs::path& out_dir,
          const std::map<std::string, std::string>& env, bool own_bus = true)
      : own_bus_(own_bus) {
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0)
        env_store.push_back(entry);
    }
    for (const auto& [k, v] : env)
      env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& s : env_store)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> full;
    if (own_bus)
      full = {"dbus-run-session", "--"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : full)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    out_ = out_dir / "out.log";
    err_ = out_dir / "err.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  // A program still running is ended with everything under it: its bus, and what the bus
  // started for it, would otherwise outlive it (the bus is ended by dbus-run-session only when
  // the program ends first). Each is stopped before its children are read, so that none of
  // them starts another or is handed to init while the tree is collected.
  ~Program() {
    if (!exited_) {
      std::vector<pid_t> tree = {pid_};
      for (std::size_t i = 0; i < tree.size(); ++i) {
        ::kill(tree[i], SIGSTOP);
        for (const pid_t child : children(tree[i]))
          tree.push_back(child);
      }
      for (const pid_t pid : tree)
        ::kill(pid, SIGKILL);
      wait_exit(5s);
    }
  }

  // The program itself (the child of dbus-run-session).
  pid_t app_pid() const {
    if (!own_bus_)
      return pid_;
    // dbus-run-session starts the bus first and the program after it.
    const std::vector<pid_t> all = children(pid_);
    return all.size() >= 2 ? all.back() : 0;
  }
  bool alive() const { return !exited_ && ::kill(pid_, 0) == 0; }

  // The exit code, or nullopt when the program did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // The page's results: "result {json}" lines of the host.
  std::vector<json::Value> results() const {
    std::vector<json::Value> out;
    std::istringstream lines(testing::read_file(out_));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("result ", 0) == 0)
        if (auto v = json::parse(line.substr(7)))
          out.push_back(*v);
    return out;
  }
  std::string errors() const { return testing::read_file(err_); }
  std::string output() const { return testing::read_file(out_); }

  // The session bus the program itself runs on (empty until it has started).
  std::string bus_address() const {
    const pid_t pid = app_pid();
    if (pid <= 0)
      return "";
    std::istringstream env(testing::read_file("/proc/" + std::to_string(pid) + "/environ"));
    const std::string key = "DBUS_SESSION_BUS_ADDRESS=";
    for (std::string entry; std::getline(env, entry, '\0');)
      if (entry.rfind(key, 0) == 0)
        return entry.substr(key.size());
    return "";
  }

private:
  // The children of every thread of the process, oldest first per thread.
  static std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream list(task.path() / "children");
      for (pid_t c; list >> c;)
        out.push_back(c);
    }
    return out;
  }

  bool own_bus_ = true;
  pid_t pid_ = -1;
  bool exited_ = false;
  fs::path out_, err_;
};

// Output of a helper program (xdotool, xwininfo, identify), trimmed.
inline std::string capture(const std::vector<std::string>& args) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0)
    return "";
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  if (rc == 0)
    ::waitpid(pid, nullptr, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// The window of that pid titled "Tesmera", when visible within the limit.
inline std::string wait_for_window(pid_t pid, std::chrono::milliseconds limit,
                                   bool visible = true) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> args = {"xdotool", "search", "--all"};
    if (visible)
      args.push_back("--onlyvisible");
    args.insert(args.end(), {"--pid", std::to_string(pid), "--name", "^Tesmera$"});
    const std::string id = capture(args);
    if (!id.empty())
      return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// True when `check` holds within the limit, polling.
template <class Check> bool eventually(std::chrono::milliseconds limit, Check check) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (check())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

// A case with a scratch home: data folder, XDG folders and "Downloads" inside it, and "out"
// for the programs' output.
class RealDesktopCase : public ::testing::Test {
protected:
  RealDesktopCase() {
    fs::create_directories(home.root() / "Downloads");
    fs::create_directories(home.root() / "out");
  }

  // The scratch home's variables, unless `extra` gives its own.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    extra.try_emplace("HOME", home.root().string());
    extra.try_emplace("TESMERA_DATA_DIR", home.data().string());
    extra.try_emplace("XDG_CONFIG_HOME", (home.root() / ".config").string());
    extra.try_emplace("XDG_DATA_HOME", (home.root() / ".local/share").string());
    return extra;
  }

  testing::ScratchHome home;
};

} // namespace tesmera::shell::real
