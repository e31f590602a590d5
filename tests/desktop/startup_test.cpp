// Start-up, setup, window close and exit of the application over the fake desktop.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop_fixture.hpp"
#include "processing/server_client.hpp"
#include "shell/bridge.hpp"
#include "shell/copy_identity.hpp"
#include "storage/data_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::recording_jobs;
using testing::ScratchHome;

// Runs the whole application over the fake desktop and checks what start-up leaves behind: the
// order of jobs, windows, sent events, the exit code and the event log. The fake runner performs
// setup, then the test's while_running, then exit. Checks on live state therefore sit inside
// while_running, and checks on the log come after the run returns. The remembered app handle is
// shared by the whole process and the first one wins, so it is forgotten around each fixture test
// and between runs in a loop. The last two tests call the copy's id and the context thread
// directly.
std::vector<json::Value> app_events(const ScratchHome& home) {
  std::vector<json::Value> events;
  std::istringstream lines(testing::read_file(home.data() / "app_events.jsonl"));
  for (std::string line; std::getline(lines, line);)
    events.push_back(*json::parse(line));
  return events;
}

class StartupTest : public ::testing::Test {
protected:
  // A handle left from an earlier test would keep the new one from being remembered.
  void SetUp() override { detail::forget_app_handle_for_tests(); }
  // Some tests remember a handle that lives on their own stack, so the pointer must not outlast
  // the test.
  void TearDown() override { detail::forget_app_handle_for_tests(); }

  int run(std::vector<std::string> args = {"tesmera"}) {
    RunOptions options;
    // The jobs write to this vector by reference. Entries add up when a test runs the application
    // more than once.
    options.jobs = recording_jobs(order);
    // The context is the real one; the wrapper only notes when it is built among the other steps.
    options.build_context = [this]() {
      order.push_back("build_app_context");
      return config::build_app_context(config::page_assets());
    };
    // The runner refers to the desktop member, so while_running must be set before run() is
    // called, and the options it received can be read afterwards.
    options.run_desktop = desktop.runner();
    options.join_pools_at_exit = true;
    return run_application(args, std::move(options));
  }

  // Declared first, so it is made before the fake desktop and destroyed after it.
  ScratchHome home;
  FakeDesktop desktop;
  std::vector<std::string> order;
};

TEST_F(StartupTest, RunsEveryStepInOrderAndLogsStartedThenExited) {
  desktop.while_running = [&](platform::FakeWebShell& shell, platform::DesktopCallbacks&) {
    order.push_back("running");
    shell.request_exit(0);
  };
  EXPECT_EQ(run({"tesmera", "tesmera://auth?link=x", "--other"}), 0);
  // "running" comes last because the runner enters while_running only after setup has returned, so
  // every job belongs to setup.
  const std::vector<std::string> expected = {
      "restore_prompt_suppression",
      "build_app_context",
      "handle_launch_urls tesmera://auth?link=x",
      "remember_app_handle",
      "apply_launch_at_login_default",
      "spawn_meeting_watch_thread",
      "migrate_dictionary",
      "backup_data_files",
      "sweep_orphan_files",
      "clean_preview_cache 86400",
      "install_tray",
      "running",
  };
  EXPECT_EQ(order, expected);
  // A test program is a copy run from a build: an application of its own beside the installed one.
  EXPECT_EQ(desktop.options.app_id,
            copy_application_id("com.tesmera.desktop", false, storage::data_dir()));
  EXPECT_FALSE(desktop.options.hardware_acceleration);

  // The fake shell still holds the main window after the run. That is why tests that run
  // repeatedly close it themselves.
  const auto rect = desktop.shell.outer_rect("main");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->width, 960);
  EXPECT_EQ(rect->height, 680);

  // Read after the run, since the second event is written on the way out. Exactly two are allowed,
  // so a doubled log line fails too.
  const auto events = app_events(home);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["kind"], "started");
  EXPECT_EQ(events[1]["kind"], "exited");
  EXPECT_EQ(events[1]["detail"], json::Value::object());
}

TEST_F(StartupTest, SettingsDecideTheSlackEntryAndTheStartedDetail) {
  struct Case {
    const char* name;
    std::optional<std::string> settings; // nullopt: no file
    const char* slack_text;
    bool meeting_detection;
  };
  // A settings file that is not JSON must act like a missing one: Slack shows as not set and
  // meeting detection stays on.
  const Case cases[] = {
      {"absent", std::nullopt, "Slack: 未設定", true},
      {"unreadable", "{not json", "Slack: 未設定", true},
      {"detection off", R"({"meeting_detection":false})", "Slack: 未設定", false},
      {"webhook set", R"({"slack_webhook_url":"https://hooks.example/x"})", "Slack: 設定済み",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the handle of the previous case would stay remembered and the menu would be asked
    // of a run that has ended.
    detail::forget_app_handle_for_tests();
    desktop.shell.close("main"); // each run starts without windows
    // The log grows by appending, so without this events[0] would still be the first case's start.
    std::filesystem::remove(home.data() / "app_events.jsonl");
    if (c.settings)
      testing::write_file(home.settings(), *c.settings);
    std::vector<TrayMenuItem> menu;
    // The menu is copied out while the application is alive; the checks after the run use only the
    // copy.
    desktop.while_running = [&](platform::FakeWebShell&, platform::DesktopCallbacks&) {
      menu = remembered_app_handle()->tray_menu();
    };
    EXPECT_EQ(run(), 0);
    // The size is asserted first because the checks below index entry 6 directly. That entry only
    // shows a state, so it must be disabled.
    ASSERT_EQ(menu.size(), 10u);
    EXPECT_EQ(menu[6].id, "status_slack");
    EXPECT_EQ(menu[6].text, c.slack_text);
    EXPECT_FALSE(menu[6].enabled);
    const auto events = app_events(home);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["detail"]["meeting_detection"], c.meeting_detection);
    // The next case writes a file only if it has text for one, so none may be left over.
    std::filesystem::remove(home.settings());
  }
}

TEST_F(StartupTest, ClosingMainHidesItAndClosesOthers) {
  desktop.while_running = [&](platform::FakeWebShell& shell, platform::DesktopCallbacks&) {
    platform::WindowOptions prompt;
    prompt.label = "meeting-prompt";
    // A failed assertion leaves only this lambda. The run itself goes on to its normal exit.
    ASSERT_TRUE(shell.create_window(prompt));
    shell.user_close("main");
    shell.user_close("meeting-prompt");
    // Closing main must keep the window and only hide it, whereas the prompt has to be gone
    // altogether.
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    EXPECT_FALSE(shell.has_window("meeting-prompt"));
  };
  // No exit is requested, so this is the runner's fallback of 0: closing main set no exit code of
  // its own.
  EXPECT_EQ(run(), 0);
}

TEST_F(StartupTest, SecondLaunchBringsMainForward) {
  desktop.while_running = [&](platform::FakeWebShell& shell, platform::DesktopCallbacks& cb) {
    shell.hide("main");
    // Hidden and minimized are separate states, and the second launch has to undo both before the
    // focus is of use.
    shell.set_window_state("main", [](auto& w) { w.minimized = true; });
    cb.on_second_instance({"tesmera"}, "/");
    EXPECT_EQ(shell.is_visible("main"), true);
    EXPECT_EQ(shell.is_minimized("main"), false);
    EXPECT_EQ(shell.is_focused("main"), true);
  };
  EXPECT_EQ(run(), 0);
}

TEST_F(StartupTest, UploadProgressIsSilentBeforeSetupAndSentToEveryWindowAfter) {
  // No handle is remembered yet, so this call has to do nothing. The empty event list at the start
  // of while_running shows that it was not queued for later either.
  emit_upload_progress(std::nullopt, 1, 3);
  desktop.while_running = [&](platform::FakeWebShell& shell, platform::DesktopCallbacks&) {
    EXPECT_TRUE(shell.events().empty());
    emit_upload_progress(std::nullopt, 1, 3);
    emit_upload_progress("m-1", 3, 3);
  };
  EXPECT_EQ(run(), 0);
  // A missing meeting id is sent as JSON null, not left out. The list is compared whole, so a late
  // delivery of the first call would show up as a third event.
  const std::vector<platform::RecordedEvent> expected = {
      {"", "upload-progress", R"({"meetingId":null,"sent":1,"total":3})"},
      {"", "upload-progress", R"({"meetingId":"m-1","sent":3,"total":3})"},
  };
  EXPECT_EQ(desktop.shell.events(), expected);
}

TEST_F(StartupTest, ProcessingUploadProgressReachesThePageOnceRemembered) {
  platform::ManualClock clock;
  platform::FakeWebShell shell(clock);
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  AppHandle app(shell, state, auth, oauth);
  // The sink is process-wide, so one set by an earlier test is removed before the case without a
  // sink is tried.
  processing::set_upload_progress_sink({});
  processing::report_upload_progress("m-0", 0, 1); // no sink yet: dropped
  // Uses the real job, not the recording one, because the real one also connects the processing
  // side's progress reports to the app.
  default_startup_jobs().remember_app_handle(app);
  processing::report_upload_progress("m-2", 0, 1);
  const std::vector<platform::RecordedEvent> expected = {
      {"", "upload-progress", R"({"meetingId":"m-2","sent":0,"total":1})"},
  };
  EXPECT_EQ(shell.events(), expected);
  // The app and the shell are locals; no later report may reach them once the test has returned.
  processing::set_upload_progress_sink({});
}

TEST_F(StartupTest, RememberKeepsTheFirstHandle) {
  platform::ManualClock clock;
  platform::FakeWebShell shell(clock);
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  // Both handles share the same parts, so only their addresses can tell which one was kept.
  AppHandle first(shell, state, auth, oauth), second(shell, state, auth, oauth);
  remember_app_handle(first);
  remember_app_handle(second);
  EXPECT_EQ(remembered_app_handle(), &first);
}

TEST_F(StartupTest, FailuresBeforeTheLoopEndTheProgram) {
  struct Case {
    const char* name;
    bool context_fails;
    bool desktop_fails;
    bool setup_fails;
    int exit_code;
  };
  // A failed context has an exit code of its own, while a desktop that cannot start and a setup
  // that fails share the fatal one.
  const Case cases[] = {
      {"context", true, false, false, kContextFailedExit},
      {"application", false, true, false, kFatalExit},
      {"setup", false, false, true, kFatalExit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::forget_app_handle_for_tests();
    desktop.shell.close("main");
    std::filesystem::remove(home.data() / "app_events.jsonl");
    RunOptions options;
    options.jobs = recording_jobs(order);
    // An error from this job makes setup fail. The fake runner then returns 1 without calling
    // while_running or on_exit, and run_application must still report its own fatal code.
    if (c.setup_fails)
      options.jobs.install_tray = [](AppHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("tray icon: bad image"));
      };
    options.build_context = [&c]() -> std::expected<config::AppContext, std::string> {
      if (c.context_fails)
        return std::unexpected(std::string("broken"));
      return config::build_app_context(config::page_assets());
    };
    auto runner = desktop.runner();
    // The lambda is wrapped explicitly because both branches of the conditional need a common
    // type.
    options.run_desktop =
        c.desktop_fails
            ? platform::DesktopRunner(
                  [](const auto&, auto&, const auto&) -> std::expected<int, std::string> {
                    return std::unexpected(std::string("no display"));
                  })
            : runner;
    options.join_pools_at_exit = true;
    EXPECT_EQ(run_application({"tesmera"}, std::move(options)), c.exit_code);
    // Not even the start is logged. In the setup case the tray is the job that fails, so "started"
    // may be written only once the tray is in place.
    EXPECT_FALSE(std::filesystem::exists(home.data() / "app_events.jsonl"));
  }
}

TEST_F(StartupTest, TheDictionaryIsMigratedBeforeTheBackupsCopyIt) {
  // A development build keeps the dictionary in scripts/ of the working folder.
  const auto dictionary = home.root() / "scripts" / "dictionary.json";
  std::filesystem::create_directories(dictionary.parent_path());
  // SPEAKER_01 is the entry the migration removes; the other name must survive it.
  testing::write_file(dictionary, R"({"people":{"SPEAKER_01":"山田","佐藤":"斎藤"},"terms":{}})");
  desktop.while_running = [](platform::FakeWebShell& shell, platform::DesktopCallbacks&) {
    shell.request_exit(0);
  };
  RunOptions options;
  options.jobs = recording_jobs(order);
  // Only the two jobs whose order matters are real; the others still just record. This is also why
  // the test fills RunOptions itself instead of calling run().
  const StartupJobs real = default_startup_jobs();
  options.jobs.migrate_dictionary = real.migrate_dictionary;
  options.jobs.backup_data_files = real.backup_data_files;
  options.build_context = [] { return config::build_app_context(config::page_assets()); };
  options.run_desktop = desktop.runner();
  options.join_pools_at_exit = true;
  ASSERT_EQ(run_application({"tesmera"}, std::move(options)), 0);

  const std::string migrated =
      "{\n  \"people\": {\n    \"佐藤\": \"斎藤\"\n  },\n  \"terms\": {}\n}";
  EXPECT_EQ(testing::read_file(dictionary), migrated);
  // The backup must equal the migrated text. Had the backup run first, it would still contain
  // SPEAKER_01.
  EXPECT_EQ(testing::read_file(home.data() / "backups" / "dictionary.json.1"), migrated);
}

// The installed copy keeps the id its desktop entry and stored web data go by; each build copy
// is its own application, one per data folder, under an id the desktop accepts.
TEST(CopyIdentityTest, InstalledCopyKeepsTheIdBuildCopiesGetOnePerDataFolder) {
  const testing::ScratchHome home;
  fs::create_directories(home.root() / "a/data");
  fs::create_directories(home.root() / "b/data");
  const std::string id = "com.tesmera.desktop";
  // For the installed copy the data folder plays no part: both folders give the plain id.
  EXPECT_EQ(copy_application_id(id, true, home.root() / "a/data"), id);
  EXPECT_EQ(copy_application_id(id, true, home.root() / "b/data"), id);
  const std::string a = copy_application_id(id, false, home.root() / "a/data");
  const std::string b = copy_application_id(id, false, home.root() / "b/data");
  EXPECT_NE(a, b);
  // GLib refuses an id element that starts with a digit or contains a slash, so a folder path
  // could not be appended as it is. The suffix starts with letters, and the library's own check
  // confirms the whole id.
  for (const std::string& build : {a, b}) {
    EXPECT_TRUE(build.starts_with(id + ".build_")) << build;
    EXPECT_TRUE(g_application_id_is_valid(build.c_str())) << build;
  }
  // The same folder however it is written (the working folder is the scratch home).
  EXPECT_EQ(copy_application_id(id, false, "a/data"), a);
  EXPECT_EQ(copy_application_id(id, false, home.root() / "b/../a/data/"), a);
}

TEST(ContextThreadTest, BuildsOnAThreadWithAnEightMebibyteStack) {
  // Written on the other thread and read here only after the call has returned with that thread's
  // result.
  std::size_t stack = 0;
  auto built = build_context_on_thread([&]() -> std::expected<config::AppContext, std::string> {
    pthread_attr_t attr;
    // Asks the running thread for its actual attributes, so the check covers the stack it really
    // got and not just the size requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Linux thread names take at most 16 bytes with the terminator, so the buffer has room to
    // spare.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    EXPECT_STREQ(name, "app-context");
    // Made in place: g++ 12 at -O3 takes a moved-from temporary's strings for uninitialised.
    return std::expected<config::AppContext, std::string>(std::in_place);
  });
  EXPECT_TRUE(built);
  // At least, not equal, as the system may provide more than was asked for.
  EXPECT_GE(stack, kContextThreadStack);
}

} // namespace
} // namespace tesmera::shell
