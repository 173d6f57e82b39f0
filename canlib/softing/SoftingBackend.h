/*
 * Declares the backend that serves the library's calls for Softing adapters through a single
 * SoftingDriver. The channel handles, counters and trace timer are members shared by sending,
 * reading and tracing, so those calls work on one common device state. The class is reached
 * through softingBackend().
 */
#pragma once
// Device types 8 (USB adapter, one channel) and 9 (card, two channels)
// through the Softing CAN interface libraries.
#include <cstdint>

#include "canlib/CanBackend.h"
#include "canlib/LibraryState.h"
#include "canlib/softing/SoftingDriver.h"

namespace tessbus::softing {

class SoftingBackend final : public CanBackend {
 public:
  void bind() override;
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

  // Tells only that the interface library is loaded; opened() also asks for the open flag, since a
  // loaded library does not yet mean an initialised board.
  bool bound() const { return driver_.loaded(); }

 private:
  static constexpr int kTraceLimit = 1023;

  bool opened() const { return isOpened(8) && driver_.loaded(); }
  bool bindAndInitBoard(int deviceType);
  int transmit(TChannelMessageRec& rec, bool extended);
  void appendToTrace(const TTraceFrameRec& rec);
  void traceTick();
  void fill();

  // Owns the loaded library, so every other member that describes a device has meaning only while
  // this one is loaded.
  SoftingDriver driver_;
  int32_t marker_[2] = {-1, -1};
  int32_t channelA_ = -1, channelB_ = -1;
  uint32_t serial_ = 0;
  uint32_t versions_[5] = {};
  int32_t bitRate_ = 0;
  uint32_t received_ = 0, transmitted_ = 0, errorFrames_ = 0;
  uint8_t busActivity_ = 0;
  int32_t traceSlot_ = -1;
  uint32_t traceTimer_ = 0;
  bool oddTick_ = false;
};

SoftingBackend& softingBackend();

}  // namespace tessbus::softing
