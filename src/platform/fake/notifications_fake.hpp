// A notifier that records what it was asked to show and fails on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications.hpp"

namespace tesmera::platform {

class FakeNotifier final : public Notifier {
public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (failure_)
      return std::unexpected(*failure_);
    shown_.push_back({std::string(title), std::string(body)});
    return {};
  }

  // Every later show fails with `error` (nullopt: succeeds again).
  void set_failure(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Shown> shown_;
};

} // namespace tesmera::platform
