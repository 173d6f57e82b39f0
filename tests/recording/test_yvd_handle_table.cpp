// The tables of a value per message handle that the statistics walks share
// out: whatever a table held, the next one made in the process reads zero
// for every handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording/TyvdHandleTable.h"

namespace {

using TTable = yvd::THandleTable<uint32_t>;

// Handles set, spread over the whole table (7919 is odd: no two alike).
void Fill(TTable& table, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) table.Set(uint16_t(k * 7919)) = k + 1;
}

uint32_t EntriesSet(const TTable& table) {
  uint32_t set = 0;
  for (uint32_t h = 0; h < 65536; ++h) set += table[uint16_t(h)] != 0;
  return set;
}

}  // namespace

TEST(YvdHandleTable, ATableMadeAfterOthersReadsZeroEverywhere) {
  // A few handles, more than the table lists before it clears all of it,
  // and every handle; more tables than the process keeps, each left by
  // going out of scope or by taking another's place.
  for (const uint32_t count : {3u, 5000u, 65536u}) {
    SCOPED_TRACE(count);
    {
      std::vector<TTable> tables(6);
      for (TTable& table : tables) Fill(table, count);
      ASSERT_EQ(EntriesSet(tables[0]), count);
      tables[1] = TTable();
      tables[2] = std::move(tables[3]);
    }
    std::vector<TTable> next(6);
    for (const TTable& table : next) EXPECT_EQ(EntriesSet(table), 0u);
  }
}
