// tesmera-cmd from the outside, as a developer or an acceptance script runs it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_test_support.hpp"
#include "storage/backups.hpp"
#include "support/run_program.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

using tesmera::testing::ProgramRun;
using tesmera::testing::run_program;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// The tests share one scheme: a fresh root folder holds an empty data folder, the driver runs
// against it as a child process, and exit code, output and the files left behind are checked.
// Since each cmd() call is a process of its own, a later call sees an earlier one's work only
// through what outlived that process.
class DriverTest : public ::testing::Test {
protected:
  DriverTest() : root(make_temp_dir()) { std::filesystem::create_directories(data()); }
  // The error_code overload reports a failed removal instead of throwing; an exception leaving a
  // destructor would end the whole test program.
  ~DriverTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path data() const { return root / "data"; }

  // The program path goes in front of the arguments, in a local copy of the list. Both the data
  // folder and HOME point below root, so neither lookup lands in the developer's own folders.
  ProgramRun cmd(std::vector<std::string> args) {
    args.insert(args.begin(), TESMERA_CMD_PATH);
    return run_program(args, root,
                       {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string()});
  }

  // Set before the constructor body runs, which calls data() and so needs it.
  std::filesystem::path root;
};

TEST_F(DriverTest, SavesAndLoadsTheMeetingList) {
  const ProgramRun save = cmd({"save_meetings", R"({"meetings":[]})"});
  EXPECT_EQ(save.exit_code, 0) << save.err;
  EXPECT_EQ(save.out, "null\n");
  // The file holds the bare list: the outer `meetings` key belongs to the command's arguments and
  // is dropped on the way to disk.
  EXPECT_EQ(read_file(data() / "meetings.json"), "[]");

  const ProgramRun load = cmd({"load_meetings"});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.out, "[]\n");
}

// Two kinds of failure are told apart. A command that is refused or unknown exits with 1 and puts
// its text on standard output; arguments that are not JSON at all exit with 2 and put the usage on
// standard error.
TEST_F(DriverTest, ErrorsPrintTheTextAndExitOne) {
  const ProgramRun missing = cmd({"save_meetings", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "invalid args `meetings` for command `save_meetings`: command save_meetings missing "
            "required key meetings\n");
  // The missing key is noticed before anything is written, so no empty or partial list is left.
  EXPECT_FALSE(std::filesystem::exists(data() / "meetings.json"));

  // The capital L is the point: command names are matched by case.
  const ProgramRun unknown = cmd({"Load_meetings"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "command Load_meetings not found\n");

  const ProgramRun not_json = cmd({"save_meetings", "{meetings"});
  EXPECT_EQ(not_json.exit_code, 2);
  EXPECT_NE(not_json.err.find("JSON-ARGS"), std::string::npos);
}

TEST_F(DriverTest, AnswersThroughTheRealThreadsAndState) {
  const ProgramRun dir = cmd({"get_data_dir"});
  EXPECT_EQ(dir.exit_code, 0);
  EXPECT_EQ(dir.out, "\"" + data().string() + "\"\n");

  const ProgramRun set = cmd({"set_auto_title", R"({"enabled":false})"});
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  // This runs in a new process, so the setting has to survive the end of the one that set it.
  const ProgramRun get = cmd({"get_auto_title"});
  EXPECT_EQ(get.out, "false\n");

  EXPECT_EQ(cmd({"set_processing_count", R"({"count":3})"}).out, "null\n");

  // Commands that need the application handle run against the windowless one.
  const ProgramRun show = cmd({"show_main_window"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out, "null\n");
}

TEST_F(DriverTest, RepairsARecordingFromItsSpoolOnTheBlockingPool) {
  const std::filesystem::path out = data() / "output";
  std::filesystem::create_directories(out);
  const std::string wav = (out / "meeting_1.wav").string();
  const float sample = 0.5f;
  // The spool is raw 4-byte floats with no header: 100 samples make 400 bytes. memcpy puts each
  // float's bytes into the character buffer without casting the buffer to a float pointer.
  std::string spool(4 * 100, '\0');
  for (std::size_t i = 0; i < 100; ++i)
    std::memcpy(spool.data() + 4 * i, &sample, 4);
  testing::write_file(out / "meeting_1.sck-mic.f32", spool);
  const std::string args = R"({"audioPath":")" + wav + R"("})";

  EXPECT_EQ(cmd({"recording_spool_exists", args}).out, "true\n");
  const ProgramRun repair = cmd({"recover_recording", args});
  EXPECT_EQ(repair.exit_code, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out, "\"" + wav + "\"\n");
  // A 44-byte WAV header and two bytes for each of the 100 samples give 244 bytes; the 4-byte
  // floats are stored at half their size.
  EXPECT_EQ(read_file(out / "meeting_1.wav").size(), 44u + 200);
  // A successful repair uses the spool up, which is why the same command fails when repeated
  // below.
  EXPECT_EQ(cmd({"recording_spool_exists", args}).out, "false\n");

  const ProgramRun again = cmd({"recover_recording", args});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "録音の生データが見つかりません\n");
}

TEST_F(DriverTest, ListsTheRegisteredCommands) {
  const ProgramRun list = cmd({"--list"});
  EXPECT_EQ(list.exit_code, 0);
  // The newline in the search text makes sure the name ends its line, so a longer name that merely
  // begins the same way does not match.
  EXPECT_NE(list.out.find("save_meetings\n"), std::string::npos);
  EXPECT_NE(list.out.find("set_meeting_detection\n"), std::string::npos);
  EXPECT_NE(list.out.find("start_recording\n"), std::string::npos);
}

TEST_F(DriverTest, TheWrapperRunsTheGivenBuild) {
  // TESMERA_CMD_BIN tells the wrapper script which program to start. No meetings file was saved
  // here, so `[]` is also the answer for a missing list.
  const ProgramRun r =
      run_program({std::string(TESMERA_SOURCE_DIR) + "/tools/tesmera-cmd", "load_meetings"}, root,
                  {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string(),
                   std::string("TESMERA_CMD_BIN=") + TESMERA_CMD_PATH});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

} // namespace
// A program started in the background, its output thrown away; killed when still running at
// the end of the scope.
class Background {
public:
  // posix_spawnp wants null-terminated arrays of writable char pointers, so the const arguments
  // are copied into local strings that live until the call returns.
  Background(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> arg_store = args, env_store = env;
    // The inherited variables follow the given ones. When a name occurs twice, a lookup that stops
    // at the first match, as glibc's getenv does, finds the given value.
    for (char** e = environ; *e != nullptr; ++e)
      env_store.emplace_back(*e);
    // Pointers are taken after both stores are complete; a string added later could move the
    // others and leave these pointers dangling.
    std::vector<char*> argv, envp;
    for (auto& a : arg_store)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_store)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The `p` variant searches PATH, so tests can name plain `true` or `sleep`. The call returns
    // its error number directly, and 0 means that the process was started.
    EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() { stop(); }
  void stop() {
    // This makes a second stop, such as the destructor's after an explicit one, do nothing. It
    // also keeps -1 away from kill(), where it would mean every process this user may signal.
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
};

// Points this process's data folder at `dir` for the scope.
struct DataDirForThisProcess {
  explicit DataDirForThisProcess(const std::filesystem::path& dir) {
    if (const char* old = ::getenv("TESMERA_DATA_DIR"))
      saved = old;
    ::setenv("TESMERA_DATA_DIR", dir.c_str(), 1);
  }
  ~DataDirForThisProcess() {
    if (saved)
      ::setenv("TESMERA_DATA_DIR", saved->c_str(), 1);
    else
      ::unsetenv("TESMERA_DATA_DIR");
  }
  // Empty when the variable was not set at all, which the destructor must tell from a variable set
  // to an empty string: the first is unset again, the second restored.
  std::optional<std::string> saved;
};

// Waits until a file whose name begins with `prefix` appears in `folder`.
std::filesystem::path wait_for_file(const std::filesystem::path& folder,
                                    const std::string& prefix) {
  // At most 1000 rounds with a pause of 5 ms, about five seconds; after that the empty path tells
  // the caller that nothing appeared.
  for (int i = 0; i < 1000; ++i) {
    // With the error code, a folder that cannot be opened yields no entries and the wait goes on
    // instead of throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().filename().string().starts_with(prefix))
        return e.path();
    ::usleep(5000);
  }
  return {};
}

// The page's file commands, run as the shell runs them: only files inside the output folder
// (also when that folder is a link to another disk) are read or written.
TEST_F(DriverTest, PageFileCommandsReachOnlyTheOutputFolder) {
  const std::string refused = "データフォルダの外にあるファイルは読み書きできません。\n";
  // The second round repeats all cases with `output` as a link, so a check that compares resolved
  // paths must resolve the folder itself as well as the file.
  for (const bool moved_to_other_disk : {false, true}) {
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    const auto out = data() / "output";
    if (moved_to_other_disk) {
      std::filesystem::create_directories(root / "disk" / "output");
      std::filesystem::create_directory_symlink(root / "disk" / "output", out);
    } else {
      std::filesystem::create_directories(out);
    }
    write_file(out / "transcript_1.txt", "本文");
    write_file(data() / "settings.json", R"({"slack_webhook_url":"https://hooks.example/x"})");
    write_file(data() / "meetings.json", "[]");
    write_file(root / ".env", "TESMERA_APP_TOKEN=t\n");
    std::filesystem::remove(out / "transcript_9.txt");
    // The name lies inside the output folder but leads to the settings, so judging by the written
    // path alone would let it through.
    std::filesystem::create_symlink(data() / "settings.json", out / "transcript_9.txt");

    struct Case {
      std::string path;
      bool inside;
    };
    const Case cases[] = {
        {(out / "transcript_1.txt").string(), true},
        {(data() / "settings.json").string(), false},
        {(data() / "meetings.json").string(), false},
        {(root / ".env").string(), false},
        {(out / "transcript_9.txt").string(), false}, // a link to settings.json
        {(out / ".." / "settings.json").string(), false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) {
      const std::string where = c.path + (moved_to_other_disk ? " (output linked)" : "");
      // The JSON writer adds the quotes and any escapes, so the path can be pasted into the
      // arguments as a complete value.
      const std::string path_json = json::write(json::Value(c.path), json::Style::Compact);
      const ProgramRun read = cmd({"read_transcript", R"({"path":)" + path_json + "}"});
      const ProgramRun save =
          cmd({"save_summary", R"({"path":)" + path_json + R"(,"content":"上書き"})"});
      if (c.inside) {
        EXPECT_EQ(read.out, "\"本文\"\n") << where;
        EXPECT_EQ(save.out, "null\n") << where;
      } else {
        EXPECT_EQ(read.exit_code, 1) << where;
        EXPECT_EQ(read.out, refused) << where;
        EXPECT_EQ(save.out, refused) << where;
      }
    }
    // The refused saves must also have left no trace. For settings.json this covers three routes:
    // its direct path, the link and the `..` path.
    EXPECT_EQ(read_file(data() / "settings.json"),
              R"({"slack_webhook_url":"https://hooks.example/x"})");
    EXPECT_EQ(read_file(data() / "meetings.json"), "[]");
    EXPECT_EQ(read_file(root / ".env"), "TESMERA_APP_TOKEN=t\n");
  }
}

TEST_F(DriverTest, AnInstalledBuildReadsTranscriptsLeftInTheDocumentsFolder) {
  // The same program outside target/ is an installed build.
  const auto installed = root / "bin" / "tesmera-cmd";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy_file(TESMERA_CMD_PATH, installed);
  // HOME is root for this run, so this is the Documents folder of the program's user, separate
  // from the folder given by TESMERA_DATA_DIR.
  const auto documents = root / "Documents" / "tesmera" / "data";
  std::filesystem::create_directories(documents / "output");
  write_file(documents / "output" / "transcript_old.txt", "旧");
  write_file(documents / "settings.json", "{}");
  const auto run = [&](const std::filesystem::path& file) {
    return run_program(
        {installed.string(), "read_transcript",
         R"({"path":)" + json::write(json::Value(file.string()), json::Style::Compact) + "}"},
        root, {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string()});
  };
  EXPECT_EQ(run(documents / "output" / "transcript_old.txt").out, "\"旧\"\n");
  // The older folder follows the same rule as the current one: files in its `output` can be read,
  // its settings cannot.
  EXPECT_EQ(run(documents / "settings.json").out,
            "データフォルダの外にあるファイルは読み書きできません。\n");
}

// Temporaries of writes whose writer died are swept at start-up; a live writer's never.
TEST_F(DriverTest, TheStartUpSweepRemovesOnlyDeadWritersTemporaries) {
  // The sweep is called directly in this process, not through the driver, so the variable has to
  // be set here too.
  const DataDirForThisProcess data_env(data());
  const auto out = data() / "output";
  std::filesystem::create_directories(out);

  Background finished({"true"}, {});
  // Waiting for the child reaps it. Until then it would remain as a zombie and its process id
  // would still count as existing.
  const pid_t dead = finished.pid();
  ::waitpid(dead, nullptr, 0);
  // A live process that is no writer of this program: its id alone must not protect a temporary
  // that carries it.
  Background other({"sleep", "30"}, {});
  // A live tesmera-cmd held between its write and its rename.
  Background writer({TESMERA_CMD_PATH, "save_meetings", R"({"meetings":[]})"},
                    {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string(),
                     "TESMERA_TEST_WRITE_PAUSE_MS=20000"});
  // A temporary is named after its target, then `.tmp.`, the writer's process id and a number. The
  // pause of 20000 ms keeps this one in place while the sweep runs.
  const auto live = wait_for_file(data(), "meetings.json.tmp." + std::to_string(writer.pid()));
  ASSERT_FALSE(live.empty());

  const auto own_old = data() / ("folders.json.tmp." + std::to_string(::getpid()) + ".7");
  const std::vector<std::filesystem::path> swept = {
      data() / ("meetings.json.tmp." + std::to_string(dead) + ".0"),
      out / ("transcript_1.txt.tmp." + std::to_string(dead) + ".3"),
      data() / ("settings.json.tmp." + std::to_string(other.pid()) + ".1"),
      own_old, // this pid, written before this process started: an earlier owner's
  };
  // Apart from the live one, these miss the naming pattern in one point each: no process id and
  // number, no final number, `x` in place of the id, or no target name before `.tmp.`.
  const std::vector<std::filesystem::path> kept = {
      live,
      out / "notes.tmp.txt",
      out / ("meeting_1.wav.tmp." + std::to_string(dead)),
      data() / "meetings.json.tmp.x.1",
      data() / ".tmp.1.2",
  };
  for (const auto& p : swept)
    write_file(p, "x");
  for (const auto& p : kept)
    if (p != live)
      write_file(p, "x");
  // Set after the write, which would otherwise renew the time. 400 days back puts the file well
  // before this process started, though it carries this process's id.
  std::filesystem::last_write_time(own_old, std::filesystem::file_time_type::clock::now() -
                                                std::chrono::hours(24 * 400));

  ::testing::internal::CaptureStderr();
  storage::sweep_orphan_files();
  ::testing::internal::GetCapturedStderr();
  for (const auto& p : swept)
    EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept)
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

TEST_F(DriverTest, WritesKilledMidwayLeaveNoTemporaryAfterTheSweep) {
  const DataDirForThisProcess data_env(data());
  // The process id is part of the name, so ten killed writers leave ten separate temporaries for
  // one sweep.
  for (int i = 0; i < 10; ++i) {
    Background writer({TESMERA_CMD_PATH, "save_meetings", R"({"meetings":[]})"},
                      {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string(),
                       "TESMERA_TEST_WRITE_PAUSE_MS=20000"});
    ASSERT_FALSE(
        wait_for_file(data(), "meetings.json.tmp." + std::to_string(writer.pid())).empty());
    // SIGKILL arrives between the write and the rename and cannot be caught, so the writer has no
    // chance to tidy up itself.
    writer.stop();
  }
  ::testing::internal::CaptureStderr();
  storage::sweep_orphan_files();
  const std::string err = ::testing::internal::GetCapturedStderr();
  for (const auto& e : std::filesystem::directory_iterator(data()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  // The sweep's message is expected to carry the number of files removed, one for each round.
  EXPECT_NE(err.find("10"), std::string::npos) << err;
}

} // namespace tesmera::shell
