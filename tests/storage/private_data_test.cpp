// The data folder is the user's own: what the program creates there is private, whatever the
// umask, while a mode the user chose for an existing file survives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "storage/backups.hpp"
#include "storage/data_dir.hpp"
#include "storage/event_log.hpp"
#include "storage/folders.hpp"
#include "storage/meeting_files.hpp"
#include "storage/private_data.hpp"
#include "storage/records_meetings.hpp"
#include "storage/settings.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using testing::write_bytes;

// A failed stat answers an octal value above the 07777 mask, so a missing file can never match an
// expected mode. The mask keeps the set-id and sticky bits, so those would show up as a difference
// too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000'0000;
}

class PrivateData : public testing::StorageTest {};

TEST_F(PrivateData, WhatTheProgramCreatesIsPrivateWhateverTheUmask) {
  // 022 alone would leave new folders at 0755 and files at 0644, readable by others. The expected
  // modes are the same under both masks, so they cannot come from the umask.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    const mode_t old_mask = ::umask(mask);
    // Each mask gets a folder of its own, "fresh18" and "fresh63" as the masks print in decimal,
    // so the files in it are newly created.
    const fs::path data = root_ / ("fresh" + std::to_string(mask)) / "data";
    ::setenv("TESMERA_DATA_DIR", data.c_str(), 1);
    ASSERT_TRUE(save_meetings({}));
    AppSettings settings;
    ASSERT_TRUE(save_settings(settings));
    ASSERT_TRUE(save_transcript((output_dir() / "transcript_1.txt").string(), "t"));
    ASSERT_TRUE(record_app_event("started", std::nullopt));
    // Must follow the saves, as the backup of meetings.json checked below needs a file to copy.
    backup_data_files();
    // A broken list makes load_folders set the file aside. The test made this file itself, yet the
    // one set aside must be 0600 too.
    write_bytes(data / "folders.json", "[");
    ::testing::internal::CaptureStderr();
    (void)load_folders();
    ::testing::internal::GetCapturedStderr();
    const auto quarantined = files_with_prefix(data, "folders.json.corrupt_");
    ASSERT_EQ(quarantined.size(), 1u);

    const struct {
      fs::path path;
      unsigned mode;
    } expected[] = {
        {data, 0700},
        {data / "output", 0700},
        {data / "backups", 0700},
        {data / "meetings.json", 0600},
        {data / "settings.json", 0600},
        {fs::current_path() / ".env", 0600},
        {data / "output" / "transcript_1.txt", 0600},
        {data / "app_events.jsonl", 0600},
        {data / "backups" / "meetings.json.1", 0600},
        {quarantined[0], 0600},
    };
    for (const auto& e : expected)
      EXPECT_EQ(mode_of(e.path), e.mode) << e.path << " umask " << mask;
    ::umask(old_mask);
  }
}

// The second save meets a file at 0644 and must leave that mode, not bring back the 0600 of a new
// file.
TEST_F(PrivateData, AModeTheUserChoseSurvivesASave) {
  ASSERT_TRUE(save_meetings({}));
  fs::permissions(data_ / "meetings.json", fs::perms(0644));
  ASSERT_TRUE(save_meetings({}));
  EXPECT_EQ(mode_of(data_ / "meetings.json"), 0644u);
}

// The first call changes 0755 to 0700 and says so; the second finds nothing to do and stays
// silent.
TEST_F(PrivateData, AnOpenDataFolderIsTightenedOnceWithALine) {
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms(0755));
  ::testing::internal::CaptureStderr();
  protect_data_dir();
  protect_data_dir();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(err.find("[data-guard] "), 0u) << err;
  // Searching from position 1 skips the first prefix, so any hit would be a second line.
  EXPECT_EQ(err.find("[data-guard] ", 1), std::string::npos) << err;
}

// The form is a name, ".tmp.", a process id and a counter, so "a.tmp.1.22" gives 1. A missing
// counter, an empty name, a word for the id and the id 0 all give nothing.
TEST(TemporaryNames, WriterPidIsReadOnlyFromTheWritersForm) {
  const struct {
    const char* name;
    std::optional<long> pid;
  } cases[] = {
      {"meetings.json.tmp.4312.0", 4312},       {"a.tmp.1.22", 1},
      {"meetings.json.tmp.4312", std::nullopt}, {".tmp.1.2", std::nullopt},
      {"meetings.json.tmp.x.1", std::nullopt},  {"meetings.json.tmp.0.1", std::nullopt},
      {"notes.tmp.txt", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(temporary_writer_pid(c.name), c.pid) << c.name;
}

} // namespace
} // namespace tesmera::storage
