/*
 * Reads, searches, extends and writes back the tables that tie identifiers to handles.
 * ReadNextTable is called until it answers false, each table starting where the lengths of those
 * before it end. Items stay in stored byte order, so searches convert their argument instead of
 * the items. AddItem clears `built`, which makes the next Build lay the bytes out again for
 * WriteTables.
 */
#include "recording/TyvdBroadcastStructure.h"

#include <algorithm>

#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

bool TyvdBroadcastTable::Read(int64_t start) {
  if (!reader_) return false;
  uint8_t head[6];
  if (reader_->ReadAt(head, 1, start) != 1 || head[0] != 0x08) return false;
  if (reader_->Read(head + 1, 5) != 5 || head[1] != 1) return false;
  uint16_t count = yvd::GetLE16(head + 4);
  if (count == 0) return false;
  // Six bytes of head, seven per item and one end marker: 3 items take 28 bytes.
  uint32_t length = 7u * count + 7u;
  std::string bytes(length, '\0');
  // A table cut by the end of the file is taken as far as it was read.
  const int64_t n = reader_->ReadAt(bytes.data(), length, start);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  // The full length goes in even when fewer bytes were read, since TotalLength places the next
  // table by it.
  lengthRead = length;
  bytesRead = bytes;
  return Parse(bytes);
}

bool TyvdBroadcastTable::Parse(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 6 || p[0] != 0x08 || p[1] != 1) return false;
  version = p[1];
  tableId = yvd::GetLE16(p + 2);
  // For example, 30 bytes that announce 10 items hold (30 - 6) / 7 = 3.
  itemCount = yvd::GetLE16(p + 4);
  // Of a table cut short, the items it holds whole.
  if (bytes.size() < 6 + 7u * itemCount) itemCount = static_cast<uint16_t>((bytes.size() - 6) / 7);
  items.resize(itemCount);
  for (size_t i = 0; i < itemCount; ++i) std::copy(p + 6 + 7 * i, p + 13 + 7 * i, items[i].begin());
  size_t end = 6 + 7u * itemCount;
  if (end >= bytes.size() || p[end] != 0x08) yvd::ReportWarning("End marker of broadcast table not found.");
  return true;
}

void TyvdBroadcastTable::Build() {
  // Bytes already built are kept, so code that changes `items` directly must clear `built` or the
  // change is not written.
  if (built) return;
  built = true;
  itemCount = static_cast<uint16_t>(items.size());
  builtLength = 7u * itemCount + 7u;
  builtBytes.assign(6, '\0');
  builtBytes[0] = 0x08;
  builtBytes[1] = 1;
  yvd::PutLE16(reinterpret_cast<uint8_t*>(&builtBytes[2]), tableId);
  yvd::PutLE16(reinterpret_cast<uint8_t*>(&builtBytes[4]), itemCount);
  for (const auto& i : items) builtBytes.append(reinterpret_cast<const char*>(i.data()), 7);
  builtBytes.push_back(0x08);
}

TyvdBroadcastItem* TyvdBroadcastTable::FindItem(uint32_t identifier, bool reverse) {
  // StoredIdentifier reads the big-endian bytes low byte first: 0x123 is stored as 00 00 01 23 and
  // compares as 0x23010000. With `reverse` false the caller passes that form already.
  if (reverse) identifier = yvd::ReverseLongWord(identifier);
  for (auto& i : items)
    if (StoredIdentifier(i) == identifier) return &i;
  return nullptr;
}

TyvdBroadcastItem* TyvdBroadcastTable::FindItemWithTag(uint32_t identifier, uint8_t tag) {
  identifier = yvd::ReverseLongWord(identifier);
  for (auto& i : items)
    if (StoredIdentifier(i) == identifier && i[6] == tag) return &i;
  return nullptr;
}

TyvdBroadcastItem* TyvdBroadcastTable::FindItemByHandle(uint16_t handle) {
  handle = yvd::SwapWordBytes(handle);
  for (auto& i : items)
    if (StoredHandle(i) == handle) return &i;
  return nullptr;
}

TyvdBroadcastItem* TyvdBroadcastTable::AddItem(uint32_t identifier, uint8_t tag) {
  // The count is 16-bit, and the handles given out run from 0x0801 to
  // 0xFFFF: past them lie the empty slot's 0 and the diagnostic handles.
  if (items.size() >= 0xFFFF) return nullptr;
  // One flag per possible handle, so gaps are filled first: with 0x0801 and 0x0803 taken, the new
  // item gets 0x0802.
  std::vector<bool> used(0x10000, false);
  for (const auto& i : items) used[yvd::SwapWordBytes(StoredHandle(i))] = true;
  uint32_t handle = 0x0801;
  while (handle <= 0xFFFF && used[handle]) ++handle;
  if (handle > 0xFFFF) return nullptr;
  TyvdBroadcastItem item{};
  yvd::PutBE32(item.data(), identifier);
  yvd::PutBE16(item.data() + 4, static_cast<uint16_t>(handle));
  item[6] = tag;
  items.push_back(item);
  itemCount = static_cast<uint16_t>(items.size());
  built = false;
  // The pointer goes into the vector and lasts only until another item is added, which may move
  // them all.
  return &items.back();
}

bool TyvdBroadcastStructure::ReadNextTable() {
  auto table = std::make_unique<TyvdBroadcastTable>(reader_);
  // A table that fails to read is dropped and adds nothing to TotalLength, so another call tries
  // the same place again.
  if (!table->Read(start_ + TotalLength())) return false;
  tables.push_back(std::move(table));
  return true;
}

TyvdBroadcastTable* TyvdBroadcastStructure::FindTable(uint16_t tableId) {
  for (auto& t : tables)
    if (t->tableId == tableId) return t.get();
  return nullptr;
}

uint32_t TyvdBroadcastStructure::TotalLength() const {
  uint32_t sum = 0;
  for (const auto& t : tables) sum += t->lengthRead;
  return sum;
}

uint32_t TyvdBroadcastStructure::TotalBuiltLength() {
  uint32_t sum = 0;
  for (auto& t : tables) {
    t->Build();
    sum += t->builtLength;
  }
  return sum;
}

TyvdBroadcastItem* TyvdBroadcastStructure::FindOrAddItem(uint32_t identifier, uint8_t tag) {
  TyvdBroadcastTable* table = FindTable(0);
  if (!table) {
    // A new table has id 0 by default, so the next FindTable(0) finds it.
    tables.push_back(std::make_unique<TyvdBroadcastTable>(reader_));
    table = tables.back().get();
  }
  if (auto* item = table->FindItemWithTag(identifier, tag)) return item;
  return table->AddItem(identifier, tag);
}

void TyvdBroadcastStructure::WriteTables(std::string& out) {
  for (auto& t : tables) {
    t->Build();
    out += t->builtBytes;
  }
}
