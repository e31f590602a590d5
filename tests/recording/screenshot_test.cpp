// Screenshots: the stored JPEG, the busy flags, the deadlines, the windows moved aside and
// back, files never overwritten; and the real X grab of a wide desktop on an Xvfb of our own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fake/screen_grab_fake.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "recording/screenshot.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/managed_state.hpp"
#include "shell/register_commands.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xlib.h>

// Follows a screenshot from the call to the stored JPEG: plain windows are hidden, a pause lets
// them leave the screen, a worker grabs and encodes, and the windows come back. Most tests use a
// fake shell and grabber handed over in a CaptureSetup; others grab from an X server started here,
// or send the command through the dispatcher. Two busy flags matter throughout, one for the call
// and one for the worker, because a call that gives up at its deadline can leave its worker
// running. The fixture therefore waits for the worker before its members go away.
extern char** environ;

namespace tesmera::recording {
namespace {

using namespace std::chrono_literals;
using platform::FakeScreenGrabber;
using tesmera::testing::TempDir;

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    // Rows are packed without padding, 3 bytes to a pixel. In a picture 64 wide, the point (10,
    // 24) starts at (24 * 64 + 10) * 3 = 4638.
    const auto* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Decoded decode_jpeg(const fs::path& path) {
  const std::string bytes = read_bytes(path);
  Decoded out;
  tjhandle h = tjInitDecompress();
  // The header call has to be given these two, but the tests do not look at them.
  int sub = 0, space = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header is read first because the buffer for the pixels is sized from it.
  EXPECT_EQ(tjDecompressHeader3(h, data, bytes.size(), &out.width, &out.height, &sub, &space), 0);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // The 0 after the width is the row pitch and means tightly packed rows, which is what at()
  // relies on.
  EXPECT_EQ(
      tjDecompress2(h, data, bytes.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0),
      0);
  tjDestroy(h);
  return out;
}

// JPEG changes colours slightly, so each channel may be off by up to 24: 231 passes for 255, 230
// does not.
bool near_colour(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 24)
      return false;
  return true;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code a missing folder gives an empty list instead of an exception, so a check
  // for no files also holds when the folder was never made.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

void wait_worker_idle() {
  // Waits up to 5 seconds, 500 times 10 ms, so a worker that never ends fails the test instead of
  // hanging it.
  for (int i = 0; i < 500 && detail::capture_worker_busy(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(detail::capture_worker_busy());
}

class ScreenshotTest : public ::testing::Test {
protected:
  ScreenshotTest() : shell(clock) {
    // The setup points at members of the fixture, so they have to outlive any worker that was
    // given them.
    setup.shell = &shell;
    setup.grabber = &grabber;
    setup.clock = &clock;
    setup.folder = dir / "output";
    // Skips the real pause; a test that needs to look in between puts its own function here.
    setup.settle = [] {};
    setup.deadline = 5000ms;
  }
  ~ScreenshotTest() override {
    // Release comes first: a grab that still hangs would otherwise keep the worker busy until the
    // wait runs out. Both happen before the grabber and the folder are destroyed.
    grabber.release();
    wait_worker_idle();
  }
  // The manual clock stands still between advances, so a test can work out the exact file name in
  // advance.
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
            .count());
  }

  TempDir dir;
  platform::ManualClock clock;
  platform::FakeWebShell shell;
  FakeScreenGrabber grabber{64, 48};
  CaptureSetup setup;
};

TEST(CaptureJpegTest, LongerSideCappedAt2048) {
  struct Case {
    int w, h, out_w, out_h;
  };
  // The longer side is brought down to 2048 and the other follows: 1080 * 2048 / 3840 = 576.
  // Smaller pictures are not enlarged, and a side that would shrink to nothing, as in 100000 x 1,
  // stays at 1.
  const Case cases[] = {{3840, 1080, 2048, 576}, {1920, 1080, 1920, 1080}, {2048, 2048, 2048, 2048},
                        {1080, 3840, 576, 2048}, {2049, 2049, 2048, 2048}, {100000, 1, 2048, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(capture_jpeg_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
}

TEST(CaptureJpegTest, ShortBufferIsRefused) {
  // 399 bytes, one fewer than 10 x 10 pixels of 4 bytes need.
  std::vector<std::uint8_t> pixels(10 * 10 * 4 - 1);
  EXPECT_EQ(compress_capture_jpeg(10, 10, pixels).error(), "画像の大きさが合いません");
  // A width of zero is refused although the buffer would be more than large enough for it.
  EXPECT_EQ(compress_capture_jpeg(0, 10, pixels).error(), "画像の大きさが合いません");
}

TEST_F(ScreenshotTest, StoresTheJpegUnderTheTimeStampedName) {
  const auto path = capture_screen(setup);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, setup.folder / ("capture_" + std::to_string(now_ms()) + ".jpg"));
  const Decoded img = decode_jpeg(*path);
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 48);
  // The fake's picture is red on the left and blue on the right, so swapped colour channels or a
  // mirrored row would fail here. The two points lie far apart, away from where the colours meet.
  EXPECT_TRUE(near_colour(img.at(10, 24), {255, 0, 0}));
  EXPECT_TRUE(near_colour(img.at(54, 24), {0, 0, 255}));
  EXPECT_FALSE(detail::capture_call_busy());
}

TEST_F(ScreenshotTest, AnEarlierPictureIsNeverOverwritten) {
  fs::create_directories(setup.folder);
  const auto taken = setup.folder / ("capture_" + std::to_string(now_ms()) + ".jpg");
  // The stream is a temporary, so the file is written and closed before the capture begins.
  std::ofstream(taken) << "an earlier picture";
  // A link in the way is not followed either.
  fs::create_symlink(dir / "elsewhere.jpg",
                     setup.folder / ("capture_" + std::to_string(now_ms() + 1) + ".jpg"));
  // The name for this millisecond is a file and the next one a link to nothing, which a plain
  // check for existence would report as free. The capture steps on until a name is really unused,
  // two milliseconds on.
  const auto path = capture_screen(setup);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, setup.folder / ("capture_" + std::to_string(now_ms() + 2) + ".jpg"));
  EXPECT_EQ(read_bytes(taken), "an earlier picture");
  // Writing through the link would have created its target.
  EXPECT_FALSE(fs::exists(dir / "elsewhere.jpg"));
}

TEST_F(ScreenshotTest, FailuresLeaveNoFile) {
  grabber.set_mode(FakeScreenGrabber::Mode::Error);
  ::testing::internal::CaptureStderr();
  // The caller gets one general text; the actual cause goes to stderr.
  EXPECT_EQ(capture_screen(setup).error(), kCaptureFailedText);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[capture] Windows の撮影に失敗: fake grab failed\n");
  EXPECT_TRUE(files_in(setup.folder).empty());

  std::ofstream(dir / "plain") << "x";
  // A file stands where the parent folder should be, so the folder cannot be created whatever
  // rights the test has.
  setup.folder = dir / "plain" / "output";
  // Just the beginning is compared, because the rest describes the cause of the failure.
  EXPECT_TRUE(capture_screen(setup).error().starts_with("保存先を作れませんでした ("));
  EXPECT_FALSE(detail::capture_call_busy()); // refused before the busy flag
}

TEST_F(ScreenshotTest, SecondPressWhileBusyIsTurnedAway) {
  grabber.set_mode(FakeScreenGrabber::Mode::Hang);
  auto first = std::async(std::launch::async, [&] { return capture_screen(setup); });
  // Makes sure the first call is inside its grab, and so holds the busy flag, before the second is
  // tried. Without it either of the two could come first.
  ASSERT_TRUE(grabber.wait_started(5s));
  EXPECT_EQ(capture_screen(setup).error(), kCaptureBusyText);
  grabber.release();
  ASSERT_TRUE(first.get().has_value());
  // Gives the second picture a time stamp of its own.
  clock.advance(1ms);
  EXPECT_TRUE(capture_screen(setup).has_value());
  // Two files for three presses: the one that was turned away stored nothing.
  EXPECT_EQ(files_in(setup.folder).size(), 2u);
}

TEST_F(ScreenshotTest, HungGrabEndsAtTheDeadlineAndBlocksUntilTheWorkerEnds) {
  setup.deadline = 200ms;
  grabber.set_mode(FakeScreenGrabber::Mode::Hang);
  ::testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(capture_screen(setup).error(), kCaptureFailedText);
  // A wide margin over the 200 ms deadline for slow machines, yet short enough to show that the
  // call did not wait for the grab.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[capture] Windows の撮影に失敗: 締切を過ぎました (撮影の処理が返りません)\n");
  EXPECT_FALSE(detail::capture_call_busy());
  // The call is over but its worker still hangs in the grab, which is why there are two flags.
  EXPECT_TRUE(detail::capture_worker_busy());

  ::testing::internal::CaptureStderr();
  // This time the call flag is free and the busy worker is the reason for the refusal, with a
  // message of its own on stderr. No second grab is started beside the hanging one.
  EXPECT_EQ(capture_screen(setup).error(), kCaptureFailedText);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[capture] Windows の撮影に失敗: 前の撮影がまだ終わっていません\n");

  grabber.release(); // the late worker finds its deadline gone and stores nothing
  wait_worker_idle();
  EXPECT_TRUE(files_in(setup.folder).empty());
  // Back to a generous limit, so the last capture is not cut off by the short one.
  setup.deadline = 5000ms;
  EXPECT_TRUE(capture_screen(setup).has_value());
}

TEST_F(ScreenshotTest, EncodeThatPassesTheDeadlineLeavesNoFile) {
  setup.deadline = 200ms;
  setup.encoder = [](const fs::path& folder, std::uint64_t ms, int w, int h,
                     std::span<const std::uint8_t> px) {
    // The file is really written before the sleep carries the worker past the deadline, so there
    // is something to remove afterwards.
    auto r = encode_capture_jpeg(folder, ms, w, h, px);
    std::this_thread::sleep_for(400ms);
    return r;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(capture_screen(setup).error(), kCaptureFailedText);
  // The encoder returns after 400 ms, well after the call gave up, and the worker may remove the
  // file only then. Listing the folder earlier could still find it.
  wait_worker_idle();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(files_in(setup.folder).empty());
}

TEST_F(ScreenshotTest, RealDeadlineAndPause) {
  setup.deadline = 15000ms;
  // An empty function selects the built-in pause, whose length is checked below as a lower bound.
  setup.settle = nullptr; // the real 250 ms
  const auto started = std::chrono::steady_clock::now();
  const auto path = capture_screen(setup);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_GT(fs::file_size(*path), 0u);
}

// ---- windows moved aside ----

void add_window(platform::FakeWebShell& shell, const std::string& label, platform::Rect rect,
                const std::function<void(platform::FakeWebShell::Window&)>& state) {
  platform::WindowOptions o;
  o.label = label;
  o.position = rect;
  o.width = rect.width;
  o.height = rect.height;
  ASSERT_TRUE(shell.create_window(o));
  // The caller's function runs after the position is set, so it can change any field of the
  // window, the position included.
  shell.set_window_state(label, [&](platform::FakeWebShell::Window& w) {
    w.rect = rect;
    state(w);
  });
}

TEST_F(ScreenshotTest, OnlyPlainVisibleWindowsStepAsideAndComeBack) {
  struct Case {
    std::string label;
    std::function<void(platform::FakeWebShell::Window&)> state;
    bool hides;
  };
  // The focused window is created first but expected to be hidden last, so the order checked below
  // cannot simply be the order of creation.
  const std::vector<Case> cases = {
      {"main", [](auto& w) { w.focused = true; }, true},
      {"bar", [](auto& w) { w.focused = false; }, true},
      {"maximised", [](auto& w) { w.maximized = true; }, false},
      {"fullscreen", [](auto& w) { w.fullscreen = true; }, false},
      {"minimised", [](auto& w) { w.minimized = true; }, false},
      {"hidden", [](auto& w) { w.visible = false; }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    // Different places tell the windows apart when they are put back, and the negative heights
    // cover a screen arranged above the main one.
    add_window(shell, c.label, {10 * n, -5 * n, 300, 200}, c.state);
  }
  std::map<std::string, bool> shown_during;
  std::size_t ops_before_pause = 0;
  // The pause lies between hiding the windows and grabbing the screen, so it is the moment to note
  // which are visible and how far the operation log has come.
  setup.settle = [&] {
    for (const Case& c : cases)
      shown_during[c.label] = *shell.is_visible(c.label);
    ops_before_pause = shell.operations().size();
  };
  // The log may already hold entries from setting up the windows; these are left out of the
  // comparison.
  const std::size_t ops_at_start = shell.operations().size();
  ASSERT_TRUE(capture_screen(setup).has_value());
  n = 0;
  for (const Case& c : cases) {
    ++n;
    EXPECT_EQ(*shell.outer_rect(c.label), (platform::Rect{10 * n, -5 * n, 300, 200})) << c.label;
    EXPECT_EQ(*shell.is_visible(c.label), c.label != "hidden") << c.label;
    // A maximised, fullscreen or minimised window stays as it is during the pause; the one that
    // was hidden from the start is neither shown nor touched.
    EXPECT_EQ(shown_during[c.label], !c.hides && c.label != "hidden") << c.label;
  }
  EXPECT_TRUE(*shell.is_focused("main"));
  EXPECT_FALSE(*shell.is_focused("bar"));
  // Hidden before the pause; afterwards each goes back to its place before it is shown, the
  // focused one last and focused again, the other without the focus.
  const std::vector<std::string> ops = shell.operations();
  EXPECT_EQ(std::vector<std::string>(ops.begin() + ops_at_start, ops.begin() + ops_before_pause),
            (std::vector<std::string>{"hide bar", "hide main"}));
  // A window is moved before it is shown, so it does not appear in a wrong place first. The
  // unfocused one is shown without taking the focus, and the focused one follows last.
  EXPECT_EQ(std::vector<std::string>(ops.begin() + ops_before_pause, ops.end()),
            (std::vector<std::string>{"move bar 20,-10", "show_inactive bar", "move main 10,-5",
                                      "show main", "focus main"}));
}

TEST_F(ScreenshotTest, AbandonedDuringThePauseRestoresAndFreesTheNextCall) {
  add_window(shell, "main", {40, 50, 300, 200}, [](auto&) {});
  // By the time this throws, the window has been hidden and the call flag is set.
  setup.settle = [] { throw std::runtime_error("abandoned"); };
  // The exception reaches the caller, and the windows are restored and the flag freed on its way
  // out.
  EXPECT_THROW((void)capture_screen(setup), std::runtime_error);
  EXPECT_EQ(*shell.outer_rect("main"), (platform::Rect{40, 50, 300, 200}));
  EXPECT_TRUE(*shell.is_visible("main"));
  EXPECT_FALSE(detail::capture_call_busy());
  setup.settle = [] {};
  EXPECT_TRUE(capture_screen(setup).has_value());
  EXPECT_TRUE(files_in(setup.folder).size() == 1);
}

TEST(CaptureWindowGuardTest, SecondRestoreDoesNothing) {
  platform::ManualClock clock;
  platform::FakeWebShell shell(clock);
  add_window(shell, "main", {1, 2, 30, 40}, [](auto&) {});
  CaptureWindowGuard guard = hide_windows_for_capture(&shell);
  ASSERT_EQ(guard.hidden().size(), 1u);
  guard.restore();
  // The user moves and hides the window after the first restore. A second restore that still acted
  // would put it back at (1, 2) and show it again.
  shell.move("main", 7, 8);
  shell.hide("main");
  guard.restore();
  EXPECT_EQ(*shell.outer_rect("main"), (platform::Rect{7, 8, 30, 40}));
  EXPECT_FALSE(*shell.is_visible("main"));
}

// ---- the real grab on an X server of the test's own ----

class XvfbScreen {
public:
  // Starts a server that picks a free display number itself and writes it to descriptor 3. The
  // same message says that the server is ready, so no sleep or fixed number is needed. When
  // anything fails, the display name stays empty.
  explicit XvfbScreen(const std::string& geometry) {
    int fds[2];
    // Both ends close when the server is started; the copy made as descriptor 3 does not inherit
    // that mark and stays open in it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -noreset keeps the server from starting afresh when its last client leaves, which would lose
    // the background set by xsetroot. The strings must live until the spawn, as argv points into
    // them.
    std::vector<std::string> args = {"Xvfb",   "-displayfd", "3",   "-screen", "0",
                                     geometry, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      // A failed spawn leaves the number undefined, and the destructor must not signal some other
      // process.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    char c = 0;
    // Blocks until the line is complete or the server closes its end. That works because the
    // parent's own copy of the write end is already closed; with it open, a server that died would
    // never end the read.
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    if (!number.empty())
      display_ = ":" + number;
  }
  ~XvfbScreen() {
    // The server is waited for as well as stopped, so that it does not remain as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

int run(const std::vector<std::string>& args) {
  // The spawn wants pointers to writable text, which the constant arguments cannot give.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Gives the exit code, or -1 for a program that could not be started or was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RealScreenGrabTest, WideDesktopIsScaledAndShowsWhatIsOnIt) {
  XvfbScreen x("3840x1080x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Set before xsetroot, the X connection below and the grabber, which are all to use this server.
  tesmera::testing::ScopedEnv display("DISPLAY", x.display());
  ASSERT_EQ(run({"xsetroot", "-solid", "blue"}), 0);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetWindowAttributes attrs{};
  // Leaves the window where it is put, without a window manager having a say.
  attrs.override_redirect = True;
  attrs.background_pixel = 0xff0000; // red on the 24-bit TrueColor visual
  const Window w =
      XCreateWindow(d, DefaultRootWindow(d), 0, 0, 400, 400, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  // Waits until the server has dealt with the window. The grab does not come through this
  // connection, so it could otherwise be served first.
  XSync(d, False);

  TempDir dir;
  platform::ManualClock clock;
  CaptureSetup setup;
  setup.grabber = &platform::system_screen_grabber();
  setup.clock = &clock;
  setup.folder = dir / "output";
  setup.settle = [] {};
  const auto path = capture_screen(setup);
  // Closed only after the capture, because the server removes the window when its connection ends.
  XCloseDisplay(d);
  ASSERT_TRUE(path.has_value()) << path.error();
  const Decoded img = decode_jpeg(*path);
  EXPECT_EQ(img.width, 2048);
  EXPECT_EQ(img.height, 576);
  // Scaled by 2048 / 3840, the 400-pixel window covers about 213 pixels, so (100, 100) lies inside
  // it. The point (1500, 400) stands for about (2812, 750) on the desktop and shows the
  // background.
  EXPECT_TRUE(near_colour(img.at(100, 100), {255, 0, 0}));
  EXPECT_TRUE(near_colour(img.at(1500, 400), {0, 0, 255}))
      << img.at(1500, 400)[0] << "," << img.at(1500, 400)[1] << "," << img.at(1500, 400)[2];
}

TEST(RealScreenGrabTest, NoDisplayIsAGrabFailure) {
  tesmera::testing::ScopedEnv display("DISPLAY", ":99999");
  const auto grab = platform::system_screen_grabber().grab();
  ASSERT_FALSE(grab.has_value());
  EXPECT_EQ(grab.error(), "画面につなげません (DISPLAY=:99999)");
}

// The command's waits (the pause, the windows leaving, the worker up to its deadline) hold a
// blocking-pool thread: the async pool's only thread answers another call meanwhile.
TEST(CaptureScreenCommandTest, WaitsOnTheBlockingPoolNotOnTheAsyncOne) {
  TempDir dir;
  tesmera::testing::ScopedEnv data("TESMERA_DATA_DIR", (dir / "data").string());
  tesmera::testing::ScopedEnv display("DISPLAY", ":99999"); // the grab fails at once
  platform::ManualClock clock;
  platform::FakeWebShell shell(clock);
  platform::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell.create_window(main).has_value());
  shell::AppState state;
  shell::PendingAuthLink auth;
  shell::PendingOAuthRequest oauth;
  shell::AppHandle app(shell, state, auth, oauth);
  shell::CommandRegistry registry;
  shell::register_recording_commands(registry);
  // A command that answers at once, whose place in the order shows whether the async pool was
  // free.
  registry.add("check_processing_online", [] { return true; });
  shell::TaskLoop loop;
  // One async thread and two blocking ones: with a second async thread the test would pass even if
  // the capture held the first.
  shell::Dispatcher dispatcher(registry, loop, shell::Injected{&app, &state, &auth, &oauth},
                               shell::PoolSizes{1, 2});

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    // The name is copied because the parameter is gone when the answer comes. The mutex, condition
    // and list are held by reference, so the test must not end before both answers are in.
    return [&, name](shell::Answer a) {
      std::lock_guard lock(mutex);
      order.push_back(name + " " + (a ? *a : a.error()));
      answered.notify_all();
    };
  };
  // The capture goes first on purpose: if it waited on the async thread, the other command could
  // not be answered before it.
  ASSERT_TRUE(dispatcher.dispatch_command("capture_screen", shell::Payload(json::Value::object()),
                                          record("capture")));
  ASSERT_TRUE(dispatcher.dispatch_command("check_processing_online",
                                          shell::Payload(json::Value::object()), record("online")));
  std::unique_lock lock(mutex);
  // The condition is checked before the first wait, so answers that arrived before the lock was
  // taken are counted too.
  ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"online true",
                                             "capture " + std::string(kCaptureFailedText)}));
  // The window hidden for the capture is back although the grab failed.
  EXPECT_EQ(shell.is_visible("main"), true);
}

} // namespace
} // namespace tesmera::recording
