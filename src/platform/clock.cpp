/*
 * Turns the readings of a Clock into plain numbers and a file-name stamp, and keeps one
 * process-wide clock object that reads the standard library's steady and system clocks.
 */
#include "platform/clock.hpp"

#include <cstdint>
#include <ctime>

namespace tesmera::platform {

std::uint64_t Clock::unix_seconds() const {
  const auto since = wall_now().time_since_epoch();
  // A negative count cast to unsigned would wrap to a huge number of seconds.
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

std::string local_file_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The stamp takes 15 characters for a four-digit year, such as 20260101_093000, plus the
  // terminating zero.
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return std::string(buf, n);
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
