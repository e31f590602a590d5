/*
 * Exercises how the data folder is chosen, how an installed build takes over data from Documents,
 * and how files are replaced whole or moved aside when corrupt. Tests that need files keep them
 * beneath a temporary folder, and environment variables are changed through scoped objects because
 * the code under test reads them from the process. Several write tests end by listing the folder,
 * which shows whether a temporary file was left behind.
 */
#include "storage/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tesmera::testing::ScopedEnv;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;
namespace storage = tesmera::storage;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before a test compares the
  // whole list.
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

TEST(DataDir, EnvironmentVariableDecidesTheDataFolder) {
  TempDir t;
  {
    ScopedEnv env("TESMERA_DATA_DIR", (t / "d ").string()); // trailing space kept
    EXPECT_EQ(storage::data_dir(), t / "d ");
    EXPECT_TRUE(fs::is_directory(t / "d "));
    EXPECT_EQ(storage::output_dir(), t / "d " / "output");
    EXPECT_TRUE(fs::is_directory(t / "d " / "output"));
  }
  {
    // An empty value still counts as set: the data folder is then the empty path, and the output
    // folder becomes the relative path "output".
    ScopedEnv env("TESMERA_DATA_DIR", "");
    EXPECT_EQ(storage::data_dir(), fs::path());
    EXPECT_EQ(storage::output_dir(), fs::path("output"));
  }
}

TEST(DataDir, InstalledBuildHomeRule) {
  TempDir t;
  struct Case {
    std::optional<std::string> home, userprofile;
    fs::path expected;
  } cases[] = {
      {(t / "h").string(), (t / "u").string(), t / "h" / ".tesmera"},
      {std::nullopt, (t / "u").string(), t / "u" / ".tesmera"},
      {std::string("\xff\xfe"), (t / "u").string(), t / "u" / ".tesmera"}, // not Unicode: unset
      {std::nullopt, std::nullopt, fs::path("/tmp") / ".tesmera"},
  };
  // Each row sets both variables, so the HOME of the account running the tests cannot decide the
  // result. The rows step down from HOME to USERPROFILE to /tmp.
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv profile("USERPROFILE", c.userprofile);
    EXPECT_EQ(storage::detail::installed_base_dir(), c.expected);
  }
}

TEST(DataDir, InstalledBuildCopiesDocumentsDataOnce) {
  TempDir t;
  ScopedEnv home("HOME", t.path().string());
  const fs::path docs = t / "Documents" / "tesmera";
  write_file(docs / "data" / "meetings.json", "[]");
  write_file(docs / "data" / "output" / "transcript_a.txt", "あ");
  write_file(docs / ".env", "SLACK_WEBHOOK_URL=x\n");

  // Asking for the base folder is what triggers the copy, so the Documents files have to be in
  // place before this call.
  const fs::path base = storage::detail::installed_base_dir();
  EXPECT_EQ(slurp(base / "data" / "meetings.json"), "[]");
  EXPECT_EQ(slurp(base / "data" / "output" / "transcript_a.txt"), "あ");
  EXPECT_EQ(slurp(base / ".env"), "SLACK_WEBHOOK_URL=x\n");
  // The mask keeps the nine read, write and execute bits, so the mode must be exactly 0600; a
  // single group or other bit fails the test.
  EXPECT_EQ(fs::status(base / ".env").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Later starts copy nothing, whatever changed in Documents.
  write_file(docs / "data" / "meetings.json", "[1]");
  write_file(docs / "data" / "new.json", "{}");
  storage::detail::installed_base_dir();
  EXPECT_EQ(slurp(base / "data" / "meetings.json"), "[]");
  EXPECT_FALSE(fs::exists(base / "data" / "new.json"));
}

TEST(DataDir, InstalledBuildCopiesOnlyEnvWhenDocumentsHasNoData) {
  TempDir t;
  ScopedEnv home("HOME", t.path().string());
  write_file(t / "Documents" / "tesmera" / ".env", "A=1\n");
  const fs::path base = storage::detail::installed_base_dir();
  EXPECT_EQ(slurp(base / ".env"), "A=1\n");
  // The .env file is copied on its own, and no empty data folder is created along with it.
  EXPECT_FALSE(fs::exists(base / "data"));

  write_file(base / ".env", "B=2\n"); // an existing .env is never replaced
  storage::detail::installed_base_dir();
  EXPECT_EQ(slurp(base / ".env"), "B=2\n");
}

TEST(DataDir, DevelopmentBuildShortensTheWorkingFolderToTheRepository) {
  // Up to two trailing folders go: /r/app/src loses src and then app, and /r/app/app loses both.
  // In /r/src/app only app goes, so a src that comes to the end that way stays.
  struct Case {
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"/r/app/src", "/r"},     {"/r/src", "/r"},         {"/r/app", "/r"}, {"/r/app/app", "/r"},
      {"/r/other", "/r/other"}, {"/r/src/app", "/r/src"}, {"/", "/"},       {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage::detail::development_base_dir(c.cwd), fs::path(c.expected)) << c.cwd;
}

TEST(DataDir, BuildKindFollowsTheProgramPath) {
  // The target/debug or target/release pair must match as whole folder names and in lower case,
  // with either kind of slash. "debugger" and "Target/Debug" therefore count as installed, and so
  // does an empty path.
  struct Case {
    const char* path;
    bool installed;
  } cases[] = {
      {"/home/a/tesmera/target/debug/tesmera", false},
      {"C:\\src\\tesmera\\target\\release\\tesmera.exe", false},
      {"/home/a/tesmera/Target/Debug/tesmera", true},
      {"/usr/bin/tesmera", true},
      {"/x/target/debugger/tesmera", true},
      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage::is_installed_build_path(c.path), c.installed) << c.path;
}

TEST(WriteFileAtomic, TemporaryNamesStepOverLeftoversAndNeverFollowAPlantedLink) {
  // A child process starts with a fresh counter, whatever this process wrote before. Names of
  // its own pid are taken already, as after a crash and the pid reused (containers, reboots).
  TempDir t;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, since a failed expectation in its copy of the test
  // state would not reach the parent. It leaves by _exit, which runs no destructors, so the
  // temporary folder stays the parent's to clean up.
  if (child == 0) {
    const fs::path target = t / "sub" / "meetings.json";
    const std::string pid = std::to_string(::getpid());
    const fs::path planted = t / "sub" / ("meetings.json.tmp." + pid + ".0");
    write_file(planted, "planted");
    // The link's target does not exist, so a file appearing at "victim" would show that a write
    // went through the link. Counting from 0, the first write has to pass over .0 and the second
    // over .2.
    fs::create_symlink(t / "victim", t / "sub" / ("meetings.json.tmp." + pid + ".2"));
    bool ok = storage::write_file_atomic(target, "first").has_value() && slurp(target) == "first" &&
              slurp(planted) == "planted";
    ok = ok && storage::write_file_atomic(target, "second").has_value() &&
         slurp(target) == "second" && !fs::exists(t / "victim") &&
         fs::is_symlink(t / "sub" / ("meetings.json.tmp." + pid + ".2"));
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status means something only after a normal exit, so a child killed by a signal fails
  // here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WriteFileAtomic, FolderTargetFailsWithTheSystemTextAndLeavesNoTemporary) {
  TempDir t;
  fs::create_directories(t / "meetings.json");
  auto r = storage::write_file_atomic(t / "meetings.json", "[]");
  ASSERT_FALSE(r.has_value());
  // Error 21 is EISDIR, which a rename of a plain file onto a folder gives.
  EXPECT_EQ(storage::io_error_text(r.error()), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"meetings.json"});
}

TEST(WriteFileAtomic, ReadersNeverSeeAPartialFile) {
  TempDir t;
  const fs::path target = t / "meetings.json";
  // The two contents differ in both letter and length, so an empty, cut or mixed read equals
  // neither of them.
  const std::string a(200000, 'a'), b(70000, 'b');
  ASSERT_TRUE(storage::write_file_atomic(target, a).has_value());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      (void)storage::write_file_atomic(target, i % 2 ? a : b);
    // Set after the last write, so the reading loop below overlaps the writer's work and then
    // ends.
    stop = true;
  });
  int reads = 0, torn = 0;
  while (!stop) {
    const std::string got = slurp(target);
    ++reads;
    if (got != a && got != b)
      ++torn;
  }
  writer.join();
  // Without at least one read, a torn count of zero would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"meetings.json"});
}

TEST(WriteFileAtomic, ContentInPartsIsWrittenAsTheirJoinedText) {
  // More parts than one system call takes, empty ones among them, and a single large one.
  std::vector<std::string> texts;
  // Every seventh part is empty, 429 of the 3000, and the others vary in length: part 60 is "60"
  // followed by ten x, 12 bytes.
  for (int i = 0; i < 3000; ++i)
    texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + std::string(i % 50, 'x'));
  texts.emplace_back(300000, 'z');
  // The views point into the strings of texts, so texts must not grow or change from here on.
  std::vector<std::string_view> parts(texts.begin(), texts.end());
  std::string joined;
  for (const std::string& text : texts)
    joined += text;
  TempDir t;
  const fs::path target = t / "meetings.json";
  ASSERT_TRUE(storage::write_file_atomic(target, parts).has_value());
  EXPECT_EQ(slurp(target), joined);
  // No parts at all is a valid content: the earlier text is replaced by an empty file.
  ASSERT_TRUE(storage::write_file_atomic(target, std::span<const std::string_view>()).has_value());
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"meetings.json"});
}

TEST(Quarantine, TwoQuarantinesInOneSecondKeepBothFiles) {
  TempDir t;
  const fs::path file = t / "meetings.json";
  ::testing::internal::CaptureStderr();
  write_file(file, "first");
  const fs::path q1 = storage::quarantine_corrupt_file(file).moved_to;
  // The first move has freed the name, so this creates a new file. Were both moved to one name,
  // the first copy would be lost, and the joined contents checked below would come up short.
  write_file(file, "second");
  const fs::path q2 = storage::quarantine_corrupt_file(file).moved_to;
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(q1.empty());
  ASSERT_FALSE(q2.empty());
  EXPECT_NE(q1, q2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(q1.filename().string().rfind("meetings.json.corrupt_", 0), 0u);
  EXPECT_EQ(slurp(q1) + slurp(q2), "firstsecond");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(err.find("[data-guard] 破損ファイルを退避: " + file.string() + " -> " + q1.string()),
            std::string::npos);
}

TEST(GetOutputDir, NonUnicodeWorkingFolderFails) {
  // The working folder decides the base folder only in a development build; an installed one goes
  // by the home variables.
  if (storage::is_installed_build())
    GTEST_SKIP() << "needs a build under target/debug";
  TempDir t;
  const fs::path odd = t / "\xff\xfe";
  fs::create_directories(odd);
  const fs::path old = fs::current_path();
  // The variable is unset because it would otherwise name the data folder and the working folder
  // would not matter.
  ScopedEnv env("TESMERA_DATA_DIR", std::nullopt);
  fs::current_path(odd);
  auto r = storage::get_output_dir();
  // Restored before the first assertion: a failing ASSERT returns at once and would leave later
  // tests running in the odd folder.
  fs::current_path(old);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "出力ディレクトリのパスを取得できませんでした。");
  EXPECT_TRUE(storage::get_data_dir().has_value());
}
