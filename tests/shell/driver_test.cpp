// tesmera-cmd from the outside, as a developer or an acceptance script runs it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_test_support.hpp"

extern char** environ;

namespace tesmera::shell {
namespace {

using testing::make_temp_dir;
using testing::read_file;

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with an argument vector (no shell), in `cwd`, with the test's environment
// plus `extra_env`; both output streams are drained together.
ProgramRun run_program(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    for (const std::string& x : extra_env)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
        overridden = true;
    if (!overridden)
      env_store.push_back(entry);
  }
  for (const std::string& x : extra_env)
    env_store.push_back(x);
  std::vector<char*> envp;
  for (std::string& s : env_store)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_store = args;
  std::vector<char*> argv;
  for (std::string& s : arg_store)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProgramRun run;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, 30000) <= 0)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0)
      ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class DriverTest : public ::testing::Test {
protected:
  DriverTest() : root(make_temp_dir()) { std::filesystem::create_directories(data()); }
  ~DriverTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path data() const { return root / "data"; }

  ProgramRun cmd(std::vector<std::string> args) {
    args.insert(args.begin(), TESMERA_CMD_PATH);
    return run_program(args, root,
                       {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string()});
  }

  std::filesystem::path root;
};

TEST_F(DriverTest, SavesAndLoadsTheMeetingList) {
  const ProgramRun save = cmd({"save_meetings", R"({"meetings":[]})"});
  EXPECT_EQ(save.exit_code, 0) << save.err;
  EXPECT_EQ(save.out, "null\n");
  EXPECT_EQ(read_file(data() / "meetings.json"), "[]");

  const ProgramRun load = cmd({"load_meetings"});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.out, "[]\n");
}

TEST_F(DriverTest, ErrorsPrintTheTextAndExitOne) {
  const ProgramRun missing = cmd({"save_meetings", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "invalid args `meetings` for command `save_meetings`: command save_meetings missing "
            "required key meetings\n");
  EXPECT_FALSE(std::filesystem::exists(data() / "meetings.json"));

  const ProgramRun unknown = cmd({"Load_meetings"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "command Load_meetings not found\n");

  const ProgramRun not_json = cmd({"save_meetings", "{meetings"});
  EXPECT_EQ(not_json.exit_code, 2);
  EXPECT_NE(not_json.err.find("JSON-ARGS"), std::string::npos);
}

TEST_F(DriverTest, AnswersThroughTheRealThreadsAndState) {
  const ProgramRun dir = cmd({"get_data_dir"});
  EXPECT_EQ(dir.exit_code, 0);
  EXPECT_EQ(dir.out, "\"" + data().string() + "\"\n");

  const ProgramRun set = cmd({"set_auto_title", R"({"enabled":false})"});
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  const ProgramRun get = cmd({"get_auto_title"});
  EXPECT_EQ(get.out, "false\n");

  EXPECT_EQ(cmd({"set_processing_count", R"({"count":3})"}).out, "null\n");

  // Commands that need the application handle run against the windowless one.
  const ProgramRun show = cmd({"show_main_window"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out, "null\n");
}

TEST_F(DriverTest, ListsTheRegisteredCommands) {
  const ProgramRun list = cmd({"--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("save_meetings\n"), std::string::npos);
  EXPECT_NE(list.out.find("set_meeting_detection\n"), std::string::npos);
  EXPECT_EQ(list.out.find("start_recording\n"), std::string::npos);
}

TEST_F(DriverTest, TheWrapperRunsTheGivenBuild) {
  const ProgramRun r =
      run_program({std::string(TESMERA_SOURCE_DIR) + "/tools/tesmera-cmd", "load_meetings"}, root,
                  {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string(),
                   std::string("TESMERA_CMD_BIN=") + TESMERA_CMD_PATH});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

} // namespace
} // namespace tesmera::shell
