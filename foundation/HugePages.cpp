#include "foundation/HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

void* HugePagesAllocate(size_t bytes) {
  const size_t rounded = HugePagesRounded(bytes);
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
  if (p) ::munmap(p, HugePagesRounded(bytes));
}
