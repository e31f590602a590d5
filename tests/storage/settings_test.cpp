/*
 * Checks how the application settings are read from settings.json in the data folder, and how each
 * successful write also renews .env in the base folder. Loading has distinct outcomes: a missing
 * file gives the defaults, one that doesn't parse is moved aside with an error, and one that can't
 * be read as text fails and stays. write_settings stores a whole record, settings.json first and
 * .env second, while save_settings takes four fields from its argument and keeps the rest as
 * stored. Code that loads, changes and writes on its own must hold lock_settings() throughout, as
 * the last test does.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/settings.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using testing::read_bytes;
using ::testing::StartsWith;
using testing::write_bytes;

// The fixture puts this and the token into the environment, and the .env tests expect both back
// unchanged.
constexpr const char* kBackend = "https://backend.example.test";
constexpr const char* kToken = "tesmera-0123456789abcdef0123456789abcdef";

// Adds the two environment variables that end up in .env to the private folders of StorageTest.
// The environment belongs to the whole process, so the previous values are put back after each
// test.
class SettingsTest : public testing::StorageTest {
protected:
  void SetUp() override {
    // The base class must run first: it creates the temporary root and sets data_, on which file()
    // depends.
    StorageTest::SetUp();
    saved_backend_ = testing::getenv_opt("TESMERA_BACKEND_URL");
    saved_token_ = testing::getenv_opt("TESMERA_APP_TOKEN");
    ::setenv("TESMERA_BACKEND_URL", kBackend, 1);
    ::setenv("TESMERA_APP_TOKEN", kToken, 1);
  }
  void TearDown() override {
    testing::restore_env("TESMERA_BACKEND_URL", saved_backend_);
    testing::restore_env("TESMERA_APP_TOKEN", saved_token_);
    StorageTest::TearDown();
  }

  fs::path file() const { return data_ / "settings.json"; }
  // Asked for on each call instead of being kept, because the base folder depends on the HOME and
  // working directory that SetUp changes.
  static fs::path env_file() { return base_dir() / ".env"; }
  static std::string compact(const AppSettings& s) {
    return json::write_as(s, json::Style::Compact);
  }

private:
  // An empty optional means the variable wasn't set, so TearDown unsets it instead of leaving an
  // empty string.
  std::optional<std::string> saved_backend_, saved_token_;
};

// The values are chosen away from the defaults, so that a field lost or reset on the way shows up
// when whole records are compared.
AppSettings every_field_set() {
  AppSettings s;
  s.slack_webhook_url = "https://hooks.example.test/old";
  s.default_participants = "山田、佐藤";
  s.audio_source = "system";
  s.audio_retention_days = 30;
  s.icloud_sync_enabled = false;
  // Must agree with icloud_sync_enabled above: the choice overrides that field on load, so a
  // differing pair wouldn't come back as it was written.
  s.icloud_sync_choice = false;
  s.launch_at_login = true;
  s.meeting_detection = false;
  s.finish_notification = false;
  s.auto_title = false;
  s.stereo_recording = true;
  s.dictation_enabled = true;
  s.dictation_hotkey = "right_option";
  s.dictation_sound = false;
  return s;
}

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto settings = load_settings();
  ASSERT_TRUE(settings.has_value()) << settings.error();
  // Five fields have plain defaults and are always written. The others are optional and have no
  // key until they are set.
  EXPECT_EQ(compact(*settings),
            R"({"slack_webhook_url":"","default_participants":"","audio_source":"",)"
            R"("audio_retention_days":0,"icloud_sync_enabled":true})");
  // Loading must have no side effect on disk, and with no file meeting detection counts as on.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(meeting_detection_enabled());
}

TEST_F(SettingsTest, FirstSwitchWritesFiveKeysAndTheChangedOne) {
  auto settings = load_settings().value();
  settings.auto_title = false;
  ASSERT_TRUE(write_settings(settings).has_value());
  // The file is indented by two spaces and has no newline at the end. Of the optional fields only
  // auto_title has been set, so only it joins the five fixed keys.
  EXPECT_EQ(read_bytes(file()), R"({
  "slack_webhook_url": "",
  "default_participants": "",
  "audio_source": "",
  "audio_retention_days": 0,
  "icloud_sync_enabled": true,
  "auto_title": false
})");
}

TEST_F(SettingsTest, ReadingRules) {
  struct Case {
    const char* name;
    const char* file;
    const char* loaded; // compact form after load
  };
  // The first row stores enabled as true and the choice as false, and loads with both false. A
  // null optional equals an absent one, and unknown keys are dropped. An array may be short: two
  // texts fill the first two fields and the rest take their defaults.
  const Case cases[] = {
      {"choice overrides enabled", R"({"icloud_sync_enabled":true,"icloud_sync_choice":false})",
       R"({"slack_webhook_url":"","default_participants":"","audio_source":"","audio_retention_days":0,"icloud_sync_enabled":false,"icloud_sync_choice":false})"},
      {"null optional and unknown key", R"({"meeting_detection":null,"theme":{"x":[1]}})",
       R"({"slack_webhook_url":"","default_participants":"","audio_source":"","audio_retention_days":0,"icloud_sync_enabled":true})"},
      {"array of two texts", R"(["https://h","山田"])",
       R"({"slack_webhook_url":"https://h","default_participants":"山田","audio_source":"","audio_retention_days":0,"icloud_sync_enabled":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file(), c.file);
    auto settings = load_settings();
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(compact(*settings), c.loaded);
  }
}

TEST_F(SettingsTest, UnparsableFileIsQuarantined) {
  // These range from broken JSON (empty, byte order mark, trailing text) to sound JSON with wrong
  // content. The array in the last row has 15 elements, one more than the 14 fields that
  // every_field_set fills.
  const char* cases[] = {"",
                         "\xEF\xBB\xBF{}",
                         "{} x",
                         R"({"audio_retention_days":-1})",
                         R"({"audio_retention_days":1.5})",
                         R"({"audio_retention_days":"3"})",
                         R"({"slack_webhook_url":null})",
                         R"({"meeting_detection":true,"meeting_detection":false})",
                         R"(["","","",0,true,null,null,null,null,null,null,null,null,null,null])"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Clears the quarantined file of the previous row, so that the count below is exactly one.
    // write_bytes creates the folder again.
    fs::remove_all(data_);
    write_bytes(file(), text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings().error(), kSettingsCorruptText);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("[data-guard] "));
    EXPECT_EQ(files_with_prefix(data_, "settings.json.corrupt_").size(), 1u);
    EXPECT_TRUE(load_settings().has_value()); // now missing: the defaults
  }
}

TEST_F(SettingsTest, UnreadableFileFailsStaysAndCountsAsDetectionOn) {
  // 0xFE can't occur in UTF-8, so the file counts as unreadable rather than corrupt. That decides
  // its fate: it keeps its name and contents, and no quarantined copy appears.
  write_bytes(file(), "{\"audio_source\":\"\xFE\"}");
  EXPECT_EQ(load_settings().error(), kLoadFailedText);
  EXPECT_TRUE(meeting_detection_enabled());
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(files_with_prefix(data_, "settings.json.corrupt_").empty());
}

TEST_F(SettingsTest, MeetingDetectionSwitch) {
  struct Case {
    const char* file;
    bool enabled;
  };
  // Only an explicit false switches detection off. Absent, null and even a value of the wrong type
  // leave it on.
  const Case cases[] = {{R"({})", true},
                        {R"({"meeting_detection":true})", true},
                        {R"({"meeting_detection":false})", false},
                        {R"({"meeting_detection":null})", true},
                        {R"({"meeting_detection":0})", true}}; // corrupt: counts as on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_bytes(file(), c.file);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(meeting_detection_enabled(), c.enabled);
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(SettingsTest, SaveChangesOnlyThePagesFourFields) {
  ASSERT_TRUE(write_settings(every_field_set()).has_value());

  AppSettings given; // every other field differs from what is stored
  given.slack_webhook_url = "https://hooks.example.test/new";
  given.audio_retention_days = 90;
  // This and the next two assignments lie outside the four fields, so the save must ignore them
  // and keep the stored false, false and "right_option".
  given.meeting_detection = true;
  given.icloud_sync_enabled = true;
  given.dictation_hotkey = "fn";
  ASSERT_TRUE(save_settings(given).has_value());

  AppSettings expected = every_field_set();
  expected.slack_webhook_url = "https://hooks.example.test/new";
  expected.default_participants = ""; // left out by the page: emptied
  expected.audio_source = "";
  expected.audio_retention_days = 90;
  // Comparing whole records also proves that the optional fields the page never mentions survived
  // the save.
  EXPECT_EQ(load_settings().value(), expected);
}

TEST_F(SettingsTest, SaveKeepsUnreadableSettingsAndReplacesACorruptOne) {
  AppSettings given;
  given.slack_webhook_url = "https://hooks.example.test/x";

  write_bytes(file(), "{\"audio_source\":\"\xFE\"}"); // exists, cannot be read
  // Saving needs the stored record for the fields it doesn't take from its argument. When that
  // can't be loaded, it stops before writing either file, so the old bytes stay and no .env
  // appears.
  EXPECT_EQ(save_settings(given).error(), kSettingsSaveFailedText);
  EXPECT_EQ(read_bytes(file()), "{\"audio_source\":\"\xFE\"}");
  EXPECT_FALSE(fs::exists(env_file()));

  // A corrupt file is moved aside whole and the save starts from the empty record.
  write_bytes(file(), R"({"meeting_detection":false,"auto_title":"no"})");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_settings(given).has_value());
  ::testing::internal::GetCapturedStderr();
  const auto moved = files_with_prefix(data_, "settings.json.corrupt_");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(read_bytes(moved[0]), R"({"meeting_detection":false,"auto_title":"no"})");
  // Nothing is salvaged from the corrupt file: its valid "meeting_detection":false isn't carried
  // over, and only the webhook differs from the defaults.
  AppSettings expected;
  expected.slack_webhook_url = given.slack_webhook_url;
  EXPECT_EQ(load_settings().value(), expected);
  EXPECT_TRUE(fs::exists(env_file()));
}

TEST_F(SettingsTest, EnvFileLinesAndAccess) {
  struct Case {
    const char* webhook;
    std::string env;
  };
  // An empty webhook leaves its line out altogether. Otherwise the value is written as it stands,
  // without quotes or escapes, even with a space, "?" and "=" in it.
  const Case cases[] = {
      {"", std::string("TESMERA_BACKEND_URL=") + kBackend + "\nTESMERA_APP_TOKEN=" + kToken + "\n"},
      {"https://hooks.example.test/T0/B0/xyz?a=1 b",
       std::string("TESMERA_BACKEND_URL=") + kBackend + "\nTESMERA_APP_TOKEN=" + kToken +
           "\nSLACK_WEBHOOK_URL=https://hooks.example.test/T0/B0/xyz?a=1 b\n"},
  };
  // An existing .env readable by others is made private on the next write.
  write_bytes(env_file(), "OLD=1\n");
  ::chmod(env_file().c_str(), 0644);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.webhook);
    AppSettings given;
    given.slack_webhook_url = c.webhook;
    ASSERT_TRUE(save_settings(given).has_value());
    EXPECT_EQ(read_bytes(env_file()), c.env);
    struct stat st {};
    ASSERT_EQ(::stat(env_file().c_str(), &st), 0);
    // The mask drops the file type and keeps all mode bits, so 0600 means read and write for the
    // owner and nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // The loop replaced an existing file. With it removed, the same mode must also hold for one that
  // is newly created.
  fs::remove(env_file());
  ASSERT_TRUE(write_settings(AppSettings{}).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsTest, WebhookWithLineBreakIsRefusedAndNothingWritten) {
  // .env holds one setting per line and values aren't escaped, so the first URL would add a line
  // EVIL=1 of its own. A lone carriage return is refused as well. The refusal has to come before
  // the first write, or settings.json would already hold the value.
  for (const char* url : {"https://h/x\nEVIL=1", "https://h/x\r", "\n"}) {
    AppSettings given;
    given.slack_webhook_url = url;
    EXPECT_EQ(save_settings(given).error(), kWebhookLineBreakText);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(env_file()));
  }
}

TEST_F(SettingsTest, EnvFileStaysInTheBaseFolderWhenTheDataFolderMoves) {
  // A precondition of the test: if both folders were the same, the checks below couldn't tell
  // where .env belongs.
  ASSERT_NE(data_.parent_path(), base_dir());
  ASSERT_TRUE(write_settings(AppSettings{}).has_value());
  EXPECT_TRUE(fs::exists(data_ / "settings.json"));
  EXPECT_TRUE(fs::exists(base_dir() / ".env"));
  EXPECT_FALSE(fs::exists(data_ / ".env"));
}

TEST_F(SettingsTest, WriteFailures) {
  ASSERT_TRUE(write_settings(every_field_set()).has_value());

  // .env cannot be written: settings.json is already replaced.
  fs::remove(env_file());
  // A folder standing at the path of .env makes writing the file fail.
  fs::create_directories(env_file());
  EXPECT_EQ(write_settings(AppSettings{}).error(), kSettingsSaveFailedText);
  // The two files aren't replaced as one unit: despite the error, the new settings are already in
  // effect for the next load.
  EXPECT_EQ(load_settings().value(), AppSettings{});
  fs::remove(env_file());

  // settings.json cannot be replaced: .env is not touched.
  write_bytes(env_file(), "KEEP\n");
  fs::remove(file());
  // The entry "x" keeps the folder non-empty, so a rename can't replace it. The error text differs
  // from the one for .env and so shows which step failed.
  fs::create_directories(file() / "x");
  EXPECT_EQ(write_settings(every_field_set()).error(), kSaveFailedText);
  EXPECT_EQ(read_bytes(env_file()), "KEEP\n");
}

// A switch's load-change-write and the page's save run on different threads; with the lock
// neither undoes the other's change. The switch here appends to a text, so every lost update
// shows in its final length.
TEST_F(SettingsTest, SwitchesAndSaveDoNotLoseEachOther) {
  ASSERT_TRUE(write_settings(AppSettings{}).has_value());
  constexpr int kRounds = 100;
  std::thread page([] {
    for (int i = 0; i < kRounds; ++i) {
      AppSettings given;
      // The page counts from 0 to 99. If a switch wrote back a record loaded before the last save,
      // the final value would be below 99.
      given.audio_retention_days = static_cast<std::uint32_t>(i);
      ASSERT_TRUE(save_settings(given).has_value());
    }
  });
  std::thread switches([] {
    for (int i = 0; i < kRounds; ++i) {
      // Must be taken before the load and is held until the end of the round, after the write.
      // Locking only the write would let a save slip in between and be overwritten. write_settings
      // therefore runs with the lock already held and must not block on it.
      auto lock = lock_settings();
      auto settings = load_settings().value();
      // The first round starts from an unset field and stores "x", and the next one "xx". The
      // page's saves leave this field alone, so each of the 100 rounds must add one letter.
      settings.dictation_hotkey = settings.dictation_hotkey.value_or("") + "x";
      ASSERT_TRUE(write_settings(settings).has_value());
    }
  });
  // Both threads must have finished before the load below, or it could see an intermediate state.
  page.join();
  switches.join();
  auto settings = load_settings().value();
  EXPECT_EQ(settings.audio_retention_days, kRounds - 1u);
  EXPECT_EQ(settings.dictation_hotkey, std::string(kRounds, 'x'));
}

} // namespace
} // namespace tesmera::storage
