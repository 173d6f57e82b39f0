#pragma once
// Device type 6: Vector CAN interfaces through the XL Driver Library: a main
// and a statistics port per channel pass, frames, replies with flow control,
// the trace, the load estimate and the transport primitives.
#include <cstdint>
#include <vector>

#include "canlib/CanBackend.h"
#include "canlib/vectorxl/XlDriver.h"

namespace tessbus::vectorxl {

class XlBackend final : public CanBackend {
 public:
  void unbind() override;
  int init(TInitDeviceRec& rec) override;
  void close(int deviceType) override;

  int send(TChannelMessageRec& rec) override;
  int read(TChannelMessageRec& rec, int32_t timeoutArg) override;
  int firstFrame(TChannelMessageRec& rec) override;
  int j1939Send(TChannelMessageRec& rec) override;
  int j1939Receive(TChannelMessageRec& rec, uint32_t timeMs) override;
  int j1939Collect(TChannelMessageRec& rec, uint32_t timeMs) override;
  void dm1Prepare(TChannelMessageRec& rec) override;

  int deviceInfo(TChannelMessageRec& rec) override;
  void busStatistics(int deviceType, uint8_t channel, TBusStatisticsRec& rec) override;
  int traceStart(int slot, int deviceType, uint8_t option) override;
  int zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) override;
  int scriptReceive(TTraceFrameRec& rec) override;

 private:
  static constexpr int kEvents = 1024;
  static constexpr int kTraceLimit = 1023;

  bool opened() const;
  int transmit(TChannelMessageRec& rec, bool j1939, bool plain);
  // Counts error and received frames; hands each received one to the trace
  // slot's callback. Received frames are those with message flags 0 or the
  // overrun flag, or with `plainOnly` those with flags 0 alone.
  uint32_t receiveCounted(int32_t port, XlEvent* events, uint32_t asked, const TChannelMessageRec* rec,
                          bool plainOnly = false);
  void deliverOne(const TTraceFrameRec& rec);
  void traceTick();
  void traceRead();

  XlDriver driver_;
  uint64_t mask_ = 0;
  uint64_t permission_ = 0;
  int32_t mainPort_ = -1;
  int32_t statisticsPort_ = -1;
  std::vector<int32_t> ports_;  // every port an init opened, closed together
  int32_t table_[2] = {-1, -1};
  int32_t bitRate_ = 0;
  uint32_t received_ = 0, transmitted_ = 0, errorFrames_ = 0;
  uint32_t lastJ1939Time_ = 0;
  int32_t traceSlot_ = -1;
  uint32_t traceTimer_ = 0;
  bool oddTick_ = false;
};

XlBackend& xlBackend();

}  // namespace tessbus::vectorxl
