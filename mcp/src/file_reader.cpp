#include "file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmera::mcp {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Reads the open file into `out`: `expected` bytes and one more when its size is known, else as
// many as `out` can hold. A read that ends short has met the end of a regular file. A file that
// fills the buffer has grown, or is not what it seemed (a device that never ends): it is read on
// only once fstat has shown a regular file.
std::optional<std::string> read_open_file(int fd, std::optional<std::size_t> expected,
                                          std::string& out) {
  std::size_t capacity = expected ? *expected + 1 : std::max<std::size_t>(out.capacity(), 1 << 16);
  std::size_t used = 0;
  bool at_end = false;
  bool checked = false; // whether fstat has shown a regular file
  int error = 0;
  // The buffer is filled in place (no zeroing first): transcripts can be megabytes.
  while (!at_end && error == 0) {
    out.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
      while (used < n) {
        ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0) {
          if (errno == EINTR)
            continue;
          error = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        used += static_cast<std::size_t>(got);
        // Room left over: the file ended, so the read that would return 0 is spared. (One read
        // gives at most about 2 GiB, hence the size test.)
        if (used < n && used >= expected.value_or(0) && used < (std::size_t{1} << 30)) {
          at_end = true;
          break;
        }
      }
      return used;
    });
    if (at_end || error != 0)
      break;
    struct stat st {};
    if (!checked) {
      if (::fstat(fd, &st) != 0) {
        error = errno;
        break;
      }
      if (!S_ISREG(st.st_mode)) {
        out.clear();
        return "not a regular file";
      }
      checked = true;
    }
    capacity = std::max(capacity * 2, static_cast<std::size_t>(st.st_size) + 1);
  }
  if (error != 0) {
    out.clear();
    return os_error(error);
  }
  return std::nullopt;
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the file `name` of the folder `dir` (AT_FDCWD: the path as it stands).
std::optional<std::string> read_at(int dir, const char* name, std::string& out) {
  out.clear();
  // Look before opening: opening some devices already has effects.
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0)
    return os_error(errno);
  if (S_ISDIR(st.st_mode))
    return os_error(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  // O_NONBLOCK: should the path be swapped for a FIFO in between, the open does not wait for a
  // writer, and reading it gives no data.
  Fd file{::openat(dir, name, kOpenFlags)};
  if (file.fd < 0)
    return os_error(errno);
  return read_open_file(file.fd, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), out);
}

} // namespace

std::optional<std::string> read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string::npos)
    return "file name contained an unexpected NUL byte";
  return read_at(AT_FDCWD, path.c_str(), out);
}

FileReader::~FileReader() {
  if (folder_fd_ >= 0)
    ::close(folder_fd_);
}

void FileReader::list_folder() {
  listed_ = true;
  int fd = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG)
      regular_files_.emplace(entry->d_name);
  }
  ::closedir(dir);
}

std::optional<std::string> FileReader::read(const std::string& path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string::npos)
    return "file name contained an unexpected NUL byte";
  const std::size_t slash = path.rfind('/');
  // A path without a folder, or one that ends in '/', is taken as it stands.
  if (slash == std::string::npos || slash + 1 == path.size())
    return read_at(AT_FDCWD, path.c_str(), out);
  const std::string_view folder(path.data(), slash + 1);
  if (folder != folder_) {
    if (folder_fd_ >= 0)
      ::close(folder_fd_);
    folder_ = folder;
    // O_PATH: the folder is only looked in.
    folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    reads_in_folder_ = 0;
    listed_ = false;
    regular_files_.clear();
  }
  // A folder that cannot be opened fails the whole path with its own cause.
  if (folder_fd_ < 0)
    return read_at(AT_FDCWD, path.c_str(), out);
  const char* name = path.c_str() + slash + 1;
  if (!listed_ && ++reads_in_folder_ > kReadsBeforeListing)
    list_folder();
  // Listed as a regular file: no need to look before opening. Anything else (not listed, a
  // link, a file system that does not give kinds) is looked at first.
  if (listed_ && regular_files_.contains(std::string_view(name))) {
    Fd file{::openat(folder_fd_, name, kOpenFlags)};
    if (file.fd < 0)
      return os_error(errno);
    return read_open_file(file.fd, std::nullopt, out);
  }
  return read_at(folder_fd_, name, out);
}

} // namespace tesmera::mcp
