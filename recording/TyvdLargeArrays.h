#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "foundation/HugePages.h"

namespace yvd {

// The readers' big arrays (the indexing pass's lists, read buffers and
// records, the statistics' pieces): new elements are left uninitialised on
// resize (they are always written before they are read, and zeroing tens of
// MiB per flush costs more than the sort's own passes), arrays of a MiB or
// more are in huge pages of their own and those from 128 KiB in pieces of
// shared ones (foundation/HugePages.h).
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kSharedHugePagesFrom) return std::allocator<T>::allocate(n);
    if (bytes < kHugePagesFrom) return static_cast<T*>(HugePagesShare(bytes));
    return static_cast<T*>(HugePagesAllocate(bytes));
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kSharedHugePagesFrom) return std::allocator<T>::deallocate(p, n);
    if (bytes < kHugePagesFrom) return HugePagesUnshare(p, bytes);
    HugePagesFree(p, bytes);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Room for at least `n` elements in `v`, from 128 KiB up in huge pages,
// the whole of the pieces taken: an array that every open of a recording
// makes again (a stage, a range's records) then shares a page made once,
// which the next open takes as it is, where its small pages would each be
// faulted anew whenever the heap gave them back between opens (a 10 MiB
// open faulted 150 of them, about a fifth of its time on a virtual machine).
template <class V>
void ReserveKept(V& v, size_t n) {
  using T = typename V::value_type;
  if (v.capacity() >= n) return;
  const size_t bytes = n * sizeof(T);
  const size_t pieces = SharedPiecesRounded(bytes);
  v.reserve(bytes < kSharedHugePagesFrom || pieces >= kHugePagesFrom ? n : pieces / sizeof(T));
}

}  // namespace yvd
