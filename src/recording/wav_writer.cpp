/*
 * Appends 16-bit samples to a newly created file and patches the two size fields of its header in
 * place. Samples pass from write_samples into a fixed buffer, which flush_buffer empties at the
 * append position; the header is the first content of that buffer and goes out the same way.
 * Outside finalize, the bytes in the file plus those in the buffer equal 44 plus data_bytes_, and
 * the handling of failed writes keeps it so. refresh_header may be called between writes, and
 * finalize comes last, because it closes the descriptor.
 */
#include "recording/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "storage/data_dir.hpp"

namespace tesmera::recording {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

void put_u16(std::byte* at, std::uint16_t v) {
  at[0] = static_cast<std::byte>(v & 0xff);
  at[1] = static_cast<std::byte>(v >> 8);
}

void put_u32(std::byte* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

void put_tag(std::byte* at, const char (&tag)[5]) {
  std::memcpy(at, tag, 4);
}

// Clamps before narrowing to 32 bits. The largest result is 2 × 2,147,483,625 = 4,294,967,250, so
// adding 36 for the RIFF size gives 4,294,967,286 and does not wrap.
std::uint32_t declared_data_bytes(std::uint64_t data_bytes) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 2 * kMaxWavSamples));
}

// Loops because pwrite may take only part of the data. A result of 0 counts as an I/O error,
// otherwise the loop could spin for ever.
std::expected<void, std::error_code> pwrite_all(int fd, const std::byte* data, std::size_t size,
                                                off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(last_error());
    }
    if (n == 0)
      return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

} // namespace

std::array<std::byte, kWavHeaderSize> wav_header(std::uint64_t data_bytes) {
  const std::uint32_t data = declared_data_bytes(data_bytes);
  std::array<std::byte, kWavHeaderSize> h{};
  put_tag(&h[0], "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the samples:
  // 32,000 sample bytes give 32,036.
  put_u32(&h[4], 36 + data);
  put_tag(&h[8], "WAVE");
  put_tag(&h[12], "fmt ");
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 1);
  put_u32(&h[24], kSampleRate);
  put_u32(&h[28], kSampleRate * 2);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  put_tag(&h[36], "data");
  put_u32(&h[40], data);
  return h;
}

WavWriter::WavWriter(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {
  auto header = wav_header(0);
  put_u32(&header[4], 0); // both sizes stay 0 until the first refresh
  // The header occupies the first 44 bytes of the buffer, so the first flush comes after at most
  // 4,074 samples. It is not counted in data_bytes_.
  std::memcpy(buffer_.data(), header.data(), header.size());
  used_ = header.size();
}

// The source is left with descriptor -1, so only the new object closes the file.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)), used_(other.used_),
      file_bytes_(other.file_bytes_), data_bytes_(other.data_bytes_), buffer_(other.buffer_) {}

WavWriter::~WavWriter() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::expected<WavWriter, std::error_code> WavWriter::create(const std::filesystem::path& path) {
  // Exclusive: a recording never replaces an earlier file of the same name, and a planted
  // link is never written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        storage::kPrivateFileMode);
  if (fd < 0)
    return std::unexpected(last_error());
  return WavWriter(fd, path.parent_path());
}

std::expected<void, std::error_code> WavWriter::flush_buffer() {
  if (fd_ < 0)
    return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  std::size_t off = 0;
  std::error_code ec;
  while (off < used_) {
    const ssize_t n = ::write(fd_, buffer_.data() + off, used_ - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ec = last_error();
      break;
    }
    if (n == 0) {
      ec = std::make_error_code(std::errc::io_error);
      break;
    }
    // Progress is recorded after each partial write, so the failure path below knows exactly where
    // the file ends.
    off += static_cast<std::size_t>(n);
    file_bytes_ += static_cast<std::uint64_t>(n);
  }
  if (!ec) {
    used_ = 0;
    return {};
  }
  // Keep only what the file cannot do without: the rest of the header, or the second byte of
  // a sample whose first byte got out. Everything else that failed is dropped and uncounted.
  std::size_t keep = 0;
  // Example: the first flush of a full buffer fails after 1,045 bytes. 1,045 - 44 = 1,001 is odd,
  // so one byte is kept, 7,146 are dropped and data_bytes_ falls from 8,148 to 1,002.
  if (file_bytes_ < kWavHeaderSize)
    keep = static_cast<std::size_t>(kWavHeaderSize - file_bytes_);
  else if ((file_bytes_ - kWavHeaderSize) % 2 != 0)
    keep = 1;
  keep = std::min(keep, used_ - off);
  const std::size_t dropped = used_ - off - keep;
  std::memmove(buffer_.data(), buffer_.data() + off, keep);
  used_ = keep;
  data_bytes_ -= dropped;
  return std::unexpected(ec);
}

std::expected<void, std::error_code>
WavWriter::write_samples(std::span<const std::int16_t> samples) {
  while (!samples.empty()) {
    // used_ can be odd after a failed flush kept one byte, so the test asks for room for a whole
    // sample.
    if (used_ + 2 > kBufferSize) {
      if (auto r = flush_buffer(); !r)
        return r;
      if (used_ + 2 > kBufferSize)
        return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    const std::size_t room = (kBufferSize - used_) / 2;
    const std::size_t n = std::min(room, samples.size());
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_.data() + used_, samples.data(), n * 2);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        put_u16(buffer_.data() + used_ + 2 * i, static_cast<std::uint16_t>(samples[i]));
    }
    used_ += n * 2;
    data_bytes_ += n * 2;
    samples = samples.subspan(n);
  }
  return {};
}

// Flushing first keeps the sizes from declaring samples that are still in memory; if the flush
// fails, the old sizes stay.
std::expected<void, std::error_code> WavWriter::refresh_header() {
  if (auto r = flush_buffer(); !r)
    return r;
  const auto header = wav_header(data_bytes_);
  // pwrite does not move the file offset, so the next flush still appends at the end.
  if (auto r = pwrite_all(fd_, &header[4], 4, 4); !r)
    return r;
  return pwrite_all(fd_, &header[40], 4, 40);
}

std::expected<std::optional<std::error_code>, std::error_code> WavWriter::finalize() {
  std::optional<std::error_code> lost_tail;
  std::expected<std::optional<std::error_code>, std::error_code> result;
  if (auto r = flush_buffer(); !r) {
    lost_tail = r.error();
    // Drop what is left; a half-written last sample is not declared.
    data_bytes_ =
        file_bytes_ > kWavHeaderSize ? (file_bytes_ - kWavHeaderSize) & ~std::uint64_t{1} : 0;
    used_ = 0;
    if (file_bytes_ < kWavHeaderSize)
      result = std::unexpected(r.error());
  }
  if (result) {
    if (auto r = refresh_header(); !r)
      result = std::unexpected(r.error());
  }
  if (result && ::fsync(fd_) != 0)
    result = std::unexpected(last_error());
  // The close runs even after an earlier error, which is then the one reported. Setting fd_ to -1
  // keeps the destructor from closing again and makes later calls fail with bad_file_descriptor.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && result)
    result = std::unexpected(last_error());
  if (result) {
    storage::sync_folder(folder_);
    *result = lost_tail;
  }
  return result;
}

} // namespace tesmera::recording
