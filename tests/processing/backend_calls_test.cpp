// The backend's title, speaker and refinement calls against the HTTPS fake, and the four
// backend commands through tesmera-cmd against fake-service.
#include "backend_fixture.hpp"
#include "platform/child_process.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::ScriptedAnswer;

// Each あ is three bytes in UTF-8, so a limit counted in bytes would show: kana(40) is 120 bytes
// long.
std::string kana(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += "あ";
  return out;
}

TEST(GeneratedTitle, AcceptedOnlyWhenShortSingleLineAndNoSpeakerLabel) {
  struct Case {
    std::string title;
    std::optional<std::string> accepted;
  };
  // The limit is 40 characters, counted after trimming: the third title has 44 with its blanks,
  // the ideographic space among them, and passes as 40. A line feed inside refuses the title, a
  // carriage return does not. The speaker word is found whatever its case, but an accepted title
  // comes back in its own spelling, as Straße shows.
  const std::vector<Case> cases = {
      {kana(40), kana(40)},      {kana(41), std::nullopt},  {"  " + kana(40) + "\n　", kana(40)},
      {" 定例会 ", "定例会"},    {"", std::nullopt},        {" \n\t　", std::nullopt},
      {"a\nb", std::nullopt},    {"a\rb", "a\rb"},          {"speaker_01 の発言", std::nullopt},
      {"Speaker", std::nullopt}, {"ſpeaker", std::nullopt}, // U+017F upper-cases to S
      {"SPEAKE R", "SPEAKE R"},  {"Straße", "Straße"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(accept_generated_title(c.title), c.accepted);
  }
}

class TitleTest : public BackendTest {
protected:
  // Puts the settings file into a known state; nullopt leaves no file at all. The old file goes
  // first so that nothing from the previous case remains, and the error_code form keeps a failed
  // removal from throwing.
  void settings(const std::optional<std::string>& text) {
    std::error_code ec;
    fs::remove(data() / "settings.json", ec);
    if (text)
      write_all(data() / "settings.json", *text);
  }
};

TEST_F(TitleTest, SwitchAndBlankSummarySendNothing) {
  // This one scripted answer serves all the posts of the test.
  server_.script("POST", "/api/meeting-title", {json_answer({{"title", "定例会"}})});
  settings(R"({"auto_title":false})");
  EXPECT_EQ(generate_meeting_title("## 概要", backend_), std::nullopt);
  EXPECT_EQ(server_.request_count(), 0u);

  // Only an explicit false turns titles off. A missing file, a missing key and unreadable settings
  // all leave them on.
  struct Case {
    std::string name;
    std::optional<std::string> settings;
  };
  for (const Case& c :
       {Case{"no file", std::nullopt}, Case{"switch absent", "{}"},
        Case{"switch on", R"({"auto_title":true})"}, Case{"corrupt settings", "{not json"}}) {
    SCOPED_TRACE(c.name);
    settings(c.settings);
    // A summary of nothing but blanks, the ideographic space included, ends the call before a
    // request is made.
    EXPECT_EQ(generate_meeting_title(" \n　", backend_), std::nullopt);
    EXPECT_EQ(generate_meeting_title("\n ## 概要\n", backend_), "定例会");
  }
  const auto requests = server_.requests();
  // Four cases with two calls each, but the blank summaries sent nothing: 4 requests, not 8.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("X-App-Token"), kToken);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // The summary was passed with blanks and line breaks around it and is sent trimmed.
  EXPECT_EQ(sent_body(), (json::Value{{"summary", "## 概要"}}));
}

TEST_F(TitleTest, EveryFailureIsNull) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
  };
  // The last answer is well formed and arrives with status 200; its title is turned down for the
  // speaker label, by the rule tested above.
  const std::vector<Case> cases = {
      {"500", json_answer({{"title", "定例会"}}, 500)},
      {"time-out", {200, {}, R"({"title":"定例会"})", std::chrono::milliseconds(3000)}},
      {"not JSON", {200, {}, "定例会"}},
      {"title not a text", json_answer({{"title", 1}})},
      {"no title", json_answer({{"name", "定例会"}})},
      {"refused title", json_answer({{"title", "SPEAKER_00 との打ち合わせ"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("POST", "/api/meeting-title", {c.answer});
    EXPECT_EQ(generate_meeting_title("## 概要", backend_), std::nullopt);
  }
  // One request per case: a failed call is not tried again.
  EXPECT_EQ(server_.request_count(), cases.size());
}

TEST_F(BackendTest, IdentifySpeakersAnswersTheObjectOfTexts) {
  server_.script("POST", "/api/identify-speakers", {json_answer({{"A", "x"}, {"B", "y"}})});
  const auto speakers = identify_speakers("SPEAKER_00: a", backend_);
  ASSERT_TRUE(speakers.has_value());
  EXPECT_EQ(*speakers, (std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sent_body(), (json::Value{{"transcript", "SPEAKER_00: a"}}));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-App-Token"), kToken);
}

TEST_F(BackendTest, IdentifySpeakersFailsWithTheEmptyText) {
  struct Case {
    std::string name;
    ScriptedAnswer answer;
  };
  // One value that is not a text fails the whole answer; the good entry "A" is not handed back
  // alone.
  const std::vector<Case> cases = {
      {"number among the values", json_answer({{"A", "x"}, {"B", 2}})},
      {"500", json_answer({{"A", "x"}}, 500)},
      {"not an object", json_answer(json::Value::array({"x"}))},
      {"stall past the time-out", {200, {}, R"({"A":"x"})", std::chrono::milliseconds(3000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("POST", "/api/identify-speakers", {c.answer});
    const auto started = std::chrono::steady_clock::now();
    const auto result = identify_speakers("t", backend_);
    // The server holds its answer for 3000 ms, so returning within 2500 shows that the call gave
    // up by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "");
  }
}

TEST_F(BackendTest, RefineTranscriptAnswersOrFailsWithItsFourTexts) {
  ClosedPort closed;
  struct Case {
    std::string name;
    std::optional<ScriptedAnswer> answer; // nullopt: not reachable
    std::expected<std::string, std::string> result;
    std::optional<std::string> ca_file = std::nullopt;
  };
  // The text tells the stage that failed: making the client, reaching the server or waiting for
  // it, the status, then the body. The status is judged before the body, so a 500 carrying a
  // usable "refined" still fails. Members other than "refined" are ignored.
  const std::vector<Case> cases = {
      {"refined", json_answer({{"refined", "整えた文"}, {"other", 1}}), "整えた文"},
      {"client cannot be made", json_answer({{"refined", "x"}}),
       std::unexpected("HTTPクライアントの初期化に失敗しました。"),
       (dir_.path() / "no-such-ca.pem").string()},
      {"not reachable", std::nullopt,
       std::unexpected("文字起こし後処理のリクエストに失敗しました。")},
      {"time-out", ScriptedAnswer{200, {}, R"({"refined":"x"})", std::chrono::milliseconds(3000)},
       std::unexpected("文字起こし後処理のリクエストに失敗しました。")},
      {"500 whatever the body", json_answer({{"refined", "x"}}, 500),
       std::unexpected("文字起こし後処理に失敗しました。")},
      {"not JSON", ScriptedAnswer{200, {}, "x"},
       std::unexpected("文字起こし後処理のレスポンス解析に失敗しました。")},
      {"refined not a text", json_answer({{"refined", nullptr}}),
       std::unexpected("文字起こし後処理のレスポンス解析に失敗しました。")},
      {"no refined", json_answer({{"text", "x"}}),
       std::unexpected("文字起こし後処理のレスポンス解析に失敗しました。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the ifs so that the overrides last through the call, and inside the loop so
    // that they end with the case and the next one starts from the usual environment.
    std::optional<ScopedEnv> url, ca;
    if (c.answer)
      server_.script("POST", "/api/refine-transcript", {*c.answer});
    else
      url.emplace("TESMERA_BACKEND_URL", closed.origin());
    if (c.ca_file)
      ca.emplace("TESMERA_CA_FILE", *c.ca_file);
    EXPECT_EQ(refine_transcript("SPEAKER_00: えーと、はい", backend_), c.result);
  }
  // The number of requests is not checked, since the closed port and the client that cannot be
  // made bring none here.
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(sent_body(), (json::Value{{"transcript", "SPEAKER_00: えーと、はい"}}));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-App-Token"), kToken);
}

TEST(BackendDriver, TesmeraCmdAnswersTheFourCommands) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path()); // tesmera-cmd is a development build: its base is here
  write_all(dir.path() / "script.json", R"({"answers":[
    {"method":"POST","path":"/api/summarize","json":{"summary":"## 概要\n- 決定"}},
    {"method":"POST","path":"/api/meeting-title","json":{"title":" 予算会議 "}},
    {"method":"POST","path":"/api/identify-speakers","json":{"SPEAKER_00":"佐藤"}},
    {"method":"POST","path":"/api/refine-transcript","status":500,"body":"busy"}]})");
  FakeServiceProcess service(FAKE_SERVICE_PATH, dir.path() / "script.json");
  ASSERT_FALSE(service.origin().empty());
  // The transcript has to lie under the data directory given to the command below, or it is
  // refused as in the last check.
  const fs::path output = dir.path() / "data" / "output";
  write_all(output / "transcript_7.txt", "SPEAKER_00: はい\n");

  // Runs one command in a process of its own. `env` sets the variables for that process alone, so
  // the test's own environment stays as it is. Both streams are joined because results and error
  // texts are compared alike, and a failed start answers its error text, which then shows up in
  // the comparison.
  const auto run = [&](const std::string& command, const std::string& args) {
    auto r = platform::run_to_end(
        platform::system_process_launcher(),
        {"env",
         {"TZ=UTC", "TESMERA_DATA_DIR=" + (dir.path() / "data").string(),
          "TESMERA_CA_FILE=" + service.ca_file(), "TESMERA_BACKEND_URL=" + service.origin(),
          "TESMERA_APP_TOKEN=" + kToken, TESMERA_CMD_PATH, command, args},
         true,
         true});
    return r ? r->out + r->err : r.error();
  };
  // The speaker map is JSON text inside a JSON member, so the arguments go through json::write,
  // which escapes the inner quotes.
  const std::string summary =
      run("summarize_transcript",
          json::write(json::Value{{"transcriptPath", (output / "transcript_7.txt").string()},
                                  {"speakerMapJson", R"({"SPEAKER_00":"佐藤"})"},
                                  {"participants", "佐藤"}},
                      json::Style::Compact));
  const auto answer = json::parse(summary);
  ASSERT_TRUE(answer.has_value()) << summary;
  EXPECT_EQ((*answer)["summary"], "## 概要\n- 決定");
  // The command also leaves files behind: the summary is stored beside the transcript, and the
  // transcript itself is rewritten with the label SPEAKER_00 replaced by 佐藤.
  const fs::path summary_path = (*answer)["summary_path"].get<std::string>();
  EXPECT_EQ(summary_path.parent_path(), output);
  EXPECT_EQ(read_all(summary_path), "## 概要\n- 決定");
  EXPECT_EQ(read_all(output / "transcript_7.txt"), "佐藤: はい\n");

  // A result is printed as JSON, hence the quotes, with the title trimmed. The failure of
  // refine_transcript below is printed as bare text.
  EXPECT_EQ(run("generate_meeting_title", R"({"summary":"## 概要"})"), "\"予算会議\"\n");
  EXPECT_EQ(run("identify_speakers", R"({"transcript":"SPEAKER_00: はい"})"),
            "{\"SPEAKER_00\":\"佐藤\"}\n");
  EXPECT_EQ(run("refine_transcript", R"({"transcript":"x"})"),
            "文字起こし後処理に失敗しました。\n");
  // script.json exists but lies one level above the data directory, so the refusal comes from its
  // place and not from a missing file.
  EXPECT_EQ(run("summarize_transcript", R"({"transcriptPath":")" +
                                            (dir.path() / "script.json").string() +
                                            R"(","speakerMapJson":"","participants":""})"),
            "データフォルダの外にあるファイルは読み書きできません。\n");
  // Leaves the temporary directory before its owner goes out of scope, so that it is not removed
  // while it is still the working directory.
  fs::current_path(old_cwd);
}

} // namespace
} // namespace tesmera::processing::testing
