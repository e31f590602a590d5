/*
 * Swaps in a backend whose guards count themselves on creation and destruction.
 */
#include "platform/fake/keep_awake_fake.hpp"

namespace tesmera::platform {
namespace {

// A template, because Counts is private to FakeKeepAwake and can be named only inside its members.
template <class Counts> class CountingInhibitor final : public SleepInhibitor {
public:
  explicit CountingInhibitor(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {
    ++counts_->active;
    ++counts_->taken;
  }
  ~CountingInhibitor() override { --counts_->active; }

private:
  // Shared, so a guard can outlive the fake and still count down.
  std::shared_ptr<Counts> counts_;
};

} // namespace

FakeKeepAwake::FakeKeepAwake() : counts_(std::make_shared<Counts>()) {
  previous_ = set_sleep_inhibitor_backend([counts = counts_]() -> std::unique_ptr<SleepInhibitor> {
    return std::make_unique<CountingInhibitor<Counts>>(counts);
  });
}

FakeKeepAwake::~FakeKeepAwake() {
  set_sleep_inhibitor_backend(std::move(previous_));
}

} // namespace tesmera::platform
