#pragma once
// The acquisition table: which message handle carries each logged item.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TyvdDataChannel;
class TyvdRoot;
class TyvdSignal;

// 17 bytes as stored; in memory every entry is of kind 0x11 (item handle
// big-endian); the message handle stays as stored (low byte first).
using TyvdDaqEntry = std::array<uint8_t, 17>;
static_assert(sizeof(TyvdDaqEntry) == 17);

class TyvdDAQ {
 public:
  static constexpr size_t kEntrySize = 17;
  static constexpr uint32_t kFixedLength = 4096;

  TyvdDAQ(TyvdDataChannel* reader, TyvdRoot* root);

  // Reads the block at the channel's current position, which is the YVS
  // block's length. `yvsLength` is that offset; `debugName` the text file the
  // debug flag asks for (empty: none).
  bool Read(uint32_t yvsLength, const std::string& debugName = {});

  int IndexOfHandle(uint16_t itemHandle) const;
  int IndexOfHandleFrom(uint16_t itemHandle, int start) const;
  bool HasMessageHandle(uint16_t messageHandle) const;
  bool AcceptAnnouncement(const uint8_t message[14]);
  // Records the source-address tag of a message for the entry at `entryIndex`.
  void AssignMultiplexTag(int entryIndex, uint16_t itemHandle, const uint8_t message[14]);
  uint16_t NextHandle();
  void BuildBlock();

  // Field access of an entry as kept in memory.
  static uint16_t ItemHandle(const TyvdDaqEntry& e) { return static_cast<uint16_t>(e[1] << 8 | e[2]); }
  static uint16_t MessageHandle(const TyvdDaqEntry& e) { return static_cast<uint16_t>(e[4] << 8 | e[3]); }
  static uint8_t Position(const TyvdDaqEntry& e) { return e[5]; }
  static uint32_t Tag(const TyvdDaqEntry& e) {
    return uint32_t(e[15]) << 24 | uint32_t(e[14]) << 16 | uint32_t(e[13]) << 8 | e[12];
  }

  std::vector<TyvdDaqEntry> entries;
  uint16_t highestHandle = 0;
  uint16_t blockLength = 0;
  std::string block;
  uint8_t blockType = 0;
  uint32_t headerLength = 0;
  uint16_t rebuiltLength = 0;
  std::string rebuiltBlock;
  // Signals whose data arrive under each message handle; direct lookup.
  std::vector<std::vector<TyvdSignal*>> signalsByHandle;
  std::vector<TyvdSignal*> wideSignals;

 private:
  size_t Capacity() const { return blockLength > headerLength ? (blockLength - headerLength) / kEntrySize : 0; }
  void WriteDebug(const std::string& debugName) const;

  TyvdDataChannel* reader_;
  TyvdRoot* root_;
};
