#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace yvd {

// A value per message handle, all zero but those set: a flat table of all
// 65,536, read in one step per message. Each 4 KiB of a table costs the
// kernel a page fault when first touched (on a virtual machine about as much
// as copying the page several times), which a walk over a small recording is
// not much longer than: a fresh table is a mapping of its own, whose pages
// of handles never met are never made, and tables go back to a few kept for
// the tables to come in the process, with the entries set cleared again.
template <class T>
class THandleTable {
 public:
  THandleTable() : table_(TakeKept()) {}
  ~THandleTable() { GiveBack(); }
  THandleTable(THandleTable&& other) noexcept
      : table_(std::move(other.table_)), set_(std::move(other.set_)), allSet_(other.allSet_) {}
  THandleTable& operator=(THandleTable&& other) noexcept {
    if (this != &other) {
      GiveBack();
      table_ = std::move(other.table_);
      set_ = std::move(other.set_);
      allSet_ = other.allSet_;
    }
    return *this;
  }
  THandleTable(const THandleTable&) = delete;
  THandleTable& operator=(const THandleTable&) = delete;

  T operator[](uint16_t h) const { return table_[h]; }
  // Every handle's entry, by handle.
  const T* Entries() const { return table_.get(); }
  // The entry of `h`, to be written.
  T& Set(uint16_t h) {
    if (!allSet_) {
      set_.push_back(h);
      // Past this many, clearing the whole table costs less than the list.
      if (set_.size() > kListed) {
        allSet_ = true;
        set_ = std::vector<uint16_t>();
      }
    }
    return table_[h];
  }

 private:
  static constexpr size_t kHandles = 65536, kListed = 4096, kKept = 4;
  struct TUnmap {
    void operator()(T* p) const noexcept { ::munmap(p, kHandles * sizeof(T)); }
  };
  using TTable = std::unique_ptr<T[], TUnmap>;

  struct TKept {
    TKept() { tables.reserve(kKept); }  // giving back never allocates
    std::mutex mutex;
    std::vector<TTable> tables;
  };
  // Never destroyed: a walk may still give its tables back while the
  // process ends.
  static TKept& Kept() {
    static auto* kept = new TKept;
    return *kept;
  }
  static TTable TakeKept() {
    TKept& kept = Kept();
    {
      std::lock_guard<std::mutex> lock(kept.mutex);
      if (!kept.tables.empty()) {
        TTable table = std::move(kept.tables.back());
        kept.tables.pop_back();
        return table;
      }
    }
    void* p = ::mmap(nullptr, kHandles * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return TTable(static_cast<T*>(p));
  }
  void GiveBack() noexcept {
    if (!table_) return;
    if (allSet_)
      std::memset(table_.get(), 0, kHandles * sizeof(T));
    else
      for (const uint16_t h : set_) table_[h] = T{};
    TKept& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.tables.size() < kKept) kept.tables.push_back(std::move(table_));
    table_.reset();
  }

  TTable table_;
  std::vector<uint16_t> set_;  // the handles set, unless allSet_
  bool allSet_ = false;
};

}  // namespace yvd
