/*
 * Keeps both readings as plain values under one mutex, so time stands still between calls.
 */
#include "platform/clock.hpp"

namespace tesmera::platform {

ManualClock::ManualClock()
    : monotonic_(std::chrono::hours(1000)),
      wall_(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)) {}

std::chrono::steady_clock::time_point ManualClock::monotonic_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monotonic_;
}

std::chrono::system_clock::time_point ManualClock::wall_now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

// Moves both under one lock; a negative `by` would turn the monotonic reading back, which Clock
// rules out.
void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  monotonic_ += by;
  wall_ += by;
}

void ManualClock::set_wall(std::chrono::system_clock::time_point when) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = when;
}

} // namespace tesmera::platform
