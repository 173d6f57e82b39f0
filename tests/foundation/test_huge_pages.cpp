#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "foundation/HugePages.h"

namespace {

struct TArray {
  uint8_t* p;
  size_t bytes;
  uint8_t fill;
};

bool Intact(const TArray& a) {
  return std::all_of(a.p, a.p + a.bytes, [&](uint8_t b) { return b == a.fill; });
}

uintptr_t PageOf(const void* p) { return reinterpret_cast<uintptr_t>(p) / kHugePage; }

}  // namespace

// Arrays below a MiB take whole pieces of shared pages: aligned, apart from
// each other, their bytes kept while others come and go, and a page freed
// whole serves the next arrays.
TEST(HugePages, SharedArraysTakePiecesOfOnePageWithoutOverlap) {
  const size_t sizes[] = {kSharedHugePagesFrom, 200000, 256 << 10, (1 << 20) - 8192, 1};
  std::vector<TArray> arrays;
  uint8_t fill = 1;
  for (const size_t bytes : sizes) {
    auto* p = static_cast<uint8_t*>(HugePagesShare(bytes));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % kSharedPiece, 0u);
    std::memset(p, fill, bytes);
    arrays.push_back({p, bytes, fill++});
  }
  // 2 + 4 + 4 + 16 + 1 pieces: within two pages, the first four in one.
  std::set<uintptr_t> pages;
  for (const auto& a : arrays) pages.insert(PageOf(a.p));
  EXPECT_LE(pages.size(), 2u);
  EXPECT_EQ(PageOf(arrays[0].p), PageOf(arrays[3].p));
  for (size_t i = 0; i < arrays.size(); ++i)
    for (size_t j = i + 1; j < arrays.size(); ++j)
      EXPECT_TRUE(arrays[i].p + arrays[i].bytes <= arrays[j].p || arrays[j].p + arrays[j].bytes <= arrays[i].p)
          << i << " and " << j << " overlap";
  // A freed piece goes to the next array that fits it; the others keep
  // their bytes.
  HugePagesUnshare(arrays[1].p, arrays[1].bytes);
  auto* again = static_cast<uint8_t*>(HugePagesShare(arrays[1].bytes));
  EXPECT_EQ(again, arrays[1].p);
  std::memset(again, 0xEE, arrays[1].bytes);
  arrays[1].fill = 0xEE;
  for (const auto& a : arrays) EXPECT_TRUE(Intact(a)) << a.bytes;
  for (const auto& a : arrays) HugePagesUnshare(a.p, a.bytes);
  // The page is kept whole: the next arrays find it made.
  auto* next = static_cast<uint8_t*>(HugePagesShare(kSharedHugePagesFrom));
  EXPECT_TRUE(pages.count(PageOf(next)) > 0);
  HugePagesUnshare(next, kSharedHugePagesFrom);
}

// Threads that share pages never hand one piece to two arrays.
TEST(HugePages, ThreadsSharingPagesKeepTheirBytes) {
  std::vector<std::thread> team;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t)
    team.emplace_back([t, &failures] {
      std::vector<TArray> held;
      for (int round = 0; round < 60; ++round) {
        const size_t bytes = kSharedHugePagesFrom + size_t((round * 7 + t * 13) % 9) * 60000;
        const auto fill = uint8_t(t * 31 + round);
        auto* p = static_cast<uint8_t*>(HugePagesShare(bytes));
        std::memset(p, fill, bytes);
        held.push_back({p, bytes, fill});
        if (held.size() > 3) {
          failures[size_t(t)] += Intact(held.front()) ? 0 : 1;
          HugePagesUnshare(held.front().p, held.front().bytes);
          held.erase(held.begin());
        }
      }
      for (const auto& a : held) {
        failures[size_t(t)] += Intact(a) ? 0 : 1;
        HugePagesUnshare(a.p, a.bytes);
      }
    });
  for (auto& th : team) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
}
