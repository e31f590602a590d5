// The JSON-lines event logs: line form, time stamps, the page's checks, rotation and
// concurrent appenders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/build_config.hpp"
#include "storage/data_dir.hpp"
#include "storage/event_log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
namespace storage = tesmera::storage;
namespace json = tesmera::json;
using tesmera::testing::ScopedEnv;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;

namespace {

// A last line without its newline counts too, and a missing file gives no lines, which
// RecordAppEventChecks relies on before the first accepted event.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The variable is set before the paths are built from data_dir(), so the members must keep this
// order.
class EventLogs : public ::testing::Test {
protected:
  TempDir tmp;
  ScopedEnv data_env{"TESMERA_DATA_DIR", (tmp / "data").string()};
  fs::path app_log = storage::data_dir() / "app_events.jsonl";
  fs::path naming_log = storage::data_dir() / "naming_events.jsonl";
  fs::path micwatch_log = storage::data_dir() / "micwatch_events.jsonl";
};

} // namespace

TEST_F(EventLogs, AppEventLineFormAndLocalOffset) {
  // St. John's is at -03:30 or -02:30 depending on the season, so only the part common to both is
  // compared.
  const struct {
    const char* tz;
    const char* offset;
  } zones[] = {{"Asia/Tokyo", "+09:00"}, {"UTC", "+00:00"}, {"America/St_Johns", "-0"}};
  for (const auto& zone : zones) {
    ScopedEnv tz("TZ", zone.tz);
    // Each zone starts with an empty log, since the checks below expect exactly one line.
    fs::remove(app_log);
    ASSERT_TRUE(storage::record_app_event("auto_title", json::Value{{"ok", true}, {"b", 1}}));
    const std::string text = slurp(app_log);
    ASSERT_TRUE(text.ends_with("\n")) << text;
    // The first newline is also the last byte: one event, one line.
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    ASSERT_EQ(text.find(' '), std::string::npos) << text;
    const auto line = json::parse(text.substr(0, text.size() - 1));
    ASSERT_TRUE(line) << line.error();
    const std::string ts = (*line)["ts"];
    // The time is taken from the line itself, so the whole text can be compared without knowing
    // the clock. The keys come out sorted, "b" before "ok", whatever order they were given in.
    const std::string prefix =
        std::string(R"({"detail":{"b":1,"ok":true},"kind":"auto_title","ts":")") + ts +
        R"(","version":")" + tesmera::config::kAppVersion + "\"}\n";
    EXPECT_EQ(text, prefix);
    EXPECT_TRUE(ts.substr(ts.size() - 6).starts_with(zone.offset)) << ts;
    EXPECT_EQ(ts[10], 'T');
  }
}

TEST(Rfc3339, FractionIsAsShortAsItIsExact) {
  ScopedEnv tz("TZ", "Asia/Tokyo");
  using namespace std::chrono;
  // 01:15 in UTC, nine hours behind Tokyo.
  const auto base = sys_days{2025y / 1 / 7} + 1h + 15min; // 10:15 in Tokyo
  // The fraction has no digits, three, six or nine: 1500 microseconds need six, and 7 nanoseconds
  // all nine.
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2025-01-07T10:15:00+09:00"},
      {500ms, "2025-01-07T10:15:00.500+09:00"},
      {1500us, "2025-01-07T10:15:00.001500+09:00"},
      {7ns, "2025-01-07T10:15:00.000000007+09:00"},
  };
  for (const auto& c : cases) {
    const auto when = time_point_cast<system_clock::duration>(base + c.fraction);
    EXPECT_EQ(storage::rfc3339_local(when), c.text);
  }
}

TEST_F(EventLogs, RecordAppEventChecks) {
  const std::string big(600, 'x');
  // A kind is 1 to 40 ASCII letters, digits or underscores; the accepted row has 20 + 3 + 17 = 40.
  // The row "bad kind" breaks both rules, as its detail of 600 bytes is too long as well, so its
  // error shows which check runs first.
  const struct {
    std::string kind;
    std::optional<json::Value> detail;
    const char* error; // nullptr: accepted
  } cases[] = {
      {"", std::nullopt, "invalid kind"},
      {std::string(41, 'a'), std::nullopt, "invalid kind"},
      {"a-b", std::nullopt, "invalid kind"},
      {"a b", std::nullopt, "invalid kind"},
      {"録音", std::nullopt, "invalid kind"},
      {"bad kind", json::Value(big), "invalid kind"}, // the kind is tested first
      {std::string(20, 'Z') + "09_" + std::string(17, 'q'), std::nullopt, nullptr}, // 40 bytes
      // A string of 510 bytes is written in 512 with its quotes.
      {"fits", json::Value(std::string(510, 'x')), nullptr},
      {"too_long", json::Value(std::string(511, 'x')), "detail too long"},
      // Non-ASCII text is counted in UTF-8 bytes: 170 x 3 + 2 = 512.
      {"fits_jp", json::Value([] {
         std::string s;
         for (int i = 0; i < 170; ++i)
           s += "あ";
         return s;
       }()),
       nullptr},
  };
  std::size_t written = 0;
  for (const auto& c : cases) {
    const auto r = storage::record_app_event(c.kind, c.detail);
    if (c.error) {
      ASSERT_FALSE(r) << c.kind;
      EXPECT_EQ(r.error(), c.error) << c.kind;
    } else {
      EXPECT_TRUE(r) << c.kind;
      ++written;
    }
    // Checked after each row, so a refused event that still left a line is caught at once.
    EXPECT_EQ(lines_of(app_log).size(), written) << c.kind;
  }
}

TEST_F(EventLogs, AbsentOrNullDetailIsAnEmptyObject) {
  ASSERT_TRUE(storage::record_app_event("exited", std::nullopt));
  ASSERT_TRUE(storage::record_app_event("exited", json::Value(nullptr)));
  for (const auto& line : lines_of(app_log))
    EXPECT_TRUE(line.starts_with(R"({"detail":{},"kind":"exited","ts":")")) << line;
}

TEST_F(EventLogs, NamingAndPromptDetails) {
  // Detail that is JSON as a whole is logged as that value, with its spaces gone and its keys
  // sorted. Anything else, even an object followed by more text, is logged as a string. A null
  // stays null here, unlike in the app log, where it becomes an empty object.
  const struct {
    const char* detail;
    const char* logged;
  } naming[] = {
      {R"({"source":"typed","candidate":-1})", R"({"candidate":-1,"source":"typed"})"},
      {" [1, 2] ", "[1,2]"},
      {"plain words", R"("plain words")"},
      {"", R"("")"},
      {R"({"a":1} more)", R"("{\"a\":1} more")"},
      {"null", "null"},
  };
  for (const auto& c : naming)
    ASSERT_TRUE(storage::log_naming_event("named", c.detail));
  const auto lines = lines_of(naming_log);
  // The loop uses the same index for both lists, so their lengths must match first.
  ASSERT_EQ(lines.size(), std::size(naming));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(std::string(R"({"detail":)") + naming[i].logged +
                                     R"(,"kind":"named","ts":")"))
        << lines[i];
    EXPECT_EQ(lines[i].find("version"), std::string::npos);
  }

  // The naming log takes a kind with spaces, which record_app_event would refuse.
  ASSERT_TRUE(storage::log_naming_event(" any kind ", "{}"));
  // A prompt's detail is not parsed: it goes under "note" as a string, even when it is JSON.
  ASSERT_TRUE(storage::log_meeting_prompt_event("prompt_click", R"({"x":1})"));
  const auto prompt = lines_of(micwatch_log);
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_TRUE(
      prompt[0].starts_with(R"({"detail":{"note":"{\"x\":1}"},"kind":"prompt_click","ts":")"))
      << prompt[0];
}

TEST_F(EventLogs, RotatesJustPastTheLimit) {
  // The lambdas capture nothing, which is what lets them convert to plain function pointers.
  const struct {
    fs::path log;
    std::uintmax_t limit;
    void (*append)();
  } logs[] = {
      {app_log, storage::kAppEventLogLimit,
       [] { storage::append_app_event("e", json::Value::object()); }},
      {naming_log, storage::kNamingEventLogLimit,
       [] { (void)storage::log_naming_event("e", "{}"); }},
      {micwatch_log, storage::kMicwatchEventLogLimit,
       [] { storage::append_micwatch_event("e", json::Value::object()); }},
  };
  for (const auto& c : logs) {
    const fs::path older = c.log.string() + ".1";
    // Stands for the file of an earlier rotation: it must survive the first append and be replaced
    // by the second.
    std::ofstream(older) << "oldest\n";

    std::ofstream(c.log, std::ios::binary) << std::string(c.limit, 'a');
    // The size is judged before the line is written, so a file exactly at the limit still takes
    // one and ends up above it.
    c.append(); // exactly at the limit: appended
    EXPECT_GT(fs::file_size(c.log), c.limit);
    EXPECT_EQ(slurp(older), "oldest\n");

    const auto full = fs::file_size(c.log);
    c.append(); // past the limit: moved to .1, the line starts a fresh file
    // The moved file has the full size, so nothing was lost and the new line did not go into it.
    EXPECT_EQ(fs::file_size(older), full);
    EXPECT_EQ(lines_of(c.log).size(), 1u);
  }
}

TEST_F(EventLogs, ALineCutShortIsNotGluedToTheNext) {
  // What a write that ran out of disk, or a process killed inside it, leaves behind.
  tesmera::testing::write_file(app_log, R"({"detail":{},"kind":"star)");
  // The log does not end in a newline, so the appender has to add one before its own line.
  // Otherwise the fragment would spoil the new event too.
  ASSERT_TRUE(storage::record_app_event("exited", std::nullopt));
  const std::string text = slurp(app_log);
  const std::size_t cut = text.find('\n');
  ASSERT_NE(cut, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, cut), R"({"detail":{},"kind":"star)");
  // The text after the cut without its final newline: it starts at cut + 1 and is size - cut - 2
  // bytes long.
  EXPECT_TRUE(json::parse(text.substr(cut + 1, text.size() - cut - 2))) << text;
}

// The total of 8 x 1000 lines holds only while the log stays below its limit. With more or longer
// lines a rotation would move part of them to .1, where lines_of does not look.
TEST_F(EventLogs, ConcurrentAppendersLeaveWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i)
        storage::append_app_event(
            "load", json::Value{{"thread", t}, {"i", i}, {"pad", std::string(64, 'p')}});
    });
  }
  for (auto& thread : threads)
    thread.join();

  const auto lines = lines_of(app_log);
  ASSERT_EQ(lines.size(), 8000u);
  std::vector<int> per_thread(8);
  for (const auto& line : lines) {
    // Two writes mixed into each other would not parse, and the count per thread shows that no
    // thread lost lines to another's doubles.
    const auto value = json::parse(line);
    ASSERT_TRUE(value) << line;
    ++per_thread[(*value)["detail"]["thread"].get<int>()];
  }
  for (int count : per_thread)
    EXPECT_EQ(count, 1000);
}

TEST_F(EventLogs, UnwritableDataFolderLosesLinesSilently) {
  // The data folder's path names a regular file, so no log can be created below it. The calls
  // still report success, as a lost log line must not disturb what the user is doing.
  ScopedEnv bad("TESMERA_DATA_DIR", (tmp / "file_not_folder").string());
  std::ofstream(tmp / "file_not_folder") << "x";
  EXPECT_TRUE(storage::record_app_event("started", std::nullopt));
  EXPECT_TRUE(storage::log_naming_event("named", "{}"));
  EXPECT_TRUE(storage::log_meeting_prompt_event("prompt_close", ""));
}
