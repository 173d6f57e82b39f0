#pragma once
// Device types 4 (any J2534 04.04 device) and 11 (the maker's logger) through
// a PassThru driver library: two CAN channels, frames, replies with flow
// control, the trace, activity and load, and the transport primitives.
#include <cstdint>
#include <memory>

#include "canlib/CanBackend.h"
#include "canlib/passthru/PassThruDriver.h"

namespace tessbus::passthru {

constexpr uint32_t kNone = 0xFFFFFFFF;

class PassThruBackend final : public CanBackend {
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
  void traceStop(int deviceType) override;
  int zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) override;

  // Shared with the FlexRay backend, which drives the same library.
  PassThruDriver& driver() { return driver_; }
  bool bindLibrary(const std::string& path, uint8_t apiVersion);
  // Unloads the library and forgets every entry point.
  void unload();
  uint32_t& deviceId() { return deviceId_; }
  bool& qlnk32() { return qlnk32_; }
  int32_t& deviceState() { return deviceState_; }
  uint8_t& busActive() { return busActive_; }
  uint32_t& timeBase() { return timeBase_; }
  uint32_t& frameCounter() { return received_; }
  uint32_t frChannel[2] = {kNone, kNone};

 private:
  struct Pending {
    uint32_t Id;
    uint8_t Data[8];
    uint32_t Time;
  };
  static constexpr int kPendingSize = 1024;
  static constexpr int kTraceLimit = 1023;

  bool opened() const;
  void allocate();
  void installReceiveFilter(uint32_t rxId);
  void installMonitorFilter();
  void stopMonitorFilter();
  void appendToTrace(const TTraceFrameRec& rec);
  void traceRead(uint32_t count);
  void traceTick();
  int writeFrame(uint32_t channel, uint32_t id, const uint8_t* data, bool extended, uint32_t timeout, uint32_t& stamp);
  uint32_t channelOf(const TChannelMessageRec& rec);

  PassThruDriver driver_;
  std::unique_ptr<PassThruMsg[]> main_, second_, small_;
  uint32_t deviceId_ = 0;
  bool qlnk32_ = false;
  uint32_t connectChannel_ = 0;
  uint32_t channel_[2] = {kNone, kNone};
  uint32_t connectFlags_ = 0;
  bool extended_ = false;
  uint32_t bitRate_ = 0;
  int32_t deviceState_ = -1;
  uint32_t timeBase_ = 0;
  // The pass filter on the reply identifier, per connected channel, and the
  // identifier it passes.
  uint32_t receiveFilter_[2] = {kNone, kNone};
  uint32_t receiveFilterId_ = 0;
  uint32_t monitorFilter_ = kNone;
  uint8_t busActive_ = 0;
  uint32_t received_ = 0, transmitted_ = 0, previousReceived_ = 0, previousTransmitted_ = 0;
  uint32_t lastReceiveTime_ = 0;
  int32_t traceSlot_ = -1;
  uint8_t traceDeviceType_ = 4;
  uint32_t traceTimer_ = 0;
  bool traceOddTick_ = false;
  Pending pending_[kPendingSize] = {};
  int pendingCount_ = 0;
};

PassThruBackend& passThruBackend();

}  // namespace tessbus::passthru
