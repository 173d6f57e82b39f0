#pragma once
// Broadcast tables: the bus identifiers the logger records and their handles.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TyvdDataChannel;

// 7 bytes, kept exactly as stored: identifier (big-endian), handle
// (big-endian), tag.
using TyvdBroadcastItem = std::array<uint8_t, 7>;

class TyvdBroadcastTable {
 public:
  explicit TyvdBroadcastTable(TyvdDataChannel* reader) : reader_(reader) {}
  bool Read(int64_t start);
  bool Parse(const std::string& bytes);
  void Build();

  TyvdBroadcastItem* FindItem(uint32_t identifier, bool reverse);
  TyvdBroadcastItem* FindItemWithTag(uint32_t identifier, uint8_t tag);
  TyvdBroadcastItem* FindItemByHandle(uint16_t handle);
  // The lowest handle from 0x0801 up that no item uses; null, with nothing
  // added, when the table is full (65,535 items) or no such handle is free.
  TyvdBroadcastItem* AddItem(uint32_t identifier, uint8_t tag);

  static uint32_t StoredIdentifier(const TyvdBroadcastItem& i) {
    return uint32_t(i[0]) | uint32_t(i[1]) << 8 | uint32_t(i[2]) << 16 | uint32_t(i[3]) << 24;
  }
  static uint16_t StoredHandle(const TyvdBroadcastItem& i) { return static_cast<uint16_t>(i[4] | i[5] << 8); }

  // 7 x count + 7: past 65,535 bytes from 9,362 items on.
  uint32_t lengthRead = 0;
  std::string bytesRead;
  bool built = false;
  uint32_t builtLength = 0;
  std::string builtBytes;
  uint8_t version = 1;
  uint16_t tableId = 0;
  uint16_t itemCount = 0;
  std::vector<TyvdBroadcastItem> items;

 private:
  TyvdDataChannel* reader_;
};

class TyvdBroadcastStructure {
 public:
  TyvdBroadcastStructure(TyvdDataChannel* reader, uint32_t start) : reader_(reader), start_(start) {}
  bool ReadNextTable();
  TyvdBroadcastTable* FindTable(uint16_t tableId);
  uint32_t TotalLength() const;
  uint32_t TotalBuiltLength();
  // Null when the item is missing and table 0 can take no more.
  TyvdBroadcastItem* FindOrAddItem(uint32_t identifier, uint8_t tag);
  void WriteTables(std::string& out);

  std::vector<std::unique_ptr<TyvdBroadcastTable>> tables;

 private:
  TyvdDataChannel* reader_;
  uint32_t start_;
};
