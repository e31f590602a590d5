// The minutes post to Slack: the Markdown conversion, the header, and the post against the
// HTTPS fake (in-process and through tesmera-cmd), with the webhook address kept out of every
// text we produce.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "platform/child_process.hpp"
#include "processing/slack_notification.hpp"
#include "processing_fixture.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::ScriptedAnswer;
using namespace std::chrono_literals;

// The long rule frames the header, the short one separates sections within the body.
const std::string kLongRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
const std::string kShortRule = "━━━━━━━━━━━━━━";

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  // The last line gets a line break too, so the worked example also checks that none is left at
  // the end of the message.
  for (std::string_view p : parts)
    out += std::string(p) + "\n";
  return out;
}

TEST(SlackMessage, ConvertsMinutesLineByLine) {
  struct Case {
    std::string name;
    std::string markdown;
    std::string body;
  };
  // In the worked example the title goes, the indented line joins its bullet with one blank, and
  // the bold name of the task becomes *佐藤* with two blanks after it. The short rule stands before
  // the second section but not before the first. Known headings have their own icon and the rest
  // get the pin; since the text is compared exactly, a trailing blank or carriage return is enough
  // to lose the icon.
  const std::vector<Case> cases = {
      {"worked example",
       lines({"# 定例会", "## 概要", "- 予算を承認", "  来期分も含む", "## アクションアイテム",
              "- [ ] **佐藤** 見積もりを送る"}),
       "📋  概要\n\n\n•  予算を承認 来期分も含む\n\n\n" + kShortRule +
           "\n\n✅  アクションアイテム\n\n\n☐ *佐藤*  見積もりを送る"},
      {"bold heading is another section", "## **要点**", "📌  要点"},
      {"heading text compared exactly", "## 概要 \n- a", "📌  概要 \n\n\n•  a"},
      {"topic section", "## トピック別詳細", "💬  トピック別詳細"},
      {"level-3 heading between empty entries", "text\n### 詳細\nafter",
       "text\n\n\n*詳細*\n\nafter"},
      {"done task", "- [x] **A** 済", "☑ *A*  済"},
      {"capital X is a bullet", "- [X] **A** t", "•  [X] A t"},
      {"task without text keeps its spaces unless last", "- [ ] **B**\nnext", "☐ *B*  \n\nnext"},
      {"task without text at the end", "- [ ] **B**", "☐ *B*"},
      {"hash without space is text", "#見出し", "#見出し"},
      {"carriage return stays", "## 概要\r\n- a", "📌  概要\r\n\n\n•  a"},
      {"continuation after a section heading", "## 概要\n  補足", "📋  概要\n 補足"},
      {"continuation after a level-3 heading", "### 詳細\n  補足", "*詳細* 補足"},
      {"indented first line shown plainly", "  最初の行\n- 次", "最初の行\n\n•  次"},
      {"blank lines and title skipped; sections ruled", "# T\n\n   \n## A\n## B",
       "📌  A\n\n\n\n" + kShortRule + "\n\n📌  B"},
      {"last line without line break", "- a\n- b", "•  a\n\n•  b"},
      {"empty summary", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_slack_message(c.markdown), c.body);
  }
}

TEST(SlackMessage, InlineMarkupDropsDoubleAsterisks) {
  // A pair needs at least one character between its asterisks, so "****" stays, and so does "**a"
  // without an end. From "***a***" two are taken on each side, which leaves "*a*".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"**a** and **b**", "a and b"}, {"****", "****"}, {"**a", "**a"}, {"***a***", "*a*"},
      {"**太字**です", "太字です"},   {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(slack_inline_markup(in), out) << in;
}

// A fixed local zone for the date: UTC+9 without daylight saving.
class FixedZone {
public:
  // env_ is set before this body runs, so tzset reads the new zone.
  FixedZone() { ::tzset(); }
  ~FixedZone() {
    // The old TZ has to be back before tzset reads it again. A plain member would be restored
    // after this body, too late, hence the optional.
    env_.reset();
    ::tzset();
  }

private:
  // POSIX counts the offset westwards, so -9 means nine hours ahead of UTC.
  std::optional<ScopedEnv> env_{std::in_place, "TZ", "JST-9"};
};

class SlackPostTest : public ProcessingTest {
protected:
  SlackPostTest() { clock_.set_wall(std::chrono::sys_days{2025y / 3 / 7} + 5min); } // 09:05 +9

  // Can be called again within a test: the file is replaced, and the next post uses the new
  // address.
  void set_webhook(const std::string& url) {
    write_all(data() / "settings.json",
              json::write(json::Value{{"slack_webhook_url", url}}, json::Style::Compact));
  }
  std::string webhook() const { return server_.origin() + kHookPath; }
  std::expected<void, std::string> post(const std::string& summary,
                                        const std::optional<std::string>& title = std::nullopt) {
    // The recording's path names no real file; a post succeeds without it.
    return send_notification(summary, "/nowhere.wav", title, clock_);
  }
  // The one text member of the recorded request's JSON body.
  std::string posted_text(std::size_t index = 0) const {
    const auto requests = server_.requests();
    // Problems come back as marker texts, so a failed comparison shows what was wrong instead of
    // an exception. The size check also makes sure that the body has no second member.
    if (index >= requests.size())
      return "<no request>";
    auto body = json::parse(requests[index].body);
    return body && body->is_object() && body->size() == 1 ? body->value("text", "<none>")
                                                          : "<bad body>";
  }

  // The failure tests look for pieces of this path in error texts and diagnostics, so it has to
  // stay distinctive.
  static constexpr const char* kHookPath = "/services/T0/B0/secret-marker-4711";
  FixedZone zone_;
};

TEST_F(SlackPostTest, NoWebhookOrUnusableSettingsSendNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> settings_file; // nullopt: no file
  };
  const std::vector<Case> cases = {
      {"no settings file", std::nullopt},
      {"empty address", R"({"slack_webhook_url":""})"},
      {"blank address", R"({"slack_webhook_url":"   "})"},
      {"corrupt settings", "{not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes what the round before left, so the case with nullopt really has no file.
    fs::remove(data() / "settings.json", ec);
    if (c.settings_file)
      write_all(data() / "settings.json", *c.settings_file);
    // Nothing to post to counts as success, and so do settings that cannot be parsed.
    EXPECT_TRUE(post("## 概要").has_value());
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SlackPostTest, PostsHeaderAndBodyAsJsonText) {
  // The stored address has blanks and a line break around it; the posts still arrive, so it is
  // trimmed before use.
  set_webhook("  " + webhook() + " \n");
  server_.script("POST", kHookPath, {{204, {}, ""}});
  struct Case {
    std::optional<std::string> title;
    std::string shown;
  };
  // A title that is missing or blank falls back to the default. The last case uses the full-width
  // blank, which is trimmed as well.
  const std::vector<Case> cases = {
      {std::nullopt, "打ち合わせノート"},
      {"", "打ち合わせノート"},
      {"  ", "打ち合わせノート"},
      {" 定例会 ", "定例会"},
      {"　週次　", "週次"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    ASSERT_TRUE(post("# 定例会\n## 概要\n- **予算**を承認", cases[i].title).has_value());
    // The title in the header comes from the argument. The "# 定例会" line of the minutes is dropped
    // and never used in its place, as the first three cases show.
    EXPECT_EQ(posted_text(i), kLongRule + "\n📝  *" + cases[i].shown + "*  —  3/7 09:05\n" +
                                  kLongRule + "\n\n📋  概要\n\n\n•  予算を承認");
  }
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kHookPath);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The fixture sets an app token, but that belongs to the processing service and must not go to
    // the webhook.
    EXPECT_FALSE(r.header("X-App-Token").has_value());
  }
}

TEST_F(SlackPostTest, DateIsLocalMonthDayAndPaddedClock) {
  // Nine hours are added before the date is taken: 31 December 15:00 UTC becomes 1 January 00:00.
  // Month and day have no leading zero; hour and minute do.
  const std::vector<std::pair<std::chrono::sys_seconds, std::string>> cases = {
      {std::chrono::sys_days{2025y / 3 / 7} + 5min, "3/7 09:05"},
      {std::chrono::sys_days{2025y / 12 / 31} + 15h, "1/1 00:00"},
      {std::chrono::sys_days{2025y / 10 / 10} + 14h + 59min, "10/10 23:59"},
  };
  for (const auto& [when, shown] : cases)
    EXPECT_EQ(slack_local_date(when), shown);
}

TEST_F(SlackPostTest, GiveUpNoticeIsPostedAsItsOwnBody) {
  set_webhook(webhook());
  server_.script("POST", kHookPath, {{200, {}, "ok"}});
  // Plain text with no Markdown at the start of a line, so it passes through the conversion
  // unchanged.
  const std::string notice = "文字起こしを完了できませんでした。アプリを開いて再試行してください。";
  ASSERT_TRUE(post(notice, "定例会").has_value());
  EXPECT_EQ(posted_text(),
            kLongRule + "\n📝  *定例会*  —  3/7 09:05\n" + kLongRule + "\n\n" + notice);
}

TEST_F(SlackPostTest, FailuresNeverCarryTheWebhookAddress) {
  // A port that refuses: bound, never listened on.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one at bind and getsockname reads it back. The
  // socket is kept open until the loop is done, so that no other process can take the port and
  // answer.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  socklen_t len = sizeof any;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&any), &len);
  const std::string refused =
      "https://127.0.0.1:" + std::to_string(ntohs(any.sin_port)) + kHookPath;

  // Would accept the post with a 204, so a redirect that was followed would show both as a success
  // and in the request count.
  fakes::FakeHttpsServer elsewhere;
  elsewhere.script("POST", kHookPath, {{204, {}, ""}});
  server_.script("POST", kHookPath, {{404, {}, "no_service"}});
  server_.script("POST", "/moved", {{302, {{"Location", elsewhere.origin() + kHookPath}}, ""}});
  struct Case {
    std::string name;
    std::string url;
    std::string starts; // the whole text when `exact`
    bool exact;
  };
  // The http case uses the fake's own port, so a connection attempt would reach something real.
  // For the refused port the end of the message comes from the transport and may differ between
  // systems, so only its start is compared.
  const std::vector<Case> cases = {
      {"404", webhook(),
       "Slack への送信に失敗しました (404 Not Found)。Webhook URL を確認してください。", true},
      {"redirect to another host", server_.origin() + "/moved",
       "Slack への送信に失敗しました (302 Found)。Webhook URL を確認してください。", true},
      {"refused port", refused, "Slack への送信に失敗しました: ", false},
      {"http address", "http://127.0.0.1:" + std::to_string(server_.port()) + kHookPath,
       "Slack への送信に失敗しました: Webhook URL が https ではありません", true},
      {"file address", std::string("file:///tmp") + kHookPath,
       "Slack への送信に失敗しました: Webhook URL が https ではありません", true},
  };
  // Lives through all the cases, so the check after the loop covers the diagnostics of every
  // failure.
  platform::CapturedDiagnostics said;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_webhook(c.url);
    const auto result = post("## 概要");
    ASSERT_FALSE(result.has_value());
    if (c.exact)
      EXPECT_EQ(result.error(), c.starts);
    else
      EXPECT_TRUE(result.error().starts_with(c.starts)) << result.error();
    EXPECT_EQ(result.error().find("secret-marker"), std::string::npos) << result.error();
    // The path in front of the marker must not show up either; a message cut off in the middle of
    // the address would pass the first check alone.
    EXPECT_EQ(result.error().find("/services/"), std::string::npos) << result.error();
  }
  ::close(closed);
  for (const auto& line : said.lines())
    EXPECT_EQ(line.find("secret-marker"), std::string::npos) << line;
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // Only the 404 and the redirect reached the fake; the http address was never contacted.
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(SlackPostTest, StalledWebhookFailsAfterTenSeconds) {
  set_webhook(webhook());
  // The answer comes after 11 s, later than the client's limit of 10 s.
  server_.script("POST", kHookPath, {{204, {}, "", 11s}});
  // Real time, because the manual clock does not move while the client waits on the network.
  const auto started = std::chrono::steady_clock::now();
  const auto result = post("## 概要");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Slack への送信に失敗しました: ")) << result.error();
  EXPECT_GE(took, 9500ms);
  // The upper bound lies below the 11 s delay, so a client that simply waited for the late answer
  // would fail here.
  EXPECT_LT(took, 10900ms);
}

TEST(SlackPostDriver, TesmeraCmdPostsToTheFakeWebhookWithoutShowingIt) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path()); // tesmera-cmd is a development build: its base is here
  const std::string hook = "/services/T0/B0/secret-marker-4711";
  // One path is scripted; the second case posts to another one and gets the service's 404.
  write_all(dir.path() / "script.json",
            R"({"answers":[{"method":"POST","path":")" + hook + R"(","status":204}]})");
  FakeServiceProcess service(FAKE_SERVICE_PATH, dir.path() / "script.json");
  ASSERT_FALSE(service.origin().empty());
  struct Case {
    std::string path;
    std::string out;
  };
  const std::vector<Case> cases = {
      {hook, "null\n"},
      {"/services/T0/B0/other-marker-4711",
       "Slack への送信に失敗しました (404 Not Found)。Webhook URL を確認してください。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The address can be written only now, since the service's origin is known once it has
    // started.
    write_all(dir.path() / "data" / "settings.json",
              R"({"slack_webhook_url":")" + service.origin() + c.path + R"("})");
    // env sets the two variables for the command alone, leaving the test process as it was. The CA
    // file is the one the service named in its ready line, so the command can verify its
    // certificate.
    auto run = platform::run_to_end(
        platform::system_process_launcher(),
        {"env",
         {"TESMERA_DATA_DIR=" + (dir.path() / "data").string(),
          "TESMERA_CA_FILE=" + service.ca_file(), TESMERA_CMD_PATH, "send_notification",
          R"({"summary":"## 概要\n- 予算を承認","audioPath":"/a.wav","meetingTitle":"定例会"})"},
         true,
         true});
    ASSERT_TRUE(run.has_value()) << run.error();
    // Success prints JSON null, a failure its sentence; both go to standard output.
    EXPECT_EQ(run->out, c.out);
    // The shared ending of the two paths, so one search covers both cases and both output streams.
    EXPECT_EQ((run->out + run->err).find("marker-4711"), std::string::npos);
  }
  // Back before dir is destroyed, so the process does not stand in a removed folder.
  fs::current_path(old_cwd);
}

} // namespace
} // namespace tesmera::processing::testing
