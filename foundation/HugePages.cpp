#include "foundation/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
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

// A huge page that arrays share: bit k of `used` set while its k-th piece
// is taken.
struct TSharedPage {
  uint8_t* page;
  uint32_t used;
};
static_assert(kHugePage / kSharedPiece == 32);

struct TKeptMappings {
  std::mutex mutex;
  std::vector<TKept> list;
  size_t bytes = 0;
  std::vector<TSharedPage> shared;
};

// Never destroyed: arrays may be freed while the program ends.
TKeptMappings& Kept() {
  static auto* kept = new TKeptMappings;
  return *kept;
}

// A kept mapping of `rounded` bytes, taken off the list; nullptr when
// there is none. The caller holds the lock.
void* TakeKept(TKeptMappings& kept, size_t rounded) {
  for (size_t i = kept.list.size(); i-- > 0;)
    if (kept.list[i].bytes == rounded) {
      void* p = kept.list[i].p;
      kept.list.erase(kept.list.begin() + static_cast<std::ptrdiff_t>(i));
      kept.bytes -= rounded;
      return p;
    }
  return nullptr;
}

void* MapHugePages(size_t rounded) {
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

// Keeps mapping `p` of `rounded` bytes; the oldest kept beyond the budget go
// into `gone`, for the caller to unmap once the lock is released.
void Keep(TKeptMappings& kept, void* p, size_t rounded, std::vector<TKept>& gone) {
  kept.list.push_back({p, rounded});
  kept.bytes += rounded;
  size_t oldest = 0;
  while (kept.bytes > kKeptBytes) {
    kept.bytes -= kept.list[oldest].bytes;
    gone.push_back(kept.list[oldest++]);
  }
  kept.list.erase(kept.list.begin(), kept.list.begin() + static_cast<std::ptrdiff_t>(oldest));
}

// The pieces of a shared page `bytes` take: as bits from bit 0, their
// number in `count` (at most 16, below a MiB).
uint32_t PiecesOf(size_t bytes, int& count) {
  assert(bytes < kHugePagesFrom);
  count = int(SharedPiecesRounded(std::max<size_t>(bytes, 1)) / kSharedPiece);
  return (uint32_t(1) << count) - 1;
}

// The first of `count` free pieces in a row of `used` (`run` as from
// PiecesOf), or -1.
int FreeRun(uint32_t used, uint32_t run, int count) {
  for (int at = 0; at + count <= 32; ++at)
    if ((used & (run << at)) == 0) return at;
  return -1;
}

}  // namespace

void* HugePagesAllocate(size_t bytes) {
  const size_t rounded = HugePagesRounded(bytes);
  {
    TKeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (void* p = TakeKept(kept, rounded)) return p;
  }
  return MapHugePages(rounded);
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
    Keep(kept, p, rounded, gone);
  }
  for (const TKept& g : gone) ::munmap(g.p, g.bytes);
}

void* HugePagesShare(size_t bytes) {
  int count = 0;
  const uint32_t run = PiecesOf(bytes, count);
  TKeptMappings& kept = Kept();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (TSharedPage& s : kept.shared)
      if (const int at = FreeRun(s.used, run, count); at >= 0) {
        s.used |= run << at;
        return s.page + size_t(at) * kSharedPiece;
      }
    if (void* p = TakeKept(kept, kHugePage)) {
      kept.shared.push_back({static_cast<uint8_t*>(p), run});
      return p;
    }
  }
  // Mapped outside the lock; another thread may have made a page meanwhile,
  // which then serves the next arrays.
  auto* const page = static_cast<uint8_t*>(MapHugePages(kHugePage));
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.shared.push_back({page, run});
  return page;
}

void HugePagesUnshare(void* p, size_t bytes) {
  if (!p) return;
  int count = 0;
  const uint32_t run = PiecesOf(bytes, count);
  auto* const at = static_cast<uint8_t*>(p);
  std::vector<TKept> gone;
  {
    TKeptMappings& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    for (size_t i = 0; i < kept.shared.size(); ++i) {
      TSharedPage& s = kept.shared[i];
      if (at < s.page || at >= s.page + kHugePage) continue;
      s.used &= ~(run << ((at - s.page) / kSharedPiece));
      if (s.used == 0) {
        Keep(kept, s.page, kHugePage, gone);
        kept.shared.erase(kept.shared.begin() + static_cast<std::ptrdiff_t>(i));
      }
      break;
    }
  }
  for (const TKept& g : gone) ::munmap(g.p, g.bytes);
}
