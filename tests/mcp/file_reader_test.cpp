// The search's file reader, which keeps a folder open and lists it, against the plain whole-file
// read: the same bytes or the same cause for every kind of path.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_reader.hpp"
#include "server_harness.hpp"

namespace mcp_test {
namespace {

using namespace std::string_literals;

using tesmera::mcp::FileReader;
using tesmera::mcp::read_whole_file;

struct Read {
  std::optional<std::string> cause;
  std::string bytes;
  bool operator==(const Read&) const = default;
};

Read plain(const std::string& path) {
  Read r;
  r.cause = read_whole_file(path, r.bytes);
  return r;
}

Read through(FileReader& reader, const std::string& path) {
  Read r;
  r.cause = reader.read(path, r.bytes);
  return r;
}

TEST(FileReader, ReadsEveryPathAsTheWholeFileReadDoes) {
  TempDir dir;
  const std::string d = dir.str();
  // Enough plain files that the folder gets listed, one of them larger than any buffer so far.
  for (int i = 0; i < 12; ++i)
    dir.write("f" + std::to_string(i) + ".txt", std::string(100 + i * 20000, 'a' + i));
  dir.write("empty.txt", "");
  dir.write("sub/inner.txt", "inner");
  ASSERT_EQ(::symlink((d + "/f1.txt").c_str(), (d + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/none").c_str(), (d + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);

  const std::vector<std::string> paths = {
      d + "/f0.txt",  d + "/f1.txt",    d + "/f2.txt",      d + "/f3.txt",        d + "/f4.txt",
      d + "/f5.txt",  d + "/f6.txt",    d + "/f7.txt",      d + "/f8.txt",        d + "/f11.txt",
      d + "/f9.txt",  d + "/empty.txt", d + "/link.txt",    d + "/dangling.txt",  d + "/fifo",
      d + "/zero",    d + "/sub",       d + "/missing.txt", d + "/sub/inner.txt", d + "/f10.txt",
      d + "/",        d + "/sub/",      d + "//f1.txt",     d + "/sub/../f2.txt", "",
      "relative.txt", d + "/nul\0x"s,   d + "/late.txt",    d + "/f3.txt"};
  FileReader reader;
  for (const std::string& path : paths) {
    if (path.ends_with("/late.txt"))
      dir.write("late.txt", "made after the folder was listed");
    EXPECT_EQ(through(reader, path), plain(path)) << path;
  }
  // Changed after the listing: removed, turned into a folder, into a device that never ends.
  std::filesystem::remove(d + "/f4.txt");
  std::filesystem::remove(d + "/f5.txt");
  std::filesystem::create_directory(d + "/f5.txt");
  std::filesystem::remove(d + "/f6.txt");
  ASSERT_EQ(::symlink("/dev/zero", (d + "/f6.txt").c_str()), 0);
  for (const std::string& path : {d + "/f4.txt", d + "/f5.txt", d + "/f6.txt"})
    EXPECT_EQ(through(reader, path), plain(path)) << path;
}

} // namespace
} // namespace mcp_test
