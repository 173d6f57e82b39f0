// The block index written by a team of threads, each walking a span of the
// data, against the same index written by one walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "recording/TyvdBlockIndex.h"
#include "recording/YvdHelpers.h"

using qdektest::readAll;
using qdektest::TempDir;
using qdektest::writeAll;

namespace {

struct Written {
  std::string index;
  int blocks = 0;  // calls of the block handler
  bool ok = false;
};

Written Index(const std::string& data, uint64_t dataOffset, const std::string& out, uint64_t teamFrom, int members,
              size_t piece) {
  Written w;
  TPosixFile in, index;
  yvd::TyvdBlockIndexWriter writer(
      piece, [&w] { ++w.blocks; }, teamFrom, members);
  w.ok = in.Open(data, TPosixFile::fmOpenRead) && index.Open(out, TPosixFile::fmCreate) &&
         writer.Write(in, dataOffset, index);
  w.ok = index.Close() && w.ok;
  w.index = readAll(out);
  return w;
}

// Blocks of random slots; `tabStarts` of them start a tab (0xC0 and an
// eight-byte header with its time stamp at bytes 10 to 13).
std::string Data(int blocks, const std::vector<int>& tabStarts, size_t lastLength, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size_t(blocks - 1) * 512 + lastLength, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0x3F);
  for (int b : tabStarts) {
    bytes[size_t(b) * 512] = static_cast<char>(0xC0);
    if (size_t(b) * 512 + 15 <= bytes.size())
      yvd::PutBE32(reinterpret_cast<uint8_t*>(&bytes[size_t(b) * 512 + 11]), random());
  }
  return bytes;
}

TEST(BlockIndex, TeamWritesWhatOneWalkWrites) {
  TempDir dir;
  const std::string header(37, 'h');
  struct Case {
    const char* what;
    int blocks;
    std::vector<int> tabStarts;
    size_t lastLength;
  };
  const Case cases[] = {
      {"no tab start at all", 1000, {}, 512},
      {"data before the first tab start", 1000, {17, 400, 401, 998}, 512},
      {"a tab start on every span's first block", 960, {0, 120, 240, 320, 360, 480, 600, 720, 840}, 512},
      {"many tabs and a short last block", 2049, {0, 3, 5, 511, 512, 513, 1024, 2048}, 300},
      {"a last block too short for a slot", 777, {0, 776}, 8},
      {"a last block that cuts its last slot", 777, {0, 100}, 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = dir.file("data.bin");
    writeAll(data, header + Data(c.blocks, c.tabStarts, c.lastLength, uint32_t(c.blocks)));
    const Written alone = Index(data, header.size(), dir.file("alone.yif"), UINT64_MAX, 1, 4096);
    ASSERT_TRUE(alone.ok);
    ASSERT_EQ(alone.index.size(), size_t(c.blocks) * 9);
    EXPECT_EQ(alone.blocks, c.blocks);
    for (int members : {2, 3, 7, 8})
      for (size_t piece : {size_t(512), size_t(5120)}) {
        SCOPED_TRACE("members " + std::to_string(members) + ", piece " + std::to_string(piece));
        const Written team = Index(data, header.size(), dir.file("team.yif"), 0, members, piece);
        ASSERT_TRUE(team.ok);
        EXPECT_EQ(team.index, alone.index);
        EXPECT_EQ(team.blocks, c.blocks);
      }
  }
}

TEST(BlockIndex, TabCountWrapsAndPlacesCarryAcrossSpans) {
  // More tab starts than a 16-bit tab number holds, and spans that begin in
  // the middle of a tab.
  TempDir dir;
  std::vector<int> starts;
  for (int b = 5; b < 70000; b += (b % 3) + 1) starts.push_back(b);
  const std::string data = dir.file("data.bin");
  writeAll(data, Data(140000, starts, 512, 7));
  const Written alone = Index(data, 0, dir.file("alone.yif"), UINT64_MAX, 1, 1 << 20);
  const Written team = Index(data, 0, dir.file("team.yif"), 0, 5, 1 << 16);
  ASSERT_TRUE(alone.ok && team.ok);
  EXPECT_EQ(team.index, alone.index);
}

TEST(BlockIndex, FailsOnUnreadableData) {
  TempDir dir;
  // Data opened for writing alone: it tells its size, but no read succeeds.
  writeAll(dir.file("data.bin"), std::string(64 * 512, 'x'));
  TPosixFile in, out;
  ASSERT_TRUE(in.Open(dir.file("data.bin"), TPosixFile::fmOpenWrite));
  ASSERT_TRUE(out.Open(dir.file("out.yif"), TPosixFile::fmCreate));
  for (int members : {1, 4}) {
    yvd::TyvdBlockIndexWriter writer(4096, nullptr, 0, members);
    EXPECT_FALSE(writer.Write(in, 0, out)) << members;
  }
}

}  // namespace
