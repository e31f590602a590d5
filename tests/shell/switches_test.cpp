// The settings switches through the dispatcher: defaults, one key changed and the rest kept,
// and the texts of every failure.
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/register_commands.hpp"
#include "shell/settings_switches.hpp"
#include "shell_test_support.hpp"
#include "storage/data_dir.hpp"
#include "storage/settings.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

using testing::read_file;
using testing::ScratchHome;
using testing::write_file;

// Runs the same tests for each on/off setting, one row of kSwitches at a time. A test calls the
// row's setter and getter through a real Dispatcher, and the fixture reads settings.json directly
// as well, so the answer and the stored key can be compared. Every fixture test starts with a data
// folder that holds no settings file. The last test leaves the dispatcher out and runs
// write_switch against a second thread that keeps saving the whole settings record.
struct SwitchCase {
  const char* getter; // empty: none (dictation_set_sound is read back by another command)
  const char* setter;
  const char* key;
  bool when_absent;
};

const SwitchCase kSwitches[] = {
    {"get_meeting_detection", "set_meeting_detection", "meeting_detection", true},
    {"get_finish_notification", "set_finish_notification", "finish_notification", true},
    {"get_auto_title", "set_auto_title", "auto_title", true},
    {"get_stereo_recording", "set_stereo_recording", "stereo_recording", false},
    {"", "dictation_set_sound", "dictation_sound", true},
};

class SwitchesTest : public ::testing::TestWithParam<SwitchCase> {
protected:
  SwitchesTest() {
    register_all_commands(registry);
    dispatcher = std::make_unique<Dispatcher>(registry, loop, Injected{nullptr, &state});
  }

  Answer call(const std::string& name, const std::string& payload = "{}") {
    return call_command(*dispatcher, loop, name, Payload(*json::parse(payload)));
  }
  Answer set(bool enabled) {
    return call(GetParam().setter,
                std::string(R"({"enabled":)") + (enabled ? "true" : "false") + "}");
  }
  // The stored key: "absent", "true" or "false".
  std::string stored() {
    // read_file gives an empty text for a missing file, which does not parse; no file, a broken
    // file and a missing key therefore all come out as absent.
    const auto v = json::parse(read_file(home.settings()));
    if (!v || !v->contains(GetParam().key))
      return "absent";
    return v->at(GetParam().key).dump();
  }
  std::string get() {
    if (*GetParam().getter == '\0')
      return stored();
    return call(GetParam().getter).value();
  }

  // Members are built from top to bottom: home sets the environment before anything can read
  // settings, and dispatcher is destroyed before the registry, loop and state it was built from.
  ScratchHome home;
  CommandRegistry registry;
  TaskLoop loop;
  AppState state;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_P(SwitchesTest, AbsentKeyAnswersTheDefaultAndASetterStoresIt) {
  const SwitchCase& c = GetParam();
  if (*c.getter != '\0') {
    EXPECT_EQ(get(), c.when_absent ? "true" : "false");
    EXPECT_FALSE(std::filesystem::exists(home.settings())) << "a getter writes nothing";
  }
  // The first false has to create the file, and the repeated true shows that storing an unchanged
  // value succeeds too.
  for (bool value : {false, true, true}) {
    ASSERT_EQ(set(value).value(), "null");
    EXPECT_EQ(stored(), value ? "true" : "false");
    EXPECT_EQ(get(), value ? "true" : "false");
  }
}

TEST_P(SwitchesTest, ASetterKeepsEveryOtherSetting) {
  // Each switch key holds the opposite of its default, so a setter that dropped a key would make
  // it fall back and the records differ.
  write_file(home.settings(), R"({
  "slack_webhook_url": "https://hooks.example/T",
  "default_participants": "佐藤、鈴木",
  "audio_source": "mic",
  "audio_retention_days": 30,
  "icloud_sync_enabled": false,
  "launch_at_login": true,
  "meeting_detection": false,
  "finish_notification": false,
  "auto_title": false,
  "stereo_recording": true,
  "dictation_enabled": true,
  "dictation_hotkey": "right_option",
  "dictation_sound": false
})");
  auto before = storage::load_settings().value();
  const bool old_value = json::parse(read_file(home.settings()))->at(GetParam().key).get<bool>();
  ASSERT_EQ(set(!old_value).value(), "null");
  auto after = storage::load_settings().value();
  // Without this check a setter that changed nothing would pass the comparison at the end.
  EXPECT_NE(before, after);
  // Put the one key back: the records must then be equal again.
  ASSERT_EQ(set(old_value).value(), "null");
  EXPECT_EQ(storage::load_settings().value(), before);
}

TEST_P(SwitchesTest, ArgumentsThatAreNotBooleansAreRefusedBeforeTheSettingsAreTouched) {
  for (const char* payload :
       {R"({"enabled":1})", R"({"enabled":"true"})", R"({"enabled":null})", R"({})"}) {
    SCOPED_TRACE(payload);
    const Answer a = call(GetParam().setter, payload);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().rfind("invalid args `enabled` for command `" +
                                  std::string(GetParam().setter) + "`: ",
                              0),
              0u)
        << a.error();
  }
  EXPECT_FALSE(std::filesystem::exists(home.settings()));
}

TEST_P(SwitchesTest, CorruptSettingsGiveTheDefaultOrTheTextAndTheNextSetterStartsAfresh) {
  const SwitchCase& c = GetParam();
  if (*c.getter != '\0') {
    write_file(home.settings(), "{not json");
    EXPECT_EQ(call(c.getter).value(), c.when_absent ? "true" : "false");
    EXPECT_FALSE(std::filesystem::exists(home.settings())) << "set aside by the load";
  }
  // Valid JSON with a wrong type counts as corrupt too, and for the whole file: the row for
  // auto_title fails on meeting_detection as well.
  write_file(home.settings(), R"({"meeting_detection": 1})");
  EXPECT_EQ(set(false).error(), "設定データが破損していたため退避しました。");
  EXPECT_FALSE(std::filesystem::exists(home.settings()));
  ASSERT_EQ(set(false).value(), "null");
  EXPECT_EQ(stored(), "false");
}

TEST_P(SwitchesTest, WriteFailuresAnswerTheirTexts) {
  // The settings file cannot be replaced: nothing is stored.
  ::setenv("TESMERA_DATA_DIR", "/proc/self", 1);
  // /proc/self accepts no new files from any user, so the failure does not hang on permissions.
  EXPECT_EQ(set(true).error(), "データの保存に失敗しました。");
  ::setenv("TESMERA_DATA_DIR", home.data().c_str(), 1);

  // The settings file is replaced but .env cannot be written: the value is stored all the same.
  std::filesystem::create_directories(storage::base_dir() / ".env");
  // The value differs from the default, so get() can tell a stored value from a fallback:
  // auto_title is set to false, and a file left unwritten would answer true.
  const bool flipped = !GetParam().when_absent;
  EXPECT_EQ(set(flipped).error(), "設定の保存に失敗しました。");
  EXPECT_EQ(get(), flipped ? "true" : "false");
}

// The page's save_settings and the switches change different keys of one file; neither may
// undo the other's change by writing back what it read before the other wrote.
TEST(SwitchesConcurrencyTest, ASwitchIsNeverLostToAConcurrentSaveOfTheSettings) {
  ScratchHome home;
  std::atomic<bool> done{false};
  std::thread saver([&] {
    // Only audio_retention_days is changed in this record. Its switch fields stay at their initial
    // values, so a save that wrote them out would undo the switches.
    storage::AppSettings given;
    for (std::uint32_t days = 1; !done; ++days) {
      given.audio_retention_days = days;
      ASSERT_TRUE(storage::save_settings(given));
    }
  });
  const SettingsSwitch switches[] = {kMeetingDetectionSwitch, kFinishNotificationSwitch,
                                     kAutoTitleSwitch, kStereoRecordingSwitch,
                                     kDictationSoundSwitch};
  for (int round = 0; round < 6; ++round) {
    for (const SettingsSwitch& s : switches) {
      // Even rounds write true and odd ones false, so from round 1 on a lost write shows up as the
      // value of the round before.
      const bool value = round % 2 == 0;
      ASSERT_TRUE(write_switch(s, value));
      // Nobody else writes this key, so it holds our value from now on.
      ASSERT_EQ(read_switch(s), value) << "round " << round;
    }
  }
  done = true;
  saver.join();
}

// Test names may hold only letters, digits and underscores and must be unique; the setter fits,
// while one getter is empty.
INSTANTIATE_TEST_SUITE_P(AllSwitches, SwitchesTest, ::testing::ValuesIn(kSwitches),
                         [](const auto& info) { return std::string(info.param.setter); });

} // namespace
} // namespace tesmera::shell
