// Keeping the computer from going to sleep while something must not be cut off (an upload).
// A guard holds the system's sleep inhibitor until it is destroyed; overlapping guards each
// hold their own, so the system stays awake until the last one goes.
//
// Linux: a logind "sleep" inhibitor (D-Bus Inhibit). Where no logind answers, that is said once
// on standard error and the guard holds nothing: the work goes on regardless.
#pragma once

#include <functional>
#include <memory>

namespace tesmera::platform {

// Whatever a backend holds to keep the system awake; released when destroyed.
class SleepInhibitor {
public:
  virtual ~SleepInhibitor() = default;
};

// Starts inhibiting sleep; nullptr when the system offers no way to.
using SleepInhibitorBackend = std::function<std::unique_ptr<SleepInhibitor>()>;

// Releases its inhibitor when destroyed.
class KeepAwakeGuard {
public:
  KeepAwakeGuard() = default;
  explicit KeepAwakeGuard(std::unique_ptr<SleepInhibitor> held) : held_(std::move(held)) {}
  KeepAwakeGuard(KeepAwakeGuard&&) noexcept = default;
  KeepAwakeGuard& operator=(KeepAwakeGuard&&) noexcept = default;

private:
  std::unique_ptr<SleepInhibitor> held_;
};

// Takes an inhibitor from the current backend (logind unless a test replaced it).
KeepAwakeGuard hold_sleep_inhibitor();

// Replaces the backend (an empty function restores logind); returns the previous one.
SleepInhibitorBackend set_sleep_inhibitor_backend(SleepInhibitorBackend backend);

// The logind backend itself.
std::unique_ptr<SleepInhibitor> logind_sleep_inhibitor();

} // namespace tesmera::platform
