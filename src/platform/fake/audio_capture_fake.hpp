// A synthetic capture backend for tests: each endpoint plays a scripted source (a constant
// level or a tone, silence) and can refuse to open, hang while opening, lose its device for a
// while or hang in a read. Frames arrive at the real 16 kHz pace of the steady clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture.hpp"

namespace tesmera::platform {

struct SyntheticSource {
  enum class Open { Works, Fails, Hangs };
  Open open = Open::Works;
  std::string failure = "synthetic device failure"; // text of a refused opening
  std::chrono::milliseconds open_delay{0};          // an opening that works takes this long
  float level = 0.0f;                               // both channels' value, or the tone's amplitude
  double tone_hz = 0; // above 0: a sine of that frequency instead of a constant level
  // Device loss: a read fails this long after the first opening, and openings fail for
  // loss_length after that.
  std::optional<std::chrono::milliseconds> lose_after;
  std::chrono::milliseconds loss_length{0};
  // A read hangs this long after the first opening, for hang_length (or until release()).
  std::optional<std::chrono::milliseconds> hang_after;
  std::chrono::milliseconds hang_length{0};
};

class SyntheticCaptureBackend final : public CaptureBackend {
public:
  SyntheticCaptureBackend(SyntheticSource mic, SyntheticSource loopback);

  std::expected<std::unique_ptr<CaptureStream>, std::string>
  open(const CaptureOpenOptions& options) override;

  // Successful openings of the endpoint so far.
  int opens(CaptureEndpoint endpoint) const;
  // Streams of the endpoint not yet closed.
  int live_streams(CaptureEndpoint endpoint) const;
  // The raw flag of every opening attempt of the endpoint, in order.
  std::vector<bool> raw_requests(CaptureEndpoint endpoint) const;
  // Ends every hang now and lets later ones pass at once.
  void release();

  struct Shared;

private:
  std::shared_ptr<Shared> shared_;
};

} // namespace tesmera::platform
