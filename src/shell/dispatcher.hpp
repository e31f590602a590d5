// dispatch_command: the single entry for every command call of every window. It finds the
// registered command by its exact name, reads the arguments and runs the work function on the
// thread the table names: inside the call on the main thread, or as a task on the async pool,
// or read on the async pool and worked on the blocking pool, or read and worked on the blocking
// pool one at a time in arrival order. Every handled call is answered
// exactly once through its responder; an exception thrown by the work is answered with the
// task-failure text and ends only that call. A call that can no longer run (the dispatcher was
// destroyed first, or the loop dropped the posted task) is answered with the task-failure text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "shell/command_registry.hpp"
#include "shell/main_thread.hpp"

namespace tesmera::shell {

// The one-shot answer channel of a call; may be called from any thread.
using Responder = std::function<void(Answer)>;

// How long a quit waits for the saves under way before it ends the program anyway.
inline constexpr std::chrono::milliseconds kSaveWaitAtExit{30'000};

struct PoolSizes {
  std::size_t async_threads = 0; // 0: one per hardware thread (at least 2)
  std::size_t blocking_threads = 16;
};

class Dispatcher {
public:
  Dispatcher(const CommandRegistry& registry, MainThread& main_thread, Injected injected,
             PoolSizes sizes = {});
  // Stops accepting calls, waits for running tasks and answers every queued or posted call
  // that will not run now with the task-failure text.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // False for a name that is not registered: the payload is not looked at, `respond` is not
  // called and the caller answers with not_found_text. True otherwise: the call is answered
  // through `respond`, before this returns for a main-thread command called on the main
  // thread, later for the others.
  bool dispatch_command(std::string_view name, Payload payload, Responder respond);

  // Waits until every call already dispatched of a command marked finish_before_exit (the saves
  // that run off the main thread) has been answered: the exit path calls it once the event loop
  // has ended, so a quit (the tray, SIGTERM at logout, the restart after an update) never drops
  // a save the page handed over. Other commands are not waited for. A save stuck past `limit`
  // (a disk that no longer answers) does not keep the program from ending: false then.
  bool finish_saves(std::chrono::milliseconds limit = kSaveWaitAtExit);
  // Whether finish_saves waits for calls of `name`; false for a name that is not registered.
  bool finishes_before_exit(std::string_view name) const;

private:
  struct Core;
  struct Pools;
  struct SavesInFlight;
  std::shared_ptr<const Core> core_;
  std::shared_ptr<SavesInFlight> saves_;
  MainThread& main_thread_;
  std::unique_ptr<Pools> pools_;
  std::atomic<bool> closing_{false};
};

// Runs `work` on the blocking pool of the dispatcher whose task calls this, and waits for its
// result: long waits (HTTP exchanges, ffmpeg) then hold a blocking-pool thread instead of one of
// the few async ones' work slots. Called from a blocking-pool task or outside any dispatcher
// task (tests, tools), `work` runs right here. Exceptions of `work` reach the caller.
template <class F> auto wait_on_blocking_pool(F&& work) -> decltype(work());

// Runs one call to its end on `loop`, from the thread that calls this (which runs the loop
// meanwhile): dispatches it as the shell would, answers an unknown name with the not-found
// text, and returns the answer. For the command-line driver and tests.
Answer call_command(Dispatcher& dispatcher, TaskLoop& loop, std::string_view name, Payload payload);

namespace detail {
// Runs `job` on the current dispatcher's blocking pool (or here) and returns when it is done.
void run_on_blocking_pool(const std::function<void()>& job);
} // namespace detail

template <class F> auto wait_on_blocking_pool(F&& work) -> decltype(work()) {
  using R = decltype(work());
  if constexpr (std::is_void_v<R>) {
    detail::run_on_blocking_pool([&] { work(); });
  } else {
    std::optional<R> result;
    detail::run_on_blocking_pool([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

} // namespace tesmera::shell
