#include "storage/data_dir.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace tesmera::storage {
namespace {

std::atomic<std::uint64_t> g_write_sequence{0};

std::string path_text(const fs::path& p) {
  return platform::to_text_lossy(p.native());
}

std::string file_name_text(const fs::path& p) {
  const auto name = p.filename().native();
  return name.empty() ? std::string("file") : platform::to_text_lossy(name);
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

fs::path home_dir() {
  if (auto v = platform::env_text("HOME"))
    return *v;
  if (auto v = platform::env_text("USERPROFILE"))
    return *v;
  return "/tmp";
}

bool exists_no_error(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

} // namespace

namespace detail {

fs::path installed_base_dir() {
  const fs::path home = home_dir();
  const fs::path base = home / ".tesmera";
  std::error_code ec;
  create_private_directories(base, ec);
  if (exists_no_error(base / "data"))
    return base;

  // First start of an installed copy: bring over what an older version kept in Documents.
  const fs::path documents = home / "Documents" / "tesmera";
  if (exists_no_error(documents_data_dir()))
    (void)copy_folder_tree(documents_data_dir(), base / "data");
  if (exists_no_error(documents / ".env") && !exists_no_error(base / ".env")) {
    fs::copy_file(documents / ".env", base / ".env", ec);
    // The file holds the application token: keep it private to the user.
    if (!ec)
      fs::permissions(base / ".env", fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  return base;
}

fs::path development_base_dir(fs::path dir) {
  auto last_is = [&](std::string_view name) { return dir.filename().native() == name; };
  if ((last_is(kNativeProjectDir) || last_is("app")) && dir.has_relative_path()) {
    dir = dir.parent_path();
    if (last_is("app") && dir.has_relative_path())
      dir = dir.parent_path();
  }
  return dir;
}

} // namespace detail

bool write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span<const std::string_view>(&bytes, 1));
}

bool write_all(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> left;
  left.reserve(parts.size());
  for (const std::string_view part : parts)
    if (!part.empty())
      left.push_back({const_cast<char*>(part.data()), part.size()});
  std::size_t at = 0;
  while (at < left.size()) {
    const auto count = static_cast<int>(std::min<std::size_t>(left.size() - at, IOV_MAX));
    const ssize_t n = ::writev(fd, &left[at], count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // Past the parts written whole; a part written in part goes on from where it stopped.
    auto written = static_cast<std::size_t>(n);
    while (at < left.size() && written >= left[at].iov_len)
      written -= left[at++].iov_len;
    if (written > 0) {
      left[at].iov_base = static_cast<char*>(left[at].iov_base) + written;
      left[at].iov_len -= written;
    }
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

bool is_installed_build_path(std::string_view program_path) {
  std::string text = platform::to_text_lossy(program_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text.find(kDebugOutputDir) == std::string::npos &&
         text.find(kReleaseOutputDir) == std::string::npos;
}

bool is_installed_build() {
  return is_installed_build_path(platform::program_path().native());
}

fs::path base_dir() {
  return is_installed_build() ? detail::installed_base_dir()
                              : detail::development_base_dir(platform::current_dir());
}

BuildLayout BuildLayout::current() {
  return {platform::program_path(), is_installed_build(), base_dir()};
}

fs::path find_scripts_dir() {
  return find_scripts_dir(BuildLayout::current());
}

fs::path find_scripts_dir(const BuildLayout& layout) {
  // An unreadable program path must not turn into a folder relative to the working folder.
  if (layout.installed && !layout.program.empty()) {
    const fs::path bundled =
        layout.program.parent_path().parent_path() / "Resources" / "_up_" / "_up_" / "scripts";
    std::error_code ec;
    if (fs::exists(bundled, ec))
      return bundled;
  }
  return layout.base / "scripts";
}

fs::path documents_data_dir() {
  return home_dir() / "Documents" / "tesmera" / "data";
}

fs::path default_data_dir() {
  return home_dir() / ".tesmera" / "data";
}

fs::path data_dir() {
  fs::path dir;
  if (auto v = platform::env_text("TESMERA_DATA_DIR")) {
    dir = *v;
  } else {
    dir = base_dir() / "data";
  }
  std::error_code ec;
  create_private_directories(dir, ec);
  return dir;
}

fs::path output_dir() {
  fs::path dir = data_dir() / "output";
  std::error_code ec;
  create_private_directories(dir, ec);
  return dir;
}

std::error_code copy_folder_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  create_private_directories(destination, ec);
  if (ec)
    return ec;
  fs::directory_iterator it(source, ec);
  if (ec)
    return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return ec;
    const fs::path target = destination / it->path().filename();
    const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (is_folder) {
      if (auto err = copy_folder_tree(it->path(), target))
        return err;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec)
        return ec;
    }
  }
  return ec;
}

namespace {

// How many taken names a write steps over before it gives up (the error is then EEXIST).
constexpr int kTemporaryNameAttempts = 1000;

// The open temporary of one write in the folder `dir`; removed unless release() was called.
class Temporary {
public:
  Temporary(int dir, std::string name, int fd) : dir_(dir), name_(std::move(name)), fd_(fd) {}
  Temporary(Temporary&& other) noexcept
      : dir_(other.dir_), name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)),
        keep_(std::exchange(other.keep_, true)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  Temporary& operator=(Temporary&&) = delete;
  ~Temporary() {
    close_fd();
    if (!keep_)
      ::unlinkat(dir_, name_.c_str(), 0);
  }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  void close_fd() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  void release() { keep_ = true; }

private:
  int dir_;
  std::string name_;
  int fd_;
  bool keep_ = false;
};

// Creates "<name>.tmp.<pid>.<n>" in `dir`, exclusively and without following links, so that a
// planted file or link is never written through. A name left by an earlier process with the
// same id (a crash, then the id reused) is stepped over.
std::expected<Temporary, std::error_code> create_temporary(int dir, const std::string& target,
                                                           mode_t mode) {
  // The temporary's name is text even when the target's is not.
  const std::string shown = target.empty() ? std::string("file") : platform::to_text_lossy(target);
  const std::string prefix = shown + ".tmp." + std::to_string(platform::process_id()) + ".";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string name = prefix + std::to_string(g_write_sequence.fetch_add(1));
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0)
      return Temporary(dir, std::move(name), fd);
    if (errno != EEXIST)
      return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Testing aid: TESMERA_TEST_WRITE_PAUSE_MS holds a write between its flush and its rename, so
// that a test can look at a live writer's temporary.
void pause_before_rename_for_tests() {
  const auto value = platform::env_text("TESMERA_TEST_WRITE_PAUSE_MS");
  if (!value)
    return;
  char* end = nullptr;
  const long ms = std::strtol(value->c_str(), &end, 10);
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Writes the whole content into a new temporary beside `target` in `dir` and flushes it.
std::expected<Temporary, std::error_code> write_temporary(int dir, const std::string& target,
                                                          std::span<const std::string_view> parts,
                                                          std::optional<unsigned> mode) {
  auto temp = create_temporary(dir, target, mode.value_or(kPrivateFileMode) & 0777);
  if (!temp)
    return temp;
  // A target that exists keeps its own permissions (a user's deliberate choice survives);
  // a new one is private to the user, whatever the umask.
  unsigned wanted = mode.value_or(kPrivateFileMode);
  struct stat st {};
  if (!mode && ::fstatat(dir, target.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
    wanted = st.st_mode & 07777;
  if (::fchmod(temp->fd(), wanted) != 0 || !write_all(temp->fd(), parts) ||
      ::fsync(temp->fd()) != 0) {
    return std::unexpected(last_error());
  }
  return temp;
}

// Renames the temporary to its target and flushes the folder. The temporary stays open until
// it has its final name: a sweep of crash litter recognises a live writer by the open file.
std::expected<void, std::error_code> finish(int dir, Temporary& temp, const std::string& target) {
  if (::renameat(dir, temp.name().c_str(), dir, target.c_str()) != 0)
    return std::unexpected(last_error());
  temp.release();
  temp.close_fd();
  ::fsync(dir);
  return {};
}

// The folder of `target`, created (0700) when missing, opened for the calls above.
std::expected<FolderFd, std::error_code> open_target_folder(const fs::path& target) {
  const fs::path folder = target.parent_path();
  std::error_code ec;
  create_private_directories(folder, ec);
  if (ec)
    return std::unexpected(ec);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(last_error());
  return FolderFd(fd);
}

timespec to_timespec(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(sys);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sys - secs);
  return {static_cast<time_t>(secs.count()), static_cast<long>(nanos.count())};
}

} // namespace

FolderFd::~FolderFd() {
  if (fd_ >= 0)
    ::close(fd_);
}

void create_private_directories(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty())
    return;
  std::error_code status_ec;
  if (fs::is_directory(folder, status_ec))
    return;
  create_private_directories(folder.parent_path(), ec);
  if (ec)
    return;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    ec = last_error();
}

namespace {

// The file that a replacement takes the place of, held open from before the new content is
// written until after the rename. Its cached pages are dropped first, so that writing the new
// content reuses them: fresh pages for tens of megabytes cost tens of milliseconds where memory
// is slow to hand out (virtual machines). And with it still open, the rename does not wait for
// the old file's blocks to be freed, which happens when it is let go, after the new file is in
// place. Readers that have the old file open read on as before.
class ReplacedFile {
public:
  ReplacedFile(int dir, const std::string& name)
      : fd_(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0)
      (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  }
  ~ReplacedFile() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

private:
  int fd_;
};

std::expected<void, std::error_code> write_parts_atomic_at(int dir, const std::string& name,
                                                           std::span<const std::string_view> parts,
                                                           std::optional<unsigned> mode) {
  const ReplacedFile replaced(dir, name);
  auto temp = write_temporary(dir, name, parts, mode);
  if (!temp)
    return std::unexpected(temp.error());
  pause_before_rename_for_tests();
  return finish(dir, *temp, name);
}

} // namespace

std::expected<void, std::error_code> write_file_atomic_at(int dir, const std::string& name,
                                                          std::string_view bytes,
                                                          std::optional<unsigned> mode) {
  return write_parts_atomic_at(dir, name, std::span<const std::string_view>(&bytes, 1), mode);
}

std::expected<void, std::error_code>
write_file_atomic(const fs::path& target, std::string_view bytes, std::optional<unsigned> mode) {
  return write_file_atomic(target, std::span<const std::string_view>(&bytes, 1), mode);
}

std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::span<const std::string_view> parts,
                                                       std::optional<unsigned> mode) {
  auto folder = open_target_folder(target);
  if (!folder)
    return std::unexpected(folder.error());
  return write_parts_atomic_at(folder->get(), target.filename().native(), parts, mode);
}

std::expected<void, std::error_code> write_file_then_rotate(const fs::path& target,
                                                            std::string_view bytes,
                                                            fs::file_time_type modified,
                                                            const std::function<void()>& rotate) {
  auto folder = open_target_folder(target);
  if (!folder)
    return std::unexpected(folder.error());
  const std::string name = target.filename().native();
  auto temp = write_temporary(folder->get(), name, std::span<const std::string_view>(&bytes, 1),
                              std::nullopt);
  if (!temp)
    return std::unexpected(temp.error());
  // The copy carries the source's modification time, which later freshness tests measure.
  const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(modified)};
  if (::futimens(temp->fd(), times) != 0)
    return std::unexpected(last_error());
  rotate();
  return finish(folder->get(), *temp, name);
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return stamp_of(st);
}

std::optional<FileStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::nullopt;
  return stamp_of(st);
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::string stamp_text(const FileStamp& stamp) {
  return std::to_string(static_cast<std::uint64_t>(stamp.device)) + ":" +
         std::to_string(static_cast<std::uint64_t>(stamp.inode)) + ":" +
         std::to_string(static_cast<std::int64_t>(stamp.size)) + ":" +
         std::to_string(static_cast<std::int64_t>(stamp.modified.tv_sec)) + "." +
         std::to_string(static_cast<std::int64_t>(stamp.modified.tv_nsec));
}

namespace {

// Moves `from` to `to` unless something already has that name. Where the file system has no
// such rename (NFS, many FUSE file systems answer EINVAL or ENOSYS), a hard link and an unlink
// do the same, and where links are missing too, a rename after checking the name is free.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0)
      return 0;
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  if (errno == EEXIST)
    return EEXIST;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0)
    return EEXIST;
  if (errno != ENOENT)
    return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

QuarantineResult quarantine_corrupt_file(const fs::path& path,
                                         std::optional<FileIdentity> expected) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const std::string base_name = file_name_text(path) + ".corrupt_" + std::to_string(seconds);
  const fs::path folder = path.parent_path();

  // The file that failed to parse may have been replaced meanwhile by a good one; that one is
  // left alone and the caller reads again.
  if (expected && identity_of(path) != expected)
    return {QuarantineOutcome::Replaced, {}, {}};

  // Two quarantines within one second must not overwrite the first: take the first free name.
  fs::path target = folder / base_name;
  int error = EEXIST;
  for (int n = 1; n < 1000 && error == EEXIST; ++n) {
    error = move_no_replace(path, target);
    if (error == EEXIST)
      target = folder / (base_name + "." + std::to_string(n));
  }
  if (error == 0) {
    ::chmod(target.c_str(), kPrivateFileMode); // the copy holds the user's data too
    std::cerr << "[data-guard] 破損ファイルを退避: " << path_text(path) << " -> "
              << path_text(target) << std::endl;
    return {QuarantineOutcome::Moved, target, {}};
  }
  const std::error_code ec(error, std::generic_category());
  std::cerr << "[data-guard] 破損ファイルを退避: " << path_text(path) << " -> " << path_text(target)
            << " (退避に失敗: " << io_error_text(ec) << ")" << std::endl;
  return {QuarantineOutcome::Failed, {}, ec};
}

std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<std::string, std::string> get_data_dir() {
  return path_text(data_dir());
}

std::expected<std::string, std::string> get_output_dir() {
  const fs::path dir = output_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!platform::is_utf8(dir.native()))
    return std::unexpected(std::string("出力ディレクトリのパスを取得できませんでした。"));
  return dir.native();
}

std::expected<void, std::error_code> write_file_no_replace(const fs::path& target,
                                                           std::string_view bytes) {
  auto folder = open_target_folder(target);
  if (!folder)
    return std::unexpected(folder.error());
  return write_file_no_replace_at(folder->get(), target.filename().native(), bytes);
}

std::expected<void, std::error_code> write_file_no_replace_at(int dir, const std::string& name,
                                                              std::string_view bytes) {
  auto temp =
      write_temporary(dir, name, std::span<const std::string_view>(&bytes, 1), std::nullopt);
  if (!temp)
    return std::unexpected(temp.error());
  pause_before_rename_for_tests();
  if (::renameat2(dir, temp->name().c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS)
      return std::unexpected(last_error());
    // No such rename here (NFS, FUSE): a hard link claims the name just as exclusively.
    if (::linkat(dir, temp->name().c_str(), dir, name.c_str(), 0) != 0)
      return std::unexpected(last_error());
    // The temporary is unlinked when `temp` goes out of scope.
  } else {
    temp->release();
  }
  temp->close_fd();
  ::fsync(dir);
  return {};
}

std::expected<int, std::error_code> create_file_no_replace(const fs::path& target) {
  std::error_code ec;
  create_private_directories(target.parent_path(), ec);
  if (ec)
    return std::unexpected(ec);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kPrivateFileMode);
  if (fd < 0)
    return std::unexpected(last_error());
  return fd;
}

} // namespace tesmera::storage
