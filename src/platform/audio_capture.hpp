// Capturing sound from the default microphone and from what the default speakers play
// (loopback), as 16 kHz stereo 32-bit float frames. The Linux backend speaks to the PulseAudio
// server (PipeWire serves the same protocol); the synthetic backend in fake/ plays scripted
// sources for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tesmera::platform {

inline constexpr std::uint32_t kCaptureRate = 16'000;
inline constexpr std::uint32_t kCaptureChannels = 2;
inline constexpr std::size_t kCaptureFrameBytes = 8; // two little-endian 32-bit floats

enum class CaptureEndpoint { Microphone, Loopback };

// One running capture stream. Used by one thread at a time.
class CaptureStream {
public:
  virtual ~CaptureStream() = default;
  // Appends the bytes of every frame delivered since the last call; a hole the device reports
  // arrives as zero bytes. An error text means the device is lost: the stream is unusable.
  virtual std::expected<void, std::string> read(std::vector<std::uint8_t>& out) = 0;
  // Waits for more frames, returning early when some arrive and at the latest after `limit`.
  virtual void wait(std::chrono::milliseconds limit) = 0;
};

struct CaptureOpenOptions {
  CaptureEndpoint endpoint = CaptureEndpoint::Microphone;
  // Ask the microphone to bypass the input's effects (noise suppression, gain control).
  bool raw = false;
  // Receives a short text for each opening step (for the diagnostic log).
  std::function<void(const std::string&)> step;
  // Set by the owner to abandon an opening that has not finished.
  const std::atomic<bool>* cancel = nullptr;
};

class CaptureBackend {
public:
  virtual ~CaptureBackend() = default;
  // Opens and starts a stream on the endpoint's current default device, or answers the
  // failure's text (the system's message and its code).
  virtual std::expected<std::unique_ptr<CaptureStream>, std::string>
  open(const CaptureOpenOptions& options) = 0;
};

// The code a failure text carries when the system refused access to the device.
inline constexpr const char* kAccessDeniedCode = "0x80070005";

// The PulseAudio client backend.
std::shared_ptr<CaptureBackend> pulse_capture_backend();

// The backend recordings use: the PulseAudio one unless replaced (tests install a synthetic
// one). Thread-safe.
std::shared_ptr<CaptureBackend> capture_backend();
void set_capture_backend(std::shared_ptr<CaptureBackend> backend);

} // namespace tesmera::platform
