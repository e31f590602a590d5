// Prompt suppression and the self-restart record on a manual wall clock, and the permission
// reset through a fake "tccutil" on the search path.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "platform/diagnostics.hpp"
#include "platform/fake/child_process_fake.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/command_registry.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives prompt suppression and the self-restart record and checks the value in memory, the bytes
// of the file in the data folder and the events log against each other. A fixture points the data
// folder at a temporary one and passes a manual clock to the calls, so end times can be compared
// to the second. A new process is imitated by dropping the memory state and reading the files
// back, which shows what survives a start. The last tests swap the search path, so that resetting
// the microphone permission runs a small script written by the test.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SuppressionTest : public ::testing::Test {
protected:
  // The suppression state belongs to the process and not to the fixture, so it is cleared on both
  // sides of a test. Otherwise an end time left by one test would show up in the next.
  void SetUp() override { detail::reset_prompt_suppression_for_tests(); }
  void TearDown() override { detail::reset_prompt_suppression_for_tests(); }

  std::uint64_t now() const { return clock.unix_seconds(); }
  fs::path suppress_file() const { return dir / "data" / kSuppressFileName; }
  fs::path restart_file() const { return dir / "data" / kSelfRestartFileName; }
  // Reduces a log line to its kind and compact detail, so tests can compare the whole sequence of
  // events in order without naming the other fields of a line.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::istringstream lines(testing::slurp(dir / "data" / "micwatch_events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto v = json::parse(line);
      out.push_back(v->at("kind").get<std::string>() + " " +
                    json::write(v->at("detail"), json::Style::Compact));
    }
    return out;
  }
  // A fresh process's start-up.
  void restart() {
    // The reset has to come first: whatever is known after the restore was then read from the
    // files. The files and the clock are left as they were.
    detail::reset_prompt_suppression_for_tests();
    restore_prompt_suppression(clock);
  }

  testing::TempDir dir;
  // Declared after dir because its value is built from dir, and so also destroyed before it.
  testing::ScopedEnv data_env{"TESMERA_DATA_DIR", (dir / "data").string()};
  platform::ManualClock clock;
};

TEST_F(SuppressionTest, SuppressCapsAtADayShortensOnRequestAndZeroLiftsIt) {
  // 5000 minutes are cut to 1440, which is 86,400 seconds. The event logged for this call carries
  // the cut value too.
  micwatch_suppress(5000, std::nullopt, clock);
  EXPECT_EQ(suppressed_until(), now() + 1440 * 60);
  EXPECT_EQ(testing::slurp(suppress_file()),
            R"({"until":)" + std::to_string(now() + 86'400) + R"(,"status":null})");
  // The end time itself is no longer suppressed: one second before it prompts are held back, at it
  // they are not.
  EXPECT_TRUE(prompts_suppressed(now() + 86'399));
  EXPECT_FALSE(prompts_suppressed(now() + 86'400));

  clock.advance(60s);
  // A later call replaces the end time even when that brings it forward: the new end is 660
  // seconds after the start of the test, the old one was 86,400.
  micwatch_suppress(10, "会議中", clock);
  EXPECT_EQ(suppressed_until(), now() + 600);
  EXPECT_EQ(testing::slurp(suppress_file()),
            R"({"until":)" + std::to_string(now() + 600) + R"(,"status":"会議中"})");
  EXPECT_EQ(detail::suppression_status_for_tests(), "会議中");

  // Zero minutes drops the end time, the status and the file together, and is logged as a resume
  // with an empty detail.
  micwatch_suppress(0, std::nullopt, clock);
  EXPECT_EQ(suppressed_until(), 0u);
  EXPECT_FALSE(prompts_suppressed(now()));
  EXPECT_FALSE(fs::exists(suppress_file()));
  EXPECT_EQ(detail::suppression_status_for_tests(), std::nullopt);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(prompts_suppressed {"minutes":1440,"status":null})",
                                      R"(prompts_suppressed {"minutes":10,"status":"会議中"})",
                                      "prompts_resumed {}"}));
}

TEST_F(SuppressionTest, TheFileIsReplacedWholeAndAWriteFailureKeepsTheSuppression) {
  // Replaced by a rename: a reader holding the old file still sees the old bytes whole.
  micwatch_suppress(30, std::nullopt, clock);
  // Writing into the existing file would keep its inode number. A new file renamed over it has
  // another one, since both exist at the moment of the rename.
  const ino_t first = inode(suppress_file());
  micwatch_suppress(20, std::nullopt, clock);
  EXPECT_NE(inode(suppress_file()), first);
  for (const auto& e : fs::directory_iterator(dir / "data"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A folder in the file's place: the write fails, the suppression holds all the same.
  fs::remove(suppress_file());
  // A file cannot be renamed over a directory, so this makes the write fail whatever rights the
  // test runs with.
  fs::create_directory(suppress_file());
  micwatch_suppress(15, std::nullopt, clock);
  EXPECT_EQ(suppressed_until(), now() + 900);
  EXPECT_TRUE(fs::is_directory(suppress_file()));
}

TEST_F(SuppressionTest, StartUpRestoresAtMostADayAndDeletesAnEndedFile) {
  struct Case {
    const char* what;
    std::string file;
    // Zero stands for no suppression.
    std::uint64_t until; // expected suppression after start-up
    bool file_kept;
  };
  const std::uint64_t t = now();
  const std::string three_days = R"({"until":)" + std::to_string(t + 3 * 86'400) + "}";
  // The rows cover the cap (259,200 seconds ahead becomes 86,400), the exclusive end (exactly now
  // has already ended) and content that is refused. An ended file is deleted, while one that
  // cannot be read as a suppression is left in place.
  const Case cases[] = {
      {"three days ahead", three_days, t + 86'400, true},
      {"one hour ahead, with status",
       R"({"until":)" + std::to_string(t + 3600) + R"(,"status":"x"})", t + 3600, true},
      {"exactly now", R"({"until":)" + std::to_string(t) + "}", 0, false},
      {"in the past", R"({"until":)" + std::to_string(t - 1) + ",\"status\":null}", 0, false},
      {"malformed", R"({"until":"soon"})", 0, true},
      {"repeated key", R"({"until":1,"until":2})", 0, true},
  };
  for (const Case& c : cases) {
    testing::write_file(suppress_file(), c.file);
    // Starting from empty memory keeps a row from inheriting the end time of the row before it.
    restart();
    EXPECT_EQ(suppressed_until(), c.until) << c.what;
    EXPECT_EQ(fs::exists(suppress_file()), c.file_kept) << c.what;
    if (c.file_kept) { // never rewritten: it keeps its own end time
      EXPECT_EQ(testing::slurp(suppress_file()), c.file) << c.what;
    }
  }
  // Each start-up gives the three-day file another day from then.
  testing::write_file(suppress_file(), three_days);
  // After 30 hours the end in the file is still 151,200 seconds away, so the cap of a day applies
  // again, counted from the new start.
  clock.advance(std::chrono::hours(30));
  restart();
  EXPECT_EQ(suppressed_until(), now() + 86'400);
}

TEST_F(SuppressionTest, ClearingForARecordingEndsTheSuppressionAndDeletesTheFile) {
  micwatch_suppress(60, "x", clock);
  clear_prompt_suppression();
  EXPECT_EQ(suppressed_until(), 0u);
  EXPECT_FALSE(fs::exists(suppress_file()));
  // The status has to go with the end time, or it would outlive the suppression it describes.
  EXPECT_EQ(detail::suppression_status_for_tests(), std::nullopt);
  clear_prompt_suppression(); // nothing to delete: no failure
}

// ---- self-restart record --------------------------------------------------------------------

TEST_F(SuppressionTest, ARestartWithinTenMinutesIsNoticedOnce) {
  ASSERT_TRUE(mark_self_restart_for_mic(json::parse(R"({"meeting":"m1"})").value(), clock));
  // The clock has not moved since the mark, so this equals the time written to the record.
  const std::uint64_t at = now();
  EXPECT_EQ(testing::slurp(restart_file()),
            R"({"at":)" + std::to_string(at) +
                R"(,"notice_pending":true,"pending":{"meeting":"m1"}})");
  clock.advance(100s);
  restart();
  EXPECT_TRUE(mic_restart_launch(clock));
  // The first take hands over the pending value and rewrites the record, so the second one finds
  // nothing due.
  EXPECT_EQ(storage::serialize_mic_restart_notice(take_mic_restart_notice(clock)),
            R"({"due":true,"pending":{"meeting":"m1"}})");
  EXPECT_EQ(storage::serialize_mic_restart_notice(take_mic_restart_notice(clock)),
            R"({"due":false,"pending":null})");
  // The time of the mark stays in the record after the notice is taken, because the guard against
  // another restart still needs it.
  EXPECT_EQ(testing::slurp(restart_file()),
            R"({"at":)" + std::to_string(at) + R"(,"notice_pending":false})");
  // The value of this launch stays fixed although the notice is taken.
  EXPECT_TRUE(mic_restart_launch(clock));
  EXPECT_FALSE(can_self_restart_for_mic(clock));
  // 100 + 499 = 599 seconds since the mark is still refused; one second more makes 600 and is
  // allowed.
  clock.advance(499s);
  EXPECT_FALSE(can_self_restart_for_mic(clock));
  clock.advance(1s);
  EXPECT_TRUE(can_self_restart_for_mic(clock));
}

TEST_F(SuppressionTest, ARestartAfterTenMinutesIsNotDueButTheNoticeIsCleared) {
  ASSERT_TRUE(mark_self_restart_for_mic(json::parse(R"({"a":1})").value(), clock));
  clock.advance(700s);
  restart();
  EXPECT_FALSE(mic_restart_launch(clock));
  // Taking the notice clears it in the record even when the answer is that nothing is due.
  EXPECT_EQ(storage::serialize_mic_restart_notice(take_mic_restart_notice(clock)),
            R"({"due":false,"pending":null})");
  EXPECT_EQ(read_self_restart_record()->notice_pending, false);
  EXPECT_EQ(read_self_restart_record()->pending, std::nullopt);
}

TEST_F(SuppressionTest, TheGuardFollowsTheClockBackwardsAndForwards) {
  const auto marked = clock.wall_now();
  ASSERT_TRUE(mark_self_restart_for_mic(std::nullopt, clock));
  struct Case {
    std::chrono::seconds shift;
    // A restart is refused from 3600 seconds before the mark up to, but not including, 600 seconds
    // after it. A clock set back by more than an hour therefore does not block restarts.
    bool can;
  } cases[] = {{-2h, true}, {-3601s, true}, {-3600s, false}, {-30min, false},
               {0s, false}, {599s, false},  {600s, true}};
  for (const Case& c : cases) {
    clock.set_wall(marked + c.shift);
    EXPECT_EQ(can_self_restart_for_mic(clock), c.can) << c.shift.count();
  }
  // A mark that lies ahead of the clock is not a restart "within 600 s".
  clock.set_wall(marked - 100s);
  // The mark is now 100 seconds in the future. The guard would still refuse here, but the launch
  // does not count as a restart: the two checks treat a future mark differently.
  restart();
  EXPECT_FALSE(mic_restart_launch(clock));
  EXPECT_EQ(storage::serialize_mic_restart_notice(take_mic_restart_notice(clock)),
            R"({"due":false,"pending":null})");
}

TEST_F(SuppressionTest, OnlyAnObjectIsKeptAsThePendingValue) {
  for (const char* given : {R"("text")", "[1,2]", "3", "true", "null"}) {
    // Marking does not consult the guard: five marks at the same clock time succeed, and a value
    // that is not an object is dropped without failing the call.
    ASSERT_TRUE(mark_self_restart_for_mic(json::parse(given).value(), clock)) << given;
    EXPECT_EQ(testing::slurp(restart_file()),
              R"({"at":)" + std::to_string(now()) + R"(,"notice_pending":true})")
        << given;
  }
}

TEST_F(SuppressionTest, ClearingTheNoticeWritesOnlyWhenThereIsSomethingToClear) {
  EXPECT_TRUE(clear_mic_restart_notice()); // no record
  EXPECT_FALSE(fs::exists(restart_file()));
  // The odd spacing and the extra key would be lost in a rewrite, so equal bytes prove that
  // nothing was written.
  const std::string noticed = R"( {"at": 5, "notice_pending": false, "extra": 1} )";
  testing::write_file(restart_file(), noticed);
  EXPECT_TRUE(clear_mic_restart_notice());
  EXPECT_EQ(testing::slurp(restart_file()), noticed);
  // A pending value without the notice flag also counts as something to clear; the time is kept.
  testing::write_file(restart_file(), R"({"at":5,"pending":{"k":"v"}})");
  EXPECT_TRUE(clear_mic_restart_notice());
  EXPECT_EQ(testing::slurp(restart_file()), R"({"at":5,"notice_pending":false})");
  // The record still holds a time of 5, so the guard is judging an old mark here and not a missing
  // record.
  EXPECT_TRUE(can_self_restart_for_mic(clock));
}

TEST_F(SuppressionTest, AFailedWriteOfTheRecordFailsTheCommand) {
  // A directory in the file's place makes both the write and the later read fail.
  fs::create_directories(restart_file());
  auto marked = mark_self_restart_for_mic(std::nullopt, clock);
  // Unlike a suppression, which holds when its file cannot be written, a failed mark is reported
  // to the caller.
  ASSERT_FALSE(marked);
  EXPECT_FALSE(marked.error().empty());
  // An unreadable record counts as none.
  EXPECT_EQ(read_self_restart_record(), std::nullopt);
  EXPECT_TRUE(can_self_restart_for_mic(clock));
}

// ---- microphone permission ------------------------------------------------------------------

TEST(ResetMicrophonePermissionTest, DevelopmentBuildSkips) {
  platform::CapturedDiagnostics diagnostics;
  platform::FakeProcessLauncher launcher;
  EXPECT_EQ(reset_microphone_permission(false, launcher), "dev: skipped");
  // The launcher is passed in to prove that no process was started at all.
  EXPECT_TRUE(launcher.started().empty());
  EXPECT_EQ(
      diagnostics.lines(),
      std::vector<std::string>{"[mic] dev ビルドなので許可の初期化 (tccutil reset) はしない"});
}

TEST(ResetMicrophonePermissionTest, InstalledBuildRunsTccutilFromThePath) {
  testing::TempDir bin;
  // The path holds just the temporary folder, so a tccutil installed on the machine is not found.
  // The scripts get by without a path: they name /bin/sh in full and use commands built into the
  // shell.
  testing::ScopedEnv path("PATH", bin.path().string());
  struct Case {
    const char* what;
    std::optional<std::string> script; // none: no tccutil on the path
    // The succeeding script exits with 9 unless its arguments match exactly, so a success also
    // proves the command line. The failing one shows that the error text ends with what the tool
    // wrote to stderr.
    std::expected<std::string, std::string> answer;
  } cases[] = {
      {"succeeds", "#!/bin/sh\n[ \"$*\" = \"reset Microphone com.tesmera.desktop\" ] || exit 9\n",
       "マイク権限の TCC エントリを初期化しました (com.tesmera.desktop)。\n次回の録音時に "
       "macOS の許可ダイアログが表示されます。"},
      {"fails", "#!/bin/sh\nprintf x >&2\nexit 1\n",
       std::unexpected("tccutil reset に失敗しました: x")},
      {"missing", std::nullopt,
       std::unexpected("tccutil の実行に失敗しました: No such file or directory (os error 2)")},
  };
  for (const Case& c : cases) {
    // Without this the last row would still find the script of the row before it.
    fs::remove(bin / "tccutil");
    if (c.script) {
      testing::write_file(bin / "tccutil", *c.script);
      fs::permissions(bin / "tccutil", fs::perms::owner_all);
    }
    EXPECT_EQ(reset_microphone_permission(true), c.answer) << c.what;
  }
}

} // namespace
} // namespace tesmera::recording
