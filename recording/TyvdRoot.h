#pragma once
// One opened recording: its header blocks and the layout of the whole file.
#include <cstdint>
#include <memory>
#include <string>

#include "TyvdBroadcastStructure.h"
#include "TyvdConfigurationStructure.h"
#include "TyvdDAQ.h"
#include "TyvdDataChannel.h"
#include "TyvdEventsStructure.h"
#include "TyvdPreTriggerStructure.h"
#include "TyvdYVS.h"

class TyvdRoot {
 public:
  static constexpr uint32_t kBlockSize = 512;
  static constexpr int kSlots = 36;
  static constexpr int kMessageSize = 14;
  static constexpr int kFirstSlot = 9;

  explicit TyvdRoot(TyvdDataChannel& channel) : channel_(channel) {}

  // Reads the six header blocks in file order (the first steps of the open),
  // reporting the failing block's text. With `rotateRings` the pre-trigger
  // rings are put into time order in the working file when they ask for it.
  bool ReadHeaderBlocks(bool rotateRings = true);

  uint32_t GetDataOffset() const;
  uint32_t GetFirstMessageOffset() const { return GetDataOffset() + kFirstSlot; }
  bool CheckDataVersion();

  TyvdDataChannel& Channel() { return channel_; }
  // Working file name with its extension replaced by `suffix`.
  std::string SideName(const std::string& suffix) const;

  std::unique_ptr<TyvdYVS> yvs;
  std::unique_ptr<TyvdDAQ> daq;
  std::unique_ptr<TyvdBroadcastStructure> broadcasts;
  std::unique_ptr<TyvdEventsStructure> events;
  std::unique_ptr<TyvdPreTriggerStructure> preTrigger;
  std::unique_ptr<TyvdConfigurationStructure> header;

 private:
  TyvdDataChannel& channel_;
};
