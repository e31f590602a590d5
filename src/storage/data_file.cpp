#include "storage/data_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/utf8.hpp"

namespace tesmera::storage {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Closes the descriptor however the read ends.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0)
      ::close(fd);
  }
};

} // namespace

std::expected<std::optional<std::string>, std::error_code>
read_file_if_present(const std::filesystem::path& path, FileIdentity* identity) {
  // Only regular files are data. Look before opening (opening some devices already has
  // effects), and open without waiting (a FIFO swapped in meanwhile would wait for a writer
  // for ever); the descriptor is checked again below.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return std::optional<std::string>{};
    return std::unexpected(last_error());
  }
  const auto not_regular = [](const struct stat& s) {
    return std::unexpected(
        std::error_code(S_ISDIR(s.st_mode) ? EISDIR : EINVAL, std::generic_category()));
  };
  if (!S_ISREG(st.st_mode))
    return not_regular(st);
  FdGuard guard{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (guard.fd < 0) {
    if (errno == ENOENT)
      return std::optional<std::string>{};
    return std::unexpected(last_error());
  }
  auto bytes = read_open_file(guard.fd, identity);
  if (!bytes)
    return std::unexpected(bytes.error());
  return std::optional<std::string>{std::move(*bytes)};
}

std::expected<std::string, std::error_code> read_open_file(int fd, FileIdentity* identity) {
  std::string bytes;
  if (const std::error_code ec = read_open_file(fd, bytes, identity))
    return std::unexpected(ec);
  return bytes;
}

std::error_code read_open_file(int fd, std::string& out, FileIdentity* identity) {
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return last_error();
  if (!S_ISREG(st.st_mode))
    return std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category());
  if (identity)
    *identity = FileIdentity{st.st_dev, st.st_ino};

  // Straight into the string: room for the size the file has now and one byte more, so that
  // the end is seen in one read; a file that grew meanwhile gets more room.
  std::size_t room = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
  for (;;) {
    std::size_t have = out.size();
    bool ended = false;
    int error = 0;
    out.resize_and_overwrite(room, [&](char* data, std::size_t size) {
      while (have < size) {
        const ssize_t n = ::read(fd, data + have, size - have);
        if (n < 0) {
          if (errno == EINTR)
            continue;
          error = errno;
          break;
        }
        if (n == 0) {
          ended = true;
          break;
        }
        have += static_cast<std::size_t>(n);
      }
      return have;
    });
    if (error != 0) {
      out.clear();
      return std::error_code(error, std::generic_category());
    }
    if (ended)
      return {};
    room *= 2;
  }
}

std::expected<std::optional<std::string>, std::error_code>
read_text_file_if_present(const std::filesystem::path& path, FileIdentity* identity) {
  auto bytes = read_file_if_present(path, identity);
  if (bytes && *bytes && !platform::is_utf8(**bytes))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

} // namespace tesmera::storage
