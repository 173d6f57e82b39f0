#include "recording/TyvdDAQ.h"

#include <algorithm>
#include <fstream>

#include "recording/FastNumberText.h"
#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

TyvdDAQ::TyvdDAQ(TyvdDataChannel* reader, TyvdRoot* root) : reader_(reader), root_(root) {}

bool TyvdDAQ::Read(uint32_t yvsLength, const std::string& debugName) {
  bool ok = false;
  entries.clear();
  highestHandle = 0;
  do {
    if (!reader_) break;
    uint8_t type = 0;
    if (reader_->Read(&type, 1) != 1) break;
    if (type == 0x10 || type == 0x11) {
      blockType = 0;
      blockLength = kFixedLength;
      headerLength = 0;
    } else {
      uint8_t raw[2];
      if (reader_->Read(raw, 2) != 2) break;
      uint32_t length = yvd::GetBE16(raw) + 3u;
      // A length that wraps in 16 bits would give a block shorter than its own
      // header; such a table cannot be read.
      if (length > 0xFFFF) break;
      blockType = type;
      blockLength = static_cast<uint16_t>(length);
      headerLength = 3;
    }
    // A block cut short by the end of the file reads as zeros, which end the table.
    block.assign(blockLength, '\0');
    if (reader_->ReadAt(block.data(), blockLength, yvsLength) < 0) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    size_t n = Capacity();
    uint16_t highest = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = bytes + headerLength + i * kEntrySize;
      if ((p[0] != 0x10 && p[0] != 0x11) || p[16] != 0x22) break;
      TyvdDaqEntry e;
      std::copy(p, p + kEntrySize, e.begin());
      if (e[0] == 0x10) {
        std::swap(e[1], e[2]);
        e[0] = 0x11;
      }
      e[5] &= 0x07;
      if (ItemHandle(e) > highest) highest = ItemHandle(e);
      entries.push_back(e);
    }
    highestHandle = highest;
    if (blockType == 0 || blockType == 1)
      for (auto& e : entries) std::fill(e.begin() + 12, e.begin() + 16, 0);
    ok = true;
  } while (false);
  if (!ok) yvd::ReportError("Unexpected error occurred while reading DAQ structure.");
  if (yvd::DebugFlag() && !debugName.empty()) WriteDebug(debugName);
  return ok;
}

void TyvdDAQ::WriteDebug(const std::string& debugName) const {
  std::ofstream out(debugName, std::ios::binary);
  out << "F  Item Hndl P  L\r\n";
  auto hex = [](uint32_t v, int digits) {
    std::string t;
    FastIntToHex(v, digits, t);
    return t;
  };
  for (const auto& e : entries) {
    out << hex(e[0], 2) << ' ' << hex(uint32_t(e[1]) << 8 | e[2], 4) << ' ' << hex(uint32_t(e[3]) << 8 | e[4], 4) << ' '
        << hex(e[5], 2) << ' ' << hex(e[16], 2) << "\r\n";
  }
}

int TyvdDAQ::IndexOfHandle(uint16_t itemHandle) const { return IndexOfHandleFrom(itemHandle, 0); }

int TyvdDAQ::IndexOfHandleFrom(uint16_t itemHandle, int start) const {
  if (start < 0) start = 0;
  for (size_t i = start; i < entries.size(); ++i)
    if (ItemHandle(entries[i]) == itemHandle) return static_cast<int>(i);
  return -1;
}

bool TyvdDAQ::HasMessageHandle(uint16_t messageHandle) const {
  if (messageHandle == 0) return false;
  for (const auto& e : entries)
    if (MessageHandle(e) == messageHandle) return true;
  return false;
}

bool TyvdDAQ::AcceptAnnouncement(const uint8_t m[14]) {
  uint16_t handle = yvd::GetLE16(m);
  uint32_t time = yvd::GetBE32(m + 2);
  if (handle != 0x8888 || time != 0) return false;
  const uint8_t* d = m + 6;
  // The announced item handle is given as stored in the table (big-endian).
  uint16_t item = yvd::GetBE16(d);
  int i = IndexOfHandle(item);
  if (i >= 0) {
    entries[i][3] = d[2];
    entries[i][4] = d[3];
    entries[i][5] = d[4] & 0x07;
    return true;
  }
  if (entries.size() < Capacity() || blockType != 0) {
    TyvdDaqEntry e{};
    e[0] = 0x11;
    e[1] = d[0];
    e[2] = d[1];
    e[3] = d[2];
    e[4] = d[3];
    e[5] = d[4] & 0x07;
    e[16] = 0x22;
    entries.push_back(e);
  }
  return true;
}

void TyvdDAQ::AssignMultiplexTag(int entryIndex, const uint8_t m[14]) {
  if (entryIndex < 0 || size_t(entryIndex) >= entries.size()) return;
  const uint8_t d = m[9];
  auto& e = entries[entryIndex];
  if (Tag(e) == 0) {
    yvd::PutLE32(e.data() + 12, d);
    return;
  }
  // One entry per item and tag, whichever of the item's entries the signal
  // reads: a source-address copy has a handle of its own, and its entry may
  // come after the one that carries this tag.
  const uint16_t item = ItemHandle(e);
  for (const auto& other : entries)
    if (ItemHandle(other) == item && Tag(other) == d) return;
  // A full table keeps the senders it has.
  if (entries.size() >= kMaxBuiltEntries) return;
  TyvdDaqEntry copy = e;
  yvd::PutLE32(copy.data() + 12, d);
  entries.push_back(copy);
}

uint16_t TyvdDAQ::NextHandle() { return ++highestHandle; }

void TyvdDAQ::BuildBlock() {
  // The length is 16-bit and counts without the 3 header bytes, and a reader
  // takes the block as that length + 3: entries beyond what it can hold are
  // left out rather than let the length wrap.
  const size_t count = std::min(entries.size(), kMaxBuiltEntries);
  const auto length = static_cast<uint16_t>(kEntrySize * count);
  rebuiltLength = static_cast<uint16_t>(length + 3);
  rebuiltBlock.assign(3, '\0');
  rebuiltBlock[0] = 2;
  rebuiltBlock[1] = static_cast<char>(length >> 8);
  rebuiltBlock[2] = static_cast<char>(length & 0xFF);
  for (size_t i = 0; i < count; ++i) rebuiltBlock.append(reinterpret_cast<const char*>(entries[i].data()), kEntrySize);
}
