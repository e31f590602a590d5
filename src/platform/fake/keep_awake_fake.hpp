// Test stand-in for the sleep inhibitor: counts the guards alive.
#pragma once

#include <atomic>
#include <memory>

#include "platform/keep_awake.hpp"

namespace tesmera::platform {

// Installs itself as the inhibitor backend while it lives.
class FakeKeepAwake {
public:
  FakeKeepAwake();
  ~FakeKeepAwake();
  FakeKeepAwake(const FakeKeepAwake&) = delete;
  FakeKeepAwake& operator=(const FakeKeepAwake&) = delete;

  int active() const { return counts_->active.load(); } // guards alive now
  int taken() const { return counts_->taken.load(); }   // guards ever taken

private:
  struct Counts {
    std::atomic<int> active{0};
    std::atomic<int> taken{0};
  };
  std::shared_ptr<Counts> counts_;
  SleepInhibitorBackend previous_;
};

} // namespace tesmera::platform
