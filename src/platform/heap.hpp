// The allocator's hold on memory the program has freed.
//
// The window process reads and writes data of tens of megabytes (the meeting list, whole
// transcripts, search batches) on many threads. The C library keeps what those threads free in
// arenas of their own and returns it to the system only from the top of each heap, so without
// help the process only grows. Linux: glibc's mallopt, mallinfo2 and malloc_trim.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tesmera::platform {

// Sets the allocator up for a long-running process; called once, before other threads start.
// Fewer arenas (freed memory is shared among threads instead of sitting in one arena per
// thread), and blocks of `mapped_from` bytes and more mapped on their own, so that each goes
// back to the system as soon as it is freed.
void tune_heap_for_long_run(std::size_t mapped_from = std::size_t{1} << 20);

// The bytes the allocator holds that are free (kept for reuse, not given back).
std::size_t heap_free_bytes();

// Gives freed memory back to the system; answers whether any went back.
bool trim_heap();

// Looks every `period`, on a thread of its own, and gives the freed memory back once the
// allocator holds `slack` bytes more of it than after the last trim and that has stopped
// moving. Stops with the object.
class HeapTrimmer {
public:
  HeapTrimmer(std::size_t slack, std::chrono::milliseconds period);
  ~HeapTrimmer();
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace tesmera::platform
