// The meeting watcher's probes for real: a private PulseAudio server and an X display with a
// window manager, and copies of fake-meeting-app named like meeting programs. The copies are
// real files, not links: the probe names a process after the file its /proc/PID/exe names.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/meeting_probes.hpp"
#include "recording/meeting_watch.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/command_registry.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AudioUser;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The desktop services of this program: an X server with openbox and a PulseAudio server.
class Services : public ::testing::Environment {
public:
  void SetUp() override {
    const std::string script = std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services";
    ASSERT_EQ(run({script, "start", dir_.path().string()}), 0);
    std::ifstream env(dir_.path() / "env");
    for (std::string line; std::getline(env, line);) {
      line = line.substr(line.find(' ') + 1); // "export K=V"
      const auto eq = line.find('=');
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "PulseAudio is not installed";
  }
  void TearDown() override {
    run({std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services", "stop",
         dir_.path().string()});
  }

private:
  testing::TempDir dir_;
};
const auto* const g_services = ::testing::AddGlobalTestEnvironment(new Services);

// A copy of fake-meeting-app running under the given name; killed with the object.
class FakeApp {
public:
  FakeApp(const fs::path& folder, const std::string& name, std::vector<std::string> args) {
    path_ = folder / name;
    if (!fs::exists(path_))
      fs::copy_file(TESMERA_FAKE_MEETING_APP, path_);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    std::vector<std::string> store{path_.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string said;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && said.find("ready\n") == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
      char buf[64];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0)
        break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ready_ = said.find("ready\n") != std::string::npos;
  }
  ~FakeApp() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Asks until `found` holds for the answer or 10 s have passed; the last answer.
template <class T, class Ask, class Found> T poll_until(Ask ask, Found found) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  T answer = ask();
  while (!found(answer) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    answer = ask();
  }
  return answer;
}

bool lists(const std::vector<AudioUser>& users, const AudioUser& wanted) {
  return std::find(users.begin(), users.end(), wanted) != users.end();
}

std::vector<AudioUser> users_until(const AudioUser& wanted) {
  return poll_until<std::vector<AudioUser>>(
      [] { return platform::system_meeting_probes().list_audio_users(true); },
      [&](const std::vector<AudioUser>& u) { return lists(u, wanted); });
}

std::vector<std::string> titles_until(const std::string& wanted) {
  return poll_until<std::vector<std::string>>(
      [] { return platform::system_meeting_probes().window_titles(); },
      [&](const std::vector<std::string>& t) {
        return std::find(t.begin(), t.end(), wanted) != t.end();
      });
}

class MicwatchRealTest : public ::testing::Test {
protected:
  void SetUp() override {
    detail::reset_prompt_suppression_for_tests();
    detail::reset_meeting_prompt_slot_for_tests();
  }

  // Steps on the real probes with a manual clock, 5 s apart; the prompts shown.
  std::vector<std::string> cycles(int count) {
    platform::ManualClock clock;
    MicWatchState state = new_mic_watch_state(clock);
    std::vector<std::string> shown;
    MicWatchEnv env;
    env.probes = &platform::system_meeting_probes();
    env.clock = &clock;
    env.detection_enabled = [] { return true; };
    env.recording = [] { return false; };
    env.present_prompt = [&](const std::string& service, std::uint32_t attempt) {
      shown.push_back(service + "#" + std::to_string(attempt));
    };
    for (int i = 0; i < count; ++i) {
      clock.advance(5s);
      micwatch_cycle(state, env);
    }
    return shown;
  }

  testing::TempDir dir;
  testing::ScopedEnv data_env{"TESMERA_DATA_DIR", (dir / "data").string()};
};

TEST_F(MicwatchRealTest, AMeetingProgramWithBothStreamsIsFoundAndPrompted) {
  const std::string title = "Meet – abc-defg-hij";
  FakeApp zoom(dir.path(), "zoom", {"--record", "--play", "--title", title});
  ASSERT_TRUE(zoom.ready());
  EXPECT_TRUE(lists(users_until({"zoom.exe", true, true}), {"zoom.exe", true, true}));
  const auto titles = titles_until(title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end());

  EXPECT_EQ(cycles(5), std::vector<std::string>{"Zoom#1"});
  EXPECT_EQ(shell::detail::write_answer(get_meeting_prompt()),
            R"({"service":"Zoom","attempt":1,"holdSecs":30})");
  EXPECT_NE(testing::slurp(dir / "data" / "micwatch_events.jsonl")
                .find(R"({"detail":{"active_secs":20,"attempt":1,"service":"Zoom"},)"
                      R"("kind":"prompt_shown")"),
            std::string::npos);
}

TEST_F(MicwatchRealTest, ABrowserShowingAMeetingTitleIsFollowedByItsCode) {
  const std::string title = "Meet – abc-defg-hij";
  FakeApp chrome(dir.path(), "chrome", {"--record", "--play", "--title", title});
  ASSERT_TRUE(chrome.ready());
  users_until({"chrome.exe", true, true});
  titles_until(title);
  EXPECT_EQ(cycles(5), std::vector<std::string>{"Google Meet#1"});
}

TEST_F(MicwatchRealTest, ARecordOnlyProgramIsNeverACandidate) {
  FakeApp zoom(dir.path(), "zoom", {"--record", "--title", "Zoom Meeting"});
  ASSERT_TRUE(zoom.ready());
  EXPECT_TRUE(lists(users_until({"zoom.exe", true, false}), {"zoom.exe", true, false}));
  EXPECT_EQ(cycles(12), std::vector<std::string>{});
  EXPECT_EQ(get_meeting_prompt(), std::nullopt);
}

TEST_F(MicwatchRealTest, PlaybackOnlyProcessesAreListedWithoutAName) {
  FakeApp zoom(dir.path(), "zoom", {"--play"});
  ASSERT_TRUE(zoom.ready());
  EXPECT_TRUE(lists(users_until({std::nullopt, false, true}), {std::nullopt, false, true}));
}

TEST_F(MicwatchRealTest, ProcessNamesComeFromTheExecutableFile) {
  FakeApp app(dir.path(), "zoom", {});
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(platform::process_image_name(app.pid()), "zoom");
  // Replaced on disk while running: the name stays, without the kernel's mark.
  fs::remove(app.path());
  EXPECT_EQ(platform::process_image_name(app.pid()), "zoom");
  EXPECT_EQ(platform::process_image_name(::getpid()), "test_micwatch_real");
  EXPECT_EQ(platform::process_image_name(0), std::nullopt);
  EXPECT_EQ(platform::process_image_name(999'999'999), std::nullopt);
}

TEST_F(MicwatchRealTest, NoOrAHungSoundServerGivesNoUsersWithinTheTimeLimit) {
  // A server that accepts the connection and never says a word.
  const fs::path socket_path = dir / "hung.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  for (const fs::path& server : {socket_path, dir / "missing.sock"}) {
    testing::ScopedEnv pulse("PULSE_SERVER", "unix:" + server.string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::system_meeting_probes().list_audio_users(true), std::vector<AudioUser>{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::kAudioProbeTimeout + 1s);
  }
  ::close(listener);
}

TEST_F(MicwatchRealTest, WindowsVanishingDuringTheLookAreSkipped) {
  // Windows come and go while the titles are read: the errors about windows that no longer
  // exist must not reach Xlib's default handler, which would end this process.
  std::atomic<bool> done{false};
  std::thread churn([&] {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    while (!done) {
      std::vector<Window> made;
      for (int i = 0; i < 20; ++i) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        XStoreName(d, w, "churn");
        XMapWindow(d, w);
        made.push_back(w);
      }
      XSync(d, False);
      std::this_thread::sleep_for(50ms); // long enough for the window manager to list them
      for (const Window w : made)
        XDestroyWindow(d, w);
      XSync(d, False);
    }
    XCloseDisplay(d);
  });
  int saw_churn = 0;
  // At least 2 s of looks, and on until the churning windows were seen (a loaded machine's
  // window manager may take a while to list them).
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now < start + 2s || (saw_churn < 3 && now < start + 60s);
       now = std::chrono::steady_clock::now()) {
    const auto titles = platform::system_meeting_probes().window_titles();
    saw_churn += std::count(titles.begin(), titles.end(), "churn") > 0 ? 1 : 0;
  }
  done = true;
  churn.join();
  EXPECT_GT(saw_churn, 0);
}

TEST_F(MicwatchRealTest, NoDisplayGivesNoTitles) {
  for (const char* display : {":9999", ""}) {
    testing::ScopedEnv env("DISPLAY", std::string(display));
    EXPECT_EQ(platform::system_meeting_probes().window_titles(), std::vector<std::string>{});
  }
}

} // namespace
} // namespace tesmera::recording
