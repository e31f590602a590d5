// The writer of meetings.json: a change of a few meetings gives the same file a whole-list save
// would, close changes are written once, and a kill mid-write leaves the old or the new file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/data_file.hpp"
#include "storage/meeting_list_writer.hpp"
#include "storage/records_meetings.hpp"
#include "storage_fixture.hpp"

namespace tesmera::storage {
namespace {

using testing::read_bytes;
using testing::write_bytes;
using namespace std::chrono_literals;

MeetingData meeting(const std::string& id, const std::string& title = "定例") {
  MeetingData m;
  m.id = id;
  m.title = title;
  m.date = "2026-01-01T10:00:00+09:00";
  m.duration = "30:00";
  m.audioPath = "/d/output/meeting_" + id + ".wav";
  m.status = "done";
  m.participants = {{"p1", "山田", "SPEAKER_00", std::nullopt, std::nullopt, std::nullopt}};
  m.summaryMarkdown = "## アクションアイテム\n- [ ] 資料 " + id;
  return m;
}

std::vector<MeetingData> meetings(int n) {
  std::vector<MeetingData> list;
  for (int i = 0; i < n; ++i)
    list.push_back(meeting("m" + std::to_string(i)));
  return list;
}

class MeetingListWriterTest : public testing::StorageTest {
protected:
  fs::path file() const { return data_ / "meetings.json"; }
  // The file a whole-list save of `list` writes.
  std::string whole(const std::vector<MeetingData>& list) {
    return json::write_as(list, json::Style::Pretty);
  }
};

// Every kind of change ends in the bytes the whole-list save would write, so meetings the
// change did not touch stay byte for byte as they were.
TEST_F(MeetingListWriterTest, AChangeWritesWhatTheWholeListSaveWould) {
  struct Case {
    const char* name;
    MeetingListChanges changes;
    std::vector<MeetingData> expected;
  };
  const std::vector<MeetingData> before = meetings(4);
  auto edited = before;
  edited[2].summaryMarkdown = "## アクションアイテム\n- [x] 資料 m2";
  auto added = before;
  added.insert(added.begin(), meeting("new", "新しい会議"));
  auto dropped = before;
  dropped.erase(dropped.begin() + 1);
  auto moved = before;
  std::swap(moved[0], moved[3]);
  const Case cases[] = {
      {"one meeting edited", {{edited[2]}, {}, std::nullopt}, edited},
      {"a new meeting goes first", {{added[0]}, {}, std::nullopt}, added},
      {"a meeting removed", {{}, {"m1"}, std::nullopt}, dropped},
      {"order given", {{}, {}, std::vector<std::string>{"m3", "m1", "m2", "m0"}}, moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is on disk from before: the writer reads it on its first change.
    write_bytes(file(), whole(before));
    MeetingListWriter writer([&] { return file(); });
    ASSERT_TRUE(writer.apply(c.changes).get());
    EXPECT_EQ(read_bytes(file()), whole(c.expected));
    ASSERT_TRUE(load_meetings());
    EXPECT_EQ(*load_meetings(), c.expected);
  }
}

// A change the stored list cannot take (an order naming an unknown meeting) fails and the
// file stays; a file replaced behind the writer's back is read again before the next change.
TEST_F(MeetingListWriterTest, AMismatchFailsAndAReplacedFileIsReadAgain) {
  MeetingListWriter writer([&] { return file(); });
  ASSERT_TRUE(writer.replace(meetings(2)).get());
  const std::string stored = read_bytes(file());
  EXPECT_EQ(writer.apply({{}, {}, std::vector<std::string>{"m0", "nobody"}}).get().error(),
            kSaveFailedText);
  EXPECT_EQ(writer.apply({{}, {}, std::vector<std::string>{"m0"}}).get().error(), kSaveFailedText);
  EXPECT_EQ(read_bytes(file()), stored);

  write_bytes(file(), whole({meeting("other")}));
  ASSERT_TRUE(writer.apply({{meeting("x")}, {}, std::nullopt}).get());
  EXPECT_EQ(read_bytes(file()), whole({meeting("x"), meeting("other")}));
}

// Requests that come close together are written once, each as if written alone in its turn:
// the list the writer holds after a whole-list save is the one a change in the same batch builds
// on, also when the writer has not read the file yet (the first save after start-up).
TEST_F(MeetingListWriterTest, CloseRequestsAreWrittenOnceAndKeepEach) {
  struct Request {
    std::optional<std::vector<MeetingData>> whole;
    MeetingListChanges changes;
  };
  struct Case {
    const char* name;
    std::vector<Request> batch;
    std::vector<MeetingData> expected;
  };
  const auto a = meeting("m0", "A'"), b = meeting("m1", "B'"), c = meeting("m2", "C'");
  const auto b2 = meeting("m1", "B''");
  const auto first = meeting("m0", "一つ目の変更"), second = meeting("m2", "二つ目の変更");
  const Case cases[] = {
      {"two changes",
       {{std::nullopt, {{first}, {}, std::nullopt}}, {std::nullopt, {{second}, {}, std::nullopt}}},
       {first, meeting("m1"), second}},
      {"the whole list, then a change",
       {{std::vector{a, b, c}, {}}, {std::nullopt, {{b2}, {}, std::nullopt}}},
       {a, b2, c}},
      {"a change, then the whole list",
       {{std::nullopt, {{first}, {}, std::nullopt}}, {std::vector{a, b, c}, {}}},
       {a, b, c}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    write_bytes(file(), whole(meetings(3))); // on disk from before
    MeetingListWriter writer([&] { return file(); }, 300ms);
    std::vector<std::future<SaveResult>> answers;
    for (const Request& r : k.batch)
      answers.push_back(r.whole ? writer.replace(*r.whole) : writer.apply(r.changes));
    for (auto& answer : answers)
      EXPECT_TRUE(answer.get());
    EXPECT_EQ(writer.writes(), 1u);
    EXPECT_EQ(read_bytes(file()), whole(k.expected));
  }
}

// Reading the list ahead of the first change writes nothing and counts as no save: the read-ahead
// of the program's start stays valid, and the change after it still builds on the file.
TEST_F(MeetingListWriterTest, WarmingUpReadsTheListWithoutSaving) {
  write_bytes(file(), whole(meetings(3)));
  MeetingListWriter writer([&] { return file(); });
  writer.warm_up();
  auto edited = meetings(3);
  edited[1].title = "変更後";
  ASSERT_TRUE(writer.apply({{edited[1]}, {}, std::nullopt}).get());
  EXPECT_EQ(writer.writes(), 1u);
  EXPECT_EQ(read_bytes(file()), whole(edited));

  MeetingListWriter idle([&] { return file(); });
  idle.warm_up();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(idle.changes(), 0u);
  EXPECT_EQ(idle.writes(), 0u);
}

// A process killed at any moment of a change leaves the whole old or the whole new file.
TEST_F(MeetingListWriterTest, AKillMidWriteLeavesTheOldOrTheNewFile) {
  const std::vector<MeetingData> base = meetings(3000);
  write_bytes(file(), whole(base));
  auto edited = base;
  edited[1500].title = "変更後";
  const std::string old_bytes = whole(base), new_bytes = whole(edited);
  for (const auto delay : {0ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms}) {
    SCOPED_TRACE(delay.count());
    write_bytes(file(), old_bytes);
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(10);
      MeetingListWriter writer([&] { return file(); }, 0ms);
      for (int i = 0;; ++i) // back and forth until killed
        (void)writer.apply({{i % 2 == 0 ? edited[1500] : base[1500]}, {}, std::nullopt}).get();
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string after = read_bytes(file());
    EXPECT_TRUE(after == old_bytes || after == new_bytes) << after.size();
  }
}

} // namespace
} // namespace tesmera::storage
