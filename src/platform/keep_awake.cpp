/*
 * Hands out sleep inhibitors from a replaceable backend kept behind a mutex, falling back to
 * logind while that backend is empty.
 */
#include "platform/keep_awake.hpp"

#include <mutex>

namespace tesmera::platform {
namespace {

std::mutex& backend_mutex() {
  static std::mutex m;
  return m;
}

SleepInhibitorBackend& backend() {
  static SleepInhibitorBackend b;
  return b;
}

} // namespace

KeepAwakeGuard hold_sleep_inhibitor() {
  SleepInhibitorBackend current;
  {
    std::lock_guard lock(backend_mutex());
    // Copied so that it runs unlocked; a backend calling set_sleep_inhibitor_backend() would
    // otherwise lock the mutex twice.
    current = backend();
  }
  return KeepAwakeGuard(current ? current() : logind_sleep_inhibitor());
}

SleepInhibitorBackend set_sleep_inhibitor_backend(SleepInhibitorBackend replacement) {
  std::lock_guard lock(backend_mutex());
  SleepInhibitorBackend previous = std::move(backend());
  backend() = std::move(replacement);
  return previous;
}

} // namespace tesmera::platform
