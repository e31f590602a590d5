// Streaming writer of a 16 kHz mono 16-bit PCM WAV file whose header stays valid while the
// recording grows, and the header layout shared with the repair from capture spools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

namespace tesmera::recording {

inline constexpr std::uint32_t kSampleRate = 16000;
inline constexpr std::size_t kWavHeaderSize = 44;
// The most samples a WAV declares: 2n + 44 still fits the 32-bit RIFF size.
inline constexpr std::uint64_t kMaxWavSamples = 2'147'483'625;

// The 44-byte header for `data_bytes` bytes of samples; sizes beyond kMaxWavSamples samples
// are declared as that limit (the samples themselves may go on).
std::array<std::byte, kWavHeaderSize> wav_header(std::uint64_t data_bytes);

// Sample conversion shared by the mixer and the repair: x (already limited to [-1, 1]) times
// 32767, truncated toward zero.
inline std::int16_t to_pcm16(float x) {
  return static_cast<std::int16_t>(x * 32767.0f);
}

// Writes through an 8,192-byte buffer and counts the sample bytes it took in. A failed
// buffer write drops the samples that did not reach the file (keeping the header whole and
// the samples on disk whole), so the count matches what the file holds and the next write
// starts afresh.
class WavWriter {
public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates a new file (never an existing one, never through a link) and puts the header
  // with both sizes 0 into the buffer.
  static std::expected<WavWriter, std::error_code> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  ~WavWriter(); // closes the file without finalising it

  std::expected<void, std::error_code> write_samples(std::span<const std::int16_t> samples);
  // Flushes the buffer and writes both sizes at offsets 4 and 40; the append position stays.
  std::expected<void, std::error_code> refresh_header();
  // Flushes, writes the sizes, syncs the file and its folder to disk and closes it; the writer is
  // closed afterwards whatever the outcome. Samples still buffered that cannot be written are
  // dropped and the file is finalised without them: that failure is the value answered
  // (none when everything was written). The error is a failure to make the file whole.
  std::expected<std::optional<std::error_code>, std::error_code> finalize();

  std::uint64_t data_bytes() const { return data_bytes_; }

private:
  WavWriter(int fd, std::filesystem::path folder);
  std::expected<void, std::error_code> flush_buffer();

  int fd_ = -1;
  std::filesystem::path folder_; // synced after the file, so that its name is durable too
  std::size_t used_ = 0;
  std::uint64_t file_bytes_ = 0; // bytes that reached the file at the append position
  std::uint64_t data_bytes_ = 0; // sample bytes taken in (in the file or in the buffer)
  std::array<std::byte, kBufferSize> buffer_{};
};

} // namespace tesmera::recording
