// Launch at login as an in-memory flag, each operation able to fail on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/launch_at_login.hpp"

namespace tesmera::platform {

// Both changes go through change(), and one mutex guards the flag, the attempt count and the two
// failure texts, so a test may adjust them while another thread uses the object.
class FakeLaunchAtLogin final : public LaunchAtLogin {
public:
  std::expected<void, std::string> enable() override { return change(true); }
  std::expected<void, std::string> disable() override { return change(false); }
  std::expected<bool, std::string> is_enabled() const override {
    std::lock_guard lock(mutex_);
    // A set failure hides the flag but leaves it as it was.
    if (query_failure_)
      return std::unexpected(*query_failure_);
    return enabled_;
  }

  // Sets the flag directly: it counts no attempt and ignores a change failure.
  void set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  // Makes enable/disable (change) or is_enabled (query) fail with the text; nullopt: succeed.
  void set_change_failure(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    change_failure_ = std::move(error);
  }
  void set_query_failure(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    query_failure_ = std::move(error);
  }
  int change_attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

private:
  std::expected<void, std::string> change(bool enabled) {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed attempts are included.
    ++attempts_;
    // The failure repeats on later changes until it is cleared, and the flag keeps its old value.
    if (change_failure_)
      return std::unexpected(*change_failure_);
    enabled_ = enabled;
    return {};
  }

  mutable std::mutex mutex_;
  bool enabled_ = false;
  int attempts_ = 0;
  std::optional<std::string> change_failure_;
  std::optional<std::string> query_failure_;
};

} // namespace tesmera::platform
