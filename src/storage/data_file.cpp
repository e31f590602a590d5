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
read_file_if_present(const std::filesystem::path& path) {
  FdGuard guard{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (guard.fd < 0) {
    if (errno == ENOENT)
      return std::optional<std::string>{};
    return std::unexpected(last_error());
  }

  std::string bytes;
  struct stat st {};
  if (::fstat(guard.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(guard.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error()); // a folder of that name ends here (EISDIR)
    }
    if (n == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(bytes)};
}

std::expected<std::optional<std::string>, std::error_code>
read_text_file_if_present(const std::filesystem::path& path) {
  auto bytes = read_file_if_present(path);
  if (bytes && *bytes && !platform::is_utf8(**bytes))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

} // namespace tesmera::storage
