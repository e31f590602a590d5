#include "file_reader.hpp"

#include <cerrno>
#include <cstring>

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

} // namespace

std::optional<std::string> read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string::npos)
    return "file name contained an unexpected NUL byte";
  // Look before opening: opening some devices already has effects.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return os_error(errno);
  if (S_ISDIR(st.st_mode))
    return os_error(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  // O_NONBLOCK: should the path be swapped for a FIFO in between, the open does not wait for a
  // writer; the check below then refuses it.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0)
    return os_error(errno);
  if (::fstat(file.fd, &st) != 0)
    return os_error(errno);
  if (S_ISDIR(st.st_mode))
    return os_error(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";

  // The buffer is filled in place (no zeroing first): transcripts can be megabytes, and the
  // search reads thousands of them per call.
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::size_t capacity = expected + 1;
  std::size_t used = 0;
  bool at_end = false;
  int error = 0;
  while (!at_end && error == 0) {
    out.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
      while (used < n) {
        ssize_t got = ::read(file.fd, p + used, n - used);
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
        // All the bytes fstat promised and room left over: the file ended, so the read that
        // would return 0 is spared. (One read gives at most about 2 GiB, hence the size test.)
        if (used >= expected && used < n) {
          at_end = true;
          break;
        }
      }
      return used;
    });
    capacity *= 2;
  }
  if (error != 0) {
    out.clear();
    return os_error(error);
  }
  return std::nullopt;
}

} // namespace tesmera::mcp
