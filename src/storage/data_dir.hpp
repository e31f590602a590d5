// Where the application's files live, and the two operations every store stands on:
// atomic replacement of a file and moving an unparsable data file aside.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tesmera::storage {

namespace fs = std::filesystem;

// The build tree's output folders; a program running from inside one is a development build.
inline constexpr std::string_view kDebugOutputDir = "/target/debug/";
inline constexpr std::string_view kReleaseOutputDir = "/target/release/";
// Name of the folder holding the desktop application's native code in the source tree.
inline constexpr std::string_view kNativeProjectDir = "src";

// True for an installed build, false when the running program lies in target/debug or
// target/release. The second form decides for a given program path (backslashes allowed).
bool is_installed_build();
bool is_installed_build_path(std::string_view program_path);

// Base folder: holds data/ and .env. Installed: $HOME/.tesmera (copies ~/Documents/tesmera/data
// and .env once); development: the working directory shortened to the repository. Never fails.
fs::path base_dir();
// What decides the paths that differ between builds: the running program (empty when it
// cannot be read), whether this is an installed build, and the base folder. The functions that
// take one are pure over it, so both layouts can be tried from any program.
struct BuildLayout {
  fs::path program;
  bool installed = true;
  fs::path base;

  // This process's layout (computing base_dir()).
  static BuildLayout current();
};

// The local pipeline's scripts folder. Installed: <program folder>/../Resources/_up_/_up_/scripts
// when it exists, else base_dir()/scripts; development: base_dir()/scripts. Never fails (an
// unreadable program path counts as empty).
fs::path find_scripts_dir();
fs::path find_scripts_dir(const BuildLayout& layout);
// TESMERA_DATA_DIR, else base_dir()/data; created 0700 (failure ignored). Never fails.
fs::path data_dir();
// The data folder of an installed copy when TESMERA_DATA_DIR is unset, which is also the one
// tesmera-mcp reads by itself: $HOME/.tesmera/data. Not created.
fs::path default_data_dir();
// data_dir()/output; created (failure ignored). Never fails.
fs::path output_dir();

// The folder an older installed version kept its data in ($HOME/Documents/tesmera/data). Its
// contents are copied once into the data folder, but meetings saved back then still name
// their files there.
fs::path documents_data_dir();

// Copies a folder tree; the first error ends the copy and is returned (what was copied stays).
std::error_code copy_folder_tree(const fs::path& source, const fs::path& destination);

// Files and folders the program creates in the data folder are private to the user.
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates the folder and its missing parents with mode 0700 (existing ones are left as they
// are).
void create_private_directories(const fs::path& folder, std::error_code& ec);

// Writes every byte to `fd`, retrying interrupted and partial writes. On failure errno tells
// why (EIO when the system accepted nothing).
bool write_all(int fd, std::string_view bytes);
// The same for content held in parts, written in their order as one text: a large content
// made of many pieces needs no copy joining them first.
bool write_all(int fd, std::span<const std::string_view> parts);

// Replaces `target` whole: exclusive temporary "<name>.tmp.<pid>.<n>" beside it (a name taken
// by a crashed earlier process steps on to the next number), flushed to disk, renamed over the
// target, folder flushed. The new file gets `mode` when given; otherwise an existing target's
// own mode, and 0600 for a new one. On failure the temporary is removed and the target is
// untouched; the error is the failing step's.
std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::string_view bytes,
                                                       std::optional<unsigned> mode = {});
// The same with the content in parts, joined in their order.
std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::span<const std::string_view> parts,
                                                       std::optional<unsigned> mode = {});

// Puts a new file at `target` only when nothing has that name: the content goes to a flushed
// temporary beside it, which is then moved into place without replacing (renameat2
// RENAME_NOREPLACE, or a hard link where the file system has no such rename). A name that is
// taken fails with std::errc::file_exists and leaves the existing file alone; readers never
// see a partly written file. New files are private to the user.
std::expected<void, std::error_code> write_file_no_replace(const fs::path& target,
                                                           std::string_view bytes);
// The same for the file `name` in the open folder `dir`.
std::expected<void, std::error_code> write_file_no_replace_at(int dir, const std::string& name,
                                                              std::string_view bytes);

// Creates an empty private file at `target` (its folder too when missing) only when nothing
// has that name, which reserves the name for a later writer; the open descriptor, which the
// caller closes. A taken name fails with std::errc::file_exists.
std::expected<int, std::error_code> create_file_no_replace(const fs::path& target);

// An open folder, closed at the end of the scope.
class FolderFd {
public:
  explicit FolderFd(int fd) : fd_(fd) {}
  FolderFd(FolderFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  FolderFd& operator=(FolderFd&&) = delete;
  ~FolderFd();
  int get() const { return fd_; }

private:
  int fd_;
};

// write_file_atomic for the file `name` in the open folder `dir` (which must stay open), for
// callers that reached the folder in a way a path cannot express.
std::expected<void, std::error_code> write_file_atomic_at(int dir, const std::string& name,
                                                          std::string_view bytes,
                                                          std::optional<unsigned> mode = {});

// Like write_file_atomic, for copies that must not disturb anything until they are complete:
// the temporary is written, flushed and given `modified`; only then `rotate` runs and the
// temporary is renamed to `target`. When the temporary cannot be written, `rotate` never runs.
std::expected<void, std::error_code> write_file_then_rotate(const fs::path& target,
                                                            std::string_view bytes,
                                                            fs::file_time_type modified,
                                                            const std::function<void()>& rotate);

// Which file a path names (links followed): the data guard moves a file only while the path
// still names the one that failed to parse.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const fs::path& path);

// Which file a path names and the state it was written in: a file replaced through
// write_file_atomic is another file, one changed in place has another size or time (kept to
// the nanosecond). Tells a reader whether what it read earlier is still what the file holds.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::timespec modified{};
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};
// None when the path cannot be looked at (missing included).
std::optional<FileStamp> stamp_of(const fs::path& path);
// Of an open file.
std::optional<FileStamp> stamp_of(int fd);
// Of what stat answered.
FileStamp stamp_of(const struct stat& st);
// The stamp as text, for a reader across the bridge that only compares two of them.
std::string stamp_text(const FileStamp& stamp);

enum class QuarantineOutcome {
  Moved,    // renamed aside; the caller goes on as if the file were missing
  Replaced, // the path names another file now; nothing moved, the caller reads again
  Failed,   // the file could not be moved and stays; the caller reports a read failure
};
struct QuarantineResult {
  QuarantineOutcome outcome;
  fs::path moved_to;
  std::error_code error;
};

// Makes a rename or creation inside `folder` ("" for the working folder) durable; failures
// are ignored.
void sync_folder(const fs::path& folder);

// Renames an unparsable data file to "<name>.corrupt_<unix seconds>" (a free name is chosen
// when that exists) and prints one "[data-guard] ..." line to standard error, which tells
// when the move failed. With `expected`, the file is moved only while the path still names
// that file.
QuarantineResult quarantine_corrupt_file(const fs::path& path,
                                         std::optional<FileIdentity> expected = {});

// The system's text for an input/output error, as put into failure texts.
std::string io_error_text(const std::error_code& ec);

// Commands.
std::expected<std::string, std::string> get_data_dir();
std::expected<std::string, std::string>
get_output_dir(); // "出力ディレクトリのパスを取得できませんでした。"

namespace detail {
// The two halves of base_dir(), for callers that already know the kind of build.
fs::path installed_base_dir();
fs::path development_base_dir(fs::path working_dir);
} // namespace detail

} // namespace tesmera::storage
