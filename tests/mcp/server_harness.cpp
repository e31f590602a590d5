/*
 * Starts the server as a child process with a chosen environment, streams and working folder, and
 * hands its output and exit code back to the tests. A tool call becomes one JSON-RPC line that
 * run_server stores in a temporary input file; the child then runs until it exits or 20 seconds
 * pass, and its output is read back from files. Files in place of pipes mean that large output
 * cannot stall the child. Failed system calls during set-up throw, while a time-out or an unusable
 * reply is recorded as a test failure and the caller still gets a result.
 */
#include "server_harness.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mcp_test {
namespace fs = std::filesystem;

namespace {

// A file that does not exist gives an empty string. run_server relies on this, since a stream that
// is not captured leaves no output file behind.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void add_stream(posix_spawn_file_actions_t* actions, int fd, Stream to, const std::string& file,
                std::vector<int>& to_close) {
  switch (to) {
  case Stream::BrokenPipe: {
    int ends[2];
    if (::pipe(ends) != 0)
      throw std::runtime_error("pipe failed");
    ::close(ends[0]);
    // The duplication happens in the child during posix_spawn, so the writing end must stay open
    // until then; the caller closes it afterwards through to_close.
    posix_spawn_file_actions_adddup2(actions, ends[1], fd);
    to_close.push_back(ends[1]);
    break;
  }
  case Stream::Captured:
    posix_spawn_file_actions_addopen(actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    break;
  case Stream::Closed:
    posix_spawn_file_actions_addclose(actions, fd);
    break;
  case Stream::DevFull:
    // Opening this device succeeds but every write to it fails with "no space left".
    posix_spawn_file_actions_addopen(actions, fd, "/dev/full", O_WRONLY, 0);
    break;
  }
}

} // namespace

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string that then holds the
  // real path.
  std::string pattern = (fs::temp_directory_path() / "tesmera-mcp-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, std::string_view bytes) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

FixtureDir::FixtureDir() {
  fs::copy(TESMERA_MCP_FIXTURE, path(), fs::copy_options::recursive);
  std::string meetings = slurp(path() / "meetings.json");
  // The search restarts at the front after each replacement, so the folder's own path must not
  // contain the marker or the loop would not end.
  for (std::size_t at; (at = meetings.find("@DATA@")) != std::string::npos;) {
    meetings.replace(at, 6, str());
  }
  write("meetings.json", meetings);
}

RunOptions with_data_dir(const std::string& data_dir) {
  RunOptions options;
  options.env = {"TESMERA_DATA_DIR=" + data_dir};
  return options;
}

RunResult run_server(std::string_view input, const RunOptions& options) {
  TempDir io;
  io.write("in", input);
  const std::string in = (io.path() / "in").string(), out = (io.path() / "out").string(),
                    err = (io.path() / "err").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  std::vector<int> to_close;
  add_stream(&actions, 1, options.stdout_to, out, to_close);
  add_stream(&actions, 2, options.stderr_to, err, to_close);
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The pointers refer to the strings in options.env, which stay alive throughout the call.
  // posix_spawn needs a null pointer as the last entry.
  std::vector<char*> envp;
  for (const std::string& e : options.env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TESMERA_MCP_BINARY), nullptr};

  pid_t pid = 0;
  int rc = posix_spawn(&pid, TESMERA_MCP_BINARY, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // This precedes the check of rc so that the descriptors are released even when the spawn failed.
  for (int fd : to_close)
    ::close(fd);
  if (rc != 0)
    throw std::runtime_error("posix_spawn failed");

  RunResult result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid)
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "tesmera-mcp did not finish in time";
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A child ended by a signal has no exit code either, so the result keeps its initial -1 in that
  // case too.
  if (status != -1 && WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

ToolReply call_tool(const std::string& data_dir, std::string_view name,
                    std::string_view arguments_json) {
  // The name is serialised as JSON to escape quotes and the like, whereas the arguments are pasted
  // in unchanged so that tests can send number forms such as 1e0.
  std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)" +
                        nlohmann::json(std::string(name)).dump();
  if (!arguments_json.empty())
    request += ",\"arguments\":" + std::string(arguments_json);
  request += "}}\n";
  RunResult run = run_server(request, with_data_dir(data_dir));
  ToolReply reply;
  // With exceptions turned off, unreadable output gives a discarded value, which is reported below
  // together with the request and stderr.
  auto parsed = nlohmann::json::parse(run.out, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("result")) {
    ADD_FAILURE() << "no reply for " << request << ": " << run.out << run.err;
    return reply;
  }
  const auto& result = parsed["result"];
  reply.is_error = result["isError"].get<bool>();
  reply.text = result["content"][0]["text"].get<std::string>();
  return reply;
}

nlohmann::json call_tool_json(const std::string& data_dir, std::string_view name,
                              std::string_view arguments_json) {
  ToolReply reply = call_tool(data_dir, name, arguments_json);
  if (reply.is_error) {
    ADD_FAILURE() << name << " failed: " << reply.text;
    return nullptr;
  }
  return nlohmann::json::parse(reply.text);
}

} // namespace mcp_test
