#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace yvd {

// The readers' big arrays (the indexing pass's lists, read buffers and
// records, the statistics' pieces): new elements are left uninitialised on
// resize (they are always written before they are read, and zeroing tens of
// MiB per flush costs more than the sort's own passes), and arrays of a MiB
// or more ask for huge pages, which spares the kernel a page
// fault per 4 KiB when they are first filled: on a virtual machine a fault
// costs about as much as copying the page several times.
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  static constexpr size_t kHugePage = size_t(2) << 20, kHugeFrom = size_t(1) << 20;
  // Each large array is a mapping of its own, aligned to a huge page: the
  // advice stays on its pages alone, and what is freed goes back at once.
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) return std::allocator<T>::allocate(n);
    const size_t rounded = Rounded(bytes);
    void* mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* const start = static_cast<uint8_t*>(mapped);
    const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
    uint8_t* const aligned = start + lead;
    if (lead > 0) ::munmap(start, lead);
    if (kHugePage > lead) ::munmap(aligned + rounded, kHugePage - lead);
    ::madvise(aligned, rounded, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) return std::allocator<T>::deallocate(p, n);
    ::munmap(p, Rounded(bytes));
  }
  static size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace yvd
