// Dictation settings, the iCloud switch and the fixed answers of other-platform commands,
// through tesmera-cmd as the page would reach them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/fake/web_shell_fake.hpp"
#include "shell/app_handle.hpp"
#include "shell/dictation_api.hpp"
#include "shell/managed_state.hpp"
#include "shell_test_support.hpp"
#include "support/run_program.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

namespace fs = std::filesystem;
using tesmera::testing::ProgramRun;
using tesmera::testing::run_program;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// Runs tesmera-cmd as a separate process and checks its exit code, its output and what is left in
// the data folder. The fixture gives each test its own scratch folder and passes it to the program
// through the environment, so settings.json is what carries state from one call to the next. The
// last test stays inside the test process instead: it calls the dictation functions over a fake
// shell, where it can look at the windows.
class PlatformOnlyTest : public ::testing::Test {
protected:
  PlatformOnlyTest() : root(make_temp_dir()) { fs::create_directories(data()); }
  ~PlatformOnlyTest() override { fs::remove_all(root); }
  fs::path data() const { return root / "data"; }
  fs::path settings() const { return data() / "settings.json"; }

  // An answer and an error text both arrive in out with a line end; exit code 1 marks the error,
  // and events go to err. HOME and the second argument are both root, so blocking root / ".env"
  // hits the .env the program writes.
  ProgramRun cmd(const std::string& name, const std::string& args = "{}") {
    return run_program({TESMERA_CMD_PATH, name, args}, root,
                       {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string()});
  }
  // settings.json must exist and hold valid JSON before this is called.
  json::Value stored() const { return json::parse(read_file(settings())).value(); }

  fs::path root;
};

TEST_F(PlatformOnlyTest, HotkeyIsStoredNormalisedAndReadBack) {
  struct Case {
    std::string given;
    std::string stored;
  };
  // Only the exact text right_option is kept: other capitals, a trailing space and an empty text
  // each become fn. The cases share one data folder, so the last one also has to replace the fn
  // stored before it.
  for (const Case& c : {Case{"Right_Option", "fn"}, Case{"right_option ", "fn"}, Case{"", "fn"},
                        Case{"right_option", "right_option"}}) {
    SCOPED_TRACE(c.given);
    const ProgramRun set = cmd("dictation_set_hotkey",
                               json::write(json::Value{{"hotkey", c.given}}, json::Style::Compact));
    EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
    EXPECT_EQ(set.out, "null\n");
    EXPECT_EQ(stored()["dictation_hotkey"], c.stored);
    // No command here sets enabled or sound, so they answer with their defaults, false and true.
    EXPECT_EQ(cmd("dictation_get_settings").out, R"({"enabled":false,"hotkey":")" + c.stored +
                                                     R"(","sound":true})"
                                                     "\n");
  }
}

TEST_F(PlatformOnlyTest, SettingsAreReadWithTheirDefaults) {
  struct Case {
    const char* file; // nullptr: settings.json is a folder (cannot be read)
    const char* answer;
  };
  // The unknown hotkey x in the first file reads as fn, so the value is normalised on reading as
  // well as on storing. The folder case has to stay last: the setter check after the loop needs
  // settings.json to be a folder still.
  const Case cases[] = {
      {R"({"dictation_hotkey":"x"})", R"({"enabled":false,"hotkey":"fn","sound":true})"},
      {R"({"dictation_enabled":true,"dictation_hotkey":"right_option","dictation_sound":false})",
       R"({"enabled":true,"hotkey":"right_option","sound":false})"},
      {nullptr, R"({"enabled":false,"hotkey":"fn","sound":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "unreadable");
    // Clears the file of the round before; without this, create_directories would find a file in
    // the way.
    fs::remove_all(settings());
    if (c.file)
      write_file(settings(), c.file);
    else
      fs::create_directories(settings());
    const ProgramRun get = cmd("dictation_get_settings");
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(get.out, std::string(c.answer) + "\n");
  }
  // A setter does not replace what it could not read.
  const ProgramRun set = cmd("dictation_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(set.out, "データの読み込みに失敗しました。\n");
  EXPECT_TRUE(fs::is_directory(settings()));
}

TEST_F(PlatformOnlyTest, IcloudSwitchStoresBothKeysAndTellsEveryWindowOnce) {
  const ProgramRun set = cmd("set_icloud_sync_enabled", R"({"enabled":false})");
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  EXPECT_EQ(set.out, "null\n");
  EXPECT_EQ(stored()["icloud_sync_enabled"], false);
  EXPECT_EQ(stored()["icloud_sync_choice"], false);
  // All of err is compared, so a second event line would fail here.
  EXPECT_EQ(set.err, "event icloud-sync-changed false\n");

  // settings.json replaced but .env cannot be: the write failed, and nothing is told.
  fs::remove(root / ".env");
  // A folder of that name stops the write even for a user whom file permissions would not stop.
  fs::create_directories(root / ".env");
  const ProgramRun failed = cmd("set_icloud_sync_enabled", R"({"enabled":true})");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "設定の保存に失敗しました。\n");
  EXPECT_EQ(failed.err.find("event"), std::string::npos) << failed.err;

  // Unreadable settings: nothing written, nothing told.
  fs::remove(settings());
  fs::create_directories(settings());
  const ProgramRun unread = cmd("set_icloud_sync_enabled", R"({"enabled":true})");
  EXPECT_EQ(unread.out, "データの読み込みに失敗しました。\n");
  EXPECT_EQ(unread.err.find("event"), std::string::npos) << unread.err;
}

TEST_F(PlatformOnlyTest, OtherPlatformCommandsGiveTheirFixedAnswers) {
  const std::string mac_only = "この機能は Mac でだけ使えます。";
  const std::string not_here = "この機能はご利用の環境では使用できません。";
  const fs::path output = root / "fetched.m4a";
  struct Case {
    const char* name;
    std::string args;
    int exit_code;
    std::string out;
  };
  // Successful answers are JSON, so authorized keeps its quotes, while error texts such as
  // unsupported are printed bare. dictation_set_active reports active as false even when asked for
  // true.
  const Case cases[] = {
      {"dictation_status", "{}", 0,
       R"({"supported":false,"active":false,"accessibility":"unknown","listeningForKey":false,"globeKeyBusy":false})"},
      {"dictation_set_active", R"({"active":true,"serverFlag":true})", 0,
       R"({"supported":false,"active":false,"accessibility":"unknown","listeningForKey":false,"globeKeyBusy":false})"},
      {"dictation_accessibility_granted", "{}", 0, "false"},
      {"dictation_request_accessibility", "{}", 1, mac_only},
      {"dictation_open_accessibility_settings", "{}", 1, mac_only},
      {"dictation_open_keyboard_settings", "{}", 1, mac_only},
      {"dictation_set_token", R"({"token":"t"})", 0, "null"},
      {"cloudkit_list_pending", "{}", 1, not_here},
      {"cloudkit_upload_meeting", R"({"payload":{"id":1}})", 1, not_here},
      {"cloudkit_update_recording", R"({"recordingId":"r","transcript":"t"})", 1, not_here},
      {"cloudkit_writeback_for_meeting", R"({"recordingId":"r"})", 1, not_here},
      {"cloudkit_fetch_audio", R"({"recordingId":"r","outputPath":")" + output.string() + R"("})",
       1, not_here},
      {"cloudkit_listener_status", "{}", 0, "false"},
      {"cloudkit_log_react", R"({"msg":"m"})", 0, "null"},
      {"open_screen_capture_settings", "{}", 0, "null"},
      {"open_mic_settings", "{}", 1, "unsupported"},
      {"request_mic_permission", "{}", 0, R"({"result":"granted","ms":0,"before":"authorized"})"},
      {"mic_permission_status", "{}", 0, R"("authorized")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = cmd(c.name, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out + "\n");
  }
  // The audio fetch was refused, so it must not have left a file at outputPath.
  EXPECT_FALSE(fs::exists(output));
  // Holds for the whole table: dictation_set_token, for one, answers null without storing anything
  // in the data folder.
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST(DictationOverlayTest, SwitchingDictationOffClosesTheOverlayOnly) {
  // Declared first so that TESMERA_DATA_DIR points into the scratch folder before the settings are
  // touched, and is cleared last.
  testing::ScratchHome home;
  AppState state;
  PendingAuthLink auth;
  PendingOAuthRequest oauth;
  platform::FakeWebShell windows(platform::system_clock());
  AppHandle app(windows, state, auth, oauth);
  // main is there to show that the close picks out the overlay.
  for (const char* label : {"main", "dictation-overlay"}) {
    platform::WindowOptions w;
    w.label = label;
    windows.create_window(w);
  }
  ASSERT_TRUE(dictation_set_enabled(true, app).has_value());
  EXPECT_TRUE(windows.has_window("dictation-overlay"));
  ASSERT_TRUE(dictation_set_enabled(false, app).has_value());
  EXPECT_FALSE(windows.has_window("dictation-overlay"));
  EXPECT_TRUE(windows.has_window("main"));
  // Without the overlay it succeeds all the same.
  EXPECT_TRUE(dictation_set_enabled(false, app).has_value());
  EXPECT_EQ(dictation_get_settings().enabled, false);
}

} // namespace
} // namespace tesmera::shell
