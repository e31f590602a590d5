// The start-up migration and the dictionary lock, called in-process.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "dictionary_fixture.hpp"
#include "speakers/dictionary.hpp"

namespace tesmera::speakers::testing {
namespace {

// Captures the levelled log for the scope.
class LogCapture {
public:
  // The current default logger is kept before it is replaced, so that the destructor can put it
  // back and later tests log as before.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    // Level and message only: without a time stamp the captured text can be compared exactly.
    sink->set_pattern("%l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
  }
  // The sink writes into stream_ by reference. The old logger has to return here, before the
  // members are destroyed, or a later log call would reach a dead stream.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() const { return stream_.str(); }

private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(DictionaryTest, MigrationRemovesSpeakerLabelsFromPeople) {
  // Only labels among the people are removed: SPEAKER_02 stays because it is a term. The unknown
  // key "other" is lost, since the file is written anew from people and terms.
  write_bytes(dictionary(), R"({"people":{"SPEAKER_01":"山田","佐藤":"斎藤"},)"
                            R"("terms":{"SPEAKER_02":"x"},"other":1})");
  LogCapture log;
  migrate_dictionary();
  EXPECT_EQ(read_bytes(dictionary()), "{\n  \"people\": {\n    \"佐藤\": \"斎藤\"\n  },\n"
                                      "  \"terms\": {\n    \"SPEAKER_02\": \"x\"\n  }\n}");
  EXPECT_EQ(log.text(), "info dictionary migration: removed 1 SPEAKER_XX entries from people\n");
  EXPECT_TRUE(
      storage::testing::files_with_prefix(work() / "scripts", "dictionary.json.tmp").empty());
}

TEST_F(DictionaryTest, MigrationLeavesEverythingElseUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // In turn: SPEAKER_ without digits is no label, a file without "terms" is refused by the reader,
  // and 0xFF is not valid UTF-8. The last two do hold a label, yet it must stay.
  const Case cases[] = {
      {"no labels", R"({"people":{"佐藤":"斎藤","SPEAKER_":"x"},"terms":{}})"},
      {"unparsable", R"({"people":{"SPEAKER_01":"山田"}})"},
      {"not text", "{\"people\":{\"SPEAKER_01\":\"\xff\"},\"terms\":{}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dictionary(), c.bytes);
    // Moving the time back an hour makes even a rewrite with identical bytes visible, which the
    // comparison of contents alone would miss.
    const auto old_time = fs::last_write_time(dictionary()) - std::chrono::hours(1);
    fs::last_write_time(dictionary(), old_time);
    LogCapture log;
    migrate_dictionary();
    EXPECT_EQ(read_bytes(dictionary()), c.bytes);
    EXPECT_EQ(fs::last_write_time(dictionary()), old_time);
    EXPECT_EQ(log.text(), "");
  }
  // With no file at all, the migration must not create one.
  fs::remove(dictionary());
  migrate_dictionary();
  EXPECT_FALSE(fs::exists(dictionary()));
}

TEST_F(DictionaryTest, ConcurrentChangesAreAllKept) {
  const std::vector<std::string> wrongs = {"会義", "議時録", "仕用", "決済者",
                                           "予諾", "確忍",   "納氣", "検当"};
  std::vector<std::thread> threads;
  // Each call reads the whole dictionary, adds one term and writes it all back. Without the lock,
  // two threads could start from the same state and the later write would drop the other's term.
  // The captured reference stays valid because wrongs outlives the joins below.
  for (const std::string& wrong : wrongs)
    threads.emplace_back([&wrong] { EXPECT_TRUE(update_dictionary_term(wrong, "正解")); });
  for (auto& t : threads)
    t.join();
  auto loaded = load_dictionary();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->terms.size(), wrongs.size());
}

TEST_F(DictionaryTest, AFailedChangeDoesNotBlockTheNext) {
  // Each runs while holding the lock and fails inside it.
  const std::vector<std::pair<const char*, std::function<bool()>>> failing = {
      {"dictionary unreadable", [] { return update_dictionary("a", "b").has_value(); }},
      {"dictionary unwritable", [] { return save_dictionary({}).has_value(); }},
      {"deletions unwritable",
       [] { return record_dictionary_deletions("U", {"a"}, {}).has_value(); }},
      {"both", [] { return save_dictionary_with_deletions({}, "U", {"a"}, {}).has_value(); }},
  };
  for (const auto& [name, run] : failing) {
    SCOPED_TRACE(name);
    // The previous round ended with a successful update, so its file has to go before a folder can
    // take its place.
    fs::remove_all(dictionary());
    fs::create_directories(dictionary());
    fs::create_directories(deletions());
    EXPECT_FALSE(run());
    fs::remove_all(dictionary());
    fs::remove_all(deletions());
    // The change runs on a thread of its own so that a lock left held shows up as a timed-out
    // wait.
    auto next = std::async(std::launch::async, [] { return update_dictionary("c", "d"); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(next.get().has_value());
  }
}

} // namespace
} // namespace tesmera::speakers::testing
