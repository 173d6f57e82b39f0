/*
 * Declares the Komodo adapter's implementation of the CanBackend interface, reached through
 * komodoBackend(). Exchange, trace and keep-alive share one driver_ object and the two handles, so
 * they work on the same open channels. Bus counters are held per channel in channels_, while trace
 * and keep-alive have a timer id each.
 */
#pragma once
// Device type 3: the two-channel Komodo interface, one handle per channel.
#include <cstdint>

#include "canlib/CanBackend.h"
#include "canlib/komodo/KomodoDriver.h"

namespace tessbus::komodo {

class KomodoBackend final : public CanBackend {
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
  int scriptReceive(TTraceFrameRec& rec) override;

 private:
  struct ChannelState {
    uint32_t Received = 0, Transmitted = 0, ErrorFrames = 0;
    bool Opened = false;
    int32_t BitRate = 0;
  };
  static constexpr int kTraceLimit = 1023;

  bool opened() const;
  // Both fields start at -1, which the handle > 0 test keeps from matching; 0 is refused as well.
  bool ownsHandle(int32_t handle) const { return handle > 0 && (handle == handleA_ || handle == handleB_); }
  ChannelState* channel(int32_t handle);
  int openChannel(int port, uint32_t features, int32_t bitRate, int32_t& handle);
  int write(TChannelMessageRec& rec, bool extended);
  void drain(TChannelMessageRec& rec);
  void append(const TTraceFrameRec& rec);
  TTraceFrameRec frameRecord(const KmCanInfo& info, const KmCanPacket& p, const uint8_t* data, uint8_t channel,
                             uint8_t tag) const;
  void traceTick();
  void keepAlive();
  void traceRead();
  void handOver();

  KomodoDriver driver_;
  int32_t handleA_ = -1, handleB_ = -1;
  ChannelState channels_[2];
  // In kHz the rate is the number of ticks per millisecond, so a timestamp divided by it gives
  // milliseconds: 96000 ticks at 48000 kHz are 2 ms. It starts at 1, a usable divisor.
  int32_t sampleRate_ = 1;  // kHz
  uint32_t lastReceiveTime_ = 0;
  bool getInProgress_ = false;
  int32_t traceSlot_ = -1;
  uint32_t traceTimer_ = 0;
  uint32_t keepAliveTimer_ = 0;
  uint32_t keepAliveNoted_ = 0;  // the last receive time the keep-alive saw
  int keepAliveCountdown_ = 3;
  bool oddTick_ = false;
};

KomodoBackend& komodoBackend();

}  // namespace tessbus::komodo
