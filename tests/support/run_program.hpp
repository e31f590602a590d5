// Running a program of the build from the outside, as a developer or an acceptance script does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Runs a child program and captures what it writes. The environment and argument vectors are
// turned into the null-terminated pointer arrays that posix_spawn takes, two pipes become the
// child's stdout and stderr, and a poll loop collects both before the child is reaped. The caller
// gets a plain value with the exit code and both texts.
extern char** environ;

namespace tesmera::testing {

struct ProgramRun {
  // Stays -1 when the program could not be started or was ended by a signal; a normal exit gives 0
  // to 255.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with an argument vector (no shell), in `cwd`, with the test's environment
// plus `extra_env`; both output streams are drained together.
inline ProgramRun run_program(const std::vector<std::string>& args,
                              const std::filesystem::path& cwd,
                              const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool overridden = false;
    // The comparison includes the equals sign, so "HOME=/x" replaces HOME but leaves HOMEPAGE
    // alone.
    for (const std::string& x : extra_env)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0)
        overridden = true;
    if (!overridden)
      env_store.push_back(entry);
  }
  for (const std::string& x : extra_env)
    env_store.push_back(x);
  std::vector<char*> envp;
  // These pointers refer into env_store, which must not grow or change from here until the spawn.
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
  // The parent must also drop its write ends, or the reads below would never see end of file.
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
        // poll skips a negative descriptor, so the other stream can go on alone.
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

} // namespace tesmera::testing
