// The tray menu's actions, the quit question, second launches and deep links, over the fake
// desktop.
#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

#include "platform/clock.hpp"
#include "platform/diagnostics.hpp"
#include "platform/fake/message_dialog_fake.hpp"
#include "platform/fake/tray_fake.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "shell/deep_links.hpp"
#include "shell/shell_test_support.hpp"
#include "shell/tray_actions.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

using platform::MessageDialogAnswer;
using testing::ScratchHome;

// Checks tray actions, the quit question, deep links and second launches by calling the shell code
// directly and reading the traces it leaves. The fixture bundles a fake web shell, two
// pending-link records and the app state into one handle that the handlers take. Results are read
// from window operations, events sent to the page, dialogs and the lines of app_events.jsonl. The
// shell's lists keep growing during a case, so tests compare from a remembered position, while the
// log file is deleted between the rows of a table.
const std::string kDomain = "login.example.com";
// The query already holds an escape. Carried inside another link, its %26 becomes %2526, and one
// round of decoding must give back exactly %26, not a bare ampersand.
const std::string kLink = "https://login.example.com/__/auth/links?oobCode=x%26y";

// Turns the log into strings such as quit_requested {"from":"tray"}, in file order, so a test can
// compare kinds, details and their sequence in one step. Expects whole JSON on each line.
std::vector<std::string> app_events(const ScratchHome& home) {
  std::vector<std::string> events;
  std::istringstream lines(testing::read_file(home.data() / "app_events.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto v = *json::parse(line);
    events.push_back(v["kind"].get<std::string>() + " " +
                     json::write(v["detail"], json::Style::Compact));
  }
  return events;
}

// Percent-encodes byte by byte, so "://" becomes %3A%2F%2F and a two-byte UTF-8 character becomes
// two escapes. Encoding the ampersand and the percent sign is what lets a complete link travel as
// one query value.
std::string encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up stay positive and c >> 4 is an index from 0 to 15.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out;
}

class TrayAndLinksTest : public ::testing::Test {
protected:
  // Creates the main window the handlers act on, then sets the baseline so that this creation does
  // not show up in new_operations.
  TrayAndLinksTest() {
    platform::WindowOptions main;
    main.label = "main";
    shell.create_window(main);
    baseline = shell.operations().size();
  }

  std::vector<std::string> new_operations() const {
    auto ops = shell.operations();
    return {ops.begin() + static_cast<std::ptrdiff_t>(baseline), ops.end()};
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.events())
      out.push_back(e.event + " " + e.payload_json);
    return out;
  }
  void write_settings(const std::string& text) { testing::write_file(home.settings(), text); }

  // Declaration order counts here: the clock must exist before the shell that is given it, and the
  // shell, state and both pending records before the handle built from them.
  ScratchHome home;
  // Makes kLink count as a sign-in link. With an empty domain and no emulator the same link would
  // be dropped.
  tesmera::testing::ScopedEnv domain{"TESMERA_IDENTITY_AUTH_DOMAIN", kDomain};
  platform::ManualClock clock;
  platform::FakeWebShell shell{clock};
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  AppHandle app{shell, state, auth, oauth};
  platform::FakeMessageDialogs dialogs;
  std::size_t baseline = 0;
};

// The rows fix the precedence: a running recording (kind 0) wins over minutes in progress, which
// win over the meeting watcher (both kind 1). Kind 2 means there is nothing to ask, and its texts
// are empty.
TEST_F(TrayAndLinksTest, QuitQuestionFollowsRecordingThenMinutesThenMeetingWatcher) {
  struct Case {
    const char* name;
    bool recording;
    std::uint64_t processing;
    // A missing file, a missing key and unparsable text are three separate rows with one outcome:
    // the watcher counts as on, so the question is asked.
    std::optional<std::string> settings; // nullopt: no file
    bool poison;
    int kind;
    std::string title, cancel;
  };
  const Case cases[] = {
      {"nothing, watcher off", false, 0, R"({"meeting_detection":false})", false, 2, "", ""},
      {"watcher on", false, 0, R"({"meeting_detection":true})", false, 1, "終了しますか？",
       "閉じるだけ"},
      {"watcher absent", false, 0, R"({})", false, 1, "終了しますか？", "閉じるだけ"},
      {"no settings file", false, 0, std::nullopt, false, 1, "終了しますか？", "閉じるだけ"},
      {"unreadable settings", false, 0, "{not json", false, 1, "終了しますか？", "閉じるだけ"},
      {"minutes", false, 2, R"({"meeting_detection":false})", false, 1,
       "議事録を作っている途中です", "閉じるだけ"},
      {"recording and minutes", true, 1, R"({"meeting_detection":false})", false, 0,
       "録音中に終了しますか？", "戻る"},
      {"recording, lock poisoned", true, 0, R"({"meeting_detection":false})", true, 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state per row keeps the poisoned lock of one row away from the others.
    AppState s;
    {
      // The inner scope gives the lock back before the poison step takes it again on the same
      // thread.
      auto g = s.recording.lock();
      g->recording = c.recording;
    }
    if (c.poison) {
      // The guard is destroyed while the exception unwinds, which poisons the lock. That row has
      // recording set to true and still expects kind 2: a poisoned record counts as no recording.
      try {
        auto g = s.recording.lock();
        throw std::runtime_error("fails while holding");
      } catch (const std::runtime_error&) {
      }
    }
    s.processing_count = c.processing;
    // Otherwise the row without a settings file would read the one left by the row before it.
    std::filesystem::remove(home.settings());
    if (c.settings)
      write_settings(*c.settings);
    AppHandle h{shell, s, auth, oauth};
    QuitConfirmation q = plan_quit_confirmation(h);
    EXPECT_EQ(q.kind, c.kind);
    EXPECT_EQ(q.title, c.title);
    EXPECT_EQ(q.cancel_label, c.cancel);
    EXPECT_EQ(q.ok_label, c.kind == 2 ? "" : "終了する");
    // Kind 1 has two questions, told apart by the title; the text about the meeting watcher
    // belongs only to the general one.
    if (c.kind == 1 && std::string(c.title) == "終了しますか？") {
      EXPECT_EQ(q.message, "終了すると、会議が始まったときの呼びかけも止まります。\n"
                           "ウィンドウを閉じるだけなら常駐したままです。");
    }
    if (c.kind == 0) {
      EXPECT_EQ(q.message, "録音中です。終了すると、この録音は保存されません。");
    }
  }
}

// With the watcher off and neither recording nor minutes, the plan is kind 2: the handler exits
// with code 0, opens no dialog and leaves out even the quit_requested line.
TEST_F(TrayAndLinksTest, QuitWithNothingToLoseExitsAtOnce) {
  write_settings(R"({"meeting_detection":false})");
  on_tray_menu_event(app, dialogs, "quit");
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_TRUE(dialogs.open().empty());
  EXPECT_EQ(testing::read_file(home.data() / "app_events.jsonl"), "");
}

TEST_F(TrayAndLinksTest, ConfirmingQuitsAndCancellingHidesOnlyForKindOne) {
  // No settings file exists here, so the watcher counts as on and the question is of kind 1.
  on_tray_menu_event(app, dialogs, "quit");
  ASSERT_EQ(dialogs.open().size(), 1u);
  EXPECT_EQ(dialogs.open()[0].request.title, "終了しますか？");
  EXPECT_EQ(dialogs.open()[0].request.ok_label, "終了する");
  dialogs.answer({MessageDialogAnswer::Closed, ""});
  // Work the answer queued must run before the operations are compared. The same holds for the
  // empty list at the end, where a late hide would otherwise go unnoticed.
  shell.run_pending();
  EXPECT_FALSE(shell.exit_code());
  EXPECT_EQ(new_operations(), std::vector<std::string>{"hide main"});

  on_tray_menu_event(app, dialogs, "quit");
  dialogs.answer({MessageDialogAnswer::Cancel, "終了する"}); // the quit button's label confirms
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_EQ(app_events(home),
            (std::vector<std::string>{R"(quit_requested {"from":"tray"})", "quit_cancelled {}",
                                      R"(quit_requested {"from":"tray"})", "quit_confirmed {}"}));

  // Kind 0: cancelling leaves every window as it was.
  state.recording.lock()->recording = true;
  baseline = shell.operations().size();
  on_tray_menu_event(app, dialogs, "quit");
  // Answered dialogs have left the open list, so index 0 is the new question; it has to be kind 0,
  // whose cancel label differs.
  EXPECT_EQ(dialogs.open().at(0).request.cancel_label, "戻る");
  dialogs.answer({MessageDialogAnswer::Cancel, "戻る"});
  shell.run_pending();
  EXPECT_EQ(new_operations(), std::vector<std::string>{});
}

TEST_F(TrayAndLinksTest, MenuItemsEmitAndMoveTheMainWindow) {
  struct Case {
    const char* id;
    std::vector<std::string> events;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"show", {}, {"unminimize main", "show main", "focus main"}},
      {"settings", {R"(tray-action "settings")"}, {"show main", "focus main"}},
      {"new_meeting_system", {R"(tray-action "start_system")"}, {}},
      {"new_meeting_mic", {R"(tray-action "start_mic")"}, {}},
      {"stop_recording", {}, {}},
      {"nonsense", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    {
      platform::FakeWebShell fresh{clock};
      platform::WindowOptions main;
      main.label = "main";
      fresh.create_window(main);
      // Starts minimised, yet only the "show" row expects an unminimize; "settings" just shows and
      // focuses.
      fresh.set_window_state("main", [](auto& w) { w.minimized = true; });
      AppHandle h{fresh, state, auth, oauth};
      on_tray_menu_event(h, dialogs, c.id);
      std::vector<std::string> ev;
      for (const auto& e : fresh.events())
        ev.push_back(e.event + " " + e.payload_json);
      EXPECT_EQ(ev, c.events);
      auto ops = fresh.operations();
      // Skips the first operation, the creation of main on this row's own shell.
      EXPECT_EQ(std::vector<std::string>(ops.begin() + 1, ops.end()), c.ops);
    }
  }
}

TEST_F(TrayAndLinksTest, TheTrayShowsTheTenRowsAndSendsClicksToTheMenuHandler) {
  app.set_tray_menu(build_tray_menu(false));
  platform::FakeTray tray(tray_options(app, dialogs));
  EXPECT_EQ(tray.options().tooltip, "Tesmera");
  EXPECT_EQ(tray.options().indicator_id, std::to_string(::getpid()) + "-1");
  // The hex escape ends before P, which is no hex digit, so this compares the first four bytes of
  // the PNG signature.
  EXPECT_TRUE(tray.options().icon_png.starts_with("\x89PNG"));
  std::vector<std::string> rows;
  for (const auto& item : tray.items())
    rows.push_back(item.id + "|" + item.text + "|" + (item.enabled ? "on" : "off"));
  EXPECT_EQ(rows,
            (std::vector<std::string>{"show|Tesmeraを開く|on", "||off",
                                      "new_meeting_system|🖥 オンライン会議を録音|on",
                                      "new_meeting_mic|🎤 対面の打ち合わせを録音|on",
                                      "stop_recording|⏹ 録音を停止|off", "||off",
                                      "status_slack|Slack: 未設定|off", "||off",
                                      "settings|設定...|on", "quit|終了|on"}));
  EXPECT_FALSE(tray.click("stop_recording"));
  EXPECT_TRUE(tray.click("new_meeting_mic"));
  EXPECT_EQ(events(), std::vector<std::string>{R"(tray-action "start_mic")"});
  EXPECT_TRUE(tray.click("quit"));
  EXPECT_EQ(dialogs.open().size(), 1u);
}

TEST_F(TrayAndLinksTest, UrlsParseAsTheBrowserWould) {
  // The scheme is lowered but the host of a custom scheme keeps its case, while an https host is
  // lowered and loses its port. The query stays undecoded and ends before the fragment.
  auto url = parse_url("TESMERA://AUTH?link=a%26b+c#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "tesmera");
  EXPECT_EQ(url->host, "AUTH");
  EXPECT_EQ(url->query, "link=a%26b+c");
  EXPECT_EQ(parse_url("HTTPS://Login.Example.com:443/x")->host, "login.example.com");
  EXPECT_FALSE(parse_url("no scheme here"));
  EXPECT_FALSE(parse_url("1x://y"));
  EXPECT_FALSE(parse_url("https://"));
  // Splitting comes before decoding, so %26 ends up as data inside "a&b c". The empty piece
  // between the two ampersands is dropped, "x" gets an empty value, and only the first equals sign
  // separates.
  auto pairs = parse_form_query("link=a%26b+c&&x&k=v=w");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"link", "a&b c"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"x", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"k", "v=w"}));
}

TEST_F(TrayAndLinksTest, LinksAreKeptAnnouncedAndLogged) {
  const std::string enc = encode(kLink);
  // Lengths on both sides of the accepted range: 32 and 64 characters are kept, 31 and 65 refused.
  const std::string id32(32, 'a'), id64 = std::string(63, 'Z') + "_", id31(31, 'a'), id65(65, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> auth, oauth; // kept values
    std::string host;                       // logged host
  };
  // Repeated parameters differ by kind: the last link wins, but the first request does. The
  // request ending in a dot and the one ending in %C3%A9 both decode to 32 bytes, so their
  // characters alone get them refused.
  const std::vector<Case> cases = {
      {"tesmera://auth?link=a&link=" + enc, kLink, {}, "auth"},
      {"tesmera://auth?link=" + enc + "&link=b", {}, {}, "auth"}, // the last one wins
      {"tesmera://auth?link=%20%20", {}, {}, "auth"},
      {"tesmera://auth", {}, {}, "auth"},
      {"tesmera://AUTH?link=" + enc, {}, {}, "other"},
      {"tesmera://oauth?request=" + id32 + "&request=" + id64, {}, id32, "oauth"},
      {"tesmera://oauth?request=" + id64, {}, id64, "oauth"},
      {"tesmera://oauth?request=" + id31, {}, {}, "oauth"},
      {"tesmera://oauth?request=" + id65, {}, {}, "oauth"},
      {"tesmera://oauth?request=" + id32.substr(1) + ".", {}, {}, "oauth"},
      {"tesmera://oauth?request=" + id32.substr(2) + "%C3%A9", {}, {}, "oauth"},
      {"other://auth?link=" + enc, {}, {}, "auth"},
      // Only links of the identity service's sign-in page are kept.
      {"tesmera://auth?link=http%3A%2F%2Flogin.example.com%2Fx", {}, {}, "auth"},
      {"tesmera://auth?link=https%3A%2F%2Fevil.example.net%2Fx", {}, {}, "auth"},
      {"tesmera://auth?link=javascript%3Aalert(1)", {}, {}, "auth"},
      // A link wrapped twice: the outer address and one tesmera://auth?link= inside.
      {"tesmera://auth?link=" + encode("tesmera://auth?link=" + enc),
       "tesmera://auth?link=" + enc,
       {},
       "auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::filesystem::remove(home.data() / "app_events.jsonl");
    const std::size_t before = shell.events().size();
    // The cold flag simply follows whether the row keeps a sign-in link, so the log is checked
    // with both values.
    handle_deep_link_urls(app, {c.url}, c.auth.has_value());
    EXPECT_EQ(app_events(home), std::vector<std::string>{std::string(R"(deep_link {"cold":)") +
                                                         (c.auth ? "true" : "false") +
                                                         R"(,"host":")" + c.host + "\"}"});
    // Taking empties the records, so the next row starts without a leftover.
    EXPECT_EQ(take_pending_value(auth), c.auth);
    EXPECT_EQ(take_pending_value(oauth), c.oauth);
    const bool kept = c.auth || c.oauth;
    EXPECT_EQ(shell.events().size(), before + (kept ? 1 : 0));
    if (c.auth) {
      EXPECT_EQ(shell.events().back().payload_json,
                json::write(json::Value(*c.auth), json::Style::Compact));
    }
    if (c.oauth) {
      EXPECT_EQ(shell.events().back().event, "oauth-approve-request");
    }
  }
}

TEST_F(TrayAndLinksTest, SignInLinksAreKeptOnlyFromTheConfiguredIdentityService) {
  const std::string emulated = "http://127.0.0.1:9099/emulator/action?mode=signIn&oobCode=x";
  const std::string elsewhere = "https://evil.example.net/__/auth/links?oobCode=x";
  const std::string missing_domain =
      "[deep-link] a sign-in link was dropped: TESMERA_IDENTITY_AUTH_DOMAIN is not set";
  struct Case {
    std::string domain, emulator, link;
    bool kept;
    std::vector<std::string> said; // diagnostic lines
  };
  // Row order matters: the missing domain is reported once per run, so the first dropped link
  // expects the line and the next expects silence. The emulator rows show that scheme and port
  // must match too: 9100 does not admit a link to 9099.
  const std::vector<Case> cases = {
      {kDomain, "", kLink, true, {}},
      {kDomain, "", emulated, false, {}},
      {kDomain, "http://127.0.0.1:9099", emulated, true, {}},
      {kDomain, "http://127.0.0.1:9100", emulated, false, {}},
      {kDomain, "http://127.0.0.1:9099", "https://127.0.0.1:9099/x", false, {}},
      {kDomain, "http://127.0.0.1:9099", elsewhere, false, {}},
      {"", "http://127.0.0.1:9099", emulated, true, {}},
      // Without a sign-in domain the first dropped link of the run is reported, once.
      {"", "", kLink, false, {missing_domain}},
      {"", "", elsewhere, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " / " + c.emulator + " / " + c.link);
    tesmera::testing::ScopedEnv domain_now("TESMERA_IDENTITY_AUTH_DOMAIN", c.domain);
    tesmera::testing::ScopedEnv emulator("TESMERA_IDENTITY_EMULATOR", c.emulator);
    std::filesystem::remove(home.data() / "app_events.jsonl");
    const std::size_t before = shell.events().size();
    platform::CapturedDiagnostics said;
    handle_deep_link_urls(app, {"tesmera://auth?link=" + encode(c.link)}, false);
    EXPECT_EQ(take_pending_value(auth), c.kept ? std::optional(c.link) : std::nullopt);
    EXPECT_EQ(events().size(), before + (c.kept ? 1 : 0));
    if (c.kept) {
      EXPECT_EQ(events().back(),
                "auth-link-received " + json::write(json::Value(c.link), json::Style::Compact));
    }
    EXPECT_EQ(said.lines(), c.said);
    // A dropped link is logged like a kept one, with its host but not the link itself.
    EXPECT_EQ(app_events(home),
              std::vector<std::string>{R"(deep_link {"cold":false,"host":"auth"})"});
  }
}

TEST_F(TrayAndLinksTest, TheNewestLinkWinsAndIsTakenOnce) {
  handle_deep_link_urls(app, {"tesmera://auth?link=" + encode(kLink + "1")}, true);
  handle_deep_link_urls(app, {"tesmera://auth?link=" + encode(kLink + "2")}, false);
  EXPECT_EQ(take_pending_value(auth), kLink + "2");
  EXPECT_EQ(take_pending_value(auth), std::nullopt);
  EXPECT_EQ(new_operations(),
            (std::vector<std::string>{"show main", "unminimize main", "focus main", "show main",
                                      "unminimize main", "focus main"}));
  // A poisoned record answers absent and keeps its value.
  *oauth.value.lock() = "kept";
  // The guard of the assignment above ended with its statement, so this lock can be taken;
  // throwing while it is held poisons the record.
  try {
    auto g = oauth.value.lock();
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(take_pending_value(oauth), std::nullopt);
}

TEST_F(TrayAndLinksTest, SecondLaunchForwardsOneLinkAndShowsMain) {
  const std::string link = "tesmera://auth?link=" + encode(kLink);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> logged;
    bool kept;
  };
  // A link is forwarded only as the sole argument after the program name: adding "--x" stops it.
  // The "url" flag is a separate check, false for the upper-case scheme although that link is
  // kept, and true for the link that is not forwarded.
  const std::vector<Case> cases = {
      {{"tesmera"}, {R"(second_instance {"url":false})"}, false},
      {{"tesmera", "TESMERA://auth?link=" + encode(kLink)},
       {R"(deep_link {"cold":false,"host":"auth"})", R"(second_instance {"url":false})"},
       true},
      {{"tesmera", link},
       {R"(deep_link {"cold":false,"host":"auth"})", R"(second_instance {"url":true})"},
       true},
      {{"tesmera", link, "--x"}, {R"(second_instance {"url":true})"}, false},
      {{"tesmera", "https://login.example.com/"}, {R"(second_instance {"url":false})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(home.data() / "app_events.jsonl");
    baseline = shell.operations().size();
    on_second_instance(app, c.args, "/");
    EXPECT_EQ(app_events(home), c.logged);
    EXPECT_EQ(take_pending_value(auth).has_value(), c.kept);
    auto ops = new_operations();
    ASSERT_GE(ops.size(), 3u);
    // A kept link adds its own window operations first, so only the last three are compared.
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  }
}

} // namespace
} // namespace tesmera::shell
