/*
 * Plays one script per endpoint through streams whose frames fall due by elapsed time. open()
 * applies the script's delay, refusal or hang, then notes the endpoint's first opening, from which
 * the streams time device loss and read hangs. The backend and its streams share one state block
 * under one mutex, which is let go during sleeps so that counters and release() stay reachable.
 */
#include "platform/fake/audio_capture_fake.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <utility>

namespace tesmera::platform {

using Clock = std::chrono::steady_clock;

struct SyntheticCaptureBackend::Shared {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  struct Endpoint {
    SyntheticSource script;
    // Set by the first opening that works and kept over later ones, so reopening does not restart
    // the script's times.
    std::optional<Clock::time_point> first_open;
    std::optional<Clock::time_point> lost_at;
    int opens = 0;
    int live = 0;
    std::vector<bool> raw;
  };
  Endpoint endpoints[2];

  Endpoint& of(CaptureEndpoint e) { return endpoints[e == CaptureEndpoint::Microphone ? 0 : 1]; }

  // Sleeps for `length`, or until release().
  void hang(std::chrono::milliseconds length) {
    std::unique_lock lock(mutex);
    // The predicate lets a hang that begins after release() return at once and ignores spurious
    // wakeups.
    released_cv.wait_for(lock, length, [&] { return released; });
  }
};

namespace {

class SyntheticStream final : public CaptureStream {
public:
  SyntheticStream(std::shared_ptr<SyntheticCaptureBackend::Shared> shared, CaptureEndpoint e)
      : shared_(std::move(shared)), endpoint_(e), opened_(Clock::now()) {
    std::lock_guard guard(shared_->mutex);
    ++shared_->of(endpoint_).live;
  }
  ~SyntheticStream() override {
    std::lock_guard guard(shared_->mutex);
    --shared_->of(endpoint_).live;
  }
  SyntheticStream(const SyntheticStream&) = delete;
  SyntheticStream& operator=(const SyntheticStream&) = delete;

  std::expected<void, std::string> read(std::vector<std::uint8_t>& out) override {
    SyntheticSource script;
    Clock::time_point first;
    bool lose = false;
    {
      std::lock_guard guard(shared_->mutex);
      auto& ep = shared_->of(endpoint_);
      script = ep.script;
      // Has a value here, because open() sets it before it builds a stream.
      first = *ep.first_open;
      // lost_at is never cleared, so an endpoint loses its device once; a stream reopened
      // afterwards plays on.
      if (script.lose_after && !ep.lost_at && Clock::now() >= first + *script.lose_after) {
        ep.lost_at = Clock::now();
        lose = true;
      }
    }
    if (lose)
      return std::unexpected("synthetic device lost");
    // hung_ belongs to the stream, so one opened after the hang time hangs again in its first
    // read.
    if (script.hang_after && !hung_ && Clock::now() >= first + *script.hang_after) {
      hung_ = true;
      shared_->hang(script.hang_length);
    }
    const auto elapsed = Clock::now() - opened_;
    // Counts all frames due since this stream opened, so rounding does not add up over reads: at
    // 16,000 frames a second, 250 ms gives 250,000 * 16,000 / 1,000,000 = 4,000, less those
    // already delivered.
    const auto due = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kCaptureRate /
        1'000'000);
    for (; delivered_ < due; ++delivered_) {
      float v = script.level;
      if (script.tone_hz > 0)
        v = static_cast<float>(script.level *
                               std::sin(2 * std::numbers::pi * script.tone_hz *
                                        static_cast<double>(delivered_) / kCaptureRate));
      std::uint8_t frame[kCaptureFrameBytes];
      // The same 32-bit float goes into both channels, filling bytes 0 to 7 of the frame.
      std::memcpy(frame, &v, 4);
      std::memcpy(frame + 4, &v, 4);
      out.insert(out.end(), frame, frame + kCaptureFrameBytes);
    }
    return {};
  }

  void wait(std::chrono::milliseconds limit) override {
    std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(10)));
  }

private:
  std::shared_ptr<SyntheticCaptureBackend::Shared> shared_;
  CaptureEndpoint endpoint_;
  Clock::time_point opened_;
  std::uint64_t delivered_ = 0;
  bool hung_ = false;
};

} // namespace

SyntheticCaptureBackend::SyntheticCaptureBackend(SyntheticSource mic, SyntheticSource loopback)
    : shared_(std::make_shared<Shared>()) {
  shared_->endpoints[0].script = std::move(mic);
  shared_->endpoints[1].script = std::move(loopback);
}

std::expected<std::unique_ptr<CaptureStream>, std::string>
SyntheticCaptureBackend::open(const CaptureOpenOptions& options) {
  SyntheticSource script;
  {
    std::lock_guard guard(shared_->mutex);
    auto& ep = shared_->of(options.endpoint);
    // Recorded before anything can fail, so refused attempts are listed too.
    ep.raw.push_back(options.raw);
    script = ep.script;
    // With a loss noted at 2 s and a loss_length of 500 ms, openings fail until 2.5 s.
    if (ep.lost_at && Clock::now() < *ep.lost_at + script.loss_length)
      return std::unexpected("synthetic device missing");
  }
  if (options.step)
    options.step("synthetic device");
  // Delays openings that will fail or hang as well, and release() does not shorten it.
  if (script.open_delay.count() > 0)
    std::this_thread::sleep_for(script.open_delay);
  switch (script.open) {
  case SyntheticSource::Open::Fails:
    return std::unexpected(script.failure);
  case SyntheticSource::Open::Hangs:
    // Ends in an error whether released or timed out; a hanging opening never yields a stream.
    shared_->hang(std::chrono::hours(1));
    return std::unexpected("synthetic device released");
  case SyntheticSource::Open::Works:
    break;
  }
  {
    std::lock_guard guard(shared_->mutex);
    auto& ep = shared_->of(options.endpoint);
    if (!ep.first_open)
      ep.first_open = Clock::now();
    ++ep.opens;
  }
  // Built after the lock is dropped, because the stream's constructor takes the same mutex to
  // count itself as live.
  return std::unique_ptr<CaptureStream>(
      std::make_unique<SyntheticStream>(shared_, options.endpoint));
}

int SyntheticCaptureBackend::opens(CaptureEndpoint endpoint) const {
  std::lock_guard guard(shared_->mutex);
  return shared_->of(endpoint).opens;
}

int SyntheticCaptureBackend::live_streams(CaptureEndpoint endpoint) const {
  std::lock_guard guard(shared_->mutex);
  return shared_->of(endpoint).live;
}

std::vector<bool> SyntheticCaptureBackend::raw_requests(CaptureEndpoint endpoint) const {
  std::lock_guard guard(shared_->mutex);
  return shared_->of(endpoint).raw;
}

void SyntheticCaptureBackend::release() {
  {
    std::lock_guard guard(shared_->mutex);
    // Never reset, so a released backend no longer hangs.
    shared_->released = true;
  }
  shared_->released_cv.notify_all();
}

} // namespace tesmera::platform
