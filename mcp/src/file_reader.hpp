// Whole-file reads of the data files and transcripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tesmera::mcp {

// Reads the whole file at `path` into `out` (its capacity is kept, so one buffer serves many
// files). Only regular files are opened: a FIFO or a device named by a stored path would block
// the single-threaded server or never end. On failure returns the cause: the system's message
// with " (os error N)", or "not a regular file".
std::optional<std::string> read_whole_file(const std::string& path, std::string& out);

// Reads many files in one tool call, as read_whole_file does. The folder of the last file stays
// open, so that the next file in the same folder (the transcripts of a search) is looked up by its
// name alone instead of by walking its whole path again. Once a call has read a few files of one
// folder, the folder is listed: the files it lists as regular are opened without looking at each
// first (a stat per file would cost a search over thousands of transcripts a third of its time).
class FileReader {
public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::optional<std::string> read(const std::string& path, std::string& out);

private:
  static constexpr int kReadsBeforeListing = 8;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void list_folder();

  std::string folder_; // with its closing '/'; empty when none is open
  int folder_fd_ = -1; // -1 also when the folder could not be opened
  int reads_in_folder_ = 0;
  bool listed_ = false;
  std::unordered_set<std::string, Hash, std::equal_to<>> regular_files_;
};

// The cause text for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

} // namespace tesmera::mcp
