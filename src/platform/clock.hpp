// The one clock of the application: a monotonic clock for waits and intervals, and the wall
// clock for times that are stored or shown. Code that measures time takes a Clock& so that
// tests can drive it with a ManualClock instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tesmera::platform {

class Clock {
public:
  virtual ~Clock() = default;
  // Never goes backwards; unrelated to the calendar.
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  // The calendar time; may jump when the user or the network changes it.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;

  // Whole Unix seconds of the wall clock; a time before 1970 counts as 0.
  std::uint64_t unix_seconds() const;
  // Milliseconds of the monotonic clock since an arbitrary fixed start.
  std::uint64_t monotonic_millis() const;
};

// The local time of `when` as "%Y%m%d_%H%M%S", the stamp in names of recordings and logs.
std::string local_file_stamp(std::chrono::system_clock::time_point when);

// The system's clocks.
Clock& system_clock();

// A clock that moves only when told to. Both readings advance together. Thread-safe.
class ManualClock final : public Clock {
public:
  // Starts at 2026-01-01T00:00:00Z on the wall and at an arbitrary monotonic point.
  ManualClock();
  std::chrono::steady_clock::time_point monotonic_now() const override;
  std::chrono::system_clock::time_point wall_now() const override;

  void advance(std::chrono::milliseconds by);
  // Moves only the wall clock (a user changing the time); the monotonic one stays.
  void set_wall(std::chrono::system_clock::time_point when);

private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point monotonic_;
  std::chrono::system_clock::time_point wall_;
};

} // namespace tesmera::platform
