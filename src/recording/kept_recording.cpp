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

std::uint32_t u32_at(const std::byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether chunks, one after another from `offset`, fill the file to its last byte: each four
// printable ASCII letters and a size, the last one ending at the end of the file (with or
// without its pad byte). Chunks a finished file carries after its data (a LIST with the title,
// say) do; the samples a crash left behind the declared data would have to read as a whole
// chain of chunk headers that happens to end exactly there.
bool chunks_fill_from(int fd, std::uint64_t offset, std::uint64_t file_size) {
  for (int chunk = 0; chunk < 1024 && offset + 8 <= file_size; ++chunk) {
    std::array<std::byte, 8> head{};
    if (::pread(fd, head.data(), head.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(head.size()))
      return false;
    for (std::size_t i = 0; i < 4; ++i)
      if (const auto c = static_cast<unsigned char>(head[i]); c < 0x20 || c > 0x7e)
        return false;
    const std::uint64_t end = offset + 8 + u32_at(head.data() + 4);
    if (end == file_size || (end & 1 && end + 1 == file_size))
      return true;
    offset = end + (end & 1);
  }
  return false;
}

// A file whose two sizes agree with each other and with its length, or whose declared data is
// followed by chunks up to its end, was finished by whoever wrote it: widening its data would turn
// its trailing chunks into sound. A RIFF size that matches the length alone is not enough: our
// recorder writes it just before the data size, and a crash between the two leaves exactly that.
bool is_finished_file(int fd, const std::array<std::byte, kWavHeaderSize>& header,
                      std::uint64_t size) {
  const std::uint64_t riff = u32_at(header.data() + 4);
  const std::uint64_t declared = u32_at(header.data() + 40);
  if (riff + 8 == size && declared + 36 == riff)
    return true;
  return chunks_fill_from(fd, kWavHeaderSize + declared + (declared & 1), size);
}

} // namespace

std::expected<std::optional<KeptRecording>, std::string>
complete_recording_header(std::string_view path) {
  const auto own = own_recording_path(path);
  if (!own)
    return std::nullopt;
  // The name was checked on the path as given: a link of that name may lead to another file,
  // which is not the recording it names. The file opened must be the one at the given path.
  const Fd fd(::open(std::string(path).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP))
    return std::nullopt;
  if (fd.get() < 0)
    return std::unexpected(last_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(last_error_text());
  struct stat resolved {};
  if (!S_ISREG(st.st_mode) || ::stat(own->c_str(), &resolved) != 0 ||
      resolved.st_dev != st.st_dev || resolved.st_ino != st.st_ino)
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
  if (is_finished_file(fd.get(), header, size))
    return KeptRecording{std::min<std::uint64_t>(u32_at(header.data() + 40),
                                                 (size - kWavHeaderSize) & ~std::uint64_t{1}),
                         false};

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
