#include "shell/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio/post.hpp>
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

void answer(const Responder& respond, Answer a) {
  try {
    respond(std::move(a));
  } catch (...) {
    // The page's side of the channel is gone; nobody is left to tell.
  }
}

} // namespace

struct Dispatcher::Pools {
  Pools(std::size_t async_threads, std::size_t blocking_threads)
      : async(async_threads), blocking(blocking_threads) {}
  asio::thread_pool async;
  asio::thread_pool blocking;
};

Dispatcher::Dispatcher(const CommandRegistry& registry, MainThread& main_thread, Injected injected,
                       PoolSizes sizes)
    : registry_(registry), main_thread_(main_thread), injected_(injected),
      pools_(std::make_unique<Pools>(async_thread_count(sizes.async_threads),
                                     std::max<std::size_t>(1, sizes.blocking_threads))) {}

Dispatcher::~Dispatcher() {
  pools_->async.stop();
  pools_->async.join();
  pools_->blocking.stop();
  pools_->blocking.join();
}

void Dispatcher::run_here(const RegisteredCommand& command, const Payload& payload,
                          const Responder& respond) const {
  PrepareResult prepared = prepare_guarded(command, payload, injected_);
  if (!prepared)
    return answer(respond, std::unexpected(std::move(prepared.error())));
  answer(respond, run_guarded(command.entry->name, *prepared));
}

bool Dispatcher::dispatch_command(std::string_view name, Payload payload, Responder respond) {
  const RegisteredCommand* command = registry_.find(name);
  if (command == nullptr)
    return false;

  switch (command->entry->run) {
  case RunKind::MainThread:
    if (main_thread_.is_current()) {
      run_here(*command, payload, respond);
    } else {
      main_thread_.post([this, command, payload = std::move(payload),
                         respond = std::move(respond)] { run_here(*command, payload, respond); });
    }
    break;
  case RunKind::Async:
    asio::post(pools_->async,
               [this, command, payload = std::move(payload), respond = std::move(respond)] {
                 BlockingPoolScope scope(&pools_->blocking);
                 run_here(*command, payload, respond);
               });
    break;
  case RunKind::AsyncBlocking:
    asio::post(pools_->async, [this, command, payload = std::move(payload),
                               respond = std::move(respond)]() mutable {
      PrepareResult prepared = prepare_guarded(*command, payload, injected_);
      if (!prepared)
        return answer(respond, std::unexpected(std::move(prepared.error())));
      asio::post(pools_->blocking,
                 [command, call = std::move(*prepared), respond = std::move(respond)]() mutable {
                   answer(respond, run_guarded(command->entry->name, call));
                 });
    });
    break;
  }
  return true;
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
