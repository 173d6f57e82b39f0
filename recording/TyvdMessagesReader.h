#pragma once
// Sequential reader of one signal's messages in one tab, a data block at a
// time through the recording's read cache. It holds one block and the batch
// of that block's messages of the signal, so a consumer walks a whole tab in
// one pass without ever holding more than 512 bytes of it.
#include <cstdint>

class TyvdRoot;
class TyvdSignal;

class TyvdMessagesReader {
 public:
  // Made only through TyvdSignal::AddMessagesReader.
  TyvdMessagesReader(TyvdSignal* signal, int tab);

  // Positions at the tab's first block and reads until a batch holds a
  // message of the signal. False when the signal has no message handle, the
  // tab does not exist or holds no message of the signal, or a read fails.
  bool First();
  // The next message of the signal (14 bytes as stored: handle, big-endian
  // time stamp, data) and its time in seconds from the tab's first time
  // stamp. The pointer stays valid until the next call. False at the end.
  bool Next(const uint8_t*& message, double& time);
  bool Eof() const;

  TyvdSignal* Signal() const { return signal_; }
  int Tab() const { return tab_; }

 private:
  static constexpr int kBatch = 36;
  bool TabExists() const;
  // Reads the current block into the batch and advances; false when the
  // read fails or a following tab starts.
  bool ReadNextBlock();

  TyvdSignal* signal_;
  TyvdRoot* root_;
  int tab_;
  uint8_t block_[512] = {};
  uint32_t blockBytes_ = 0;
  uint8_t carried_[14] = {};
  const uint8_t* batch_[kBatch] = {};
  uint32_t batchTimes_[kBatch] = {};
  uint8_t batchCount_ = 0;
  int32_t cursor_ = 0;
  int64_t current_ = 0;
  int64_t firstBlock_ = 0;
  int64_t lastBlock_ = -1;
  uint32_t firstTimeStamp_ = 0;
  uint16_t messageHandle_ = 0;
  bool ended_ = false;
};
