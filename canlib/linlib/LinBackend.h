#pragma once
// Device type 10: the LIN channel of a Kvaser interface through LINlib, found
// through the CANLIB channel data; received LIN frames go to the host's
// LinCallback one at a time.
#include <cstdint>

#include "canlib/CanBackend.h"
#include "canlib/linlib/LinDriver.h"

namespace tessbus::linlib {

class LinBackend final : public CanBackend {
 public:
  void bind() override;
  void unbind() override;
  // Before each init of type 10.
  void reset();
  int init(TInitDeviceRec& rec) override;
  int deviceInfo(TChannelMessageRec& rec) override;
  int traceStart(int slot, int deviceType, uint8_t option) override;

 private:
  int findChannel();
  void procedure(int which);

  LinDriver driver_;
  int channel_ = kNoLinHandle;
  int handle_ = kNoLinHandle;
  bool linOpened_ = false;
  bool linFlag_ = false;
  uint32_t bitRate_ = 500000;
  int slot_[2] = {-1, -1};
  // Per trace slot, the LIN handle this backend opened for it (-1: none).
  int traceHandle_[20] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t timer_[2] = {0, 0};
  bool oddTick_[2] = {false, false};
};

LinBackend& linBackend();

}  // namespace tessbus::linlib
