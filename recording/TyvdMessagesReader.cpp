/*
 * Walks one signal's messages in one tab with a single 512-byte block in memory. First sets the
 * block range and fills a batch; Next hands out the batch and calls ReadNextBlock when it runs
 * out. The batch points into block_ and carried_, so a refill overwrites the messages handed out
 * before it. Once ended_ is set, only a new First starts reading again.
 */
#include "recording/TyvdMessagesReader.h"

#include <cstring>

#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/YvdHelpers.h"

TyvdMessagesReader::TyvdMessagesReader(TyvdSignal* signal, int tab)
    : signal_(signal), root_(signal ? signal->root : nullptr), tab_(tab) {
  messageHandle_ = signal ? signal->messageHandle : 0;
}

bool TyvdMessagesReader::TabExists() const { return root_ && tab_ >= 0 && size_t(tab_) < root_->tabs.size(); }

bool TyvdMessagesReader::ReadNextBlock() {
  // The last slot of the block before is completed by this block's byte 8.
  const int previousSlots = TyvdBlockWalker::SlotCount(blockBytes_);
  const bool haveCarried = current_ != firstBlock_ && previousSlots > 0;
  // Saved before ReadBlock overwrites block_. In a full block the 36th slot starts at byte 9 + 14
  // * 35 = 499, which leaves 13 of its 14 bytes here.
  if (haveCarried) std::memcpy(carried_, block_ + 9 + 14 * (previousSlots - 1), 13);
  blockBytes_ = root_->ReadBlock(carried_, block_, current_);
  batchCount_ = 0;
  cursor_ = 0;
  // Messages up to a failed read are not all the tab's: the reader ends, said.
  if (root_->Channel().ReadFailed()) {
    root_->ReportReadFailure();
    blockBytes_ = 0;
    return false;
  }
  if (blockBytes_ == 0) return false;
  if (block_[0] == 0xC0 && current_ != firstBlock_) return false;
  auto offer = [&](const uint8_t* m) {
    if (yvd::GetLE16(m) == 0 || !signal_->MatchesMessage(m)) return;
    const uint32_t stamp = yvd::GetBE32(m + 2);
    // A free-running counter: stamps before the tab's start count as earlier
    // even across a wrap of the counter.
    if (static_cast<int32_t>(stamp - firstTimeStamp_) < 0) return;
    batch_[batchCount_] = m;
    batchTimes_[batchCount_] = stamp;
    ++batchCount_;
  };
  if (block_[0] != 0xC0 && haveCarried && blockBytes_ > 8) offer(carried_);
  const int n = TyvdBlockWalker::SlotCount(blockBytes_);
  // The last slot waits for the next block; 35 slots here and the carried one fill kBatch's 36.
  for (int s = 0; s < n - 1; ++s) offer(block_ + 9 + 14 * s);
  ++current_;
  return true;
}

bool TyvdMessagesReader::First() {
  batchCount_ = 0;
  cursor_ = 0;
  blockBytes_ = 0;
  ended_ = true;
  if (!signal_ || messageHandle_ == 0 || !TabExists()) return false;
  const TyvdTab& t = root_->tabs[tab_];
  firstBlock_ = t.firstBlock;
  lastBlock_ = t.lastBlock;
  firstTimeStamp_ = t.firstTimeStamp;
  current_ = firstBlock_;
  ended_ = false;
  while (batchCount_ == 0) {
    if (current_ > lastBlock_ || !ReadNextBlock()) {
      ended_ = true;
      return false;
    }
  }
  return true;
}

bool TyvdMessagesReader::Next(const uint8_t*& message, double& time) {
  if (messageHandle_ == 0 || !TabExists() || ended_) return false;
  while (cursor_ >= batchCount_) {
    if (current_ > lastBlock_ || !ReadNextBlock()) {
      ended_ = true;
      batchCount_ = 0;
      cursor_ = 0;
      return false;
    }
  }
  message = batch_[cursor_];
  // The unsigned difference survives a counter wrap: start 0xFFFFFF00 and stamp 0x100 give 512 ms,
  // so 0.512 s.
  time = static_cast<uint32_t>(batchTimes_[cursor_] - firstTimeStamp_) / 1000.0;
  ++cursor_;
  return true;
}

// False does not promise a message: the blocks left may hold none of the signal. Before First,
// lastBlock_ is -1 and this is true.
bool TyvdMessagesReader::Eof() const {
  if (messageHandle_ == 0 || ended_) return true;
  return current_ > lastBlock_ && cursor_ >= batchCount_;
}
