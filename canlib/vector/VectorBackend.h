#pragma once
// Device types 5 and 7: Vector CAN cards through the CAN Driver Library, one
// port per channel, frames, replies with flow control, the trace and counters.
#include <cstdint>
#include <vector>

#include "canlib/CanBackend.h"
#include "canlib/vector/VectorDriver.h"

namespace tessbus::vector {

class VectorBackend final : public CanBackend {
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

  void busStatistics(int deviceType, uint8_t channel, TBusStatisticsRec& rec) override;
  int traceStart(int slot, int deviceType, uint8_t option) override;
  int zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) override;

 private:
  static constexpr int kEvents = 1024;
  static constexpr int kTraceLimit = 1023;

  bool opened() const;
  bool ownsPort(int32_t port) const;
  int openDriver();
  void closeDriver();
  int transmit(TChannelMessageRec& rec, bool j1939);
  void appendToTrace(const TTraceFrameRec& rec);
  void traceTick();
  void traceRead();
  // One receive on `port`; counts error and received frames.
  uint32_t receive(int32_t port, NcdEvent* events, uint32_t asked);

  VectorDriver driver_;
  int32_t port_ = -1;
  std::vector<int32_t> ports_;  // every port an init opened, closed together
  uint32_t mask_ = 0;
  uint32_t permission_ = 0;
  int32_t bitRate_ = 0;
  uint32_t received_ = 0, transmitted_ = 0, errorFrames_ = 0;
  int32_t traceSlot_ = -1;
  uint32_t traceTimer_ = 0;
  bool oddTick_ = false;
};

VectorBackend& vectorBackend();

}  // namespace tessbus::vector
