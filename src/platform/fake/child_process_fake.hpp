// A scripted stand-in for the process launcher: each start takes the next script (or the
// default one), records the command, and the "process" ends, hangs or fails as scripted.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace tesmera::platform {

struct FakeChildScript {
  std::optional<std::string> start_error; // the start fails with this text
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  int polls_before_exit = 0;             // polls answered "running" first; -1: until killed
  std::optional<std::string> poll_error; // every poll fails with this text
  std::optional<std::string> kill_error; // kill_and_reap fails with this text
};

class FakeProcessLauncher final : public ProcessLauncher {
public:
  void push(FakeChildScript script);
  void set_default(FakeChildScript script);

  std::expected<std::unique_ptr<ChildProcess>, std::string>
  start(const ChildCommand& command) override;

  std::vector<ChildCommand> started() const;
  int kill_count() const;
  // Processes started and not yet ended, killed or destroyed.
  int live_count() const;

  struct Shared {
    mutable std::mutex mutex;
    std::vector<ChildCommand> started;
    int kills = 0;
    int live = 0;
  };

private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::deque<FakeChildScript> queue_;
  FakeChildScript default_;
};

} // namespace tesmera::platform
