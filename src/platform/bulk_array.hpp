// A large array of plain values that grows in place inside address space reserved up front.
//
// Searches over every saved transcript build arrays of tens of megabytes on each call. Left to
// the allocator, each page of them is mapped by its own page fault on first touch, which costs
// far more than the search itself on some virtual machines; this array asks the system to map
// each grown stretch in one call instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace tesmera::platform {

// Address space for `bytes` bytes, readable and writable, mapped lazily and zero-filled; null
// when it cannot be reserved (or `bytes` is 0). Released with release_bulk_memory.
void* reserve_bulk_memory(std::size_t bytes);
void release_bulk_memory(void* memory, std::size_t bytes);
// Maps the pages of [memory, memory + bytes) now (writable). A failure is harmless: the pages
// are then mapped on first touch as usual.
void prefault_bulk_memory(void* memory, std::size_t bytes);

template <class T> class BulkArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  BulkArray() = default;
  // Room for at most `capacity` elements; growing beyond that is a programming error. Throws
  // std::bad_alloc when the address space cannot be reserved.
  explicit BulkArray(std::size_t capacity)
      : data_(static_cast<T*>(reserve_bulk_memory(bytes(capacity)))), capacity_(capacity) {
    if (data_ == nullptr && capacity != 0)
      throw std::bad_alloc();
  }
  ~BulkArray() { release_bulk_memory(data_, bytes(capacity_)); }
  BulkArray(BulkArray&& other) noexcept { swap(other); }
  BulkArray& operator=(BulkArray&& other) noexcept {
    swap(other);
    return *this;
  }
  BulkArray(const BulkArray&) = delete;
  BulkArray& operator=(const BulkArray&) = delete;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::span<const T> view() const { return {data_, size_}; }

  // Makes room for `count` more elements and answers where they start. Elements never written
  // before are zero.
  T* grow(std::size_t count) {
    T* start = data_ + size_;
    size_ += count;
    if (size_ > mapped_) {
      // A megabyte or more at a time, so that small steps cost no call each.
      const std::size_t ahead = std::max(size_, mapped_ + kMapStep / sizeof(T));
      const std::size_t until = std::min(capacity_, ahead);
      prefault_bulk_memory(data_ + mapped_, bytes(until - mapped_));
      mapped_ = until;
    }
    return start;
  }
  void push_back(const T& value) { *grow(1) = value; }
  // Drops the elements past `count`; their memory stays for growing again, content and all.
  void shrink(std::size_t count) { size_ = count < size_ ? count : size_; }

private:
  static constexpr std::size_t kMapStep = std::size_t(1) << 20;
  static constexpr std::size_t bytes(std::size_t count) { return count * sizeof(T); }
  void swap(BulkArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0; // elements whose pages were mapped ahead
};

} // namespace tesmera::platform
