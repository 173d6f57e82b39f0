#pragma once
// The acquisition table: which message handle carries each logged item.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TyvdDataChannel;
class TyvdRoot;
class TyvdSignal;

// The signals of each 16-bit message handle, found directly. Pages of 256
// handles are made on first use: a recording uses few handles, and every open
// makes one of these tables.
class TyvdSignalsByHandle {
 public:
  using List = std::vector<TyvdSignal*>;
  using Page = std::array<List, 256>;

  List& operator[](uint16_t handle) {
    auto& page = pages_[handle >> 8];
    if (!page) page = std::make_unique<Page>();
    return (*page)[handle & 0xFF];
  }
  // Without making a page: an empty list for a handle never given a signal.
  const List& Find(uint16_t handle) const {
    static const List none;
    const auto& page = pages_[handle >> 8];
    return page ? (*page)[handle & 0xFF] : none;
  }

  // Whether the page of `handle` is made: without it, the lists of its 256
  // handles are all empty.
  bool PageMade(uint16_t handle) const { return pages_[handle >> 8] != nullptr; }

  // Every list of the pages made, in handle order (the others are empty).
  class iterator {
   public:
    iterator(std::array<std::unique_ptr<Page>, 256>* pages, size_t at) : pages_(pages), at_(at) { Skip(); }
    List& operator*() const { return (*(*pages_)[at_ >> 8])[at_ & 0xFF]; }
    iterator& operator++() {
      ++at_;
      Skip();
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    void Skip() {
      while (at_ < 65536 && !(*pages_)[at_ >> 8]) at_ = ((at_ >> 8) + 1) << 8;
    }
    std::array<std::unique_ptr<Page>, 256>* pages_;
    size_t at_;
  };
  iterator begin() { return iterator(&pages_, 0); }
  iterator end() { return iterator(&pages_, 65536); }

 private:
  std::array<std::unique_ptr<Page>, 256> pages_;
};

// 17 bytes as stored; in memory every entry is of kind 0x11 (item handle
// big-endian); the message handle stays as stored (low byte first).
using TyvdDaqEntry = std::array<uint8_t, 17>;
static_assert(sizeof(TyvdDaqEntry) == 17);

class TyvdDAQ {
 public:
  static constexpr size_t kEntrySize = 17;
  static constexpr uint32_t kFixedLength = 4096;
  // The most entries a rebuilt block holds: its length + 3 must fit 16 bits.
  static constexpr size_t kMaxBuiltEntries = (0xFFFF - 3) / kEntrySize;

  TyvdDAQ(TyvdDataChannel* reader, TyvdRoot* root);

  // Reads the block at the channel's current position, which is the YVS
  // block's length. `yvsLength` is that offset; `debugName` the text file the
  // debug flag asks for (empty: none).
  bool Read(uint32_t yvsLength, const std::string& debugName = {});

  int IndexOfHandle(uint16_t itemHandle) const;
  int IndexOfHandleFrom(uint16_t itemHandle, int start) const;
  bool HasMessageHandle(uint16_t messageHandle) const;
  bool AcceptAnnouncement(const uint8_t message[14]);
  // Records the source-address tag of a message for the entry at
  // `entryIndex`: the entry takes it when it has none yet, else the item
  // gets an entry for the tag unless one of its entries has it.
  void AssignMultiplexTag(int entryIndex, const uint8_t message[14]);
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
  TyvdSignalsByHandle signalsByHandle;
  std::vector<TyvdSignal*> wideSignals;

 private:
  size_t Capacity() const { return blockLength > headerLength ? (blockLength - headerLength) / kEntrySize : 0; }
  void WriteDebug(const std::string& debugName) const;

  TyvdDataChannel* reader_;
  [[maybe_unused]] TyvdRoot* root_;  // the recording that owns the table
};
