#include "platform/clock.hpp"

#include <cstdint>

namespace tesmera::platform {

std::uint64_t Clock::unix_seconds() const {
  const auto since = wall_now().time_since_epoch();
  if (since.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t Clock::monotonic_millis() const {
  const auto since = monotonic_now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace {

class SystemClock final : public Clock {
public:
  std::chrono::steady_clock::time_point monotonic_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
};

} // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

} // namespace tesmera::platform
