// process_meeting with the fake pipeline through the real launcher (and real ffmpeg): the
// command lines of both forms, the outcomes and their texts, the logs, secrets kept out of
// everything stored or shown, and the command through tesmera-cmd.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <gmock/gmock.h>

#include "pipeline_fixture.hpp"
#include "platform/child_process.hpp"
#include "platform/utf8.hpp"
#include "processing/process_meeting.hpp"
#include "support/run_program.hpp"
#include "json/json.hpp"

namespace tesmera::processing::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the fake pipeline saw of its own start: its arguments, its working folder and its
// environment by name. Tests compare this with what process_meeting was meant to pass.
struct Recorded {
  std::vector<std::string> args;
  std::string cwd;
  json::Value env;
};

// Both ends are included and the last line has no newline, so the text can be compared directly
// with a trimmed tail: lines(6, 20, w) is 15 lines.
std::string lines(int from, int to, const std::string& word) {
  std::string text;
  for (int i = from; i <= to; ++i)
    text += word + std::to_string(i) + (i < to ? "\n" : "");
  return text;
}

std::string repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += piece;
  return text;
}

// Runs process_meeting with the real clock and launcher, so only the pipeline program is a fake. A
// test installs the fake, writes a scenario, calls run and then reads the answer, the record and
// the logs. The fake has to be in place first, because where it lies decides which form of command
// is used.
class ProcessMeetingTest : public PipelineTest {
protected:
  ProcessMeetingTest() {
    env_.clock = &platform::system_clock();
    // The layout is asked for through a function, so each run looks at the disk again. A test can
    // therefore remove the program between runs and get the script form.
    env_.layout = [this] { return development(); };
    env_.ffmpeg = [] { return std::string("ffmpeg"); };
    env_.run = [](const platform::ChildCommand& c) {
      return platform::run_to_end(platform::system_process_launcher(), c);
    };
    fs::create_directories(output());
  }

  // This is where a development build finds the built pipeline program. While a file is here the
  // program form is used; without it, the script form with the venv's interpreter.
  fs::path cli_path() const { return root() / "scripts/dist/tesmera-cli/tesmera-cli"; }

  // The scenario of the next run; it records what it was given into record.json.
  void scenario(json::Value steps, json::Value files, int exit_code) {
    // The fake is told here where to write its record, what to print, which files to leave in the
    // output folder and how to exit. Each call replaces the scenario before it, so it must come
    // before the run it is meant for.
    json::Value s = {{"record", (root() / "record.json").string()},
                     {"steps", std::move(steps)},
                     {"files", std::move(files)},
                     {"exit", exit_code}};
    write_file(root() / "scenario.json", s.dump());
  }
  void succeed() {
    scenario(json::Value::array(),
             {{{"name", "transcript_1.txt"}, {"content", "SPEAKER_00: はい"}},
              {{"name", "summary_1.md"}, {"content", "# まとめ"}}},
             0);
  }

  // Reads the record of the latest run, so it has to be called before another run replaces it.
  Recorded recorded() const {
    const auto v = nlohmann::json::parse(slurp(root() / "record.json"));
    return {v["args"].get<std::vector<std::string>>(), v["cwd"].get<std::string>(), v["env"]};
  }

  // The names carry the time of the run, so sorting by name puts the newest log last and tests can
  // use back(). With the error code, a logs folder that does not exist gives an empty list instead
  // of an exception.
  std::vector<fs::path> logs() const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "logs", ec))
      found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  auto run(const std::string& audio, const std::string& participants = "") {
    return process_meeting(audio, participants, env_);
  }

  PipelineRunEnv env_;
};

// The rows run in this order on purpose: the script form removes the program and nothing puts it
// back, so it has to be last.
TEST_F(ProcessMeetingTest, CommandLineOfBothForms) {
  install_fake(cli_path());
  // The content is not audio, so a conversion would fail on it. That the run succeeds shows that
  // the extension decides, in capitals too.
  write_file(root() / "in" / "x.WAV", "not converted");
  const fs::path flac = root() / "in" / "x.flac";
  // The second row needs a file ffmpeg can really decode, so one second of a test tone is made
  // here.
  auto made = platform::run_to_end(
      platform::system_process_launcher(),
      {"ffmpeg",
       {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", flac.string()},
       true,
       true});
  ASSERT_TRUE(made && made->exit_code == 0);

  struct Case {
    std::string name;
    bool script_form;
    std::string audio;
    std::string participants;
  };
  const Case cases[] = {
      {"program, upper-case WAV, no participants", false, (root() / "in/x.WAV").string(), ""},
      {"program, FLAC converted, participants", false, flac.string(), "佐藤、鈴木"},
      {"script, WAV, participants", true, (root() / "in/x.WAV").string(), "佐藤"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script_form) {
      fs::remove(cli_path());
      install_fake(root() / "venv/bin/python3");
    }
    succeed();
    auto answer = run(c.audio, c.participants);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->transcript, "SPEAKER_00: はい");

    const Recorded r = recorded();
    std::string wav = c.audio;
    if (c.audio.ends_with(".flac")) {
      // The audio path is the third argument in both forms, after "process -f" or after the script
      // and "-f". The length is checked first because the next line reads that element.
      ASSERT_GE(r.args.size(), 3u);
      // The number in the converted file's name cannot be known beforehand, so the name is taken
      // from the record and checked against a pattern.
      wav = r.args[2];
      EXPECT_THAT(wav, ::testing::MatchesRegex(".*/output/converted_[0-9]+\\.wav"));
      EXPECT_TRUE(fs::is_regular_file(wav)); // left behind
    }
    // The forms differ in more than the program: only the script is given --no-slack, and only the
    // program takes the word "process".
    std::vector<std::string> expected =
        c.script_form
            ? std::vector<std::string>{(root() / "scripts/tesmera.py").string(),
                                       "-f",
                                       wav,
                                       "--no-slack",
                                       "--output-dir",
                                       output().string()}
            : std::vector<std::string>{"process", "-f", wav, "--output-dir", output().string()};
    // Without participants the option is left out altogether, not passed with an empty value.
    if (!c.participants.empty())
      expected.insert(expected.end(), {"--participants", c.participants});
    EXPECT_EQ(r.args, expected);
    EXPECT_EQ(fs::path(r.cwd), c.script_form ? root() / "scripts" : root());
    // pipeline_env does not set this variable, as its own test shows; process_meeting adds it for
    // the run.
    EXPECT_EQ(r.env["TESMERA_DICTIONARY_PATH"], (root() / "scripts/dictionary.json").string());
    EXPECT_EQ(r.env["TESMERA_APP_TOKEN"], kPipelineToken);
    EXPECT_EQ(r.env["HF_HUB_OFFLINE"], "1");
  }
}

TEST_F(ProcessMeetingTest, RunHeaderEscapesTheProgramPath) {
  // Only the command is put in quotes and has its quotes and backslashes escaped. The audio path
  // on the next line is written as it is.
  EXPECT_EQ(run_header(true, "/opt/a\"b\\c/tesmera-cli", "C:\\rec\"1\".wav"),
            "using_cli: true\ncmd: \"/opt/a\\\"b\\\\c/tesmera-cli\"\naudio: C:\\rec\"1\".wav\n");
  install_fake(root() / "venv/bin/python3");
  fs::create_directories(root() / "scripts");
  succeed();
  auto answer = run((root() / "a.wav").string());
  ASSERT_TRUE(answer) << answer.error();
  // In the script form the header names the interpreter and not the script, and the exit line
  // follows the header with no blank line between.
  EXPECT_THAT(slurp(data() / "process_debug.log"),
              HasSubstr("using_cli: false\ncmd: \"" + (root() / "venv/bin/python3").string() +
                        "\"\naudio: " + (root() / "a.wav").string() + "\nexit: exit status: 0"));
}

// Each row runs the fake once. A failed exit is explained from its error output, while a
// successful exit still fails if either result file is missing.
TEST_F(ProcessMeetingTest, Outcomes) {
  install_fake(cli_path());
  const std::string prefix = "処理に失敗しました:\n";
  // Every line is a warning, so filtering leaves nothing and the last 15 unfiltered lines, 6 to
  // 20, are shown instead.
  const std::string warnings = lines(1, 20, "x.py:3: UserWarning: w");
  std::string japanese;
  for (int i = 0; i < 25; ++i)
    japanese += "エラーの詳しい説明がここに入ります。詳細は以下の通り" + std::to_string(i) + "\n";
  const json::Value transcript = {{"name", "transcript_5.txt"}, {"content", "本文"}};
  const json::Value summary = {{"name", "summary_5.md"}, {"content", "要約"}};

  struct Case {
    std::string name;
    json::Value steps;
    json::Value files;
    int exit_code;
    std::string expected; // "<log>" stands for the hint's path
  };
  // The USER_ERROR line is found despite its indent, loses the spaces and carriage return around
  // its text, and replaces the whole message, log hint included. In the row with full pipes each
  // stream gets 1 MiB, more than a pipe holds: reading output to its end before errors would leave
  // both processes waiting for each other.
  const Case cases[] = {
      {"first USER_ERROR line decides",
       {{{"stream", "err"},
         {"text", "Traceback\n  USER_ERROR: 容量が足りません \r\nUSER_ERROR: second\n"}}},
       json::Value::array(),
       1,
       "容量が足りません"},
      {"only warnings: the unfiltered tail",
       {{{"stream", "err"}, {"text", warnings}}},
       json::Value::array(),
       2,
       prefix + lines(6, 20, "x.py:3: UserWarning: w") + "\n\nログ: <log>"},
      {"the last 25 of 40 lines",
       {{{"stream", "err"}, {"text", lines(1, 40, "line ") + "\n"}}},
       json::Value::array(),
       1,
       prefix + lines(16, 40, "line ") + "\n\nログ: <log>"},
      {"nothing to show", json::Value::array(), json::Value::array(), 3,
       "処理に失敗しました。音声ファイルを確認してください。\n\nログ: <log>"},
      {"a full pipe of each stream, error first",
       {{{"stream", "err"}, {"bytes", 1 << 20}}, {{"stream", "out"}, {"bytes", 1 << 20}}},
       {transcript, summary},
       0,
       ""},
      {"no summary at all", json::Value::array(), {transcript}, 0, "要約ファイルが見つかりません"},
      {"no transcript", json::Value::array(), {summary}, 0, "文字起こしファイルが見つかりません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The newest files in this folder are taken as the result, so files left by an earlier row
    // would hide that this run made none.
    fs::remove_all(output());
    fs::create_directories(output());
    scenario(c.steps, c.files, c.exit_code);
    auto answer = run((root() / "a.wav").string());
    if (c.expected.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->summary, "要約");
      EXPECT_EQ(answer->transcript_path, (output() / "transcript_5.txt").string());
      continue;
    }
    ASSERT_FALSE(answer);
    std::string expected = c.expected;
    // The log's name is known only after the run. The number 5 is the length of "<log>".
    if (auto at = expected.find("<log>"); at != std::string::npos)
      expected.replace(at, 5, logs().back().string());
    EXPECT_EQ(answer.error(), expected);
  }

  // Japanese beyond the byte limit: marked, cut at a character.
  scenario({{{"stream", "err"}, {"text", japanese}}}, json::Value::array(), 1);
  auto answer = run((root() / "a.wav").string());
  ASSERT_FALSE(answer);
  // Cuts out the part between the fixed first line and the log hint, which is the tail of the
  // error output.
  const std::string shown =
      answer.error().substr(prefix.size(), answer.error().find("\n\nログ: ") - prefix.size());
  EXPECT_TRUE(shown.starts_with("…\n"));
  EXPECT_TRUE(platform::is_utf8(shown));
  EXPECT_LE(shown.size(), 1500u + std::string("…\n").size());
  // The mark takes 4 bytes and does not count towards the 1,500. Moving the cut to a character
  // boundary loses at most 2 bytes of this text, so the total stays between 1,502 and 1,504.
  EXPECT_GT(shown.size(), 1500u);
  EXPECT_TRUE(shown.ends_with("以下の通り24"));
}

TEST_F(ProcessMeetingTest, NewestFilesByLastWriteTime) {
  install_fake(cli_path());
  write_file(output() / "summary_1.md", "old");
  write_file(output() / "summary_2.md", "newer");
  // This is the most recently written summary, but its name has no number, so it must be passed
  // over in favour of summary_2.md.
  write_file(output() / "summary_x.md", "not numbered");
  write_file(output() / "transcript_1.txt", "old");
  // The ages are set by hand because files written one after another may get times too close to
  // tell apart.
  tesmera::testing::set_age(output() / "summary_1.md", std::chrono::seconds(100));
  tesmera::testing::set_age(output() / "summary_2.md", std::chrono::seconds(50));
  tesmera::testing::set_age(output() / "transcript_1.txt", std::chrono::seconds(100));
  // The run makes a transcript only. The summary then comes from an older run and is still
  // accepted, since each kind of file is chosen by itself.
  scenario(json::Value::array(), {{{"name", "transcript_9.txt"}, {"content", "new"}}}, 0);
  auto answer = run((root() / "a.wav").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->transcript, "new");
  EXPECT_EQ(answer->summary, "newer");
  EXPECT_EQ(answer->summary_path, (output() / "summary_2.md").string());
}

TEST_F(ProcessMeetingTest, SecretsAppearNowhere) {
  save_webhook(kWebhook);
  install_fake(cli_path());
  // One line of error output is put together from several writes, with a secret in the middle and
  // another at the end. Masking has to work on the collected text and keep the words around the
  // secrets.
  const json::Value leak = {{{"stream", "out"}, {"env", "TESMERA_APP_TOKEN"}},
                            {{"stream", "err"}, {"text", "Traceback: post to "}},
                            {{"stream", "err"}, {"env", "SLACK_WEBHOOK_URL"}},
                            {{"stream", "err"}, {"text", " failed, token "}},
                            {{"stream", "err"}, {"env", "TESMERA_APP_TOKEN"}},
                            {{"stream", "err"}, {"text", "\n"}}};
  scenario(leak, json::Value::array(), 1);
  auto answer = run((root() / "a.wav").string());
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("Traceback: post to *** failed, token ***"));
  // These are the places the output reaches: the message for the user, the debug log and the log
  // of this run.
  const std::vector<std::string> stored = {answer.error(), slurp(data() / "process_debug.log"),
                                           slurp(logs().back())};
  for (const std::string& text : stored) {
    EXPECT_THAT(text, Not(HasSubstr(kPipelineToken)));
    // A fragment is looked for instead of the full address, so an address masked only in part
    // would fail as well.
    EXPECT_THAT(text, Not(HasSubstr("secretpart")));
  }
  EXPECT_EQ(recorded().env["SLACK_WEBHOOK_URL"], kWebhook); // the pipeline itself gets it

  struct stat st {};
  ASSERT_EQ(::stat((data() / "logs").c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions. The folder and both logs are
  // open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logs().back().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data() / "process_debug.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProcessMeetingTest, ProgramThatCannotStart) {
  // The file exists, so it is chosen as the pipeline program, and the failure comes only when it
  // is started. No fallback to the script form takes place.
  write_file(cli_path(), "#!/bin/sh\n"); // not executable
  auto answer = run((root() / "a.wav").string());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "処理の実行に失敗しました。");
  const std::string debug = slurp(data() / "process_debug.log");
  EXPECT_THAT(debug, HasSubstr("using_cli: true\n"));
  EXPECT_THAT(debug, HasSubstr("\nSPAWN ERROR: "));
  // A run that never started has no output to keep, so the debug log is the only place where its
  // error is recorded.
  EXPECT_TRUE(logs().empty());
}

TEST_F(ProcessMeetingTest, LogsArePrunedAndNeverOverwritten) {
  // The names end in 000010 to 000034. With the two new logs there are 27, and keeping 20 removes
  // the seven oldest, 000010 to 000016, so 000017 is the first to stay.
  for (int i = 0; i < 25; ++i)
    write_file(data() / "logs" / ("process_20200101_0000" + std::to_string(10 + i) + ".log"), "");
  write_file(data() / "logs" / "other.txt", "kept");
  // Two runs in one second each keep their log.
  platform::ManualClock clock;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        open_process_log("a.wav", "h\n", "exit status: 0", "out" + std::to_string(i), "", clock));
  }
  const auto found = logs();
  EXPECT_EQ(std::count_if(
                found.begin(), found.end(),
                [](const fs::path& p) { return p.filename().string().starts_with("process_"); }),
            20);
  EXPECT_TRUE(fs::exists(data() / "logs" / "other.txt"));
  EXPECT_FALSE(fs::exists(data() / "logs" / "process_20200101_000016.log"));
  EXPECT_TRUE(fs::exists(data() / "logs" / "process_20200101_000017.log"));
  // In sorting, "." comes before "_", so the name ending in _2.log follows the first run's log and
  // is the last. other.txt sorts before all of the process logs.
  EXPECT_THAT(slurp(found.back()), HasSubstr("out1")); // the second run's, named after the first
  EXPECT_THAT(found.back().filename().string(), ::testing::EndsWith("_2.log"));
  // The debug log begins with the second run, so each run starts it afresh and does not append to
  // it.
  EXPECT_THAT(slurp(data() / "process_debug.log"),
              ::testing::StartsWith("(latest log: " + found.back().string() +
                                    ")\n\naudio: a.wav\n\nh\nexit: exit status: 0\n\n--- stdout "
                                    "---\nout1\n--- stderr ---\n"));
}

TEST(FilterPythonWarnings, Rules) {
  struct Case {
    std::string name;
    std::string err;
    std::string expected;
  };
  // In the first row the indented lines are source code that Python prints under a warning, and
  // they go with it; blank lines and carriage returns go too. The row that is all noise has three
  // lines, fewer than the limit of 15, so it comes back whole with its blank line.
  const Case cases[] = {
      {"noise and indented source dropped",
       "a.py:1: FutureWarning: x\n  warnings.warn(\n  return f(x)\n    info = y\n"
       "OMP: Info #276\nreal problem\r\n\n   \nValueError: bad\n",
       "real problem\nValueError: bad"},
      {"an unindented return stays", "return value\n", "return value"},
      {"all noise: the last 15 lines unfiltered", "UserWarning a\n\nUserWarning b",
       "UserWarning a\n\nUserWarning b"},
      {"empty", "", ""},
      // 1801 bytes: the last 1500 begin inside a character, so the cut moves past it.
      {"cut at a character", repeat("あ", 600) + "b", "…\n" + repeat("あ", 499) + "b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter_python_warnings(c.err), c.expected) << c.name;
}

TEST(RedactSecrets, EveryOccurrenceOfEachSecret) {
  EXPECT_EQ(redact_secrets("a tok b https://h/tok tok", {"tok", "https://h/tok", ""}),
            "a *** b *** ***");
}

// The same run through the built command program: arguments go in as JSON, and the answer is read
// from its standard output. As above, the script form comes second because it removes the program.
TEST_F(ProcessMeetingTest, ThroughTheCommandDriverInBothForms) {
  write_file(root() / "in.wav", "x");
  for (const bool script_form : {false, true}) {
    SCOPED_TRACE(script_form ? "script" : "program");
    if (script_form) {
      fs::remove(cli_path());
      install_fake(root() / "venv/bin/python3");
    } else {
      install_fake(cli_path());
    }
    succeed();
    const json::Value args = {{"audioPath", (root() / "in.wav").string()}, {"participants", ""}};
    const auto r = tesmera::testing::run_program({TESMERA_CMD_PATH, "process_meeting", args.dump()},
                                                 root(), {});
    // The program's output is shown on failure, as it runs in a process of its own and its error
    // would otherwise be lost.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const json::Value expected = {{"transcript", "SPEAKER_00: はい"},
                                  {"summary", "# まとめ"},
                                  {"transcript_path", (output() / "transcript_1.txt").string()},
                                  {"summary_path", (output() / "summary_1.md").string()}};
    EXPECT_EQ(nlohmann::json::parse(r.out), expected);
    const Recorded rec = recorded();
    EXPECT_EQ(fs::path(rec.cwd), script_form ? root() / "scripts" : root());
    // Counting instead of searching also catches an option that is passed twice.
    EXPECT_EQ(std::count(rec.args.begin(), rec.args.end(), "--no-slack"), script_form ? 1 : 0);
  }
}

} // namespace
} // namespace tesmera::processing::testing
