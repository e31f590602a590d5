#include "platform/heap.hpp"

#include <malloc.h>

#include <algorithm>

namespace tesmera::platform {

void tune_heap_for_long_run(std::size_t mapped_from) {
  // Two arenas per processor instead of glibc's eight: with the command pools' dozens of
  // threads, eight per processor keep dozens of heaps half empty.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  mallopt(M_ARENA_MAX, static_cast<int>(2 * processors));
  // A fixed threshold also stops glibc from raising it after each large free, which would put
  // the next large blocks back into the heaps, where they stay.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped_from));
}

std::size_t heap_free_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

bool trim_heap() {
  return malloc_trim(0) != 0;
}

HeapTrimmer::HeapTrimmer(std::size_t slack, std::chrono::milliseconds period)
    : thread_([this, slack, period] {
        // Free chunks stay counted as free once their pages went back, so what counts is how
        // far the free bytes rose since the last trim. A trim holds each arena's lock for tens
        // of milliseconds, which a thread that allocates meanwhile (the UI thread) waits for:
        // it is done only after a large release, once the free bytes held still over two
        // looks (the work that freed them is over), not on every look.
        std::size_t after_trim = 0;
        std::size_t last_look = 0;
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
          lock.unlock();
          const std::size_t free = heap_free_bytes();
          const std::size_t moved = free > last_look ? free - last_look : last_look - free;
          last_look = free;
          if (free < after_trim) {
            after_trim = free; // reused meanwhile
          } else if (free - after_trim > slack && moved < slack / 4) {
            trim_heap();
            after_trim = heap_free_bytes();
            last_look = after_trim;
          }
          lock.lock();
        }
      }) {}

HeapTrimmer::~HeapTrimmer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

} // namespace tesmera::platform
