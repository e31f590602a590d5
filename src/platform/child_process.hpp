// Child processes: started from an argument vector (never through a shell), with standard
// input from /dev/null, standard output and error either captured through pipes or sent to
// /dev/null, and no other descriptor of ours inherited. Captured pipes are drained while the
// process is polled, so a chatty child never blocks on a full pipe.
//
// The interface lets tests swap the real launcher for FakeProcessLauncher
// (platform/fake/child_process_fake.hpp), which scripts exit codes, output, hangs and failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmera::platform {

struct ChildCommand {
  // A path with a "/" is started as given; a bare name is looked up in the absolute entries
  // of PATH (find_in_search_path).
  std::filesystem::path program;
  std::vector<std::string> args; // after the program name
  bool capture_stdout = false;
  bool capture_stderr = false;
  // Variables set for the child over the inherited environment, in order (a later one
  // replaces an earlier one of the same name). The parent's own environment is not touched.
  std::vector<std::pair<std::string, std::string>> env = {};
  // The child's working folder; empty: the parent's. A relative program path is taken
  // relative to the parent's working folder all the same.
  std::filesystem::path working_dir = {};
};

// Sets `name` in the command's environment, replacing an earlier value it was given.
void set_child_env(ChildCommand& command, std::string name, std::string value);

// One started process. Destroying a process that has not been reaped kills it (with any
// processes it started) and reaps it in the background.
class ChildProcess {
public:
  virtual ~ChildProcess() = default;

  // Reads what the captured pipes hold, waiting up to `wait` for output, then asks without
  // blocking whether the process has ended. nullopt: still running. An exit code is the
  // process's own status, or 128 + the signal that ended it.
  virtual std::expected<std::optional<std::uint32_t>, std::string>
  poll(std::chrono::milliseconds wait) = 0;

  // Sends SIGKILL to the process and everything it started, and waits up to `limit` for it
  // to end. Success when it has ended (also when it had ended before); otherwise the system's
  // text of what went wrong.
  virtual std::expected<void, std::string> kill_and_reap(std::chrono::milliseconds limit) = 0;

  // The captured output so far, handed over once.
  virtual std::string take_stdout() = 0;
  virtual std::string take_stderr() = 0;
};

class ProcessLauncher {
public:
  virtual ~ProcessLauncher() = default;
  // Starts the command; the system's error text when it cannot be started.
  virtual std::expected<std::unique_ptr<ChildProcess>, std::string>
  start(const ChildCommand& command) = 0;
};

// The launcher that starts real processes with posix_spawn.
ProcessLauncher& system_process_launcher();

// The first executable regular file `name` in the absolute entries of PATH; relative and empty
// entries (which would mean the working folder) are skipped. nullopt when none has it.
std::optional<std::filesystem::path> find_in_search_path(std::string_view name);

struct ProcessResult {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the command and waits for its end, draining both pipes meanwhile; the start failure's
// text, or a polling failure's text.
std::expected<ProcessResult, std::string> run_to_end(ProcessLauncher& launcher,
                                                     const ChildCommand& command);

// The system's text for an errno value, written as the storage layer writes I/O errors.
std::string errno_text(int error);

} // namespace tesmera::platform
