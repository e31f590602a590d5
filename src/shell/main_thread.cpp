/*
 * Queues tasks under a mutex and runs them one at a time on the thread inside run().
 */
#include "shell/main_thread.hpp"

namespace tesmera::shell {

bool TaskLoop::is_current() const {
  return owner_.load() == std::this_thread::get_id();
}

void TaskLoop::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskLoop::run() {
  owner_.store(std::this_thread::get_id());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
    if (quit_)
      break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Released during the task, so that it can itself call post() or quit().
    lock.unlock();
    task();
    lock.lock();
  }
  // Lets a later run() work; tasks still queued wait for it.
  quit_ = false;
  owner_.store(std::thread::id{});
}

void TaskLoop::quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

} // namespace tesmera::shell
