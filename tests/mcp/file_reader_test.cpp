// The search's file reader, which keeps a folder open and lists it, against the plain whole-file
// read: the same bytes or the same cause for every kind of path.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server_harness.hpp"
#include "textscan/file_reader.hpp"

namespace mcp_test {
namespace {

using namespace std::string_literals;

using tesmera::textscan::FileReader;
using tesmera::textscan::read_whole_file;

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

// Batches read many files of a listed folder together; each file must still come out as the plain
// read gives it: files around the batch buffer's size, more files than one batch takes, paths
// that switch folders, and every kind of path that is not a plain file.
TEST(FileReader, BatchesGiveWhatTheWholeFileReadGives) {
  TempDir dir;
  const std::string d = dir.str();
  const std::size_t room = FileReader::kBatchFileBytes;
  const std::size_t sizes[] = {0, 1, 4095, 4096, room - 1, room, room + 1, 3 * room};
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 2 * FileReader::kBatchFiles + 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    // The sizes at the edges come once the folder is listed (after the first few reads).
    const std::size_t size = i >= 10 && i < 10 + std::size(sizes) ? sizes[i - 10] : 1000 + i * 997;
    dir.write(name, std::string(size, static_cast<char>('a' + i % 26)));
    paths.push_back(d + "/" + name);
    if (i == 30 || i == 31) { // two files of another folder, and back
      dir.write("sub/s" + std::to_string(i) + ".txt", "in the sub folder " + std::to_string(i));
      paths.push_back(d + "/sub/s" + std::to_string(i) + ".txt");
    }
  }
  ASSERT_EQ(::symlink((d + "/f1.txt").c_str(), (d + "/link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "/zero").c_str()), 0);
  for (const std::string& path :
       {d + "/link.txt", d + "/fifo", d + "/zero", d + "/sub", d + "/missing.txt", d + "/",
        d + "//f2.txt", ""s, "relative.txt"s, d + "/nul\0x"s, d + "/f3.txt"})
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2), path);

  FileReader reader;
  std::vector<FileReader::BatchFile> batch(paths.size());
  auto check = [&](std::size_t from, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
      batch[k].path = &paths[from + k];
    reader.read_batch(std::span(batch).first(count));
    for (std::size_t k = 0; k < count; ++k) {
      if (batch[k].later)
        batch[k].error = reader.read(paths[from + k], batch[k].text);
      const Read got{batch[k].error, batch[k].error ? "" : batch[k].text};
      EXPECT_EQ(got, plain(paths[from + k])) << paths[from + k];
    }
  };
  // A few before the folder is listed, then batches large and small.
  check(0, 5);
  check(5, paths.size() - 5 - 3);
  check(paths.size() - 3, 3);

  // Changed after the listing: removed, turned into a folder, into a device that never ends,
  // grown past the batch buffer.
  std::filesystem::remove(d + "/f20.txt");
  std::filesystem::remove(d + "/f21.txt");
  std::filesystem::create_directory(d + "/f21.txt");
  std::filesystem::remove(d + "/f22.txt");
  ASSERT_EQ(::symlink("/dev/zero", (d + "/f22.txt").c_str()), 0);
  dir.write("f23.txt", std::string(2 * room, 'g'));
  paths = {d + "/f20.txt", d + "/f21.txt", d + "/f22.txt", d + "/f23.txt", d + "/f24.txt"};
  check(0, paths.size());
}

} // namespace
} // namespace mcp_test
