#include "foundation/HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Mappings freed lately, kept for the next arrays of their size: an open
// of a recording makes the same arrays as the one before it, and on a
// virtual machine a fresh huge page's fault and clearing cost about as much
// as a fifth of a small recording's whole indexing pass. At most this many
// bytes are kept; the oldest go back first.
constexpr size_t kKeptBytes = size_t(32) << 20;

struct TKept {
  void* p;
  size_t bytes;
};

struct TKeptMappings {
  std::mutex mutex;
  std::vector<TKept> list;
  size_t bytes = 0;
};

// Never destroyed: arrays may be freed while the program ends.
TKeptMappings& Kept() {
  static auto* kept = new TKeptMappings;
  return *kept;
}

}  // namespace

void* HugePagesAllocate(size_t bytes) {
  const size_t rounded = HugePagesRounded(bytes);
  {
    TKeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (size_t i = kept.list.size(); i-- > 0;)
      if (kept.list[i].bytes == rounded) {
        void* p = kept.list[i].p;
        kept.list.erase(kept.list.begin() + static_cast<std::ptrdiff_t>(i));
        kept.bytes -= rounded;
        return p;
      }
  }
  void* mapped = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* const start = static_cast<uint8_t*>(mapped);
  const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
  uint8_t* const aligned = start + lead;
  if (lead > 0) ::munmap(start, lead);
  ::munmap(aligned + rounded, kHugePage - lead);
  ::madvise(aligned, rounded, MADV_HUGEPAGE);
  return aligned;
}

void HugePagesFree(void* p, size_t bytes) {
  if (!p) return;
  const size_t rounded = HugePagesRounded(bytes);
  if (rounded > kKeptBytes) {
    ::munmap(p, rounded);
    return;
  }
  std::vector<TKept> gone;
  {
    TKeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.list.push_back({p, rounded});
    kept.bytes += rounded;
    size_t oldest = 0;
    while (kept.bytes > kKeptBytes) {
      kept.bytes -= kept.list[oldest].bytes;
      gone.push_back(kept.list[oldest++]);
    }
    kept.list.erase(kept.list.begin(), kept.list.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  for (const TKept& g : gone) ::munmap(g.p, g.bytes);
}
