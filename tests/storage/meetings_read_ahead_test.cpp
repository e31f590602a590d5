// The read of meetings.json made as the program starts: the first load takes it only while the
// file is what was read, and the list's rows are the list's own meetings.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "storage/data_dir.hpp"
#include "storage/meeting_list_writer.hpp"
#include "storage/meetings_read_ahead.hpp"
#include "storage/records_meetings.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using testing::read_bytes;
using testing::write_bytes;

// The audio path is built from m.id and not from the parameter, because id has already been moved
// from by then. For "a" it becomes "/d/output/meeting_a.wav".
MeetingData meeting(std::string id, std::string title, std::string duration) {
  MeetingData m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.date = "2026-12-01";
  m.duration = std::move(duration);
  m.audioPath = "/d/output/meeting_" + m.id + ".wav";
  m.status = "done";
  m.summaryMarkdown = "## 要約\n- 長い議事録";
  m.folderId = "f1";
  m.participants = {{"p1", "山田", "SPEAKER_00", std::nullopt, std::nullopt, std::nullopt}};
  return m;
}

// Pretty is the style the expected bytes of a saved list are in, so a file made here can stand for
// one the program saved.
std::string text_of(const std::vector<MeetingData>& list) {
  return json::write_as(list, json::Style::Pretty);
}

class MeetingsReadAheadTest : public testing::StorageTest {
protected:
  fs::path file() const { return data_ / "meetings.json"; }
  const std::vector<MeetingData> stored_{meeting("a", "週次定例", "45:12"),
                                         meeting("b", "設計レビュー", "1:02:03")};
  // Same length as `stored_`'s text, so only the file's identity or time can tell them apart.
  const std::vector<MeetingData> other_{meeting("a", "週次定例", "45:13"),
                                        meeting("b", "設計レビュー", "1:02:04")};
};

// Each case runs the same course with its own writer and read-ahead: read the file, let the case
// disturb it, then ask through visit, take and rows. All three must agree on whether the read
// still stands, so a stale list cannot slip out through one of them.
TEST_F(MeetingsReadAheadTest, TheReadStandsOnlyWhileTheFileIsTheOneRead) {
  struct Case {
    const char* name;
    // Runs after the read has ended; `writer` saves to the file, `bump` counts a save.
    std::function<void(MeetingListWriter& writer, std::atomic<std::uint64_t>& bump,
                       const fs::path& file, const std::vector<MeetingData>& other)>
        change;
    // True when the list and its rows must still be given out after the change, false when each
    // call must refuse.
    bool stands;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](auto&, auto&, auto&, auto&) {}, true},
      {"replaced by another program",
       [](auto&, auto&, const fs::path& file, const auto& other) {
         // Writing beside the file and renaming puts a different file under the same name. The
         // text is as long as before, so a check of the size alone would miss the replacement.
         write_bytes(file.string() + ".new", text_of(other));
         fs::rename(file.string() + ".new", file);
       },
       false},
      {"saved through the list writer",
       [](MeetingListWriter& writer, auto&, auto&, const auto& other) {
         // Waiting on get() means the save has been answered before the read-ahead is asked.
         // ASSERT_TRUE leaves only this lambda, and the checks after the call still run.
         ASSERT_TRUE(writer.replace(other).get());
       },
       false},
      {"a save asked of the list writer, file not written yet",
       [](auto&, std::atomic<std::uint64_t>& bump, auto&, auto&) { ++bump; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(file(), text_of(stored_));
    MeetingListWriter writer([&] { return file(); }, std::chrono::milliseconds(0));
    std::atomic<std::uint64_t> bump{0};
    // The read-ahead sees one number, the sum of the writer's own count and bump. Raising bump
    // alone therefore looks like a save that was asked for while the file on disk is still the one
    // read.
    MeetingsReadAhead ahead([&] { return writer.changes() + bump.load(); });
    ahead.start(file());
    // Waits for the read; the rows stand for the file as read.
    auto rows = ahead.rows(file());
    // This must come before the change: it makes sure the read has ended, so the case disturbs a
    // finished read and not one still under way.
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1], row_of(stored_[1]));

    c.change(writer, bump, file(), other_);
    // Stays 0 if visit refuses without calling back. That shows a stale list is not even looked
    // at, beyond visit answering false.
    std::size_t seen = 0;
    EXPECT_EQ(ahead.visit(file(), [&](const auto& list) { seen = list.size(); }), c.stands);
    EXPECT_EQ(seen, c.stands ? 2u : 0u);
    // Taken after visit on purpose: looking at the list must leave it in place for the load to
    // take.
    auto taken = ahead.take(file());
    EXPECT_EQ(taken.has_value(), c.stands);
    // Asked after take, so in the unchanged case this also shows that giving the list away does
    // not take the rows with it.
    EXPECT_EQ(ahead.rows(file()).has_value(), c.stands);
    if (c.stands) {
      EXPECT_EQ(*taken, stored_);
      EXPECT_FALSE(ahead.take(file())) << "the list is handed over once";
      EXPECT_TRUE(ahead.rows(file())) << "its rows stay";
    }
  }
}

// The text breaks off inside a meeting, so the read ends in a failure. The read-ahead then has
// nothing to give and must not touch the file.
TEST_F(MeetingsReadAheadTest, AReadThatFailedLeavesTheFileToTheLoad) {
  write_bytes(file(), "[{\"id\": ");
  // The count stays 0, so no save can be the reason for the refusals below.
  MeetingsReadAhead ahead([] { return 0; });
  ahead.start(file());
  EXPECT_FALSE(ahead.take(file()));
  EXPECT_FALSE(ahead.rows(file()));
  EXPECT_EQ(read_bytes(file()), "[{\"id\": ") << "moving it aside is the load's part";

  MeetingsReadAhead never_started([] { return 0; });
  EXPECT_FALSE(never_started.take(file()));
  EXPECT_FALSE(ahead.take(data_ / "other.json")) << "another file";
}

// Compares the rows read straight from the file with row_of applied to each fully loaded meeting,
// then pins the exact JSON of three rows. Meetings 3, 4 and 5 are set up to differ in status,
// paths and optional members.
TEST_F(MeetingsReadAheadTest, RowsAreEveryStoredMeetingInStoredOrder) {
  std::vector<MeetingData> list;
  for (int i = 0; i < 30; ++i)
    list.push_back(meeting("m" + std::to_string(i), "会議 " + std::to_string(i), "10:00"));
  list[3].status = "transcribing";
  list[3].transcriptPath = "/d/output/transcript_1.txt";
  // Meeting 5 stays "done", so both this path and its audio path must be missing from its row,
  // while meeting 3, still "transcribing", keeps both.
  list[5].transcriptPath = "/d/output/transcript_5.txt";
  list[4].status = "error";
  list[4].errorMessage = "失敗";
  list[4].source = "iphone";
  list[4].cloudRecordingId = "cr-4";
  // An explicit false must reach the row as false, since leaving it out would read as not set.
  list[4].userRequestedProcessing = false;
  list[5].recordingType = "online";
  write_bytes(file(), text_of(list));

  auto rows = load_meeting_rows();
  auto full = load_meetings();
  ASSERT_TRUE(rows);
  ASSERT_TRUE(full);
  ASSERT_EQ(rows->size(), full->size());
  for (std::size_t i = 0; i < full->size(); ++i)
    EXPECT_EQ((*rows)[i], row_of((*full)[i])) << i;
  // The row carries what the list shows and what start-up settles a status from, no more;
  // the paths only where the status may still change.
  const std::vector<std::string> written = {json::write_as((*rows)[3], json::Style::Compact),
                                            json::write_as((*rows)[4], json::Style::Compact),
                                            json::write_as((*rows)[5], json::Style::Compact)};
  EXPECT_EQ(written[0], R"({"id":"m3","title":"会議 3","date":"2026-12-01","duration":"10:00",)"
                        R"("status":"transcribing","audioPath":"/d/output/meeting_m3.wav",)"
                        R"("transcriptPath":"/d/output/transcript_1.txt","folderId":"f1"})");
  EXPECT_EQ(written[1], R"({"id":"m4","title":"会議 4","date":"2026-12-01","duration":"10:00",)"
                        R"("status":"error","audioPath":"/d/output/meeting_m4.wav",)"
                        R"("errorMessage":"失敗","folderId":"f1","source":"iphone",)"
                        R"("cloudRecordingId":"cr-4","userRequestedProcessing":false})");
  EXPECT_EQ(written[2], R"({"id":"m5","title":"会議 5","date":"2026-12-01","duration":"10:00",)"
                        R"("status":"done","folderId":"f1","recordingType":"online"})");

  // A broken list: the rows answer the failure and leave the file for the load to move aside.
  write_bytes(file(), "[1");
  // Asked before load_meetings, because that call moves the broken file away and the rows would
  // then find no file to fail on.
  EXPECT_FALSE(load_meeting_rows());
  EXPECT_TRUE(files_with_prefix(data_, "meetings.json.corrupt").empty());
  EXPECT_EQ(load_meetings().error(), kMeetingsCorruptText);
  EXPECT_EQ(files_with_prefix(data_, "meetings.json.corrupt").size(), 1u);
}

} // namespace
} // namespace tesmera::storage
