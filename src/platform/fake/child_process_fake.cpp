/*
 * Hands out children that follow a script instead of running a program. start() picks the script,
 * records the command and counts the child as live; the child then ends through poll(),
 * kill_and_reap() or its destructor. Launcher and children share the counters, so a child may
 * outlive its launcher.
 */
#include "platform/fake/child_process_fake.hpp"

#include <utility>

namespace tesmera::platform {
namespace {

class FakeChild final : public ChildProcess {
public:
  FakeChild(FakeChildScript script, std::shared_ptr<FakeProcessLauncher::Shared> shared)
      : script_(std::move(script)), shared_(std::move(shared)) {}
  ~FakeChild() override { end(); }

  std::expected<std::optional<std::uint32_t>, std::string>
  poll(std::chrono::milliseconds) override {
    // Comes before the check for an ended child, so with a poll error the child stays live until
    // it is killed or destroyed.
    if (script_.poll_error)
      return std::unexpected(*script_.poll_error);
    if (ended_)
      return exit_code_;
    // With polls_before_exit = 2 the first two polls answer running and the third ends the child;
    // a negative value never gets that far.
    if (script_.polls_before_exit < 0 || polls_++ < script_.polls_before_exit)
      return std::nullopt;
    end();
    exit_code_ = script_.exit_code;
    return exit_code_;
  }

  std::expected<void, std::string> kill_and_reap(std::chrono::milliseconds) override {
    if (ended_)
      return {};
    if (script_.kill_error)
      return std::unexpected(*script_.kill_error);
    {
      // The lock must close before end(), which takes the same mutex.
      std::lock_guard lock(shared_->mutex);
      ++shared_->kills;
    }
    end();
    // 137, the shell's code for a process ended by SIGKILL (signal 9).
    exit_code_ = 128 + 9;
    return {};
  }

  // Empty while the child runs; after its end the first call takes the text and later ones get
  // nothing.
  std::string take_stdout() override { return ended_ ? std::exchange(script_.out, {}) : ""; }
  std::string take_stderr() override { return ended_ ? std::exchange(script_.err, {}) : ""; }

private:
  void end() {
    // Lets the live count drop once per child, although the destructor calls this again.
    if (ended_)
      return;
    ended_ = true;
    std::lock_guard lock(shared_->mutex);
    --shared_->live;
  }

  FakeChildScript script_;
  std::shared_ptr<FakeProcessLauncher::Shared> shared_;
  int polls_ = 0;
  bool ended_ = false;
  std::uint32_t exit_code_ = 0;
};

} // namespace

void FakeProcessLauncher::push(FakeChildScript script) {
  std::lock_guard lock(shared_->mutex);
  queue_.push_back(std::move(script));
}

void FakeProcessLauncher::set_default(FakeChildScript script) {
  std::lock_guard lock(shared_->mutex);
  default_ = std::move(script);
}

std::expected<std::unique_ptr<ChildProcess>, std::string>
FakeProcessLauncher::start(const ChildCommand& command) {
  std::lock_guard lock(shared_->mutex);
  FakeChildScript script = default_;
  if (!queue_.empty()) {
    script = std::move(queue_.front());
    queue_.pop_front();
  }
  // A failed start uses up its queued script but is neither recorded nor counted as live.
  if (script.start_error)
    return std::unexpected(*script.start_error);
  shared_->started.push_back(command);
  ++shared_->live;
  return std::make_unique<FakeChild>(std::move(script), shared_);
}

std::vector<ChildCommand> FakeProcessLauncher::started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

int FakeProcessLauncher::kill_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->kills;
}

int FakeProcessLauncher::live_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

} // namespace tesmera::platform
