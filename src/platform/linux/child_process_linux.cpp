/*
 * Runs helper programs and gathers their output. The launcher prepares pipes, file actions and
 * environment, spawns the child as leader of its own process group and hands the read ends to a
 * LinuxChild, which from then on owns them and the duty to reap. poll() empties the pipes before
 * it asks for the exit status, so a talkative child doesn't stall on a full pipe; run_to_end
 * repeats it until the exit. Once reaped, a pid is no longer signalled or waited for, since the
 * system may give it to another process.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace tesmera::platform {
namespace {

using std::chrono::milliseconds;

// An exit status passes through unchanged, 3 as 3. A death by signal becomes 128 plus its number,
// as in shells, so SIGKILL (9) gives 137. A status that is neither counts as 1.
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status))
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

// Reads everything available now from a non-blocking descriptor; closes it at end of file.
void read_available(int& fd, std::string& sink) {
  std::array<char, 65536> buffer{};
  while (fd >= 0) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      ::close(fd);
      // -1 marks the pipe as finished, so drain() leaves it out. A pipe at end of file would
      // otherwise make the system's poll return at once each time.
      fd = -1;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
  }
}

class LinuxChild final : public ChildProcess {
public:
  LinuxChild(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

  ~LinuxChild() override {
    close_pipes();
    if (reaped_)
      return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      // Not gone yet: reap it off this thread so no zombie stays behind.
      std::thread([pid = pid_] {
        int s = 0;
        while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }

  // Output ends the pause early, so `wait` is an upper bound and not a fixed delay. Nullopt means
  // still running; once the exit has been seen, the stored code is returned on later calls.
  std::expected<std::optional<std::uint32_t>, std::string> poll(milliseconds wait) override {
    if (reaped_)
      return exit_code_;
    drain(wait);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
      return std::unexpected(errno_text(errno));
    if (r == 0)
      return std::nullopt;
    mark_reaped(status);
    return exit_code_;
  }

  std::expected<void, std::string> kill_and_reap(milliseconds limit) override {
    if (reaped_)
      return {};
    // The child leads its own process group, so this also reaches what it started.
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0 && errno != ESRCH)
      return std::unexpected(errno_text(errno));
    // The first look comes before the deadline check, so a limit of zero still tries once.
    // Draining for 1 ms serves as the pause between looks. After a timeout the child stays
    // unreaped, and the destructor takes over.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        mark_reaped(status);
        return {};
      }
      if (r < 0 && errno != EINTR)
        return std::unexpected(errno_text(errno));
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(errno_text(ETIMEDOUT));
      drain(milliseconds(1));
    }
  }

  std::string take_stdout() override { return std::exchange(out_, {}); }
  std::string take_stderr() override { return std::exchange(err_, {}); }

private:
  void drain(milliseconds wait) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (out_fd_ >= 0)
      fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
      fds[n++] = {err_fd_, POLLIN, 0};
    // With both pipes finished or not captured there is nothing to poll. Without the sleep a
    // caller's loop would spin until the child ends.
    if (n == 0) {
      if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
      return;
    }
    if (::poll(fds.data(), n, static_cast<int>(wait.count())) > 0) {
      read_available(out_fd_, out_);
      read_available(err_fd_, err_);
    }
  }

  void mark_reaped(int status) {
    reaped_ = true;
    exit_code_ = exit_code_of(status);
    // What the process wrote before it ended is in the pipes; a helper it left running may
    // still hold them open, so take what is there and stop.
    read_available(out_fd_, out_);
    read_available(err_fd_, err_);
    close_pipes();
  }

  void close_pipes() {
    for (int* fd : {&out_fd_, &err_fd_}) {
      if (*fd >= 0)
        ::close(*fd);
      *fd = -1;
    }
  }

  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool reaped_ = false;
  std::uint32_t exit_code_ = 0;
  std::string out_;
  std::string err_;
};

// The parent's end is non-blocking and close-on-exec; the child's end is duplicated onto its
// standard stream by the spawn actions.
bool make_pipe(int (&fds)[2]) {
  // Both ends close on exec, so a child that another thread spawns meanwhile doesn't inherit them;
  // the copy made by dup2 lacks that flag and reaches the intended child. O_NONBLOCK goes on the
  // read end alone, so the tool writes to an ordinary blocking pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  const int flags = ::fcntl(fds[0], F_GETFL);
  ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
  return true;
}

class SpawnSetup {
public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

class LinuxLauncher final : public ProcessLauncher {
public:
  std::expected<std::unique_ptr<ChildProcess>, std::string>
  start(const ChildCommand& command) override {
    std::filesystem::path program = command.program;
    if (program.native().find('/') == std::string::npos) {
      auto found = find_in_search_path(program.native());
      if (!found)
        return std::unexpected(errno_text(ENOENT));
      program = *found;
    }
    // The child changes directory before the program is executed, so a relative path such as
    // "bin/tool" would be resolved inside working_dir. Making it absolute ties it to this
    // process's directory.
    if (!command.working_dir.empty() && program.is_relative()) {
      std::error_code ec;
      program = std::filesystem::absolute(program, ec);
      if (ec)
        return std::unexpected(errno_text(ec.value()));
    }

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    auto close_all = [&] {
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        if (fd >= 0)
          ::close(fd);
    };
    if ((command.capture_stdout && !make_pipe(out_pipe)) ||
        (command.capture_stderr && !make_pipe(err_pipe))) {
      const int e = errno;
      close_all();
      return std::unexpected(errno_text(e));
    }

    SpawnSetup setup;
    // The actions run in the order they are added. The pipe ends have to be copied onto 1 and 2
    // before the descriptors from 3 up are closed, as the originals are normally among those.
    auto& actions = setup.actions;
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.capture_stdout)
      ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
      ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (command.capture_stderr)
      ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    else
      ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened elsewhere without close-on-exec must not leak into the tool either.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!command.working_dir.empty())
      ::posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());

    // Blocked and ignored signals are inherited across exec. An empty mask and default handling
    // let the tool react to SIGTERM or SIGPIPE whatever this process has set. Group 0 means a new
    // process group under the child's own pid, which the kill(-pid_) calls in LinuxChild rely on.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
      sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv_text;
    argv_text.reserve(command.args.size() + 1);
    argv_text.push_back(command.program.native());
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    // The pointers are taken once argv_text is complete, because growing it could move short
    // strings, which keep their characters inside the object. argv[0] is the name as given, not
    // the resolved path.
    std::vector<char*> argv;
    for (auto& a : argv_text)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment is built here for this child alone: setting variables in our own
    // process would race with every other thread reading it.
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** child_environ = environ;
    if (!command.env.empty()) {
      // Inherited variables stay unless the command sets the same name. With LANG=C and PATH=/bin
      // here and LANG=ja in the command, the child gets PATH=/bin and LANG=ja.
      for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(command.env.begin(), command.env.end(),
                                          [&](const auto& v) { return v.first == name; });
        if (!replaced)
          env_text.emplace_back(entry);
      }
      for (const auto& [name, value] : command.env)
        env_text.push_back(name + "=" + value);
      for (auto& e : env_text)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      child_environ = envp.data();
    }

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, &setup.attr, argv.data(), child_environ);
    // The parent must give up its write ends, or the read ends would never reach end of file.
    // Marking them -1 keeps close_all from closing them a second time.
    for (int* fd : {&out_pipe[1], &err_pipe[1]}) {
      if (*fd >= 0)
        ::close(*fd);
      *fd = -1;
    }
    // posix_spawn returns the error number itself and doesn't report it through errno.
    if (rc != 0) {
      close_all();
      return std::unexpected(errno_text(rc));
    }
    return std::make_unique<LinuxChild>(pid, out_pipe[0], err_pipe[0]);
  }
};

} // namespace

void set_child_env(ChildCommand& command, std::string name, std::string value) {
  std::erase_if(command.env, [&](const auto& v) { return v.first == name; });
  command.env.emplace_back(std::move(name), std::move(value));
}

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message() + " (os error " +
         std::to_string(error) + ")";
}

ProcessLauncher& system_process_launcher() {
  static LinuxLauncher launcher;
  return launcher;
}

// Returns the first regular, executable file along PATH. Entries that are empty or not absolute
// are passed over: for "/usr/bin::bin:/bin" just /usr/bin and /bin are tried. A name with a slash
// isn't searched for.
std::optional<std::filesystem::path> find_in_search_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    return std::nullopt;
  const auto path = env_text("PATH");
  if (!path)
    return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::expected<ProcessResult, std::string> run_to_end(ProcessLauncher& launcher,
                                                     const ChildCommand& command) {
  auto child = launcher.start(command);
  if (!child)
    return std::unexpected(child.error());
  for (;;) {
    // There is no time limit here. If poll() fails, `child` goes out of scope and its destructor
    // kills the process.
    auto state = (*child)->poll(milliseconds(10));
    if (!state)
      return std::unexpected(state.error());
    if (*state) {
      return ProcessResult{**state, (*child)->take_stdout(), (*child)->take_stderr()};
    }
  }
}

} // namespace tesmera::platform
