#include "recording/kept_recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/utf8.hpp"
#include "recording/audio_names.hpp"
#include "recording/audio_ops.hpp"
#include "recording/wav_writer.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::recording {
namespace fs = std::filesystem;
namespace {

std::string last_error_text() {
  return storage::io_error_text({errno, std::generic_category()});
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

private:
  int fd_;
};

// Named and placed as the recorder names its files.
std::optional<fs::path> own_recording_path(std::string_view path) {
  const auto name = storage::path_file_name(path);
  if (!name || !platform::is_utf8(*name) || !name->starts_with("meeting_") ||
      !ends_with_ascii_nocase(*name, ".wav"))
    return std::nullopt;
  auto resolved = resolve_directly_in_output_dir(path);
  std::error_code ec;
  if (!resolved || resolved->parent_path() != fs::canonical(storage::output_dir(), ec))
    return std::nullopt;
  return resolved;
}

// Everything of the recorder's header but the two sizes (offsets 4 and 40).
bool is_recorder_header(const std::array<std::byte, kWavHeaderSize>& header) {
  const auto ours = wav_header(0);
  return std::memcmp(header.data(), ours.data(), 4) == 0 &&
         std::memcmp(header.data() + 8, ours.data() + 8, 32) == 0;
}

} // namespace

std::expected<std::optional<KeptRecording>, std::string>
complete_recording_header(std::string_view path) {
  const auto own = own_recording_path(path);
  if (!own)
    return std::nullopt;
  const Fd fd(::open(own->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR))
    return std::nullopt;
  if (fd.get() < 0)
    return std::unexpected(last_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(last_error_text());
  if (!S_ISREG(st.st_mode))
    return std::nullopt;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  // Killed before the first buffer reached the disk: no header, no sample.
  if (size < kWavHeaderSize)
    return KeptRecording{};

  std::array<std::byte, kWavHeaderSize> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n =
        ::pread(fd.get(), header.data() + got, header.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(last_error_text());
    if (n == 0)
      return KeptRecording{}; // shrank since the stat
    got += static_cast<std::size_t>(n);
  }
  if (!is_recorder_header(header))
    return std::nullopt;

  const std::uint64_t whole =
      std::min((size - kWavHeaderSize) & ~std::uint64_t{1}, 2 * kMaxWavSamples);
  const auto wanted = wav_header(whole);
  if (std::memcmp(header.data(), wanted.data(), header.size()) == 0)
    return KeptRecording{whole, false};
  // Bytes 4-43 in one write: the sizes and, between them, the unchanged rest of the header.
  for (;;) {
    const ssize_t n = ::pwrite(fd.get(), wanted.data() + 4, wanted.size() - 4, 4);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != static_cast<ssize_t>(wanted.size() - 4))
      return std::unexpected(
          n < 0 ? last_error_text()
                : storage::io_error_text(std::make_error_code(std::errc::io_error)));
    break;
  }
  if (::fsync(fd.get()) != 0)
    return std::unexpected(last_error_text());
  return KeptRecording{whole, true};
}

} // namespace tesmera::recording
