#include <sys/mman.h>

#include <cstdint>

#include "platform/bulk_array.hpp"

namespace tesmera::platform {
namespace {

constexpr std::uintptr_t kPage = 4096;

} // namespace

void* reserve_bulk_memory(std::size_t bytes) {
  if (bytes == 0)
    return nullptr;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  // Large pages where the system offers them: fewer mappings to make and far fewer address
  // translation misses when searches jump around the array.
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void release_bulk_memory(void* memory, std::size_t bytes) {
  if (memory != nullptr && bytes != 0)
    ::munmap(memory, bytes);
}

void prefault_bulk_memory(void* memory, std::size_t bytes) {
  if (bytes == 0)
    return;
  // Whole pages only; the page that holds the first byte may already be mapped, which is fine.
  const auto begin = reinterpret_cast<std::uintptr_t>(memory) & ~(kPage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(memory) + bytes;
#ifdef MADV_POPULATE_WRITE
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)end;
#endif
}

} // namespace tesmera::platform
