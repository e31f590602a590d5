// Whole-file reads of the data files and transcripts.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tesmera::textscan {

// Reads the whole file at `path` into `out` (its capacity is kept, so one buffer serves many
// files). Only regular files are opened: a FIFO or a device named by a stored path would block
// a single-threaded reader or never end. On failure returns the cause: the system's message
// with " (os error N)", or "not a regular file".
std::optional<std::string> read_whole_file(const std::string& path, std::string& out);

// Reads many files in one pass (a search), as read_whole_file does. The folder of the last file
// stays open, so that the next file in the same folder (the transcripts of a search) is looked up
// by its name alone instead of by walking its whole path again. Once a call has read a few files of
// one folder, the folder is listed: the files it lists as regular are opened without looking at
// each first (a stat per file would cost a search over thousands of transcripts a third of its
// time).
class FileReader {
public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::optional<std::string> read(const std::string& path, std::string& out);

  // One file of a batch: the path goes in; the content, or the cause of failure, comes out,
  // unless the file is left to be read at its turn.
  struct BatchFile {
    const std::string* path = nullptr;
    std::string text; // never grows past kBatchFileBytes, so the buffers can be kept
    std::optional<std::string> error;
    bool later = false; // not read: read() it when its turn comes, into a buffer of its own
  };
  // Reads the files of `files` that the folder listing shows as regular, with the outcome
  // read() would give: they are opened, read and closed together through io_uring (one system
  // call for many files in place of three for each). The rest are left for later: any other
  // kind of path, a name not already in the kernel's cache, a file that fills its buffer, and
  // every file when io_uring cannot be set up.
  void read_batch(std::span<BatchFile> files);

  // Files read together at most; the batch buffers need this much room for each.
  static constexpr std::size_t kBatchFiles = 32;
  static constexpr std::size_t kBatchFileBytes = 256 * 1024;

private:
  static constexpr int kReadsBeforeListing = 8;
  struct Ring;
  struct RingDeleter {
    void operator()(Ring* ring) const;
  };

  // Opens the folder of `path` (when it is not the open one) and counts the read in it; gives
  // the name within the folder, or nullptr when the path is to be taken as it stands.
  const char* enter_folder(const std::string& path);
  bool listed_regular(const char* name) const;
  std::optional<std::string> read_in_folder(const std::string& path, const char* name,
                                            std::string& out);
  bool ring_ready();
  // Reads files[k] for each k of `pending` (all listed regular files of the open folder).
  void read_through_ring(std::span<BatchFile> files, std::span<const std::size_t> pending);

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
  bool ring_tried_ = false;
  std::unique_ptr<Ring, RingDeleter> ring_;
};

// The cause text for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

} // namespace tesmera::textscan
