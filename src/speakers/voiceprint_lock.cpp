/*
 * Polls one process-wide mutex until the caller owns it or its monotonic deadline passes.
 */
#include "speakers/voiceprint_lock.hpp"

#include <thread>

namespace tesmera::speakers {
namespace {

std::mutex g_voiceprint_mutex;

} // namespace

VoiceprintLock take_voiceprint_lock(const platform::Clock& clock,
                                    std::chrono::milliseconds deadline) {
  const auto until = clock.monotonic_now() + deadline;
  VoiceprintLock lock(g_voiceprint_mutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    // The deadline is checked only after a failed try, so even a zero deadline gets one attempt.
    if (clock.monotonic_now() >= until)
      return VoiceprintLock();
    std::this_thread::sleep_for(kVoiceprintLockPause);
    (void)lock.try_lock();
  }
  return lock;
}

} // namespace tesmera::speakers
