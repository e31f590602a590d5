// The thread that owns the event loop, as the dispatcher sees it. The desktop shell gives its
// GTK main loop; the command-line driver and the tests give a TaskLoop on a thread of theirs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tesmera::shell {

class MainThread {
public:
  virtual ~MainThread() = default;
  // True on the thread that runs the loop.
  virtual bool is_current() const = 0;
  // Runs the task on that thread, later, in posting order. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
};

// A plain task queue run by whichever thread calls run().
class TaskLoop final : public MainThread {
public:
  bool is_current() const override;
  void post(std::function<void()> task) override;

  // Runs posted tasks on the calling thread until quit(); the calling thread is the loop's
  // thread meanwhile. A later run() starts afresh.
  void run();
  // Makes run() return once the task running now (if any) has ended.
  void quit();

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::atomic<std::thread::id> owner_{};
};

} // namespace tesmera::shell
