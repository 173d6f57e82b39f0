#pragma once
// Event tables: one per tab, the time and place at which each logger event fired.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TyvdDataChannel;

struct TyvdEventItem {
  uint8_t opaque_byte_1 = 0;
  uint8_t event_id = 0;
  uint32_t time = 0;
  double latitude = 0;
  double longitude = 0;
  std::array<uint8_t, 8> position{};
};

class TyvdEventTable {
 public:
  explicit TyvdEventTable(TyvdDataChannel* reader) : reader_(reader) {}
  bool Read(int64_t start);
  bool Parse(const std::string& bytes);
  // False, with nothing built, for more items than one table can hold.
  bool Build();

  // A table's length is a 16-bit field: at most this many items fit
  // behind its 8-byte header, with the end marker after them.
  static constexpr size_t kMaxItems = (0xFFFF - 9) / 14;

  uint16_t lengthRead = 0;
  std::string bytesRead;
  bool built = false;
  uint32_t builtLength = 0;
  std::string builtBytes;
  uint8_t version = 3;
  uint16_t tableId = 0;
  uint16_t itemCount = 0;
  std::vector<TyvdEventItem> items;

 private:
  TyvdDataChannel* reader_;
};

class TyvdEventsStructure {
 public:
  // `headerEnd` is YVS length + DAQ length + all broadcast lengths.
  TyvdEventsStructure(TyvdDataChannel* reader, uint32_t headerEnd) : reader_(reader), headerEnd_(headerEnd) {}
  bool ReadNextTable();
  TyvdEventTable* FindTable(uint16_t tableId);
  uint32_t TotalLength() const;
  // Fill up to the next multiple of 512 after `builtHeaderEnd` (YVS length +
  // rebuilt DAQ length + built broadcast length), then every built table.
  // False, reported and with `out` as it was, when a table cannot be built.
  bool WriteTables(std::string& out, uint64_t builtHeaderEnd);
  // Once per object: each tab's table loses the smaller of the tab's first
  // time stamp and `limit` from every item time, stopping at 0.
  void RebaseEventTimes(uint32_t limit, const std::vector<uint32_t>& tabFirstTimeStamps);
  void SplitTable(uint16_t tab, uint32_t time);

  uint32_t fillLength = 0;
  bool rebased = false;
  std::vector<std::unique_ptr<TyvdEventTable>> tables;

 private:
  TyvdDataChannel* reader_;
  uint32_t headerEnd_;
};
