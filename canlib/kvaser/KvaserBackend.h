#pragma once
// Device types 1 (single-channel Leaf) and 2 (two-channel Memorator) through
// the CANLIB driver library: channels A and B, frames, the ISO 15765-2 and
// J1939 primitives, the trace of slots 0 and 1, and bus statistics.
#include <cstdint>

#include "canlib/CanBackend.h"
#include "canlib/kvaser/KvaserDriver.h"

namespace tessbus::kvaser {

class KvaserBackend final : public CanBackend {
 public:
  void bind() override;
  void unbind() override;

  int init(TInitDeviceRec& rec) override;
  void close(int deviceType) override;
  void closeByRecord(const TInitDeviceRec& rec) override;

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

  int zqkSend(uint32_t id, const uint8_t* data) override;
  int zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) override;
  int scriptOpen(uint32_t id) override;
  int scriptReceive(TTraceFrameRec& rec) override;
  void scriptClose() override;

  bool bound() const { return driver_.bound(); }
  // The LIN backend finds its channel through the CANLIB channel data.
  KvaserDriver& driver() { return driver_; }

 private:
  static constexpr int kStatsHandles = 64;

  bool anyOpen() const;
  void rebind();
  bool bindOnce();
  unsigned acceptKindMask() const;
  unsigned acceptKindCode() const;
  void setBitRate(int handle, int32_t bitRate);
  // Types 1 and 2 keep channel tables of their own: 0 for type 1, 1 for type 2.
  static int tableOf(int deviceType) { return deviceType == 2 ? 1 : 0; }
  int openChannel(int table, int side, int32_t bitRate);
  TBusStatisticsRec& stats(int handle);
  // The slots whose trace this backend holds (another adapter's start or
  // FreeCanTraceThread takes a slot from it) are free again: not running, no
  // number, no traced channel.
  void freeHeldSlots();
  void startTraceTimer(uint32_t firstMs);
  void traceTick();
  void fillTrace();
  void startStatisticsTimer();

  KvaserDriver driver_;
  // Per type: the CANLIB channel of A and B found at initialisation, and their handles.
  int channelNumber_[2][2] = {{-1, -1}, {-1, -1}};
  int handle_[2][2] = {{-1, -1}, {-1, -1}};
  int traceHandle_[2] = {-1, -1};
  uint32_t timeOffset_[2] = {0, 0};
  TBusStatisticsRec stats_[kStatsHandles] = {};
  TBusStatisticsRec noStats_ = {};
  uint32_t traceTimer_ = 0;
  bool traceOddTick_ = false;
  uint32_t statisticsTimer_ = 0;
  uint32_t zqkDriverTime_ = 0;
  uint64_t zqkCounterNoted_ = 0;
  int scriptHandle_ = -1;
  // The acceptance filter of the script channel; trace channels opened later get the same one.
  int32_t scriptMask_ = 0;
  int32_t scriptCode_ = 0;
};

KvaserBackend& kvaserBackend();

}  // namespace tessbus::kvaser
