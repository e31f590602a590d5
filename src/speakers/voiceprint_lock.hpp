// The voiceprint lock: one process-wide flag around every read-change-write of
// speaker_profiles.json (profile commands, the profile update after naming, voice forgetting,
// the enrolment store). Readers take no lock; they rely on the file being replaced atomically.
//
// The lock is taken by polling, never by blocking: a stuck holder delays a caller by at most
// the caller's deadline. It is never held across calls.
//
//   auto lock = take_voiceprint_lock(platform::system_clock(), kVoiceprintLockDeadline);
//   if (!lock)
//     return std::unexpected(...);  // timed out; nothing was read or written
//   ... read, change, write ...    // released when `lock` goes out of scope, on every path
#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.hpp"

namespace tesmera::speakers {

// How long writers on the worker pools wait for the lock.
inline constexpr std::chrono::milliseconds kVoiceprintLockDeadline = std::chrono::seconds(150);
// How long commands of the page's thread wait: the window must not hang behind an update.
inline constexpr std::chrono::milliseconds kVoiceprintLockUiDeadline = std::chrono::seconds(5);
// The pause between two tries.
inline constexpr std::chrono::milliseconds kVoiceprintLockPause{50};

// Holds the lock while it owns it; converts to true then. Moving it moves the ownership.
using VoiceprintLock = std::unique_lock<std::mutex>;

// Tries to take the lock; while another holds it, pauses kVoiceprintLockPause and tries again
// until `clock`'s monotonic time reaches now + `deadline`. Answers an owning guard, or an
// empty one (false) on time-out. The guard releases the lock when it ends, so a failure or an
// exception inside the work never leaves the lock taken.
[[nodiscard]] VoiceprintLock take_voiceprint_lock(const platform::Clock& clock,
                                                  std::chrono::milliseconds deadline);

} // namespace tesmera::speakers
