// The process-wide state that commands and handlers share: AppState (the recording state the
// page reported, the recorder session, the count of minutes being made) and the two values a
// deep link leaves for the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "storage/watcher_records.hpp"

namespace tesmera::recording {
class WinRecorder; // the running capture, defined by the recorder
}

namespace tesmera::shell {

// A value behind a mutex that remembers when a holder left by an exception. Such a holder may
// have left the value half-changed; it keeps that value, and every later holder is told
// (poisoned()) and decides for itself what to do, typically treat the value as absent or skip
// its work. The mark is never cleared.
template <class T> class Poisonable {
public:
  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  class Guard {
  public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          poisoned_(other.poisoned_), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Leaving the holder's scope while an exception propagates marks the value.
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true, std::memory_order_relaxed);
    }

    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

  private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)),
          poisoned_(owner->poisoned_.load(std::memory_order_relaxed)),
          exceptions_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    bool poisoned_;
    int exceptions_;
  };

  Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

  // Nothing when another holder has the lock right now.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
      return std::nullopt;
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// What start_recording leaves for stop_recording.
struct RecorderSession {
  std::shared_ptr<recording::WinRecorder> capture; // the running capture, when there is one
  std::optional<std::string> audio_path;           // the WAV being written
};

struct AppState {
  // The state the page last reported with notify_recording_state.
  Poisonable<storage::RecordingNotification> recording;
  // Held by start_recording and stop_recording for their whole run; health checks only try it.
  Poisonable<RecorderSession> recorder;
  // Minutes being made by the page; replaced and read with plain atomic operations, outside
  // both locks.
  std::atomic<std::uint64_t> processing_count{0};
};

// A value a deep link leaves until the page takes it once.
struct PendingValue {
  Poisonable<std::optional<std::string>> value;
};
// The sign-in link. `unconfigured_reported` is set once a link dropped for want of a sign-in
// domain has been reported, so a run says it once however many links arrive.
struct PendingAuthLink : PendingValue {
  std::atomic<bool> unconfigured_reported{false};
};
struct PendingOAuthRequest : PendingValue {}; // the access-request id

} // namespace tesmera::shell
