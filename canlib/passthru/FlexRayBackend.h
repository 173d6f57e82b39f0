#pragma once
// Device type 12: FlexRay through the FlexRay functions of the maker's
// PassThru driver, sharing the PassThru backend's library and device.
#include <cstdint>
#include <memory>

#include "canlib/CanBackend.h"

namespace tessbus::passthru {

constexpr int kFlexRayConfigSize = 80;
constexpr int kFlexRayStreamSize = 32768;

class FlexRayBackend final : public CanBackend {
 public:
  int init(TInitDeviceRec& rec) override;
  void close(int deviceType) override;
  int send(TChannelMessageRec& rec) override;
  int deviceInfo(TChannelMessageRec& rec) override;
  void busStatistics(int deviceType, uint8_t channel, TBusStatisticsRec& rec) override;
  int traceStart(int slot, int deviceType, uint8_t option) override;
  void traceStop(int deviceType) override;
  void unbind() override;

  // The frame PassThruFRWriteMsg carries for a diagnostic request; returns its length.
  static uint32_t buildRequest(const TChannelMessageRec& rec, uint8_t frame[18]);

 private:
  bool readConfiguration(uint8_t block[kFlexRayConfigSize]);
  void traceRead();
  void handOver();
  void tick();

  uint32_t bitRate_ = 0;
  uint32_t activity_ = 0;
  int32_t traceSlot_ = -1;
  uint32_t timer_ = 0;
  bool oddTick_ = false;
  std::unique_ptr<uint8_t[]> stream_;
};

FlexRayBackend& flexRayBackend();

}  // namespace tessbus::passthru
