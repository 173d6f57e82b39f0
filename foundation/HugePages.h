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

// Arrays from 128 KiB to under a MiB share huge pages: each takes whole
// 64 KiB pieces of a 2 MiB page, and the other pieces go to other arrays.
// The few such arrays an open of a recording makes (a stage, a read buffer,
// a range's records) then fault one huge page between them rather than one
// each: on a virtual machine a huge page's first fault costs about a
// millisecond. A page whose pieces are all freed is kept as the mappings
// freed are. Pointers are aligned to 64 KiB; the bytes are not cleared.
constexpr size_t kSharedHugePagesFrom = size_t(128) << 10;
constexpr size_t kSharedPiece = size_t(64) << 10;

// The bytes an array of `bytes` takes in a shared page: whole pieces.
constexpr size_t SharedPiecesRounded(size_t bytes) { return (bytes + kSharedPiece - 1) / kSharedPiece * kSharedPiece; }

// `bytes` below kHugePagesFrom. Throws std::bad_alloc when no page can be made.
void* HugePagesShare(size_t bytes);
void HugePagesUnshare(void* p, size_t bytes);
