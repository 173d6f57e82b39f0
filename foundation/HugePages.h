#pragma once

#include <cstddef>

// Large arrays as mappings of their own, aligned to a huge page and asking
// for huge pages: filling one then costs a page fault per 2 MiB instead of
// one per 4 KiB (on a virtual machine a fault costs about as much as copying
// the page several times), and the advice stays on the array's own pages.
// What is freed goes back to the system, except the last 32 MiB of mappings
// freed, which the next arrays of their size take as they are (their bytes
// are not cleared). Worth it from a MiB up.
constexpr size_t kHugePagesFrom = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// The bytes a mapping of `bytes` takes: whole huge pages.
constexpr size_t HugePagesRounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Throws std::bad_alloc when the mapping fails.
void* HugePagesAllocate(size_t bytes);
void HugePagesFree(void* p, size_t bytes);
