#include "recording/TyvdBlockIndex.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdLargeArrays.h"
#include "recording/YvdHelpers.h"

namespace yvd {

namespace {

// Blocks indexed at once by a team: the entries of 1 GiB of data (18 MiB)
// are held in memory, put right and written in one go.
constexpr int64_t kSegmentBlocks = int64_t(1) << 21;
constexpr size_t kEntry = kBlockIndexEntry;

// The time stamp the next block's entry takes from this one: that of its
// last slot, which the next block completes.
uint32_t CarriedTime(const uint8_t* b, uint32_t length, uint32_t before) {
  const int n = TyvdBlockWalker::SlotCount(length);
  if (n <= 0) return before;
  const size_t at = 9 + 14 * size_t(n - 1);
  return at + 6 <= length ? GetBE32(b + at + 2) : 0;
}

}  // namespace

bool TyvdBlockIndexWriter::Write(TPosixFile& data, uint64_t dataOffset, TPosixFile& out) {
  bytesRead_ = 0;
  const uint64_t size = uint64_t(std::max<int64_t>(0, data.Size()));
  const uint64_t dataBytes = size > dataOffset ? size - dataOffset : 0;
  // Below `teamFrom_` a team costs more than it saves.
  const int members = members_ > 0 ? members_ : int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8));
  if (members > 1 && dataBytes >= teamFrom_) return WriteWithTeam(data, dataOffset, dataBytes, out, members);
  return WriteAlone(data, dataOffset, out);
}

bool TyvdBlockIndexWriter::WriteAlone(TPosixFile& data, uint64_t dataOffset, TPosixFile& out) {
  uint16_t tab = 65535;
  int32_t blockInTab = -1;
  uint32_t carriedTime = 0;
  std::vector<uint8_t> pending;
  TyvdBlockWalker walker(data.Handle(), dataOffset, piece_);
  bool ok = walker.Walk(
      0, -1,
      [&](int64_t, const uint8_t* b, uint32_t length) {
        if (onBlock_) onBlock_();
        uint32_t time;
        if (b[0] == 0xC0) {
          ++tab;
          blockInTab = 0;
          time = length >= 15 ? GetBE32(b + 11) : 0;
        } else {
          ++blockInTab;
          time = carriedTime;
        }
        uint8_t entry[kEntry];
        PutBlockIndexEntry(entry, tab, uint32_t(blockInTab), time);
        pending.insert(pending.end(), entry, entry + kEntry);
        if (pending.size() >= (1 << 20)) {
          if (out.Write(pending.data(), pending.size()) != int64_t(pending.size())) return false;
          pending.clear();
        }
        carriedTime = CarriedTime(b, length, carriedTime);
        return true;
      },
      nullptr);
  bytesRead_ = walker.BytesRead();
  return ok && out.Write(pending.data(), pending.size()) == int64_t(pending.size());
}

// Each member indexes a span of a segment as though the span began the
// data: its tab starts are counted from zero, and the blocks before its
// first tab start are numbered from one. Once the team is done, the calling
// thread puts every span right from the one before, in block order, and
// writes the segment. The carried time of a span's first block is read from
// the block before it.
bool TyvdBlockIndexWriter::WriteWithTeam(TPosixFile& data, uint64_t dataOffset, uint64_t dataBytes, TPosixFile& out,
                                         int members) {
  const int64_t blocks = int64_t((dataBytes + 511) / 512);
  struct TSpan {
    int64_t first = 0, end = 0;
    int64_t firstTabStart = 0;  // the first block that starts a tab, or end
    uint32_t tabs = 0;          // tab starts met
    uint32_t lastInTab = 0;     // place of the last block in its tab
    bool complete = false;      // every block read
    uint64_t bytes = 0;
    std::vector<uint8_t, TUninitialisedAllocator<uint8_t>> buffer;
  };
  std::vector<TSpan> spans(static_cast<size_t>(members));
  const size_t piece = std::max<size_t>(512, std::min<size_t>(piece_, size_t(1) << 20) / 512 * 512);
  for (auto& s : spans) s.buffer.resize(piece);
  std::vector<uint8_t, TUninitialisedAllocator<uint8_t>> entries(size_t(std::min(blocks, kSegmentBlocks)) * kEntry);
  std::atomic<int64_t> walked{0};
  int64_t reported = 0;
  const auto report = [&] {
    for (const int64_t now = walked.load(std::memory_order_relaxed); reported < now; ++reported)
      if (onBlock_) onBlock_();
  };
  int64_t segment = 0;
  const auto walk = [&](TSpan& s, bool caller) {
    uint32_t carried = 0;
    uint8_t* const base = entries.data() + size_t(s.first - segment) * kEntry;
    if (s.first > 0) {
      uint8_t before[512];
      if (data.ReadAt(before, 512, int64_t(dataOffset + uint64_t(s.first - 1) * 512)) != 512) return;
      carried = CarriedTime(before, 512, 0);
    }
    uint32_t tabs = 0, inTab = 0;
    int64_t b = s.first;
    s.firstTabStart = s.end;
    while (b < s.end) {
      const size_t want = size_t(std::min<uint64_t>(piece, uint64_t(s.end - b) * 512));
      const int64_t got = data.ReadAt(s.buffer.data(), want, int64_t(dataOffset + uint64_t(b) * 512));
      if (got <= 0) return;
      s.bytes += uint64_t(got);
      const int64_t from = b;
      for (size_t at = 0; at < size_t(got); at += 512, ++b) {
        const uint8_t* p = s.buffer.data() + at;
        const auto length = uint32_t(std::min<size_t>(512, size_t(got) - at));
        uint32_t time;
        if (p[0] == 0xC0) {
          if (tabs++ == 0) s.firstTabStart = b;
          inTab = 0;
          time = length >= 15 ? GetBE32(p + 11) : 0;
        } else {
          ++inTab;
          time = carried;
        }
        PutBlockIndexEntry(base + size_t(b - s.first) * kEntry, static_cast<uint16_t>(tabs), inTab, time);
        carried = CarriedTime(p, length, carried);
      }
      walked.fetch_add(b - from, std::memory_order_relaxed);
      if (caller) report();
      if (size_t(got) < want) break;
    }
    s.tabs = tabs;
    s.lastInTab = inTab;
    s.complete = b == s.end;
  };
  uint16_t tab = 65535;
  uint32_t inTab = 0xFFFFFF;  // the place before a first block with no tab start
  bool ok = true;
  for (; ok && segment < blocks; segment += kSegmentBlocks) {
    const int64_t count = std::min(kSegmentBlocks, blocks - segment);
    for (int t = 0; t < members; ++t) {
      TSpan& s = spans[size_t(t)];
      s.first = segment + count * t / members;
      s.end = segment + count * (t + 1) / members;
      s.tabs = s.lastInTab = 0;
      s.complete = false;
    }
    // Spans whose thread cannot be had are walked by this thread after its own.
    std::vector<std::thread> team;
    team.reserve(size_t(members));  // no allocation while threads run
    int started = 1;
    try {
      for (; started < members; ++started) team.emplace_back(walk, std::ref(spans[size_t(started)]), false);
    } catch (const std::system_error&) {
    }
    walk(spans[0], true);
    for (int t = started; t < members; ++t) walk(spans[size_t(t)], true);
    for (auto& member : team) member.join();
    report();
    for (const TSpan& s : spans) {
      ok = ok && s.complete;
      if (!ok) break;
      for (int64_t b = s.first; b < s.end; ++b) {
        uint8_t* e = entries.data() + size_t(b - segment) * kEntry;
        if (b < s.firstTabStart) {
          PutBlockIndexEntry(e, tab, (inTab + uint32_t(b - s.first) + 1) & 0xFFFFFF, GetLE32(e + 5));
        } else {
          // The span's own count of tab starts up to this block.
          PutLE16(e, static_cast<uint16_t>(tab + GetLE16(e)));
        }
      }
      if (s.tabs > 0) {
        tab = static_cast<uint16_t>(tab + s.tabs);
        inTab = s.lastInTab;
      } else {
        inTab = (inTab + uint32_t(s.end - s.first)) & 0xFFFFFF;
      }
    }
    ok = ok && out.Write(entries.data(), size_t(count) * kEntry) == int64_t(count) * int64_t(kEntry);
  }
  for (const TSpan& s : spans) bytesRead_ += s.bytes;
  return ok;
}

}  // namespace yvd
