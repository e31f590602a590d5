// Start-up backups of the data files and the sweep of orphaned recordings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "speakers/dictionary_path.hpp"
#include "storage/backups.hpp"
#include "storage/data_dir.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
namespace storage = tesmera::storage;
namespace json = tesmera::json;
using namespace std::chrono_literals;
using tesmera::testing::ScopedEnv;
using tesmera::testing::set_age;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;

namespace {

// Negative for a file dated in the future.
std::chrono::seconds age_of(const fs::path& p) {
  return std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                          fs::last_write_time(p));
}

// Keeps the working folder inside the test's folder: a development build keeps the dictionary
// below it.
class ScopedCwd {
public:
  // The old folder has to be read before the change, which the initializer list ensures.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

private:
  fs::path old_;
};

// The order of the members matters. The working folder and TESMERA_DATA_DIR are set before
// data_dir() and output_dir() are asked, so both answer inside the temporary folder. Destruction
// runs backwards, so the working folder is left before the temporary one goes.
class Maintenance : public ::testing::Test {
protected:
  TempDir tmp;
  ScopedCwd cwd{tmp.path()};
  ScopedEnv data_env{"TESMERA_DATA_DIR", (tmp / "data").string()};
  fs::path data = storage::data_dir();
  fs::path backups = data / "backups";
  fs::path out = storage::output_dir();
};

} // namespace

TEST_F(Maintenance, FirstStartMakesOnlyTheBackupFolder) {
  storage::backup_data_files();
  EXPECT_TRUE(fs::is_directory(backups));
  EXPECT_TRUE(fs::is_empty(backups));
}

TEST_F(Maintenance, RotationFollowsFreshnessAndChange) {
  // A copy of 10 hours still counts as fresh and blocks the rotation even though the file changed;
  // one of 21 hours does not. A negative age dates the copy in the future, which must not pass for
  // fresh, or a clock once set wrong would stop the backups until that time came.
  const struct {
    const char* name;
    std::chrono::seconds newest_age;
    bool changed; // the data file differs from its newest copy
    bool rotates;
  } cases[] = {
      {"fresh, changed", 10h, true, false},
      {"stale, changed", 21h, true, true},
      {"stale, identical", 21h, false, false},
      {"from the future, changed", -1h, true, true},
  };
  for (const auto& c : cases) {
    const fs::path file = data / "meetings.json";
    write_file(file, c.changed ? "[1]" : "[0]");
    // An age unlike that of any copy, so the check of the modification time below cannot pass by
    // chance.
    set_age(file, 30h);
    write_file(backups / "meetings.json.1", "[0]");
    set_age(backups / "meetings.json.1", c.newest_age);
    write_file(backups / "meetings.json.2", "[-2]");
    // An earlier row that rotated has left a third copy; without removing it, the check that none
    // exists would fail in a later row.
    fs::remove(backups / "meetings.json.3");

    storage::backup_data_files();

    // A rotation shifts each copy by one: "[0]" moves from .1 to .2 and "[-2]" from .2 to .3, and
    // the file itself becomes .1.
    if (c.rotates) {
      EXPECT_EQ(slurp(backups / "meetings.json.1"), slurp(file)) << c.name;
      EXPECT_EQ(slurp(backups / "meetings.json.2"), "[0]") << c.name;
      EXPECT_EQ(slurp(backups / "meetings.json.3"), "[-2]") << c.name;
      // The new copy carries the file's own modification time.
      EXPECT_EQ(fs::last_write_time(backups / "meetings.json.1"), fs::last_write_time(file))
          << c.name;
    } else {
      EXPECT_EQ(slurp(backups / "meetings.json.1"), "[0]") << c.name;
      EXPECT_EQ(slurp(backups / "meetings.json.2"), "[-2]") << c.name;
      EXPECT_FALSE(fs::exists(backups / "meetings.json.3")) << c.name;
    }
  }
}

TEST_F(Maintenance, RepeatedStartsKeepOlderStates) {
  // The state a user restores from survives any number of starts over an unchanged file.
  write_file(data / "folders.json", "[\"v1\"]");
  // The copy takes over this age, so at the next start it is already 48 hours old and no longer
  // fresh. That lets the second version rotate at once.
  set_age(data / "folders.json", 48h);
  storage::backup_data_files();
  write_file(data / "folders.json", "[\"v2\"]");
  set_age(data / "folders.json", 30h);
  // The first start rotates, as the copy is stale and differs. From then on .1 is 30 hours old, so
  // also stale, but identical to the file, and the other three starts leave it alone. If age alone
  // decided, they would push "v1" out of .2.
  for (int start = 0; start < 4; ++start)
    storage::backup_data_files();
  EXPECT_EQ(slurp(backups / "folders.json.1"), "[\"v2\"]");
  EXPECT_EQ(slurp(backups / "folders.json.2"), "[\"v1\"]");
  EXPECT_FALSE(fs::exists(backups / "folders.json.3"));
}

TEST_F(Maintenance, InvalidJsonIsNotBackedUp) {
  write_file(data / "settings.json", "{");
  write_file(backups / "settings.json.1", "{}");
  // Stale and different from the file, so only the broken JSON can hold the rotation back.
  set_age(backups / "settings.json.1", 48h);
  write_file(data / "speaker_profiles.json", "42"); // any valid JSON is copied

  ::testing::internal::CaptureStderr();
  storage::backup_data_files();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "[data-guard] " + (data / "settings.json").string() +
                     " はJSONとして不正のためバックアップをスキップ\n");
  // The last good copy stays in first place, and the broken file itself is neither repaired nor
  // removed.
  EXPECT_EQ(slurp(backups / "settings.json.1"), "{}");
  EXPECT_FALSE(fs::exists(backups / "settings.json.2"));
  EXPECT_EQ(slurp(data / "settings.json"), "{");
  EXPECT_EQ(slurp(backups / "speaker_profiles.json.1"), "42");
}

TEST_F(Maintenance, DictionaryIsBackedUpUnderItsOwnName) {
  // The place comes from dictionary_path() and may lie outside the data folder, below the working
  // folder, which the fixture has moved. The copy still goes to the common backup folder.
  const fs::path dictionary = tesmera::speakers::dictionary_path();
  EXPECT_EQ(dictionary.filename(), "dictionary.json");
  write_file(dictionary, R"({"people":{},"terms":{}})");
  storage::backup_data_files();
  EXPECT_EQ(slurp(backups / "dictionary.json.1"), R"({"people":{},"terms":{}})");
}

namespace {

// A complete entry of the list; values in extra replace fields of the same name. The fields are
// all given because an entry as bare as {"id":1} makes the sweep do nothing, as
// SweepNeedsAReadableNonEmptyList shows.
json::Value meeting(const std::string& audio, json::Value extra = json::Value::object()) {
  json::Value m = {{"id", "m"},
                   {"title", "t"},
                   {"date", "d"},
                   {"duration", "1:00"},
                   {"audioPath", audio},
                   {"status", "done"},
                   {"participants", json::Value::array()}};
  for (auto& [key, value] : extra.items())
    m[key] = value;
  return m;
}

} // namespace

TEST_F(Maintenance, SweepDeletesOldUnreferencedRecordings) {
  const std::string o = out.string() + "/";
  // Each reference protects more than the file it names. meeting_ref.flac keeps the WAV and the
  // .sck-system.f32 with the same stem, embeddings_k.json keeps suggestions_k.json, and the
  // capture is kept by its file name although its folder is another one. The empty audioPath of
  // the second entry must protect nothing.
  const json::Value list = json::Value::array({
      // Named by its FLAC form while the WAV is still on disk.
      meeting(o + "meeting_ref.flac",
              {{"captures", json::Value::array(
                                {{{"path", "/elsewhere/capture_kept.png"}, {"elapsedSec", 1.5}}})},
               {"embeddingsPath", o + "embeddings_k.json"}}),
      meeting(""),
  });
  write_file(data / "meetings.json", json::write(list, json::Style::Pretty));

  // Thirty days is the bound: exactly 30 goes, 29 stays. Transcripts, line times and the .ogg file
  // stay at any age, although no meeting refers to them.
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool survives;
  } files[] = {
      {"meeting_orphan.wav", 31 * 24h, false},
      {"meeting_orphan.sck-mic.f32", 31 * 24h, false},
      {"capture_orphan.jpg", 31 * 24h, false},
      {"converted_x.wav", 31 * 24h, false},
      {"x_boosted.wav", 31 * 24h, false},
      {"meeting_exact.m4a", 30 * 24h, false},
      {"meeting_young.wav", 29 * 24h, true},
      {"meeting_ref.wav", 31 * 24h, true},
      {"meeting_ref.sck-system.f32", 31 * 24h, true},
      {"capture_kept.png", 31 * 24h, true},
      {"suggestions_k.json", 31 * 24h, true},
      {"transcript_old.txt", 31 * 24h, true},
      {"line_times_old.json", 31 * 24h, true},
      {"meeting_old.ogg", 31 * 24h, true},
  };
  for (const auto& f : files) {
    write_file(out / f.name, std::string(1000, 'a'));
    set_age(out / f.name, f.age);
  }
  // An old folder must stay, and it must not be counted in the message either.
  fs::create_directory(out / "upload_folder");
  set_age(out / "upload_folder", 31 * 24h);

  ::testing::internal::CaptureStderr();
  storage::sweep_orphan_files();
  const std::string err = ::testing::internal::GetCapturedStderr();

  for (const auto& f : files)
    EXPECT_EQ(fs::exists(out / f.name), f.survives) << f.name;
  EXPECT_TRUE(fs::is_directory(out / "upload_folder"));
  // Six is the number of rows marked as not surviving. At 1000 bytes each they come to 6000 bytes,
  // which rounds to 0.0GB.
  EXPECT_EQ(err, "[orphan-sweep] 削除済み議事録の残骸 6個 (0.0GB) を掃除\n");
}

// Without a usable list every recording would look orphaned, so in doubt nothing is deleted and
// nothing is printed.
TEST_F(Maintenance, SweepNeedsAReadableNonEmptyList) {
  const struct {
    const char* name;
    std::optional<std::string> meetings;
  } cases[] = {
      {"no list", std::nullopt},
      {"empty list", "[]"},
      {"broken list", "[{\"id\":1}]"},
  };
  for (const auto& c : cases) {
    // The row without a list needs the file gone, not merely left unwritten.
    fs::remove(data / "meetings.json");
    if (c.meetings)
      write_file(data / "meetings.json", *c.meetings);
    write_file(out / "meeting_orphan.wav", "a");
    // Well past the thirty days, so only the state of the list can save the file.
    set_age(out / "meeting_orphan.wav", 40 * 24h);

    ::testing::internal::CaptureStderr();
    storage::sweep_orphan_files();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_TRUE(fs::exists(out / "meeting_orphan.wav")) << c.name;
    if (c.meetings) {
      // The sweep only reads the list; a broken one is left as it was.
      EXPECT_EQ(slurp(data / "meetings.json"), *c.meetings) << c.name;
    }
  }
  EXPECT_GE(age_of(out / "meeting_orphan.wav"), 39 * 24h);
}
