/*
 * Reads the event tables that follow the file's header blocks, keeps their items in memory for
 * changes, and writes them back in one layout. Each successful ReadNextTable adds one table,
 * looked for where the lengths of those before it end. RebaseEventTimes and SplitTable alter items
 * and clear built, and WriteTables has every table built before it appends the first. Code that
 * changes a table's items or id must clear built too, or Build keeps the old bytes.
 */
#include "recording/TyvdEventsStructure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

bool TyvdEventTable::Read(int64_t start) {
  if (!reader_) return false;
  uint8_t head[4] = {};
  if (reader_->ReadAt(head, 1, start) != 1 || head[0] != '3') return false;
  if (reader_->Read(head + 1, 1) != 1) return false;
  uint32_t length = 512;
  if (head[1] > 1) {
    if (reader_->ReadReversed(head + 2, 2) != 2) return false;
    // ReadReversed swapped the two bytes of a big-endian length, so the high one is now in
    // head[3]: stored 04 00 gives 1024.
    length = uint32_t(head[3]) << 8 | head[2];
  }
  if (length == 0) return false;
  std::string bytes(length, '\0');
  // A table cut by the end of the file is taken as far as it was read.
  const int64_t n = reader_->ReadAt(bytes.data(), length, start);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  // The declared length is kept even for a cut table, because TotalLength adds it up to place the
  // next one.
  lengthRead = static_cast<uint16_t>(length);
  bytesRead = bytes;
  return Parse(bytes);
}

bool TyvdEventTable::Parse(const std::string& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t length = bytes.size();
  if (length < 2 || p[0] != '3') return false;
  version = p[1];
  size_t header, size, declared;
  if (version == 1) {
    if (length < 5) return false;
    header = 5;
    size = 5;
    tableId = yvd::GetLE16(p + 2);
    declared = p[4];
  } else if (version == 2) {
    if (length < 7) return false;
    header = 7;
    size = 14;
    tableId = yvd::GetLE16(p + 4);
    declared = p[6];
  } else if (version == 3) {
    if (length < 8) return false;
    header = 8;
    size = 14;
    tableId = yvd::GetLE16(p + 4);
    declared = yvd::GetLE16(p + 6);
  } else {
    return false;
  }
  // One byte is set aside for the end marker: 512 bytes of version 3 allow (512 - 8 - 1) / 14 = 35
  // items, which also keeps the item reads below inside the bytes.
  size_t maximum = length > header ? (length - header - 1) / size : 0;
  items.clear();
  size_t at = header;
  while (items.size() < maximum && at < length && p[at] != 'D') {
    const uint8_t* q = p + at;
    TyvdEventItem item;
    if (version == 1) {
      item.event_id = q[0];
      item.time = yvd::GetLE32(q + 1);
      item.latitude = item.longitude = std::numeric_limits<double>::quiet_NaN();
    } else {
      item.opaque_byte_1 = q[0];
      item.event_id = q[1];
      std::copy(q + 2, q + 10, item.position.begin());
      item.time = yvd::GetLE32(q + 10);
      // Taken as a little-endian IEEE double, these are the eleven exponent bits; all set means no
      // finite number, so there is no place to decode.
      if ((q[9] & 0x7F) == 0x7F && (q[8] & 0xF0) == 0xF0) {
        item.latitude = item.longitude = std::numeric_limits<double>::quiet_NaN();
      } else {
        yvd::DecodeLatitude(item.position.data(), item.latitude);
        yvd::DecodeLongitude(item.position.data(), item.longitude);
      }
    }
    items.push_back(item);
    at += size;
  }
  if (items.size() != declared) yvd::ReportWarning("Wrong count of event items.");
  itemCount = static_cast<uint16_t>(items.size());
  if (at >= length || p[at] != 'D') yvd::ReportWarning("End marker of event table not found.");
  return true;
}

bool TyvdEventTable::Build() {
  if (built) return true;
  if (items.size() > kMaxItems) return false;
  built = true;
  itemCount = static_cast<uint16_t>(items.size());
  // The length field has 16 bits: the last 512 of a table of 4,644 items or
  // more would make it 65,536, read back as 0 (no table).
  builtLength = std::min(512u * ((14u * itemCount + 9u + 511u) / 512u), 0xFFFFu);
  // Zeros fill the rest after the marker: 35 items need 499 bytes and get 512, 36 need 513 and get
  // 1024.
  builtBytes.assign(builtLength, '\0');
  auto* p = reinterpret_cast<uint8_t*>(builtBytes.data());
  p[0] = '3';
  // Written as version 3 whatever was read; items from version 1 carry zeroed position bytes.
  p[1] = 3;
  yvd::PutBE16(p + 2, static_cast<uint16_t>(builtLength));
  yvd::PutLE16(p + 4, tableId);
  yvd::PutLE16(p + 6, itemCount);
  uint8_t* q = p + 8;
  for (const auto& item : items) {
    q[0] = item.opaque_byte_1;
    q[1] = item.event_id;
    std::copy(item.position.begin(), item.position.end(), q + 2);
    yvd::PutLE32(q + 10, item.time);
    q += 14;
  }
  *q = 'D';
  return true;
}

bool TyvdEventsStructure::ReadNextTable() {
  // The first table starts on a multiple of 512: headerEnd_ 1300 gives 236, hence offset 1536.
  // Reset below when no table is there, so TotalLength stays 0.
  if (tables.empty()) fillLength = (512 - headerEnd_ % 512) % 512;
  auto table = std::make_unique<TyvdEventTable>(reader_);
  bool ok = table->Read(int64_t(headerEnd_) + TotalLength());
  if (ok) tables.push_back(std::move(table));
  if (tables.empty()) fillLength = 0;
  return ok;
}

TyvdEventTable* TyvdEventsStructure::FindTable(uint16_t tableId) {
  for (auto& t : tables)
    if (t->tableId == tableId) return t.get();
  return nullptr;
}

uint32_t TyvdEventsStructure::TotalLength() const {
  uint32_t sum = fillLength;
  for (const auto& t : tables) sum += t->lengthRead;
  return sum;
}

bool TyvdEventsStructure::WriteTables(std::string& out, uint64_t builtHeaderEnd) {
  if (tables.empty()) return true;
  for (auto& t : tables)
    if (!t->Build()) {
      yvd::ReportError("The events of tab " + std::to_string(t->tableId + 1) + " cannot be written: " +
                       std::to_string(t->items.size()) + " events, where one event table holds at most " +
                       std::to_string(TyvdEventTable::kMaxItems) + ".");
      return false;
    }
  out.append((512 - builtHeaderEnd % 512) % 512, static_cast<char>(0xFF));
  for (auto& t : tables) out += t->builtBytes;
  return true;
}

void TyvdEventsStructure::RebaseEventTimes(uint32_t limit, const std::vector<uint32_t>& tabFirstTimeStamps) {
  if (rebased) return;
  rebased = true;
  for (size_t tab = 0; tab < tabFirstTimeStamps.size() && tab <= 0xFFFF; ++tab) {
    TyvdEventTable* t = FindTable(static_cast<uint16_t>(tab));
    if (!t) continue;
    // With a first stamp of 5000 and limit 3000, shift is 3000: an item at 7500 moves to 4500, one
    // at 2000 to 0.
    uint32_t shift = std::min(tabFirstTimeStamps[tab], limit);
    for (auto& item : t->items) item.time = item.time > shift ? item.time - shift : 0;
    t->built = false;
  }
}

void TyvdEventsStructure::SplitTable(uint16_t tab, uint32_t time) {
  // Later tables move up one id first, which frees tab + 1 for the new table; this happens even
  // when no item is moved.
  for (auto& t : tables)
    if (t->tableId > tab) {
      ++t->tableId;
      t->built = false;
    }
  TyvdEventTable* old = FindTable(tab);
  if (!old) return;
  bool any = false;
  for (const auto& item : old->items) any = any || item.time > time;
  if (!any) return;
  auto fresh = std::make_unique<TyvdEventTable>(reader_);
  fresh->version = old->version;
  fresh->tableId = static_cast<uint16_t>(tab + 1);
  // Backwards, so that an erase shifts only items already looked at.
  for (size_t i = old->items.size(); i-- > 0;) {
    if (old->items[i].time > time) {
      fresh->items.push_back(old->items[i]);
      old->items.erase(old->items.begin() + i);
    }
  }
  fresh->itemCount = static_cast<uint16_t>(fresh->items.size());
  old->itemCount = static_cast<uint16_t>(old->items.size());
  old->built = false;
  // Its place at the end does not matter to FindTable, which goes by id; lengthRead stays 0, so
  // TotalLength is unchanged.
  tables.push_back(std::move(fresh));
}
