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
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode))
    return std::unexpected(
        std::error_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category()));
  if (identity)
    *identity = FileIdentity{st.st_dev, st.st_ino};

  std::string bytes;
  if (st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error());
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<std::optional<std::string>, std::error_code>
read_text_file_if_present(const std::filesystem::path& path, FileIdentity* identity) {
  auto bytes = read_file_if_present(path, identity);
  if (bytes && *bytes && !platform::is_utf8(**bytes))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

} // namespace tesmera::storage
