// Faults of the data layer under hostile conditions: special files at data paths, a full
// disk, a file system without the no-replace rename, files owned by someone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/backups.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_files.hpp"
#include "storage/records_meetings.hpp"
#include "storage/settings.hpp"
#include "storage_fixture.hpp"

extern char** environ;

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using testing::read_bytes;
using testing::write_bytes;

// Runs `body` in a child process and answers its exit code; -1 when it had not ended after
// `limit` (it is killed then) or ended by a signal.
int run_in_child(const std::function<int()>& body,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(static_cast<unsigned>(limit.count() / 1000 + 5)); // never outlive the parent
    ::_exit(body());
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StorageFaults : public testing::StorageTest {
protected:
  fs::path out() const { return data_ / "output"; }
};

// A FIFO, or a link to one or to a device, where a data file belongs: every reader answers
// at once instead of waiting for a writer that never comes.
TEST_F(StorageFaults, SpecialFilesAtDataPathsNeverBlock) {
  struct Case {
    const char* name;
    fs::path (*where)(const fs::path& data);
    const char* kind; // "fifo", "link-to-fifo", "link-to-device"
    std::function<bool()> answers;
  };
  const auto meetings = [](const fs::path& d) { return d / "meetings.json"; };
  const auto settings = [](const fs::path& d) { return d / "settings.json"; };
  const auto transcript = [](const fs::path& d) { return d / "output" / "transcript_1.txt"; };
  const Case cases[] = {
      {"load_meetings", meetings, "fifo",
       [] { return load_meetings().error() == std::string(kLoadFailedText); }},
      {"load_meetings via link", meetings, "link-to-fifo",
       [] { return load_meetings().error() == std::string(kLoadFailedText); }},
      {"load_meetings from a device", meetings, "link-to-device",
       [] { return load_meetings().error() == std::string(kLoadFailedText); }},
      {"list_named_participants", meetings, "fifo",
       [] { return list_named_participants().empty(); }},
      {"load_settings", settings, "fifo",
       [] { return load_settings().error() == std::string(kLoadFailedText); }},
      {"backups", meetings, "fifo",
       [] {
         backup_data_files();
         return true;
       }},
      {"read_all_transcripts", transcript, "fifo",
       [] { return read_all_transcripts().value().empty(); }},
      {"read_transcript", transcript, "link-to-fifo",
       [] { return !read_transcript((data_dir() / "output" / "transcript_1.txt").string()); }}};
  for (const auto& c : cases) {
    fs::remove_all(data_);
    fs::create_directories(data_ / "output");
    const fs::path at = c.where(data_);
    const fs::path fifo = root_ / "fifo";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (std::string(c.kind) == "fifo")
      fs::rename(fifo, at);
    else if (std::string(c.kind) == "link-to-fifo")
      fs::create_symlink(fifo, at);
    else
      fs::create_symlink("/dev/zero", at);
    EXPECT_EQ(run_in_child([&] { return c.answers() ? 0 : 1; }, std::chrono::seconds(5)), 0)
        << c.name << " (" << c.kind << ")";
    EXPECT_FALSE(fs::is_regular_file(at)) << c.name << ": the special file was replaced";
  }
}

// A copy that fails part-way (the disk is full) must not have rotated anything.
TEST_F(StorageFaults, ABackupOnAFullDiskKeepsEveryGeneration) {
  fs::create_directories(data_);
  // A small disk where one can be mounted; else a file-size limit on the copying process,
  // which fails the copy's write the same way.
  const bool small_disk = ::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=64k") == 0;
  const fs::path backups = data_ / "backups";
  std::string big = "[";
  while (big.size() < 40'000)
    big += "\"" + std::string(100, 'x') + "\",";
  big += "0]";
  write_bytes(data_ / "meetings.json", big);
  for (const char* n : {"1", "2", "3"}) {
    write_bytes(backups / (std::string("meetings.json.") + n), std::string("[") + n + "]");
    fs::last_write_time(backups / (std::string("meetings.json.") + n),
                        fs::file_time_type::clock::now() - std::chrono::hours(21));
  }
  const int status = run_in_child([&] {
    if (!small_disk) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{16'384, 16'384};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    backup_data_files();
    return 0;
  });
  EXPECT_EQ(status, 0);
  for (const char* n : {"1", "2", "3"})
    EXPECT_EQ(read_bytes(backups / (std::string("meetings.json.") + n)), std::string("[") + n + "]")
        << n;
  EXPECT_TRUE(files_with_prefix(backups, "meetings.json.tmp.").empty());
  if (small_disk)
    ::umount2(data_.c_str(), MNT_DETACH);
}

// .env left by another account (here root, 0666): the user cannot change its mode. The old
// content must not be lost, and the new file is the user's own and private.
TEST_F(StorageFaults, EnvFileOwnedBySomeoneElseIsReplacedNotEmptied) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to own a file another user writes";
  const fs::path base = fs::current_path(); // development build: the working folder
  fs::create_directories(data_);
  for (const fs::path& p : {root_, base, data_})
    fs::permissions(p, fs::perms::all);
  write_bytes(base / ".env", "TESMERA_APP_TOKEN=old\n");
  fs::permissions(base / ".env", fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::group_write |
                                     fs::perms::others_read | fs::perms::others_write);
  const int status = run_in_child([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      return 2;
    AppSettings s;
    s.slack_webhook_url = "https://hooks.example.test/new";
    auto lock = lock_settings();
    return write_settings(s) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  const std::string env = read_bytes(base / ".env");
  EXPECT_NE(env.find("SLACK_WEBHOOK_URL=https://hooks.example.test/new\n"), std::string::npos)
      << env;
  struct stat st {};
  ASSERT_EQ(::stat((base / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 65534u);
}

TEST_F(StorageFaults, MeetingsNestedDeeperThanTheReaderGoesAreNotSaved) {
  write_bytes(data_ / "meetings.json", "[]");
  json::Value deep = 1;
  for (int i = 0; i < 130; ++i)
    deep = json::Value::array({deep});
  MeetingData meeting;
  meeting.id = "m";
  meeting.previousVersion = deep;
  EXPECT_EQ(save_meetings({meeting}).error(), std::string(kSaveFailedText));
  EXPECT_EQ(read_bytes(data_ / "meetings.json"), "[]");
  EXPECT_TRUE(files_with_prefix(data_, "meetings.json.tmp.").empty());
}

TEST_F(StorageFaults, TheGuardMovesOnlyTheFileThatFailedToParse) {
  write_bytes(data_ / "meetings.json", "not json");
  write_bytes(data_ / "other", "x");
  ::testing::internal::CaptureStderr();
  const auto r = quarantine_corrupt_file(data_ / "meetings.json", identity_of(data_ / "other"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.outcome, QuarantineOutcome::Replaced);
  EXPECT_EQ(read_bytes(data_ / "meetings.json"), "not json");
}

// The no-replace rename answered EINVAL, as on NFS and FUSE: the file is moved another way,
// and when nothing can move it, it stays and the answers say so.
TEST_F(StorageFaults, GuardWithoutTheNoReplaceRename) {
  struct Case {
    bool nothing_moves;
    std::string answer;
  };
  const Case cases[] = {{false, kMeetingsCorruptText}, {true, kLoadFailedText}};
  for (const auto& c : cases) {
    fs::remove_all(data_);
    write_bytes(data_ / "meetings.json", "[{\"id\":");
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e)
      env_store.emplace_back(*e);
    env_store.push_back(std::string("LD_PRELOAD=") + TESMERA_RENAME_SHIM);
    env_store.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    env_store.push_back("TESMERA_GUARD_CHILD_DIR=" + data_.string());
    env_store.push_back("TESMERA_GUARD_CHILD_ANSWER=" + c.answer);
    if (c.nothing_moves)
      env_store.push_back("TESMERA_SHIM_NO_MOVE=1");
    const int status = run_in_child([&] {
      std::vector<char*> envp;
      for (auto& s : env_store)
        envp.push_back(s.data());
      envp.push_back(nullptr);
      std::string self = fs::read_symlink("/proc/self/exe").string();
      std::string filter = "--gtest_filter=StorageFaultsChild.LoadMeetingsUnderTheShim";
      char* argv[] = {self.data(), filter.data(), nullptr};
      ::execve(self.c_str(), argv, envp.data());
      return 3;
    });
    EXPECT_EQ(status, 0) << "nothing_moves=" << c.nothing_moves;
    const bool stayed = fs::exists(data_ / "meetings.json");
    EXPECT_EQ(stayed, c.nothing_moves);
    EXPECT_EQ(files_with_prefix(data_, "meetings.json.corrupt_").size(), c.nothing_moves ? 0u : 1u);
  }
}

// The child side of the test above; does nothing in a normal run.
TEST(StorageFaultsChild, LoadMeetingsUnderTheShim) {
  const char* dir = ::getenv("TESMERA_GUARD_CHILD_DIR");
  if (dir == nullptr)
    GTEST_SKIP() << "runs only as the child of GuardWithoutTheNoReplaceRename";
  ::setenv("TESMERA_DATA_DIR", dir, 1);
  const std::string want = ::getenv("TESMERA_GUARD_CHILD_ANSWER");
  ::testing::internal::CaptureStderr();
  const auto loaded = load_meetings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), want);
  EXPECT_NE(err.find("[data-guard] 破損ファイルを退避: "), std::string::npos) << err;
  EXPECT_EQ(err.find("(退避に失敗: ") != std::string::npos,
            ::getenv("TESMERA_SHIM_NO_MOVE") != nullptr)
      << err;
}

} // namespace
} // namespace tesmera::storage
