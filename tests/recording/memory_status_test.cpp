// The memory status from /proc/meminfo: the figures, the two flags and the failure text.
#include <gtest/gtest.h>

#include <fstream>

#include "recording/memory_status.hpp"
#include "shell/command_registry.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

using tesmera::testing::TempDir;

// Runs the text through a real file and returns the JSON answer, so one string comparison covers
// parsing, units, flags and field names.
std::string answer_for(const std::string& meminfo_text) {
  TempDir dir;
  const auto path = dir / "meminfo";
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is read.
  std::ofstream(path) << meminfo_text;
  auto status = get_memory_status(path);
  EXPECT_TRUE(status.has_value());
  return shell::detail::write_answer(*status);
}

TEST(MemoryStatusTest, FiguresAndFlagsFromMeminfo) {
  struct Case {
    const char* what;
    std::string meminfo;
    std::string answer;
  };
  // A GiB is 1,048,576 kB, so 48,000 kB reads as 0.0457763671875. A missing or malformed figure
  // counts as 0. A total of 0 is not flagged as a small machine, but 0 available is flagged as
  // low. In the saturating case 18,014,398,509,481,985 kB is one more than 2^54, so times 1,024 it
  // passes 2^64 and is held at 2^64 / 2^30 = 17,179,869,184 GiB.
  const Case cases[] = {
      {"16 GiB with 48,000 kB available",
       "MemTotal:       16777216 kB\nMemFree:          1000 kB\nMemAvailable:      48000 kB\n",
       R"({"totalGb":16.0,"availableGb":0.0457763671875,"lowMemMachine":false,"lowAvailable":true})"},
      {"exactly 12 GiB is a small machine", "MemTotal: 12582912 kB\nMemAvailable: 4194304 kB\n",
       R"({"totalGb":12.0,"availableGb":4.0,"lowMemMachine":true,"lowAvailable":false})"},
      {"one kB above 12 GiB is not", "MemTotal: 12582913 kB\nMemAvailable: 2097152 kB\n",
       R"({"totalGb":12.000000953674316,"availableGb":2.0,"lowMemMachine":false,"lowAvailable":false})"},
      {"missing MemAvailable", "MemTotal: 16777216 kB\n",
       R"({"totalGb":16.0,"availableGb":0.0,"lowMemMachine":false,"lowAvailable":true})"},
      {"missing MemTotal", "MemAvailable: 4194304 kB\n",
       R"({"totalGb":0.0,"availableGb":4.0,"lowMemMachine":false,"lowAvailable":false})"},
      {"garbage numbers", "MemTotal: 12x kB\nMemAvailable: -5 kB\n",
       R"({"totalGb":0.0,"availableGb":0.0,"lowMemMachine":false,"lowAvailable":true})"},
      {"near 2^64 kB saturates",
       "MemTotal: 18446744073709551615 kB\nMemAvailable: 18014398509481985 kB\n",
       R"({"totalGb":17179869184.0,"availableGb":17179869184.0,"lowMemMachine":false,"lowAvailable":false})"},
      {"beyond 64 bits is garbage", "MemTotal: 18446744073709551616 kB\n",
       R"({"totalGb":0.0,"availableGb":0.0,"lowMemMachine":false,"lowAvailable":true})"},
      {"CRLF, plus sign, later line wins, other fields ignored",
       "MemTotalX: 1 kB\r\nMemTotal: 1 kB\r\nMemTotal: +16777216 kB\r\nMemAvailable:\t2097152 "
       "kB\r\n",
       R"({"totalGb":16.0,"availableGb":2.0,"lowMemMachine":false,"lowAvailable":false})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_for(c.meminfo), c.answer) << c.what;
}

TEST(MemoryStatusTest, UnreadableFileAnswersTheFailureText) {
  TempDir dir;
  const auto status = get_memory_status(dir / "missing");
  ASSERT_FALSE(status.has_value());
  // The prefix is part of the expected text even though a file was read; the rest is the system's
  // error 2.
  EXPECT_EQ(status.error(), "vm_stat failed: No such file or directory (os error 2)");
}

TEST(MemoryStatusTest, RealMeminfoGivesATotalAboveOneGigabyte) {
  // Without an argument the running machine's own figures are read, so only loose lower bounds can
  // be checked.
  const auto status = get_memory_status();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_GT(status->totalGb, 1.0);
  EXPECT_GT(status->availableGb, 0.0);
}

} // namespace
} // namespace tesmera::recording
