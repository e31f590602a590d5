/*
 * Starts real shell children through the system launcher and scripted ones through the fake, then
 * checks exit codes, captured text and start errors. Most cases go through run_to_end, which
 * starts a command, collects its output and answers a result or an error text. The kill test
 * instead holds the child itself, because it has to act while the processes are still running.
 * Tests that change PATH or the working directory change it for the whole test process, so they
 * put the old value back.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "platform/fake/child_process_fake.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

ChildCommand shell(std::string script, bool out = true, bool err = true) {
  return {"/bin/sh", {"-c", std::move(script)}, out, err};
}

TEST(ChildProcess, RunsToEndWithBothPipesDrained) {
  struct Case {
    std::string script;
    bool capture_out;
    bool capture_err;
    std::uint32_t code;
    std::size_t out_size;
    std::string err;
  };
  // "hi" and its newline make the 3 bytes of the first row. Death by a signal is reported the way
  // a shell does it, as 128 plus the signal number: SIGTERM is 15, so 143.
  const Case cases[] = {
      {"echo hi; echo oops >&2; exit 3", true, true, 3, 3, "oops\n"},
      // Far more than a pipe holds, on both streams at once: only a drained child finishes.
      {"head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2", true, true, 0, 1000000,
       std::string(300000, '\0')},
      {"echo not kept; echo gone >&2", false, false, 0, 0, ""},
      {"cat", true, true, 0, 0, ""}, // standard input is /dev/null
      {"kill -TERM $$", true, true, 128 + SIGTERM, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_to_end(system_process_launcher(), shell(c.script, c.capture_out, c.capture_err));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->out.size(), c.out_size);
    EXPECT_EQ(r->err, c.err);
  }
}

TEST(ChildProcess, InheritsNoOtherDescriptor) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY); // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  // When the descriptor is absent, `test` fails and the script ends non-zero, so the check below
  // reads the output and not the exit code.
  auto r = run_to_end(system_process_launcher(),
                      shell("test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked"));
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "");
}

TEST(ChildProcess, BareNamesComeOnlyFromAbsoluteSearchPathEntries) {
  TempDir dir;
  testing::write_file(dir / "bin/tool", "#!/bin/sh\necho from-bin\n");
  testing::write_file(dir / "rel/tool", "#!/bin/sh\necho from-relative\n");
  for (const char* p : {"bin/tool", "rel/tool"})
    std::filesystem::permissions(dir / p, std::filesystem::perms::owner_all);
  const auto cwd = std::filesystem::current_path();
  // From here "rel" names a directory that holds an executable tool, so passing it over is a
  // decision and not a failed lookup.
  std::filesystem::current_path(dir.path());

  {
    // The relative entry stands first: a search that honoured it would print "from-relative".
    ScopedEnv path("PATH", "rel:" + (dir / "bin").string());
    EXPECT_EQ(find_in_search_path("tool"), dir / "bin/tool");
    auto r = run_to_end(system_process_launcher(), {"tool", {}, true, false});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "from-bin\n");
  }
  {
    ScopedEnv path("PATH", "rel::.");
    EXPECT_EQ(find_in_search_path("tool"), std::nullopt);
    auto r = run_to_end(system_process_launcher(), {"tool", {}, true, false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), errno_text(ENOENT));
  }
  std::filesystem::current_path(cwd);
}

TEST(ChildProcess, KillEndsAndReapsTheWholeGroup) {
  TempDir dir;
  auto child = system_process_launcher().start(
      shell("sleep 30 & echo $! > " + (dir / "pid").string() + "; wait", false, false));
  ASSERT_TRUE(child) << child.error();
  // The redirection creates the file before echo writes to it, so existing is not enough; an empty
  // file would make stoi throw.
  while (!std::filesystem::exists(dir / "pid") || testing::slurp(dir / "pid").empty())
    std::this_thread::sleep_for(1ms);
  const pid_t helper = std::stoi(testing::slurp(dir / "pid"));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*child)->kill_and_reap(5s));
  // Far below the 5 s allowed, so the kill returns once the group has ended instead of waiting the
  // time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  // The process is already reaped, yet its status can still be asked for: 128 + 9 = 137.
  auto state = (*child)->poll(0ms);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, 128u + SIGKILL);
  // The sleeper is the shell's child, not ours, so it cannot be waited for here; /proc is read
  // instead.
  std::this_thread::sleep_for(20ms);
  // Gone, or killed and waiting for whoever adopted it to reap it.
  const std::string stat = testing::slurp("/proc/" + std::to_string(helper) + "/stat");
  // In a stat line the state letter follows the name in parentheses, and Z is a zombie.
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  EXPECT_TRUE((*child)->kill_and_reap(5s)) << "a second kill of an ended process succeeds";
}

TEST(ChildProcess, StartFailureAnswersTheSystemText) {
  auto r = system_process_launcher().start({"/nonexistent/tool", {}, false, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errno_text(ENOENT));
}

TEST(FakeProcessLauncher, ScriptsRunsAndFailures) {
  FakeProcessLauncher fake;
  FakeChildScript ends;
  ends.exit_code = 2, ends.out = "o", ends.err = "e", ends.polls_before_exit = 2;
  FakeChildScript fails;
  fails.start_error = "no such tool";
  fake.push(ends);
  fake.push(fails);
  auto r = run_to_end(fake, {"ffmpeg", {"-i", "x"}, true, true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 2u);
  EXPECT_EQ(r->out, "o");
  EXPECT_EQ(r->err, "e");
  EXPECT_EQ(run_to_end(fake, {"ffmpeg", {}, false, false}).error(), "no such tool");
  // Two runs were asked for, but the one that failed to start is not recorded.
  ASSERT_EQ(fake.started().size(), 1u);
  EXPECT_EQ(fake.started()[0].args, (std::vector<std::string>{"-i", "x"}));
  EXPECT_EQ(fake.live_count(), 0);
}

} // namespace
} // namespace tesmera::platform
