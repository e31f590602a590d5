#include "shell/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

namespace tesmera::shell {
namespace {

// The blocking pool that a task running on an async-pool thread hands its long waits to; null on
// every other thread.
thread_local asio::thread_pool* tl_blocking_pool = nullptr;

class BlockingPoolScope {
public:
  explicit BlockingPoolScope(asio::thread_pool* pool)
      : previous_(std::exchange(tl_blocking_pool, pool)) {}
  ~BlockingPoolScope() { tl_blocking_pool = previous_; }
  BlockingPoolScope(const BlockingPoolScope&) = delete;
  BlockingPoolScope& operator=(const BlockingPoolScope&) = delete;

private:
  asio::thread_pool* previous_;
};

std::size_t async_thread_count(std::size_t asked) {
  if (asked != 0)
    return asked;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// Exceptions must not leave a call: one command's failure ends that call only.
PrepareResult prepare_guarded(const RegisteredCommand& command, const Payload& payload,
                              const Injected& injected) {
  try {
    return command.prepare(payload, injected);
  } catch (const std::exception& e) {
    return std::unexpected(task_failure_text(command.entry->name, e.what()));
  } catch (...) {
    return std::unexpected(task_failure_text(command.entry->name, "unknown exception"));
  }
}

Answer run_guarded(std::string_view name, PreparedCall& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return std::unexpected(task_failure_text(name, e.what()));
  } catch (...) {
    return std::unexpected(task_failure_text(name, "unknown exception"));
  }
}

void deliver(const Responder& respond, Answer a) {
  try {
    respond(std::move(a));
  } catch (...) {
    // The page's side of the channel is gone; nobody is left to tell.
  }
}

constexpr std::string_view kDroppedReason = "the command dispatcher has shut down";

// The calls of saves that have been dispatched and not yet answered.
class CallCounter {
public:
  void add() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// One call's answer channel, shared by whatever carries the call (a posted task, a pool
// handler). It is answered exactly once: by the work, or, when the last holder lets go
// without an answer because the call will never run, with the task-failure text.
// A call counted in `counter` (a save) leaves the count once answered.
class PendingCall {
public:
  PendingCall(std::string name, Responder respond, std::shared_ptr<CallCounter> counter)
      : name_(std::move(name)), respond_(std::move(respond)), counter_(std::move(counter)) {
    if (counter_)
      counter_->add();
  }
  ~PendingCall() { answer(std::unexpected(task_failure_text(name_, kDroppedReason))); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(Answer a) {
    if (answered_.exchange(true))
      return;
    deliver(respond_, std::move(a));
    if (counter_)
      counter_->done();
  }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  Responder respond_;
  std::shared_ptr<CallCounter> counter_;
  std::atomic<bool> answered_{false};
};

using CallPtr = std::shared_ptr<PendingCall>;

} // namespace

// What a running call needs of the dispatcher. Tasks posted to the main thread hold it weakly
// and answer with the failure text once it is gone; pool handlers hold it strongly, and the
// pools end before the dispatcher lets go of it.
struct Dispatcher::Core {
  const CommandRegistry& registry;
  Injected injected;

  void run_here(const RegisteredCommand& command, const Payload& payload, PendingCall& call) const {
    PrepareResult prepared = prepare_guarded(command, payload, injected);
    if (!prepared)
      return call.answer(std::unexpected(std::move(prepared.error())));
    call.answer(run_guarded(command.entry->name, *prepared));
  }
};

struct Dispatcher::SavesInFlight : CallCounter {};

struct Dispatcher::Pools {
  Pools(std::size_t async_threads, std::size_t blocking_threads)
      : async(async_threads), blocking(blocking_threads), in_order(asio::make_strand(blocking)) {}
  asio::thread_pool async;
  asio::thread_pool blocking;
  // Runs its tasks on the blocking pool one at a time, in the order they were posted.
  asio::strand<asio::thread_pool::executor_type> in_order;
};

Dispatcher::Dispatcher(const CommandRegistry& registry, MainThread& main_thread, Injected injected,
                       PoolSizes sizes)
    : core_(std::make_shared<const Core>(Core{registry, injected})),
      saves_(std::make_shared<SavesInFlight>()), main_thread_(main_thread),
      pools_(std::make_unique<Pools>(async_thread_count(sizes.async_threads),
                                     std::max<std::size_t>(1, sizes.blocking_threads))) {}

Dispatcher::~Dispatcher() {
  closing_ = true;
  // Running handlers end first; an async handler may still hand its call to the blocking pool.
  pools_->async.stop();
  pools_->async.join();
  pools_->blocking.stop();
  pools_->blocking.join();
  // Destroying the pools destroys the handlers that never ran; each answers its call.
  pools_.reset();
  // Tasks still queued on the main thread find the core gone and answer the same way.
  core_.reset();
}

bool Dispatcher::dispatch_command(std::string_view name, Payload payload, Responder respond) {
  const RegisteredCommand* command = core_->registry.find(name);
  if (command == nullptr)
    return false;
  auto call = std::make_shared<PendingCall>(
      std::string(command->entry->name), std::move(respond),
      command->entry->finish_before_exit ? saves_ : std::shared_ptr<CallCounter>());
  if (closing_)
    return true; // answered with the failure text as `call` goes

  switch (command->entry->run) {
  case RunKind::MainThread:
    if (main_thread_.is_current()) {
      core_->run_here(*command, payload, *call);
    } else {
      main_thread_.post([weak = std::weak_ptr<const Core>(core_), command,
                         payload = std::move(payload), call = std::move(call)] {
        if (const auto core = weak.lock())
          core->run_here(*command, payload, *call);
      });
    }
    break;
  case RunKind::Async:
    asio::post(pools_->async, [core = core_, blocking = &pools_->blocking, command,
                               payload = std::move(payload), call = std::move(call)] {
      BlockingPoolScope scope(blocking);
      core->run_here(*command, payload, *call);
    });
    break;
  case RunKind::BlockingInOrder:
    // Posted here, on the thread that delivers the calls, so the queue keeps their arrival
    // order; the pool handler holds the core like the others.
    asio::post(pools_->in_order,
               [core = core_, command, payload = std::move(payload), call = std::move(call)] {
                 core->run_here(*command, payload, *call);
               });
    break;
  case RunKind::AsyncBlocking:
    asio::post(pools_->async, [this, core = core_, command, payload = std::move(payload),
                               call = std::move(call)]() mutable {
      PrepareResult prepared = prepare_guarded(*command, payload, core->injected);
      if (!prepared)
        return call->answer(std::unexpected(std::move(prepared.error())));
      // The blocking pool outlives every running async handler (see ~Dispatcher).
      asio::post(pools_->blocking, [call = std::move(call), work = std::move(*prepared)]() mutable {
        call->answer(run_guarded(call->name(), work));
      });
    });
    break;
  }
  return true;
}

bool Dispatcher::finish_saves(std::chrono::milliseconds limit) {
  return saves_->wait_idle(limit);
}

bool Dispatcher::finishes_before_exit(std::string_view name) const {
  const RegisteredCommand* command = core_->registry.find(name);
  return command != nullptr && command->entry->finish_before_exit;
}

namespace detail {

void run_on_blocking_pool(const std::function<void()>& job) {
  asio::thread_pool* pool = tl_blocking_pool;
  if (pool == nullptr)
    return job();
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(*pool, [&] {
    try {
      job();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

} // namespace detail

Answer call_command(Dispatcher& dispatcher, TaskLoop& loop, std::string_view name,
                    Payload payload) {
  std::optional<Answer> result;
  loop.post([&] {
    const bool handled = dispatcher.dispatch_command(name, std::move(payload), [&](Answer a) {
      // Hand the answer back to the loop's thread, as the shell carries it to the page.
      loop.post([&, a = std::move(a)]() mutable {
        result = std::move(a);
        loop.quit();
      });
    });
    if (!handled) {
      result = std::unexpected(not_found_text(name));
      loop.quit();
    }
  });
  loop.run();
  return std::move(*result);
}

} // namespace tesmera::shell
