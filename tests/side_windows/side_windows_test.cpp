// The recording bar and the meeting prompt over the fake shell (manual clock), the finish
// notification, launch at login through a scratch XDG autostart folder, and the restart.
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fake/launch_at_login_fake.hpp"
#include "platform/fake/notifications_fake.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "shell/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "shell/finish_notification.hpp"
#include "shell/launch_at_login.hpp"
#include "shell/register_commands.hpp"
#include "shell/relaunch.hpp"
#include "shell/shell_test_support.hpp"
#include "shell/side_windows.hpp"
#include "shell/temp_folder.hpp"
#include "storage/data_dir.hpp"
#include "storage/settings.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;

// Runs the commands for the side windows, the finish notification, launch at login and the restart
// through a real dispatcher over fake platform parts. Desk holds one such application; calls share
// state through its members and its scratch folder. Time stands still until a test moves the
// clock, and a window that is due to close goes only when run_pending is called afterwards. The
// launch-at-login tests swap the fake for XdgAutostart and look at real entry files. log_lines
// parses the JSON logs some commands append, one value per line, and needs each line to be valid.
std::vector<json::Value> log_lines(const fs::path& file) {
  std::vector<json::Value> out;
  std::istringstream lines(testing::read_file(file));
  for (std::string line; std::getline(lines, line);)
    out.push_back(*json::parse(line));
  return out;
}

// A running application over the fake shell: "main" at (300, 150), 1800 × 1200.
struct Desk {
  Desk() {
    platform::WindowOptions main;
    main.label = "main";
    main.position = Rect{300, 150, 1800, 1200};
    shell.create_window(main);
    app.set_notifier(&notifier);
    app.set_launch_at_login(&login);
  }
  int count(std::string_view op) const {
    int n = 0;
    for (const std::string& o : shell.operations())
      n += o == op;
    return n;
  }
  // Registry, loop and dispatcher are new for each call; whatever lasts from one call to the next
  // is in the members of Desk or on disk.
  Answer call(std::string_view name, json::Value args = json::Value::object()) {
    CommandRegistry registry;
    register_all_commands(registry);
    TaskLoop loop;
    Dispatcher dispatcher(registry, loop, Injected{&app, &state, &auth, &oauth});
    return call_command(dispatcher, loop, name, Payload(std::move(args)));
  }

  // The order counts: home sets the environment before the rest is built, clock must exist before
  // shell, and app comes last because it is built from members above it.
  testing::ScratchHome home;
  platform::ManualClock clock;
  platform::FakeWebShell shell{clock};
  platform::FakeNotifier notifier;
  platform::FakeLaunchAtLogin login;
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  AppHandle app{shell, state, auth, oauth};
};

// ---- geometry ----

TEST(SideWindowGeometryTest, PhysicalPixelsTruncateSaturateAndZeroNaN) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // Fractions are cut towards zero: 100.5 × 1.25 is 125.625 and gives 125, and -2.7 gives -2, not
  // -3. Values beyond the 32-bit range stop at its ends, and NaN in either factor gives 0; a plain
  // cast has no defined result for those inputs.
  struct Case {
    double logical, scale;
    std::int32_t want;
  } cases[] = {
      {944, 1.5, 1416},
      {10.9, 1.0, 10},
      {-2.7, 1.0, -2},
      {100.5, 1.25, 125},
      {std::nan(""), 1.0, 0},
      {1.0, std::nan(""), 0},
      {1e12, 1.0, kMax},
      {-1e12, 1.0, kMin},
      {std::numeric_limits<double>::infinity(), 1.0, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_physical_pixels(c.logical, c.scale), c.want) << c.logical << " × " << c.scale;
}

TEST(SideWindowGeometryTest, BarSitsInsideMainsCornerAndPromptAboveTheMonitorsCorner) {
  // The rectangles are in physical pixels, the points in logical ones. First row, scale 1.5: the
  // rectangle becomes 200, 100, 1200 × 800, with its far corner at (1400, 900). The bar starts 456
  // left of and 128 above that corner, at (944, 772); the prompt starts 488 left and 132 above, at
  // (912, 768).
  struct Case {
    Rect rect;
    double scale;
    LogicalPoint bar, prompt;
  } cases[] = {
      {{300, 150, 1800, 1200}, 1.5, {944, 772}, {912, 768}},
      {{0, 0, 1920, 1080}, 1.0, {1464, 952}, {1432, 948}},
      {{1920, 0, 1920, 1080}, 1.0, {3384, 952}, {3352, 948}},
      {{0, 0, 2880, 1620}, 1.5, {1464, 952}, {1432, 948}},
      {{0, 0, 2400, 1350}, 1.25, {1464, 952}, {1432, 948}},
  };
  // The last two rows are a 1920 × 1080 logical area on scaled screens, so they must give the
  // points of the second row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(recording_bar_position(c.rect, c.scale), c.bar);
    EXPECT_EQ(meeting_prompt_position(c.rect, c.scale), c.prompt);
  }
}

// ---- the recording bar ----

TEST(RecordingBarTest, SecondOpenMovesTheOneBarBackAndFocusesIt) {
  Desk d;
  ASSERT_EQ(d.call("open_mini_recording"), Answer("null"));
  const auto bar = d.shell.outer_rect("mini-recording");
  ASSERT_TRUE(bar);
  // The fake works at scale 1 here, so the logical offsets apply to main's rectangle unchanged.
  EXPECT_EQ(bar->x, 300 + 1800 - 456);
  EXPECT_EQ(bar->y, 150 + 1200 - 128);
  // Moved and unfocused, so that the second open has something to put back.
  d.shell.move("mini-recording", 5, 5);
  d.shell.set_window_state("mini-recording", [](auto& w) { w.focused = false; });
  ASSERT_EQ(d.call("open_mini_recording"), Answer("null"));
  EXPECT_EQ(d.count("create mini-recording"), 1);
  EXPECT_EQ(d.shell.outer_rect("mini-recording")->x, 1644);
  EXPECT_EQ(d.shell.outer_rect("mini-recording")->y, 1222);
  EXPECT_EQ(d.shell.is_focused("mini-recording"), true);
  ASSERT_EQ(d.call("close_mini_recording"), Answer("null"));
  EXPECT_FALSE(d.shell.has_window("mini-recording"));
  EXPECT_EQ(d.call("close_mini_recording"), Answer("null"));
}

TEST(RecordingBarTest, UnreadableMainGivesDefaultPositionWhenNewAndLeavesAnOldBarInPlace) {
  Desk d;
  // Main exists but its rectangle cannot be read; further down it is closed altogether. Both ways
  // leave nothing to place the bar by.
  d.shell.set_window_state("main", [](auto& w) { w.rect_unreadable = true; });
  ASSERT_EQ(d.call("open_mini_recording"), Answer("null"));
  EXPECT_EQ(d.shell.outer_rect("mini-recording"), (Rect{0, 0, 432, 104}));
  d.shell.move("mini-recording", 7, 9);
  d.shell.close("main");
  ASSERT_EQ(d.call("open_mini_recording"), Answer("null"));
  EXPECT_EQ(d.shell.outer_rect("mini-recording"), (Rect{7, 9, 432, 104}));
}

TEST(RecordingBarTest, BuildFailureAnswersTheShellsError) {
  Desk d;
  d.shell.set_create_failure("mini-recording", "no display");
  EXPECT_EQ(d.call("open_mini_recording"),
            Answer(std::unexpected(std::string("ミニウィンドウの作成に失敗: no display"))));
  EXPECT_EQ(d.call("dev_meeting_prompt"),
            Answer(std::unexpected(std::string("dev ビルド専用です"))));
}

TEST(RecordingBarTest, WindowSettings) {
  const auto bar = recording_bar_options();
  const auto prompt = meeting_prompt_options();
  EXPECT_EQ(std::tie(bar.title, bar.width, bar.height), std::tuple("録音中", 432, 104));
  EXPECT_EQ(std::tie(prompt.title, prompt.width, prompt.height),
            std::tuple("会議が始まりました", 472, 60));
  for (const auto& o : {bar, prompt}) {
    EXPECT_FALSE(o.resizable || o.decorated || o.shadow);
    EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar && o.visible);
  }
  EXPECT_TRUE(bar.focus && !bar.all_workspaces);
  EXPECT_TRUE(!prompt.focus && prompt.all_workspaces);
}

// ---- the meeting prompt ----

TEST(MeetingPromptTest, ShownUnfocusedAtTheCornerAndClosedAfterFortySeconds) {
  Desk d;
  d.shell.set_window_state("main", [](auto& w) { w.focused = true; });
  present_meeting_prompt(d.app, "Zoom", 1);
  d.shell.run_pending();
  ASSERT_TRUE(d.shell.has_window("meeting-prompt"));
  // The same point as for a 1920 × 1080 monitor at scale 1 in the geometry table.
  EXPECT_EQ(d.shell.outer_rect("meeting-prompt"), (Rect{1432, 948, 472, 60}));
  EXPECT_EQ(d.shell.is_focused("meeting-prompt"), false);
  EXPECT_EQ(d.shell.is_focused("main"), true);
  EXPECT_EQ(d.count("focus meeting-prompt"), 0);
  // Stops one second short of the limit; the next second reaches 40 and must close the window.
  d.clock.advance(39s);
  d.shell.run_pending();
  EXPECT_TRUE(d.shell.has_window("meeting-prompt"));
  d.clock.advance(1s);
  d.shell.run_pending();
  EXPECT_FALSE(d.shell.has_window("meeting-prompt"));
  EXPECT_TRUE(d.notifier.shown().empty());
}

TEST(MeetingPromptTest, NewerPromptOutlivesTheOlderTimer) {
  Desk d;
  // This prompt is due to close at 40 s. The second one, shown at 30 s, is a new window under the
  // same label and is due at 70 s, so the first timer must not close it by label alone.
  present_meeting_prompt(d.app, "Zoom", 1);
  d.clock.advance(30s);
  d.shell.run_pending();
  present_meeting_prompt(d.app, "Teams", 1);
  EXPECT_EQ(d.count("create meeting-prompt"), 2);
  d.clock.advance(10s); // the first prompt's timer runs out
  d.shell.run_pending();
  EXPECT_TRUE(d.shell.has_window("meeting-prompt"));
  d.clock.advance(30s); // 70 s: the second's
  d.shell.run_pending();
  EXPECT_FALSE(d.shell.has_window("meeting-prompt"));
}

TEST(MeetingPromptTest, NoPrimaryMonitorGivesTheDefaultPosition) {
  Desk d;
  d.shell.set_monitors({});
  ASSERT_TRUE(show_meeting_prompt_window(d.app).has_value());
  EXPECT_EQ(d.shell.outer_rect("meeting-prompt"), (Rect{0, 0, 472, 60}));
}

TEST(MeetingPromptTest, FailedWindowFallsBackToTheNotificationPerAttempt) {
  Desk d;
  d.shell.set_create_failure("meeting-prompt", "boom");
  // The last argument is the attempt: 1 says that a meeting seems to have begun, 2 that it is
  // still not being recorded.
  present_meeting_prompt(d.app, "Zoom", 1);
  present_meeting_prompt(d.app, "Zoom", 2);
  const std::vector<platform::FakeNotifier::Shown> want = {
      {"録音しますか？", "Zoom で会議が始まったようです。タスクトレイから録音できます。"},
      {"録音しますか？", "Zoom の会議がまだ録音されていません。タスクトレイから開始できます。"}};
  EXPECT_EQ(d.notifier.shown(), want);
  // Each fallback also leaves one event, whose error text puts the shell's boom behind the
  // function's own wording.
  const auto events = log_lines(d.home.data() / "micwatch_events.jsonl");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "notification_fallback");
  EXPECT_EQ(events[0]["detail"],
            json::parse(R"({"error":"呼びかけの窓の作成に失敗: boom"})").value());
  // A notification that fails as well is dropped.
  d.notifier.set_failure("no daemon");
  // The failure is not reported back to the caller here; it shows in the count staying at 2.
  present_meeting_prompt(d.app, "Zoom", 3);
  EXPECT_EQ(d.notifier.shown().size(), 2u);
}

TEST(RemoveTempFolderTest, RemovesEverythingAndIgnoresAMissingFolder) {
  testing::ScratchHome home;
  fs::create_directories(home.root() / "t" / "a" / "b");
  testing::write_file(home.root() / "t" / "a" / "b" / "f", "x");
  remove_temp_folder(home.root() / "t");
  EXPECT_FALSE(fs::exists(home.root() / "t"));
  remove_temp_folder(home.root() / "t");
}

// ---- the finish notification ----

TEST(FinishNotificationTest, TitleAndBodyByKind) {
  // The title is trimmed, the wide space U+3000 included, and a blank one is replaced by a stock
  // word. The count of items appears only when it is above 0. kind has to match exactly: "Done"
  // and "done " get the failure text, and the 2 items of the latter are dropped.
  struct Case {
    const char* kind;
    std::uint32_t items;
    const char* title;
    FinishNotificationText want;
  } cases[] = {
      {"done", 0, "   ", {"議事録ができました", "「打ち合わせ」の議事録ができました"}},
      {"done", 0, "\u3000週次\u3000", {"議事録ができました", "「週次」の議事録ができました"}},
      {"done", 3, "定例会", {"議事録ができました", "「定例会」— アクションアイテム 3 件"}},
      {"summary_failed",
       0,
       "A",
       {"要約だけ作れませんでした", "「A」の文字起こしはできています。開いて再試行できます。"}},
      {"Done",
       0,
       "A",
       {"議事録を作れませんでした", "「A」は処理できませんでした。録音は保存されています。"}},
      {"done ",
       2,
       "A",
       {"議事録を作れませんでした", "「A」は処理できませんでした。録音は保存されています。"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(finish_notification_text(c.title, c.kind, c.items), c.want) << c.kind;
}

TEST(FinishNotificationTest, ShownOnlyWhenTheUserIsNotLookingAndSwitchedOn) {
  // The notification is held back when the switch is off, or when main has the focus and is not
  // minimized. A missing key and a file that does not parse both count as switched on.
  struct Case {
    const char* name;
    const char* settings; // nullptr: no settings file
    bool focused, minimized, visible, main_exists;
    bool shown;
  } cases[] = {
      {"switch off", R"({"finish_notification":false})", false, false, true, true, false},
      {"switch absent", "{}", false, false, true, true, true},
      {"unreadable settings", "{", false, false, true, true, true},
      {"main focused", nullptr, true, false, true, true, false},
      {"minimized but focused", nullptr, true, true, true, true, true},
      {"hidden to the tray", nullptr, false, false, false, true, true},
      {"no main window", nullptr, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    if (c.settings != nullptr)
      testing::write_file(d.home.settings(), c.settings);
    d.shell.set_window_state("main", [&](auto& w) {
      w.focused = c.focused;
      w.minimized = c.minimized;
      w.visible = c.visible;
    });
    if (!c.main_exists)
      d.shell.close("main");
    json::Value args = json::Value::object();
    args["title"] = "定例会";
    args["kind"] = "done";
    args["actionItems"] = 0;
    // The answer is null whether or not anything was shown.
    EXPECT_EQ(d.call("notify_meeting_finished", args), Answer("null"));
    EXPECT_EQ(d.notifier.shown().size(), c.shown ? 1u : 0u);
  }
}

TEST(FinishNotificationTest, ServiceFailureIsAnswered) {
  Desk d;
  d.shell.set_window_state("main", [](auto& w) { w.focused = false; });
  d.notifier.set_failure("no daemon");
  EXPECT_EQ(
      notify_meeting_finished("A", "done", 0, d.app),
      (std::expected<void, std::string>(std::unexpected("通知を出せませんでした: no daemon"))));
}

// ---- launch at login ----

class LaunchAtLoginTest : public ::testing::Test {
protected:
  // xdg is built before SetUp runs, so it has to read XDG_CONFIG_HOME when it is used.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", config().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  fs::path config() const { return d.home.root() / "config"; }
  fs::path entry() const { return config() / "autostart" / "com.tesmera.desktop.desktop"; }
  // nullopt covers both a missing key and settings that fail to load.
  std::optional<bool> stored() const {
    auto s = storage::load_settings();
    return s ? s->launch_at_login : std::nullopt;
  }
  // A file where the folder should be makes writing an entry fail, even for a user whom
  // permissions would not stop. Call it while autostart does not exist yet.
  void block_autostart_folder() {
    fs::create_directories(config());
    testing::write_file(config() / "autostart", "not a folder");
  }

  Desk d;
  XdgAutostart xdg{"/opt/Tesmera/tesmera"};
};

TEST_F(LaunchAtLoginTest, FirstStartEnablesOnceAndStoresTheOutcome) {
  d.app.set_launch_at_login(&xdg);
  apply_launch_at_login_default(d.app, true);
  EXPECT_EQ(stored(), true);
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_EQ(d.call("get_launch_at_login"), Answer("true"));
  // The user's later choice stands: the next start leaves it alone.
  ASSERT_EQ(d.call("set_launch_at_login", *json::parse(R"({"enabled":false})")), Answer("null"));
  apply_launch_at_login_default(d.app, true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(stored(), false);
  EXPECT_EQ(d.call("get_launch_at_login"), Answer("false"));
}

// The desktop keeps one autostart entry per user, whichever data folder a copy runs on: the
// first-start default is applied once per user.
TEST_F(LaunchAtLoginTest, TheFirstStartDefaultIsAppliedOncePerUserNotPerDataFolder) {
  d.app.set_launch_at_login(&xdg);
  const fs::path other = d.home.root() / "other-data";
  fs::create_directories(other);
  // On the usual folder: switched on, then off by the user.
  apply_launch_at_login_default(d.app, true);
  ASSERT_TRUE(fs::exists(entry()));
  ASSERT_EQ(d.call("set_launch_at_login", *json::parse(R"({"enabled":false})")), Answer("null"));
  // A start on another folder leaves it off, and that folder's settings alone.
  tesmera::testing::ScopedEnv on_other("TESMERA_DATA_DIR", other.string());
  // The usual folder's settings are out of reach now, so it must be the record kept per user that
  // stops the default from being applied.
  apply_launch_at_login_default(d.app, true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(other / "settings.json"));

  struct Case {
    const char* what;
    bool recorded; // the user's record of an earlier start or choice
    bool entry;    // an autostart entry of ours
    bool on_after;
  } cases[] = {
      {"a new user", false, false, true},
      {"a user who switched it off on another folder", true, false, false},
      // Switched on by a version that kept no record: the user's entry stays as it is.
      {"an entry without the record", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to take the record of the earlier start with it as well, or the first case would not be
    // a new user.
    fs::remove_all(config());
    fs::remove_all(other);
    fs::create_directories(other);
    if (c.recorded) {
      fs::create_directories(launch_at_login_decided_path().parent_path());
      // An empty file is enough: the record counts by being there.
      testing::write_file(launch_at_login_decided_path(), "");
    }
    // Exec names another program, so an entry written anew would differ from this text.
    const std::string kept = "[Desktop Entry]\nType=Application\nExec=/elsewhere/tesmera\n";
    if (c.entry) {
      fs::create_directories(entry().parent_path());
      testing::write_file(entry(), kept);
    }
    apply_launch_at_login_default(d.app, true);
    EXPECT_EQ(fs::exists(entry()), c.on_after);
    if (c.entry) {
      EXPECT_EQ(testing::read_file(entry()), kept);
    }
    // TESMERA_DATA_DIR still points at the other folder, so this reads its settings. true is
    // stored only when the default was really applied; with a record or an entry the key stays
    // absent.
    EXPECT_EQ(stored(), c.recorded || c.entry ? std::nullopt : std::optional<bool>(true));
  }
}

TEST_F(LaunchAtLoginTest, AFailedFirstAttemptIsStoredAsFalseAndNeverRetried) {
  d.app.set_launch_at_login(&xdg);
  block_autostart_folder();
  apply_launch_at_login_default(d.app, true);
  EXPECT_EQ(stored(), false);
  // The obstacle is gone, so a second attempt would succeed and leave an entry; the stored false
  // must prevent it.
  fs::remove(config() / "autostart");
  apply_launch_at_login_default(d.app, true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(stored(), false);
  // Unreadable settings: nothing happens.
  testing::write_file(d.home.settings(), "{");
  ::chmod(d.home.settings().c_str(), 0);
  // Prepares the fake as switched off, which does not count as an attempt. Applying the default
  // would then need a change, so 0 attempts mean that none was tried.
  d.login.set_enabled(false);
  d.app.set_launch_at_login(&d.login);
  apply_launch_at_login_default(d.app, true);
  EXPECT_EQ(d.login.change_attempts(), 0);
}

TEST_F(LaunchAtLoginTest, SetFailureLeavesTheSettingsUntouched) {
  d.app.set_launch_at_login(&xdg);
  testing::write_file(d.home.settings(), R"({"launch_at_login":false})");
  const std::string before = testing::read_file(d.home.settings());
  block_autostart_folder();
  const Answer a = d.call("set_launch_at_login", *json::parse(R"({"enabled":true})"));
  const std::string io = storage::io_error_text(std::make_error_code(std::errc::not_a_directory));
  EXPECT_EQ(a, Answer(std::unexpected("自動起動の設定を変更できませんでした: " + io)));
  EXPECT_EQ(testing::read_file(d.home.settings()), before);
  // Already off: switching off succeeds and stores false.
  fs::remove(config() / "autostart");
  testing::write_file(d.home.settings(), "{}");
  EXPECT_EQ(d.call("set_launch_at_login", *json::parse(R"({"enabled":false})")), Answer("null"));
  EXPECT_EQ(stored(), false);
}

TEST_F(LaunchAtLoginTest, EntriesSwitchedOffByTheDesktopCountAsOffAndAFailingQueryAsFalse) {
  // The entry is on unless one of the two keys says off, and neither can undo the other:
  // Hidden=true wins over an enabled GNOME key, and a GNOME false over Hidden=false.
  struct Case {
    const char* lines; // after the entry's Type and Exec lines
    bool on;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=true\n", true},
      // GNOME's start-up settings switch an entry off this way; its session skips it.
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=false\nX-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=true\nX-GNOME-Autostart-enabled=true\n", false},
      {"X-GNOME-Autostart-enabled=maybe\n", true}, // not a boolean: the key does not count
  };
  fs::create_directories(entry().parent_path());
  for (const Case& c : cases) {
    testing::write_file(entry(),
                        std::string("[Desktop Entry]\nType=Application\nExec=x\n") + c.lines);
    EXPECT_EQ(xdg.is_enabled(), (std::expected<bool, std::string>(c.on))) << c.lines;
  }
  // Switching on again writes an entry the desktop starts.
  testing::write_file(
      entry(), "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n");
  // enable() must rewrite the existing entry; leaving it alone would keep the line that switches
  // it off.
  ASSERT_TRUE(xdg.enable().has_value());
  EXPECT_EQ(xdg.is_enabled(), (std::expected<bool, std::string>(true)));
  // d.app still holds the fake in this test, and a query that fails is answered as false, not as
  // an error.
  d.login.set_query_failure("gone");
  EXPECT_EQ(d.call("get_launch_at_login"), Answer("false"));
}

TEST(DesktopEntryExecTest, QuotesReservedCharactersAndDoublesPercent) {
  // Escaping happens twice. Inside the quotes a reserved character gets a backslash, and then each
  // backslash is doubled for the file's string syntax: a quote ends up behind two backslashes, and
  // a backslash becomes four. A percent sign is doubled because a single one starts a field code
  // in Exec.
  struct Case {
    const char* arg;
    const char* want;
  } cases[] = {
      {"/opt/t/tesmera", R"("/opt/t/tesmera")"},
      {"/a b/t", R"("/a b/t")"},
      {"/a\"b$c`d/t", R"("/a\\"b\\$c\\`d/t")"},
      {"/a\\b/t", R"("/a\\\\b/t")"},
      {"/50%/t", R"("/50%%/t")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_entry_exec_argument(c.arg), c.want) << c.arg;
}

// The desktop's own launcher starts the program named by the entry, without arguments. (GLib's
// loader looks for the program before it expands "%%", so a path with a percent sign is
// covered by the quoting table only.)
TEST_F(LaunchAtLoginTest, TheEntryLaunchesAProgramAtAnAwkwardPath) {
  // Holds spaces, both kinds of quotes, a backslash, backticks and $HOME, which must come through
  // as plain characters and not be expanded.
  const fs::path dir = d.home.root() / "we ird \"q\" $HOME \\b `x` 'y'";
  fs::create_directories(dir);
  const fs::path program = dir / "rec order";
  const fs::path out = d.home.root() / "launched";
  // The script notes its argument count and its own path. out lies outside the awkward folder, so
  // that single quotes are enough for its path.
  testing::write_file(program,
                      "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$0\" > '" + out.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  XdgAutostart at_awkward_path(program);
  d.app.set_launch_at_login(&at_awkward_path);
  ASSERT_EQ(d.call("set_launch_at_login", *json::parse(R"({"enabled":true})")), Answer("null"));
  const auto run = tesmera::testing::run_program({"/usr/bin/gio", "launch", entry().string()},
                                                 d.home.root(), {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // gio may return before the program has written anything, so the file is polled for up to 100 ×
  // 50 ms, 5 seconds.
  for (int i = 0; i < 100 && testing::read_file(out).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testing::read_file(out), "0 " + program.string() + "\n");
}

// ---- restart ----

TEST(RelaunchTest, LogsTheRequestThenRestartsThroughTheShell) {
  Desk d;
  EXPECT_EQ(d.call("relaunch_app"), Answer("null"));
  EXPECT_TRUE(d.shell.restart_requested());
  const auto events = log_lines(d.home.data() / "app_events.jsonl");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "relaunch_requested");
  EXPECT_EQ(events[0]["detail"], json::parse(R"({"via":"restart"})").value());
}

TEST(RelaunchTest, BridgeRestartIsGrantedToTheAppsWindowsAndLogsNothing) {
  for (const char* label : {"main", "mini-recording", "meeting-prompt", "elsewhere"}) {
    SCOPED_TRACE(label);
    Desk d;
    CommandRegistry registry;
    TaskLoop loop;
    Dispatcher dispatcher(registry, loop, Injected{&d.app, &d.state, &d.auth, &d.oauth});
    Bridge bridge(d.app, dispatcher);
    std::string reply;
    // No loop is run here, so the reply has to arrive before handle returns.
    bridge.handle(label, R"({"kind":"restart"})", [&](std::string r) { reply = std::move(r); });
    // The three labels of the app's own windows may restart it; an unknown label is refused and
    // must not reach the shell.
    const bool granted = std::string_view(label) != "elsewhere";
    EXPECT_EQ(d.shell.restart_requested(), granted);
    EXPECT_EQ(reply.find("\"ok\":true") != std::string::npos, granted) << reply;
    EXPECT_FALSE(fs::exists(d.home.data() / "app_events.jsonl"));
  }
}

} // namespace
} // namespace tesmera::shell
