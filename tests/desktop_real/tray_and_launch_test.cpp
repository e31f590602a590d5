// The installed desktop program in a real session: its tray menu read and clicked over D-Bus,
// the question before quitting, a second launch with a link, and links opened by the desktop
// through the installed desktop entry.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "real_desktop.hpp"
#include "shell/copy_identity.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::shell {
namespace {

using namespace real;

constexpr const char* kAuthLink = "tesmera://auth?link=https%3A%2F%2Flogin.example.com%2Fx";
constexpr const char* kAppId = "com.tesmera.desktop";

struct MenuRow {
  int id = 0;
  std::string label; // "-" for a separator
  bool enabled = true;
};

struct AppEvent {
  std::string kind;
  json::Value detail;
};

class TrayAndLaunchTest : public RealDesktopCase {
protected:
  std::map<std::string, std::string> app_env(std::map<std::string, std::string> extra = {}) {
    extra["TESMERA_IDENTITY_AUTH_DOMAIN"] = "login.example.com";
    return env(std::move(extra));
  }

  // Starts the program in a session bus of its own and waits for its window.
  void start(const std::string& program = TESMERA_APP_PATH) {
    app_id = copy_application_id(kAppId, storage::is_installed_build_path(program), home.data());
    fs::create_directories(home.root() / "out" / "app");
    app = std::make_unique<Program>(std::vector<std::string>{program}, home.root() / "out" / "app",
                                    app_env());
    ASSERT_TRUE(eventually(10s, [&] { return app->app_pid() > 0; }));
    pid = app->app_pid();
    window = wait_for_window(pid, 30s);
    ASSERT_FALSE(window.empty()) << app->errors();
    ASSERT_TRUE(eventually(10s, [&] { return !(bus = app->bus_address()).empty(); }));
  }

  // Another program on the running program's session bus; its exit code.
  std::optional<int> run_on_bus(const std::vector<std::string>& args, const std::string& name,
                                std::map<std::string, std::string> extra = {}) {
    const fs::path out = home.root() / "out" / name;
    fs::create_directories(out);
    extra["DBUS_SESSION_BUS_ADDRESS"] = bus;
    Program other(args, out, app_env(std::move(extra)), false);
    auto code = other.wait_exit(60s);
    last_output = other.output() + other.errors();
    return code;
  }

  std::string menu_call(const std::string& method, const std::vector<std::string>& args) {
    std::vector<std::string> call = {"env",
                                     "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                     "gdbus",
                                     "call",
                                     "--session",
                                     "--dest",
                                     app_id,
                                     "--object-path",
                                     "/org/ayatana/NotificationItem/" + std::to_string(pid) +
                                         "_1/Menu",
                                     "--method",
                                     "com.canonical.dbusmenu." + method,
                                     "--"};
    call.insert(call.end(), args.begin(), args.end());
    return capture(call);
  }

  // The menu's rows as GetLayout lists them (empty until the menu is there).
  std::vector<MenuRow> menu() {
    const std::string layout = menu_call("GetLayout", {"0", "-1", "@as []"});
    std::vector<MenuRow> rows;
    static const std::regex item(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)");
    static const std::regex label(R"('label': <'([^']*)'>)");
    for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item);
         it != std::sregex_iterator(); ++it) {
      const std::string props = (*it)[2];
      MenuRow row;
      row.id = std::stoi((*it)[1]);
      std::smatch m;
      if (props.find("'type': <'separator'>") != std::string::npos)
        row.label = "-";
      else if (std::regex_search(props, m, label))
        row.label = m[1];
      row.enabled = props.find("'enabled': <false>") == std::string::npos;
      rows.push_back(row);
    }
    return rows;
  }

  void click(const std::vector<MenuRow>& rows, const std::string& text) {
    for (const MenuRow& r : rows)
      if (r.label == text) {
        menu_call("Event", {std::to_string(r.id), "clicked", "<int32 0>", "0"});
        return;
      }
    ADD_FAILURE() << "no row " << text;
  }

  std::vector<AppEvent> events() const {
    std::vector<AppEvent> out;
    std::istringstream lines(testing::read_file(home.data() / "app_events.jsonl"));
    for (std::string line; std::getline(lines, line);)
      if (auto v = json::parse(line))
        out.push_back({(*v)["kind"].get<std::string>(), (*v)["detail"]});
    return out;
  }
  std::vector<std::string> kinds_after_start() const {
    std::vector<std::string> kinds;
    for (const AppEvent& e : events())
      if (e.kind != "started")
        kinds.push_back(e.kind);
    return kinds;
  }

  bool shown() { return !wait_for_window(pid, 100ms).empty(); }
  void hide_main() {
    capture({"wmctrl", "-i", "-c", window});
    ASSERT_TRUE(eventually(10s, [&] { return !shown(); }));
  }

  // The quit question's window, by its title.
  std::string question() {
    return capture({"xdotool", "search", "--onlyvisible", "--name", "^終了しますか？$"});
  }

  // `cmake --install` of this build into `prefix`, run as this test runs with `extra` in its
  // environment; the install's exit code (its output in last_output).
  std::optional<int> install(const fs::path& prefix,
                             std::map<std::string, std::string> extra = {}) {
    Program run(
        {TESMERA_CMAKE_COMMAND, "--install", TESMERA_BINARY_DIR, "--prefix", prefix.string()},
        home.root() / "out", env(std::move(extra)), false);
    auto code = run.wait_exit(120s);
    last_output = run.output() + run.errors();
    return code;
  }

  std::unique_ptr<Program> app;
  pid_t pid = 0;
  std::string app_id; // the running program's: its bus name and its windows' class
  std::string window, bus, last_output;
};

TEST_F(TrayAndLaunchTest, TrayMenuOverDbusListsTheRowsAndActsOnClicks) {
  testing::write_file(home.settings(), R"({"meeting_detection":false})");
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<MenuRow> rows;
  ASSERT_TRUE(eventually(20s, [&] { return !(rows = menu()).empty(); })) << app->errors();
  const std::vector<std::pair<std::string, bool>> want = {
      {"Tesmeraを開く", true},
      {"-", false},
      {"🖥 オンライン会議を録音", true},
      {"🎤 対面の打ち合わせを録音", true},
      {"⏹ 録音を停止", false},
      {"-", false},
      {"Slack: 未設定", false},
      {"-", false},
      {"設定...", true},
      {"終了", true},
  };
  std::vector<std::pair<std::string, bool>> got;
  for (const MenuRow& r : rows)
    got.emplace_back(r.label, r.enabled);
  EXPECT_EQ(got, want);

  // "open" and "settings" both bring the hidden window back.
  for (const std::string row : {"Tesmeraを開く", "設定..."}) {
    SCOPED_TRACE(row);
    ASSERT_NO_FATAL_FAILURE(hide_main());
    click(rows, row);
    EXPECT_TRUE(eventually(10s, [&] { return shown(); }));
  }

  // With the meeting watcher off, nothing is lost: quit leaves at once, without a question.
  click(rows, "終了");
  EXPECT_EQ(app->wait_exit(20s), 0) << app->errors();
  EXPECT_EQ(kinds_after_start(), std::vector<std::string>{"exited"});
}

TEST_F(TrayAndLaunchTest, QuitAsksFirstWhileTheMeetingWatcherIsOn) {
  // No settings file: the watcher counts as on.
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<MenuRow> rows;
  ASSERT_TRUE(eventually(20s, [&] { return !(rows = menu()).empty(); })) << app->errors();

  // Escape keeps the program and only closes the window.
  click(rows, "終了");
  std::string dialog;
  ASSERT_TRUE(eventually(10s, [&] { return !(dialog = question()).empty(); }));
  capture({"xdotool", "windowactivate", "--sync", dialog, "key", "Escape"});
  EXPECT_TRUE(eventually(10s, [&] { return question().empty(); }));
  EXPECT_TRUE(eventually(10s, [&] { return !shown(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app->alive());

  // The question's right-hand button, "終了する", quits.
  click(rows, "終了");
  ASSERT_TRUE(eventually(10s, [&] { return !(dialog = question()).empty(); }));
  std::istringstream geometry(capture({"xdotool", "getwindowgeometry", "--shell", dialog}));
  std::map<std::string, int> g;
  for (std::string line; std::getline(geometry, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
  capture({"xdotool", "mousemove", "--window", dialog, std::to_string(g["WIDTH"] * 3 / 4),
           std::to_string(g["HEIGHT"] - 20), "click", "1"});
  EXPECT_EQ(app->wait_exit(20s), 0) << app->errors();
  EXPECT_EQ(kinds_after_start(),
            (std::vector<std::string>{"quit_requested", "quit_cancelled", "quit_requested",
                                      "quit_confirmed", "exited"}));
}

TEST_F(TrayAndLaunchTest, SecondLaunchWithALinkReachesTheFirstAndShowsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(hide_main());
  EXPECT_EQ(run_on_bus({TESMERA_APP_PATH, kAuthLink}, "second"), 0) << last_output;
  EXPECT_TRUE(eventually(10s, [&] { return shown(); }));
  EXPECT_TRUE(app->alive());

  const std::vector<AppEvent> all = events();
  std::map<std::string, json::Value> by_kind;
  for (const AppEvent& e : all)
    by_kind.emplace(e.kind, e.detail);
  ASSERT_EQ(by_kind.count("deep_link"), 1u) << testing::read_file(home.data() / "app_events.jsonl");
  EXPECT_EQ(by_kind["deep_link"]["host"], "auth");
  EXPECT_EQ(by_kind["deep_link"]["cold"], false);
  ASSERT_EQ(by_kind.count("second_instance"), 1u);
  EXPECT_EQ(by_kind["second_instance"]["url"], true);
}

TEST_F(TrayAndLaunchTest, DesktopOpensLinksThroughTheInstalledEntry) {
  // Installed below the scratch home, where XDG_DATA_HOME points.
  const fs::path prefix = home.root() / ".local";
  {
    Program install(
        {TESMERA_CMAKE_COMMAND, "--install", TESMERA_BINARY_DIR, "--prefix", prefix.string()},
        home.root() / "out", env(), false);
    ASSERT_EQ(install.wait_exit(120s), 0) << install.output() << install.errors();
  }
  const fs::path entry = prefix / "share/applications/com.tesmera.desktop.desktop";
  const std::string text = testing::read_file(entry);
  EXPECT_NE(text.find("\nExec=" + (prefix / "bin/tesmera").string() + " %u\n"), std::string::npos)
      << text;
  {
    Program validate({"desktop-file-validate", entry.string()}, home.root() / "out", env(), false);
    EXPECT_EQ(validate.wait_exit(30s), 0) << validate.output() << validate.errors();
    EXPECT_EQ(validate.output() + validate.errors(), "");
  }

  // The entry's icon at the sizes docks and menus ask for, drawn from the logo.
  for (const std::string size : {"48", "128", "256"}) {
    const fs::path icon =
        prefix / ("share/icons/hicolor/" + size + "x" + size + "/apps/com.tesmera.desktop.png");
    EXPECT_EQ(capture({"identify", "-format", "%w %h", icon.string()}), size + " " + size);
  }
  EXPECT_FALSE(fs::exists(prefix / "share/icons/hicolor/32x32"));
  // The assistant bundle's own type, known by its name and no kind of zip archive.
  const std::string globs = testing::read_file(prefix / "share/mime/globs2");
  EXPECT_NE(globs.find(":application/x-mcpb:*.mcpb"), std::string::npos) << globs;
  EXPECT_EQ(testing::read_file(prefix / "share/mime/subclasses").find("application/x-mcpb"),
            std::string::npos);
  EXPECT_EQ(text.find("application/x-mcpb"), std::string::npos) << "Tesmera opens no bundle";
  // A folder of its own: the installation list names every file the install wrote (the mime
  // database's generated files included), or the updater would refuse this installation.
  const std::string listed = testing::read_file(prefix / ".tesmera-installation");
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(prefix)) {
    if (e.is_directory())
      continue;
    const std::string relative = e.path().lexically_relative(prefix).string();
    if (relative == ".tesmera-installation")
      continue;
    EXPECT_NE(listed.find("\n" + relative + "\n"), std::string::npos) << relative << " unlisted";
  }

  ASSERT_NO_FATAL_FAILURE(start((prefix / "bin/tesmera").string()));
  ASSERT_NO_FATAL_FAILURE(hide_main());
  EXPECT_EQ(run_on_bus({"gio", "open", kAuthLink}, "gio"), 0) << last_output;
  EXPECT_TRUE(eventually(20s,
                         [&] {
                           for (const AppEvent& e : events())
                             if (e.kind == "deep_link" && e.detail["cold"] == false &&
                                 e.detail["host"] == "auth")
                               return true;
                           return false;
                         }))
      << testing::read_file(home.data() / "app_events.jsonl") << last_output;
  EXPECT_TRUE(eventually(10s, [&] { return shown(); }));
}

// The README's per-user install, into a folder the desktop does not search: with no further
// step the desktop names Tesmera's entry for tesmera: links, knows the bundle's type, and opens a
// link with the installed program, also once an update has put a new tree in the folder's place.
TEST_F(TrayAndLaunchTest, APerUserInstallReachesTheDesktopWithNoFurtherStep) {
  const fs::path prefix = home.root() / ".local/opt/tesmera";
  {
    Program install(
        {TESMERA_CMAKE_COMMAND, "--install", TESMERA_BINARY_DIR, "--prefix", prefix.string()},
        home.root() / "out", env(), false);
    ASSERT_EQ(install.wait_exit(120s), 0) << install.output() << install.errors();
  }
  // An update leaves a new tree where the old one was.
  fs::rename(prefix, home.root() / "previous");
  fs::copy(home.root() / "previous", prefix,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(home.root() / "previous");

  const auto desktop = [&](const std::vector<std::string>& args) {
    Program p(args, home.root() / "out", env(), false);
    EXPECT_EQ(p.wait_exit(30s), 0) << p.errors();
    return p.output();
  };
  EXPECT_NE(
      desktop({"gio", "mime", "x-scheme-handler/tesmera"}).find(": com.tesmera.desktop.desktop\n"),
      std::string::npos)
      << "no default handler for tesmera: links";
  EXPECT_EQ(desktop({"xdg-mime", "query", "default", "x-scheme-handler/tesmera"}),
            "com.tesmera.desktop.desktop\n");
  testing::write_file(home.root() / "Tesmera.mcpb", "PK");
  const std::string bundle_type = desktop(
      {"gio", "info", "-a", "standard::content-type", (home.root() / "Tesmera.mcpb").string()});
  EXPECT_NE(bundle_type.find("standard::content-type: application/x-mcpb\n"), std::string::npos)
      << bundle_type;

  ASSERT_NO_FATAL_FAILURE(start((prefix / "bin/tesmera").string()));
  ASSERT_NO_FATAL_FAILURE(hide_main());
  EXPECT_EQ(run_on_bus({"xdg-open", kAuthLink}, "xdg-open"), 0) << last_output;
  EXPECT_TRUE(eventually(20s, [&] {
    for (const AppEvent& e : events())
      if (e.kind == "deep_link" && e.detail["cold"] == false)
        return true;
    return false;
  })) << last_output;
  // The installed copy's first start switched start at login on, for itself.
  const std::string autostart =
      testing::read_file(home.root() / ".config/autostart/com.tesmera.desktop.desktop");
  EXPECT_NE(autostart.find("\nExec=\"" + (prefix / "bin/tesmera").string() + "\"\n"),
            std::string::npos)
      << autostart;
}

// A copy run from a build, started while the installed copy runs in the same session: an
// application of its own, with its own window, data, web storage and window class, while links
// still go to the installed copy.
TEST_F(TrayAndLaunchTest, ABuildCopyRunsBesideTheInstalledCopy) {
  const fs::path prefix = home.root() / ".local/opt/tesmera";
  ASSERT_EQ(install(prefix), 0) << last_output;
  ASSERT_NO_FATAL_FAILURE(start((prefix / "bin/tesmera").string()));
  EXPECT_EQ(app_id, kAppId);

  const fs::path build_data = home.root() / "meetings/data";
  fs::create_directories(build_data);
  fs::create_directories(home.root() / "out/build");
  Program build(
      {TESMERA_APP_PATH}, home.root() / "out/build",
      app_env({{"TESMERA_DATA_DIR", build_data.string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}}),
      false);
  const std::string build_window = wait_for_window(build.app_pid(), 30s);
  ASSERT_FALSE(build_window.empty()) << "the build copy handed its start over: " << build.errors()
                                     << (build.alive() ? "" : " (it ended)");
  EXPECT_TRUE(app->alive());
  EXPECT_NE(build_window, window);

  // Each on its own data.
  const auto started = [](const fs::path& data) {
    const std::string log = testing::read_file(data / "app_events.jsonl");
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("\"kind\":\"started\"", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  EXPECT_TRUE(eventually(20s, [&] { return started(build_data) == 1; }));
  EXPECT_EQ(started(home.data()), 1u);

  // The installed copy's windows carry the class its desktop entry promises; the build copy's
  // its own id, which is also the folder of its page's web storage.
  const std::string entry =
      testing::read_file(prefix / "share/applications/com.tesmera.desktop.desktop");
  const auto at = entry.find("\nStartupWMClass=");
  ASSERT_NE(at, std::string::npos);
  const std::string promised = entry.substr(at + 16, entry.find('\n', at + 16) - (at + 16));
  const std::string build_id = copy_application_id(kAppId, false, build_data);
  const auto wm_class = [](const std::string& id) {
    return capture({"xprop", "-id", id, "WM_CLASS"});
  };
  EXPECT_EQ(wm_class(window), "WM_CLASS(STRING) = \"" + promised + "\", \"" + promised + "\"");
  EXPECT_EQ(wm_class(build_window),
            "WM_CLASS(STRING) = \"" + build_id + "\", \"" + build_id + "\"");
  const fs::path web_data = home.root() / ".local/share";
  EXPECT_TRUE(eventually(
      20s,
      [&] { return fs::is_directory(web_data / kAppId) && fs::is_directory(web_data / build_id); }))
      << "web storage folders: " << capture({"ls", "-a", web_data.string()});

  // A link reaches the installed copy, the handler of tesmera: links, and only it.
  EXPECT_EQ(run_on_bus({"xdg-open", kAuthLink}, "xdg-open"), 0) << last_output;
  const auto linked = [](const fs::path& data) {
    return testing::read_file(data / "app_events.jsonl").find("\"deep_link\"") != std::string::npos;
  };
  EXPECT_TRUE(eventually(20s, [&] { return linked(home.data()); })) << last_output;
  EXPECT_FALSE(linked(build_data));
  EXPECT_TRUE(build.alive());
}

// Per-user installs into prefixes that need quoting: the desktop starts the installed program
// with the link through the entry linked into the user's data folder. A prefix no entry can
// name is refused before anything is installed.
TEST_F(TrayAndLaunchTest, AwkwardInstallPrefixesLaunchOrAreRefused) {
  const std::string percent = "the desktop starts no program whose path holds \"%\"";
  struct Case {
    std::string folder;
    std::string refused; // why the install refuses the prefix; empty: it installs
  } cases[] = {
      {"with space", ""},
      {"with \"quote\"", ""},
      {"it's", ""},
      {"議事録 $HOME `x`", ""},
      {"100%", percent},
      {"a%u", percent},
      {"back\\slash", "CMake reads a backslash in a path as a folder separator"},
  };
  const fs::path linked = home.root() / ".local/share/applications/com.tesmera.desktop.desktop";
  const fs::path launched = home.root() / "launched";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path prefix = home.root() / "opt" / c.folder;
    const std::optional<int> code = install(prefix);
    if (!c.refused.empty()) {
      EXPECT_NE(code, 0);
      // CMake wraps the message's lines.
      static const std::regex space(R"(\s+)");
      EXPECT_NE(std::regex_replace(last_output, space, " ")
                    .find("Tesmera cannot be installed in " + prefix.string() + ": " + c.refused),
                std::string::npos)
          << last_output;
      // Refused before anything was installed.
      EXPECT_FALSE(fs::exists(home.root() / "opt"))
          << capture({"find", (home.root() / "opt").string()});
      continue;
    }
    ASSERT_EQ(code, 0) << last_output;
    {
      Program validate({"desktop-file-validate", linked.string()}, home.root() / "out", env(),
                       false);
      EXPECT_EQ(validate.wait_exit(30s), 0);
      EXPECT_EQ(validate.output() + validate.errors(), "");
    }
    // The installed program stands in for itself: it writes down how it was started.
    const fs::path program = prefix / "bin/tesmera";
    fs::remove(program);
    testing::write_file(program,
                        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$HOME/launched.new\"\n"
                        "mv \"$HOME/launched.new\" \"$HOME/launched\"\n");
    fs::permissions(program, fs::perms::owner_all);
    fs::remove(launched);
    Program gio({"gio", "launch", linked.string(), kAuthLink}, home.root() / "out", env(), false);
    EXPECT_EQ(gio.wait_exit(30s), 0) << gio.output() << gio.errors();
    EXPECT_TRUE(eventually(10s, [&] { return fs::exists(launched); }));
    EXPECT_EQ(testing::read_file(launched), program.string() + "\n" + kAuthLink + "\n");
    fs::remove_all(home.root() / "opt"); // a debug build is large
  }
}

// Run as root with a user's HOME (sudo -E), the install writes nothing into that user's home,
// where the user's own tools could no longer update what root made: it prints the commands for
// that user instead, and those commands, run as the user, set the desktop up.
TEST_F(TrayAndLaunchTest, AnInstallByAnotherUserLeavesTheUsersHomeAlone) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "installing as another user than the home's owner needs root";
  constexpr uid_t kUser = 65534; // nobody
  const fs::path user_home = home.root() / "user";
  for (const char* sub : {".local/share", ".config"})
    fs::create_directories(user_home / sub);
  for (const fs::path& p :
       {user_home, user_home / ".local", user_home / ".local/share", user_home / ".config"})
    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  fs::permissions(home.root(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const std::map<std::string, std::string> as_user = {
      {"HOME", user_home.string()},
      {"XDG_DATA_HOME", (user_home / ".local/share").string()},
      {"XDG_CONFIG_HOME", (user_home / ".config").string()}};

  const fs::path prefix = home.root() / "opt/tesmera";
  ASSERT_EQ(install(prefix, as_user), 0) << last_output;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(user_home)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << e.path() << " was made by the install";
  }
  EXPECT_FALSE(fs::exists(user_home / ".local/share/applications"));

  // The printed commands: CMake's preformatted lines after the one that asks to run them.
  std::string commands;
  std::istringstream lines(last_output);
  bool asked = false;
  for (std::string line; std::getline(lines, line);) {
    if (asked && line.starts_with("    "))
      commands += line.substr(4) + "\n";
    asked = asked || line.ends_with("run:");
  }
  ASSERT_NE(commands.find("ln -s"), std::string::npos) << last_output;
  ASSERT_NE(commands.find("xdg-mime"), std::string::npos) << last_output;
  const auto as_the_user = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    Program p(args, home.root() / "out", env(as_user), false);
    EXPECT_EQ(p.wait_exit(60s), 0) << p.errors();
    return p.output();
  };
  as_the_user({"sh", "-ec", commands});
  EXPECT_NE(as_the_user({"gio", "mime", "x-scheme-handler/tesmera"})
                .find(": com.tesmera.desktop.desktop\n"),
            std::string::npos);
  testing::write_file(home.root() / "Tesmera.mcpb", "PK");
  EXPECT_NE(as_the_user({"gio", "info", "-a", "standard::content-type",
                         (home.root() / "Tesmera.mcpb").string()})
                .find("standard::content-type: application/x-mcpb\n"),
            std::string::npos);
}

// A build copy started once beside an installed copy leaves the installed copy's autostart entry
// as it was: after the next login the user's meetings are still there.
TEST_F(TrayAndLaunchTest, ABuildCopyStartedOnceLeavesTheInstalledCopysStartAtLogin) {
  const fs::path entry = home.root() / ".config/autostart/com.tesmera.desktop.desktop";
  const std::string installed = "[Desktop Entry]\nType=Application\nName=Tesmera\nExec=\"" +
                                (home.root() / ".local/opt/tesmera/bin/tesmera").string() +
                                "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  fs::create_directories(entry.parent_path());
  testing::write_file(entry, installed);

  ASSERT_NO_FATAL_FAILURE(start()); // target/debug/tesmera
  ASSERT_TRUE(eventually(10s, [&] {
    for (const AppEvent& e : events())
      if (e.kind == "started")
        return true;
    return false;
  }));
  EXPECT_EQ(testing::read_file(entry), installed);
  EXPECT_EQ(testing::read_file(home.settings()).find("launch_at_login"), std::string::npos);
}

} // namespace
} // namespace tesmera::shell
