/*
 * Checks how the folder list and two sync texts are loaded and saved, by planting bytes in a
 * scratch data folder and then examining both the answer and the files left behind. The folder
 * list is parsed: content of the wrong shape is moved aside, so the next load finds no file and
 * answers an empty list. The sync texts are not interpreted, and a fallback stands in when the
 * file is missing or not UTF-8.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/folders.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using testing::read_bytes;
using ::testing::StartsWith;
using testing::write_bytes;

class FoldersTest : public testing::StorageTest {
protected:
  fs::path file() const { return data_ / "folders.json"; }
};

TEST_F(FoldersTest, NoFileAnswersEmptyListAndCreatesNothing) {
  EXPECT_TRUE(load_folders().value().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(FoldersTest, ReadsBothFormsAndWritesObjectsWithoutAbsentAccount) {
  // A folder may be an object or an array of id, name and optional account. A null account reads
  // as absent, and the unknown "color" key is gone once the list is written again.
  write_bytes(file(), R"([{"id":"a","name":"案件A","accountUid":null,"color":"red"},
    ["b","B"],["c","C","uid"]] )");
  auto folders = load_folders();
  ASSERT_TRUE(folders.has_value()) << folders.error();
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_FALSE((*folders)[0].accountUid.has_value());
  EXPECT_EQ((*folders)[2].accountUid, "uid");
  EXPECT_EQ(
      json::write_as(*folders, json::Style::Compact),
      R"([{"id":"a","name":"案件A"},{"id":"b","name":"B"},{"id":"c","name":"C","accountUid":"uid"}])");

  ASSERT_TRUE(save_folders(*folders).has_value());
  EXPECT_EQ(read_bytes(file()), R"([
  {
    "id": "a",
    "name": "案件A"
  },
  {
    "id": "b",
    "name": "B"
  },
  {
    "id": "c",
    "name": "C",
    "accountUid": "uid"
  }
])");
  ASSERT_TRUE(save_folders({}).has_value());
  EXPECT_EQ(read_bytes(file()), "[]");
}

TEST_F(FoldersTest, UnparsableFileIsQuarantinedThenReadsAsEmpty) {
  // In order: an empty file, a wrong top-level type, an array without a name, a numeric id, a
  // repeated key, and a second value after the first.
  const char* cases[] = {"",
                         "{}",
                         R"([["a"]])",
                         R"([{"id":1,"name":"n"}])",
                         R"([{"id":"a","id":"b","name":"n"}])",
                         R"([] [])"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Removes the previous case's quarantined file, so the count of one below belongs to this case
    // alone.
    fs::remove_all(data_);
    write_bytes(file(), text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_folders().error(), kFoldersCorruptText);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("[data-guard] "));
    EXPECT_EQ(files_with_prefix(data_, "folders.json.corrupt_").size(), 1u);
    EXPECT_TRUE(load_folders().value().empty());
  }
}

TEST_F(FoldersTest, UnreadableFileFailsAndStays) {
  // 0xC3 opens a two-byte UTF-8 sequence, but a quote follows it. Undecodable bytes count as a
  // failed read, not as corruption, so the file is not moved.
  write_bytes(file(), "[\"\xC3\"]");
  EXPECT_EQ(load_folders().error(), kLoadFailedText);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(files_with_prefix(data_, "folders.json.corrupt_").empty());
}

TEST_F(FoldersTest, SyncTextsAreStoredByteForByte) {
  struct Case {
    const char* file;
    decltype(&load_sync_cursor) load;
    decltype(&save_sync_cursor) save;
    const char* fallback;
  };
  const Case cases[] = {
      {"sync_cursor.json", &load_sync_cursor, &save_sync_cursor, "{}"},
      {"pending_deletes.json", &load_pending_deletes, &save_pending_deletes, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(data_);
    EXPECT_EQ(c.load().value(), c.fallback); // no file
    EXPECT_FALSE(fs::exists(data_ / c.file));

    // An existing empty file answers "" and not the fallback, and outer whitespace is kept.
    for (const std::string& content :
         {std::string(""), std::string("not json {"), std::string(" {\"t\": 1} \n")}) {
      ASSERT_TRUE(c.save(content).has_value());
      EXPECT_EQ(read_bytes(data_ / c.file), content);
      EXPECT_EQ(c.load().value(), content);
    }

    write_bytes(data_ / c.file, "\xFF"); // not UTF-8
    EXPECT_EQ(c.load().value(), c.fallback);
    // Answering the fallback must not overwrite what is on disk.
    EXPECT_EQ(read_bytes(data_ / c.file), "\xFF");
  }
}

TEST_F(FoldersTest, SyncTextWriteFailureAnswersTheSystemText) {
  // A regular file stands where a parent folder is needed, so the data folder cannot be created,
  // even by root, whom permissions would not stop.
  write_bytes(root_ / "plain", "x");
  ::setenv("TESMERA_DATA_DIR", (root_ / "plain" / "data").c_str(), 1);
  auto saved = save_sync_cursor("{}");
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(saved.error().find("データ"), std::string::npos); // the system's words, not ours
  // The same obstacle gives the fixed text here, because saving folders does not pass on the
  // system's message.
  EXPECT_EQ(save_folders({}).error(), kSaveFailedText);
}

} // namespace
} // namespace tesmera::storage
