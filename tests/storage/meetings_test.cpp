/*
 * Checks how the meeting list goes between meetings.json and MeetingData: what a load accepts,
 * what a save writes, and what happens to a file that cannot be used. The file tests write raw
 * bytes into the fixture's data folder, call load_meetings, save_meetings or read_meeting_list,
 * and compare the answer with what is then on disk. Broken JSON is moved aside by load_meetings,
 * while a file that cannot be read as text at all stays where it is. The last tests need no file
 * and pin the exact error texts of the JSON reader for parsed values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/records_meetings.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::files_with_prefix;
using ::testing::HasSubstr;
using testing::read_bytes;
using ::testing::StartsWith;
using testing::write_bytes;

class MeetingsTest : public testing::StorageTest {
protected:
  fs::path file() const { return data_ / "meetings.json"; }
};

// Every field set, in the written form; reading and writing it back must give the same bytes.
constexpr const char* kFullMeetingFile = R"json([
  {
    "id": "m-20240501-1",
    "title": "週次定例 \"進捗\"",
    "date": "2024-05-01T10:00:00+09:00",
    "duration": "45:12",
    "audioPath": "/home/u/.tesmera/data/output/meeting_20240501_100000.wav",
    "status": "done",
    "participants": [
      {
        "id": "p1",
        "name": "山田",
        "originalName": "SPEAKER_00",
        "ambiguousCandidates": [
          "山田",
          "山本"
        ],
        "suggestedName": "山田",
        "noName": false
      },
      {
        "id": "p2",
        "name": "SPEAKER_01",
        "originalName": "SPEAKER_01",
        "ambiguousCandidates": []
      }
    ],
    "summaryMarkdown": "## 決定事項\n- リリースは金曜\t(仮)",
    "transcriptPath": "/d/output/transcript_meeting_20240501_100000.txt",
    "summaryPath": "/d/output/summary_m-20240501-1.txt",
    "embeddingsPath": "/d/output/embeddings_meeting_20240501_100000.json",
    "errorMessage": "",
    "folderId": "f1",
    "notes": "a/b \\ c",
    "captures": [
      {
        "path": "/d/output/capture_1714525200000.jpg",
        "elapsedSec": 12.0
      },
      {
        "path": "/d/output/capture_1714525260000.png",
        "elapsedSec": 72.5
      }
    ],
    "transcribedLocally": true,
    "summaryError": "timeout",
    "source": "recording",
    "cloudRecordingId": "c-9",
    "userRequestedProcessing": false,
    "recordingType": "system",
    "audioLayout": "stereo_mic_left",
    "autoTitleFrom": "2024/05/01 10:00",
    "numSpeakers": 2,
    "pendingRetries": 0,
    "nextRetryAt": -1,
    "transcriptUpdatedAt": 1714525200000,
    "accountUid": "uid-1",
    "syncedUpdatedAt": 9223372036854775807,
    "previousVersion": {
      "a": [
        1,
        2.5,
        null
      ],
      "b": {
        "x": true
      }
    }
  },
  {
    "id": "m2",
    "title": "",
    "date": "",
    "duration": "",
    "audioPath": "",
    "status": "recording",
    "participants": []
  }
])json";

// A missing file is a success with an empty list, not an error, for both readers. Reading must not
// create the file either.
TEST_F(MeetingsTest, NoFileAnswersEmptyListAndCreatesNothing) {
  auto meetings = load_meetings();
  ASSERT_TRUE(meetings.has_value()) << meetings.error();
  EXPECT_TRUE(meetings->empty());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(read_meeting_list().value().empty());
}

// An empty list has no line break or indent between its brackets, even though longer lists are
// written indented.
TEST_F(MeetingsTest, EmptyListIsWrittenAsBracketsAndReadsBack) {
  ASSERT_TRUE(save_meetings({}).has_value());
  EXPECT_EQ(read_bytes(file()), "[]");
  EXPECT_TRUE(load_meetings().value().empty());
}

TEST_F(MeetingsTest, FullMeetingRoundTripsByteForByte) {
  write_bytes(file(), kFullMeetingFile);
  auto meetings = load_meetings();
  ASSERT_TRUE(meetings.has_value()) << meetings.error();
  ASSERT_EQ(meetings->size(), 2u);
  const MeetingData& m = (*meetings)[0];
  EXPECT_EQ(m.title, "週次定例 \"進捗\"");
  EXPECT_EQ(m.captures->at(0).elapsedSec, 12.0);
  EXPECT_EQ(m.nextRetryAt, -1);
  // The second meeting has only the required members. An absent optional must stay unset, or the
  // save would add keys the file never had.
  EXPECT_FALSE((*meetings)[1].notes.has_value());

  // With the file gone, the bytes compared next can only come from the save.
  fs::remove(file());
  ASSERT_TRUE(save_meetings(*meetings).has_value());
  EXPECT_EQ(read_bytes(file()), kFullMeetingFile);
  EXPECT_EQ(load_meetings().value(), *meetings);
}

// The two inputs differ only in tru3 against true inside a key the reader does not know. Skipping
// an unknown key still means parsing its value, so the first file is corrupt and the second one
// loads.
TEST_F(MeetingsTest, SaveDropsUnknownKeysNullsAndSortsPreviousVersion) {
  write_bytes(file(), R"([{"zzz":{"deep":[1,{"q":tru3}]},"id":"1","title":"t","date":"d",
    "duration":"0:01","audioPath":"a.wav","status":"done","participants":[],"notes":null,
    "previousVersion":{"b":1,"a":{"d":2,"c":3}}}])");
  // The unknown key's value must still be valid JSON, so this file is corrupt...
  ::testing::internal::CaptureStderr();
  // The load reports the corrupt file on stderr, so the output is captured to keep it out of the
  // test log.
  EXPECT_EQ(load_meetings().error(), kMeetingsCorruptText);
  ::testing::internal::GetCapturedStderr();

  // Writes the list anew, since the failed load has moved the first file aside.
  write_bytes(file(), R"([{"zzz":{"deep":[1,{"q":true}]},"id":"1","title":"t","date":"d",
    "duration":"0:01","audioPath":"a.wav","status":"done","participants":[],"notes":null,
    "previousVersion":{"b":1,"a":{"d":2,"c":3}}}])");
  auto meetings = load_meetings();
  ASSERT_TRUE(meetings.has_value()) << meetings.error();
  ASSERT_TRUE(save_meetings(*meetings).has_value());
  // The unknown key and the null notes are gone. The keys of previousVersion are sorted at each
  // level: "b","a" becomes "a","b", and the inner "d","c" becomes "c","d".
  EXPECT_EQ(read_bytes(file()), R"([
  {
    "id": "1",
    "title": "t",
    "date": "d",
    "duration": "0:01",
    "audioPath": "a.wav",
    "status": "done",
    "participants": [],
    "previousVersion": {
      "a": {
        "c": 3,
        "d": 2
      },
      "b": 1
    }
  }
])");
}

TEST_F(MeetingsTest, LoadAnswersCompactFormForThePage) {
  write_bytes(file(), R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"",
    "status":"s","participants":[["p","n","o"]],"captures":[["c.jpg",12]]}])");
  auto meetings = load_meetings();
  ASSERT_TRUE(meetings.has_value()) << meetings.error();
  EXPECT_EQ(json::write_as(*meetings, json::Style::Compact),
            R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s",)"
            R"("participants":[{"id":"p","name":"n","originalName":"o"}],)"
            R"("captures":[{"path":"c.jpg","elapsedSec":12.0}]}])");
}

std::string list_of(const std::string& meeting) {
  return "[" + meeting + "]";
}

// A valid meeting with further members and its own participants.
std::string meeting_with(const std::string& extra, const std::string& participants = "[]") {
  // The comma is added only together with extra members. Without that the default call would end
  // in a stray comma, and the cases built on it would fail for the wrong reason.
  return R"({"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s",)"
         R"("participants":)" +
         participants + (extra.empty() ? "" : "," + extra) + "}";
}

// The array form of a meeting holding its seven required values and `optionals` nulls.
std::string meeting_array(int optionals) {
  // Seven values come first, so the array has 7 + optionals elements: 23 optionals give 30.
  std::string m = R"(["1","t","d","x","","s",[])";
  for (int i = 0; i < optionals; ++i)
    m += ",null";
  return m + "]";
}

// The text is owned by the case, because several cases build theirs with the helpers above.
struct CorruptCase {
  const char* name;
  std::string text;
};

// Follows each broken text through two loads. The first must fail, say so on stderr and rename the
// file with its bytes intact; the second finds no file and answers an empty list.
TEST_F(MeetingsTest, UnparsableFileIsQuarantinedOnceAndThenReadsAsEmpty) {
  // The number cases sit at the edges of an unsigned 32-bit field: -1 is below it, 4294967296 is
  // one above its largest value 4294967295, and 2.0 is refused for its decimal form although its
  // value would fit. A repeated key is refused even when the later value is good.
  const CorruptCase cases[] = {
      {"missing title",
       R"([{"id":"1","date":"d","duration":"x","audioPath":"","status":"s","participants":[]}])"},
      {"title null",
       list_of(
           R"({"id":"1","title":null,"date":"d","duration":"x","audioPath":"","status":"s","participants":[]})")},
      {"repeated id",
       list_of(
           R"({"id":null,"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s","participants":[]})")},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"empty file", ""},
      {"white space only", " \n\t"},
      {"trailing word", "[] x"},
      {"object instead of list", "{}"},
      {"numSpeakers -1", list_of(meeting_with(R"("numSpeakers":-1)"))},
      {"numSpeakers 2^32", list_of(meeting_with(R"("numSpeakers":4294967296)"))},
      {"numSpeakers 2.0", list_of(meeting_with(R"("numSpeakers":2.0)"))},
      {"participant of 7", list_of(meeting_with("", R"([["a","b","c",null,null,null,1]])"))},
      {"capture without number", list_of(meeting_with(R"("captures":[["c.jpg"]])"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without the files moved aside by the one before, so that exactly one can be
    // expected below.
    fs::remove_all(data_);
    write_bytes(file(), c.text);

    ::testing::internal::CaptureStderr();
    auto first = load_meetings();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), kMeetingsCorruptText);
    EXPECT_THAT(err, StartsWith("[data-guard] "));
    EXPECT_THAT(err, HasSubstr("meetings.json.corrupt_"));
    EXPECT_FALSE(fs::exists(file()));
    const auto moved = files_with_prefix(data_, "meetings.json.corrupt_");
    ASSERT_EQ(moved.size(), 1u);
    // The user's bytes must survive the move unchanged, as this copy is all that is left of the
    // list.
    EXPECT_EQ(read_bytes(moved[0]), c.text);

    EXPECT_TRUE(load_meetings().value().empty());
  }
}

// The participant array has five values. The null in fourth place leaves ambiguousCandidates
// unset, the fifth is suggestedName, and the array may end there. Unlike numSpeakers, nextRetryAt
// is signed and takes -5.
TEST_F(MeetingsTest, NegativeNextRetryAtAndArrayFormsRead) {
  write_bytes(file(), list_of(meeting_with(R"("nextRetryAt":-5)", R"([["p","n","o",null,"s"]])")));
  auto meetings = load_meetings();
  ASSERT_TRUE(meetings.has_value()) << meetings.error();
  EXPECT_EQ((*meetings)[0].nextRetryAt, -5);
  EXPECT_EQ((*meetings)[0].participants[0].suggestedName, "s");
  EXPECT_FALSE((*meetings)[0].participants[0].ambiguousCandidates.has_value());
}

// Files that exist but cannot be read are not "missing": answering [] would let the page's
// next save replace the user's meetings.
TEST_F(MeetingsTest, UnreadableFileFailsAndStaysInPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The byte FF never occurs in UTF-8, so the first case fails as text before it can count as bad
  // JSON. In the last case the link names itself, and following it never reaches a file.
  const Case cases[] = {
      {"not UTF-8", [](const fs::path& p) { write_bytes(p, "[\"\xFF\"]"); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a symbolic-link loop",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_symlink(p.filename(), p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    c.make(file());
    // The second pass must fail like the first. If the first load had moved the file away, the
    // second would answer an empty list.
    for (int i = 0; i < 2; ++i) {
      auto meetings = load_meetings();
      ASSERT_FALSE(meetings.has_value());
      EXPECT_EQ(meetings.error(), kLoadFailedText);
      EXPECT_FALSE(read_meeting_list().has_value());
    }
    // symlink_status looks at the link itself; a check that follows links would fail on the loop.
    EXPECT_TRUE(fs::symlink_status(file()).type() != fs::file_type::not_found);
    EXPECT_TRUE(files_with_prefix(data_, "meetings.json.corrupt_").empty());
  }
}

// The data folder's parent is a plain file, so opening the list fails with a "not a directory"
// kind of error. That must not be taken for a missing file, which would load as an empty list.
TEST_F(MeetingsTest, DataFolderUnderAFileIsNotMissing) {
  write_bytes(root_ / "plain", "x");
  ::setenv("TESMERA_DATA_DIR", (root_ / "plain" / "data").c_str(), 1);
  EXPECT_EQ(load_meetings().error(), kLoadFailedText);
  EXPECT_EQ(save_meetings({}).error(), kSaveFailedText);
}

// read_meeting_list gives an error for broken JSON but moves nothing, so a later load_meetings can
// still find the file, set it aside and report it.
TEST_F(MeetingsTest, BackgroundReadLeavesCorruptFileForThePage) {
  write_bytes(file(), "[{]");
  auto list = read_meeting_list();
  ASSERT_FALSE(list.has_value());
  EXPECT_FALSE(list.error().empty());
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_TRUE(files_with_prefix(data_, "meetings.json.corrupt_").empty());
}

// The page's argument arrives as a parsed value; the command layer wraps these texts.
TEST(MeetingArgumentTest, ReaderTextsForInvalidLists) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  };
  // When several things are wrong, the order of checking decides the text. In {"title":2,"id":1}
  // the parsed object yields id before title, so the 1 is reported; with both absent, id is named
  // first.
  const Case cases[] = {
      {"second element a number",
       R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s","participants":[]},5])",
       "invalid type: integer `5`, expected struct MeetingData"},
      {"not a list", R"({"id":"1"})", "invalid type: map, expected a sequence"},
      {"keys in byte order", R"([{"title":2,"id":1}])",
       "invalid type: integer `1`, expected a string"},
      {"no id and no title", R"([{"date":"d"}])", "missing field `id`"},
      {"numSpeakers -1",
       R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s","participants":[],"numSpeakers":-1}])",
       "invalid value: integer `-1`, expected u32"},
      {"participant not a record",
       R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s","participants":["p"]}])",
       "invalid type: string \"p\", expected struct ParticipantData"},
      {"capture of three",
       R"([{"id":"1","title":"t","date":"d","duration":"x","audioPath":"","status":"s","participants":[],"captures":[["c",1.5,0]]}])",
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing has to succeed here, so the error compared below comes from fitting the value to the
    // record and not from the JSON syntax.
    auto value = json::parse(c.value);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto meetings = json::read_value<std::vector<MeetingData>>(*value);
    ASSERT_FALSE(meetings.has_value());
    EXPECT_EQ(meetings.error(), c.error);
  }
}

// Older lists in array form may end before accountUid (position 27), and only there.
TEST(MeetingArgumentTest, ArrayFormMayEndOnlyBeforeAccountUid) {
  struct Case {
    int optionals;
    const char* error; // empty: reads
  };
  // Lengths are 7 plus the count, and positions start at 0. With 20 there are 27 values; the
  // absent accountUid at position 27 is passed over and position 28 is reported, the same text as
  // with 21. With 19 the gap is at position 26. Only 23, making all 30, reads, and 24 is one too
  // many.
  const Case cases[] = {
      {23, ""},
      {19, "invalid length 26, expected struct MeetingData with 30 elements"},
      {20, "invalid length 28, expected struct MeetingData with 30 elements"},
      {21, "invalid length 28, expected struct MeetingData with 30 elements"},
      {22, "invalid length 29, expected struct MeetingData with 30 elements"},
      {24, "invalid length 31, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optionals);
    auto meeting = json::read_value<MeetingData>(json::parse(meeting_array(c.optionals)).value());
    // Looks at the first character, since comparing the pointer with "" would not compare the
    // texts.
    if (*c.error == '\0') {
      EXPECT_TRUE(meeting.has_value()) << meeting.error();
    } else {
      ASSERT_FALSE(meeting.has_value());
      EXPECT_EQ(meeting.error(), c.error);
    }
  }
}

} // namespace
} // namespace tesmera::storage
