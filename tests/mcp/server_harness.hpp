// Runs the real tesmera-mcp binary on a given input and collects what it writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp_test {

// Captured: into a file; BrokenPipe: a pipe whose reading end is already closed.
enum class Stream { Captured, Closed, DevFull, BrokenPipe };

struct RunOptions {
  std::vector<std::string> env; // the whole environment of the child
  Stream stdout_to = Stream::Captured;
  Stream stderr_to = Stream::Captured;
  std::string cwd; // empty: the test's own
};

// Options with only TESMERA_DATA_DIR in the environment.
RunOptions with_data_dir(const std::string& data_dir);

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1; // -1 when killed after the time-out
};

RunResult run_server(std::string_view input, const RunOptions& options);

// A temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes bytes to a file below the folder (creating sub-folders).
  void write(const std::string& relative, std::string_view bytes) const;

private:
  std::filesystem::path path_;
};

// A copy of the committed fixture data folder, with "@DATA@" in meetings.json replaced by the
// copy's own path (the desktop program stores full transcript paths).
class FixtureDir : public TempDir {
public:
  FixtureDir();
};

struct ToolReply {
  bool is_error = false;
  std::string text;
};

// One "tools/call" through a fresh server with TESMERA_DATA_DIR set to `data_dir`.
// `arguments_json` is inserted raw ("" leaves the member out).
ToolReply call_tool(const std::string& data_dir, std::string_view name,
                    std::string_view arguments_json);

// The tool's text parsed as JSON (for successful calls).
nlohmann::json call_tool_json(const std::string& data_dir, std::string_view name,
                              std::string_view arguments_json);

} // namespace mcp_test
