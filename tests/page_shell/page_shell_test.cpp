// The program's own page in real windows. A probe, appended to each window's bridge script,
// waits for the page to mount, tries the shell operations of its window and reports through a
// call that the test answers itself; the test then checks the reports and the windows. Each case
// runs in a process of its own (the shell runs once in a process).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/desktop_app.hpp"
#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/shell_test_support.hpp"
#include "storage/records_meetings.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

// Put before each probe, inside its function: the policy violations and console errors the page
// meets go to `problems`.
constexpr std::string_view kWatchProblems = R"js(
  const problems = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    problems.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI));
  const consoleError = console.error;
  console.error = function (...args) {
    problems.push('console: ' + args.map(String).join(' '));
    return consoleError.apply(this, args);
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
)js";

// Wraps a probe's body in a function of its own, after the watch for problems.
std::string probe_script(std::string_view body) {
  return "\n(function () {\n" + std::string(kWatchProblems) + std::string(body) + "})();\n";
}

// A call from a page, seen before the program's own handling: answers true when it took it.
using TakeCall =
    std::function<bool(platform::WebShell&, std::string_view label, const json::Value& call,
                       const std::function<void(std::string)>& reply)>;

// Runs the program with its built page and `probe` in every window; `on_ready` runs once the
// shell is up, and the run ends with 3 after `limit`.
int run_probed(std::string_view probe, const std::function<void(platform::WebShell&)>& on_ready,
               const TakeCall& take, std::chrono::seconds limit) {
  const std::string script = probe_script(probe);
  platform::WebShell* shell = nullptr;
  RunOptions options;
  options.build_context = [] { return config::build_app_context(config::page_assets()); };
  options.join_pools_at_exit = true;
  options.run_desktop = [&](const platform::DesktopOptions& desktop,
                            platform::DesktopCallbacks& callbacks,
                            const std::vector<std::string>& args) {
    platform::DesktopCallbacks probed = callbacks;
    probed.bridge_script = [&callbacks, &script](std::string_view label) {
      return callbacks.bridge_script(label) + script;
    };
    probed.on_ready = [&](platform::WebShell& s, const std::vector<std::string>& launch) {
      shell = &s;
      auto ready = callbacks.on_ready(s, launch);
      on_ready(s);
      s.start_timer(limit, [&s] { s.request_exit(3); });
      return ready;
    };
    probed.on_bridge_message = [&](std::string_view label, std::string message,
                                   std::function<void(std::string)> reply) {
      auto m = json::parse(message);
      if (m && m->is_object() && take(*shell, label, *m, reply))
        return;
      callbacks.on_bridge_message(label, std::move(message), std::move(reply));
    };
    return platform::run_desktop(desktop, probed, args);
  };
  return run_application({"tesmera"}, std::move(options));
}

constexpr std::string_view kProbe = R"js(
  const api = window.__TESMERA__;
  const label = api.label;
  const settle = (p) => Promise.resolve().then(() => p).then(() => 'ok', (e) => 'refused: ' + e);
  async function mounted() {
    for (let i = 0; i < 400; i++) {
      const first = document.querySelector('#root [data-testid]');
      if (first) return first.getAttribute('data-testid');
      await sleep(50);
    }
    return null;
  }
  async function run() {
    const report = { mounted: await mounted(), results: {} };
    const r = report.results;
    if (label === 'dictation-overlay') {
      r.listen = await new Promise((resolve) => {
        const stop = api.listen('probe-ping', (payload) => { stop(); resolve(payload); });
        setTimeout(() => resolve('nothing'), 20000);
      });
    }
    if (label === 'main') {
      setInterval(() => api.emitTo('dictation-overlay', 'probe-ping', { from: 'main' }), 200);
      const main = () => document.querySelector('[data-testid="main-app"]');
      for (let i = 0; i < 100 && main()?.dataset.dataDir === undefined; i++) await sleep(50);
      r.dataDir = main()?.dataset.dataDir ?? null;
      r.area = document.querySelector('[data-testid="main-area"]')?.dataset.area ?? null;
    } else {
      r.dialog = await settle(api.dialog.ask('x'));
    }
    r.emit = await settle(api.emit('probe-event', { label }));
    r.startDragging = await settle(api.startDragging());
    r.openFile = await settle(api.openUrl('file:///etc/passwd'));
    r.openScript = await settle(api.openUrl('javascript:alert(1)'));
    if (label !== 'mini-recording') r.hide = await settle(api.hideWindow());
    if (label !== 'meeting-prompt') r.close = await settle(api.closeWindow());
    if (label === 'dictation-overlay') r.openWeb = await settle(api.openUrl('https://example.invalid/'));
    r.appVersion = typeof api.appVersion;
    report.problems = problems;
    await api.invoke('probe_report', report);
    // What the window may do to itself comes last: the test sees its effect on the window.
    if (label === 'mini-recording') await api.hideWindow();
    if (label === 'meeting-prompt') await api.closeWindow();
  }
  window.addEventListener('load', () => { run(); });
)js";

constexpr const char* kWindows[] = {"main", "mini-recording", "meeting-prompt",
                                    "dictation-overlay"};

TEST(PageInRealWindows, MountsAndEachWindowUsesOnlyItsOwnOperations) {
  testing::ScratchHome home;
  std::map<std::string, json::Value> reports;
  bool hidden_bar = false;
  bool prompt_gone = false;

  auto open_side_windows = [](platform::WebShell& s) {
    for (const char* label : {"mini-recording", "meeting-prompt", "dictation-overlay"}) {
      platform::WindowOptions w;
      w.label = label;
      w.title = label;
      w.width = 420;
      w.height = 160;
      s.create_window(w);
    }
  };
  auto take = [&](platform::WebShell& s, std::string_view label, const json::Value& call,
                  const std::function<void(std::string)>& reply) {
    // The main window opens and closes the recording bar as its recording state changes; here
    // the test owns the windows and checks what each page does to its own.
    const std::string name = call.value("name", "");
    if (name == "open_mini_recording" || name == "close_mini_recording") {
      reply(bridge_ok("null"));
      return true;
    }
    if (name != "probe_report")
      return false;
    reports[std::string(label)] = call["args"];
    reply(bridge_ok("null"));
    if (reports.size() == std::size(kWindows))
      s.start_timer(std::chrono::milliseconds(1500), [&] {
        hidden_bar = s.is_visible("mini-recording") == false;
        prompt_gone = !s.has_window("meeting-prompt");
        s.request_exit(0);
      });
    return true;
  };
  const int status = run_probed(kProbe, open_side_windows, take, std::chrono::seconds(90));
  std::string reported;
  for (const auto& [label, report] : reports)
    reported += " " + label;
  ASSERT_EQ(status, 0) << "not every window reported in time; reports from:" << reported;

  struct Expect {
    const char* label;
    const char* mounted;
    const char* hide;  // nullptr: done last, checked on the window
    const char* close; // likewise
    const char* emit;
    const char* drag;
  };
  const std::string refused = "refused: ";
  const Expect expects[] = {
      {"main", "main-app", "refused", "refused", "ok", "ok"},
      {"mini-recording", "mini-recording-bar", nullptr, "refused", "ok", "ok"},
      {"meeting-prompt", "meeting-start-prompt", "refused", nullptr, "ok", "ok"},
      {"dictation-overlay", "dictation-overlay", "refused", "refused", "refused", "refused"},
  };
  auto outcome = [](const json::Value& results, const char* key) {
    std::string text = results.value(key, "");
    return text.substr(0, text.find(':'));
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.label);
    ASSERT_TRUE(reports.contains(e.label));
    const json::Value& report = reports[e.label];
    const json::Value& r = report["results"];
    EXPECT_EQ(report.value("mounted", ""), e.mounted);
    EXPECT_EQ(report["problems"], json::Value::array()) << json::write(report, json::Style::Pretty);
    if (e.hide) {
      EXPECT_EQ(outcome(r, "hide"), e.hide);
    }
    if (e.close) {
      EXPECT_EQ(outcome(r, "close"), e.close);
    }
    EXPECT_EQ(outcome(r, "emit"), e.emit);
    EXPECT_EQ(outcome(r, "startDragging"), e.drag);
    // The opener takes web and mail addresses only, in every window.
    EXPECT_EQ(outcome(r, "openFile"), "refused");
    EXPECT_EQ(outcome(r, "openScript"), "refused");
  }
  EXPECT_EQ(reports["main"]["results"].value("dataDir", ""), home.data().string());
  EXPECT_EQ(reports["main"]["results"].value("area", ""), "empty"); // a new user's data folder
  for (const char* label : {"mini-recording", "meeting-prompt", "dictation-overlay"})
    EXPECT_EQ(outcome(reports[label]["results"], "dialog"), "refused") << label;
  EXPECT_EQ(reports["main"]["results"].value("appVersion", ""), "string");
  EXPECT_EQ(outcome(reports["dictation-overlay"]["results"], "openWeb"), "refused");
  EXPECT_EQ(reports["dictation-overlay"]["results"]["listen"], json::Value({{"from", "main"}}));
  EXPECT_TRUE(hidden_bar);
  EXPECT_TRUE(prompt_gone);
}

// Opens the first meeting of the list and reports what its page shows: the minutes' first
// heading and whether the notes editor is there. Both come in files of their own.
constexpr std::string_view kMeetingProbe = R"js(
  if (window.__TESMERA__.label !== 'main') return;
  async function until(find) {
    for (let i = 0; i < 300; i++) {
      const found = find();
      if (found) return found;
      await sleep(50);
    }
    return null;
  }
  async function run() {
    const row = await until(() => document.querySelector('[data-testid="meeting-row"]'));
    if (row) row.click();
    const tab = (name) => until(() =>
      [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.includes(name)));
    (await tab('AI要約'))?.click();
    const heading = await until(() =>
      document.querySelector('[data-testid="summary-panel"] h2'));
    (await tab('メモ'))?.click();
    const notes = await until(() =>
      document.querySelector('[data-testid="notes-editor"] [contenteditable="true"]'));
    await window.__TESMERA__.invoke('probe_report', {
      row: row !== null,
      heading: heading ? heading.textContent : null,
      notes: notes ? notes.textContent : null,
      problems,
    });
  }
  window.addEventListener('load', () => { run(); });
)js";

TEST(PageInRealWindows, AMeetingOpensWithItsMinutesAndNotes) {
  testing::ScratchHome home;
  storage::MeetingData meeting;
  meeting.id = "1765000000000";
  meeting.title = "定例";
  meeting.date = "2025-12-06T05:46:40.000Z";
  meeting.duration = "30:00";
  meeting.audioPath = (home.data() / "output" / "meeting_1.wav").string();
  meeting.status = "done";
  meeting.summaryMarkdown = "## 概要\n- 予算を確認した";
  meeting.notes = "<p>持ち帰り事項</p>";
  ASSERT_TRUE(storage::save_meetings({meeting}));

  std::optional<json::Value> report;
  auto take = [&](platform::WebShell& s, std::string_view, const json::Value& call,
                  const std::function<void(std::string)>& reply) {
    if (call.value("name", "") != "probe_report")
      return false;
    report = call["args"];
    reply(bridge_ok("null"));
    s.request_exit(0);
    return true;
  };
  run_probed(
      kMeetingProbe, [](platform::WebShell&) {}, take, std::chrono::seconds(60));
  ASSERT_TRUE(report) << "the main window never reported";
  const std::string shown = json::write(*report, json::Style::Pretty);
  EXPECT_EQ((*report)["row"], json::Value(true)) << shown;
  EXPECT_EQ((*report)["heading"], json::Value("概要")) << shown;
  EXPECT_EQ((*report)["notes"], json::Value("持ち帰り事項")) << shown;
  EXPECT_EQ((*report)["problems"], json::Value::array()) << shown;
}

} // namespace
} // namespace tesmera::shell
