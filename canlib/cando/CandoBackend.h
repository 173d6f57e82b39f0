/*
 * Serves one CANdo device at a time through the CanBackend interface. It holds one driver binding,
 * one device record with its open flag, and receive buffers that the library fills in place. The
 * main buffer, the status buffer and the trace entries are separate storage, so a receive into one
 * leaves the unread entries and indexes of the others alone. Counters, status and trace slot are
 * plain members shared by all of these calls.
 */
#pragma once
// Device type 0: the single-channel CANdo adapter through its driver library.
#include <cstdint>
#include <memory>

#include "canlib/CanBackend.h"
#include "canlib/cando/CandoDriver.h"

namespace tessbus::cando {

class CandoBackend final : public CanBackend {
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
  void traceStop(int deviceType) override;
  int zqkGet(uint32_t id, uint8_t* data, int32_t timeoutMs) override;
  int scriptReceive(TTraceFrameRec& rec) override;

  uint32_t readErrors() const { return readErrors_; }
  uint32_t writeErrors() const { return writeErrors_; }

 private:
  static constexpr int kTraceEntries = 10;
  static constexpr int kErrorLimit = 2;
  // Owns its receive buffer from construction, so the ten entries of trace_ together hold 10 *
  // 49161 = 491610 bytes for as long as the backend lives, whether or not a trace runs. Slot
  // starts at -1, which names no trace slot.
  struct TraceEntry {
    uint32_t Timer = 0;
    bool OddTick = false;
    int32_t Slot = -1;
    std::unique_ptr<CandoBuffer> Buffer = std::make_unique<CandoBuffer>();
  };

  bool opened() const;
  bool bindOnce();
  // Receives into `buffer`, flushing and receiving again when it was full.
  int receive(CandoBuffer& buffer, bool flushWhenFull);
  // Takes the next unread entry of `buffer`; false when none is left.
  static bool nextEntry(CandoBuffer& buffer, CandoBufferEntry& entry);
  void appendToTrace(const TTraceFrameRec& rec);
  void drainToTrace(uint8_t tag);
  int transmit(TChannelMessageRec& rec, bool extended, bool monitorFirst);
  void traceTick(int entry);
  void readIntoTrace(TraceEntry& entry);

  CandoDriver driver_;
  bool bindFailed_ = false;
  CandoDevice device_ = {};
  bool deviceOpen_ = false;
  // Kept on the heap because of its size. make_unique also zeroes it, so WriteIndex, ReadIndex and
  // FullFlag start at 0.
  std::unique_ptr<CandoBuffer> main_ = std::make_unique<CandoBuffer>();
  std::unique_ptr<CandoBuffer> status_ = std::make_unique<CandoBuffer>();
  CandoStatus statusRec_ = {};
  uint32_t framesReceived_ = 0, framesSent_ = 0, errorFrames_ = 0;
  int32_t bitRate_ = 0;
  uint8_t busActivity_ = 0;
  // Starts at -1 so that it differs from the WriteIndex of 0 in a fresh buffer.
  int32_t lastStatusWriteIndex_ = -1;
  uint32_t readErrors_ = 0, writeErrors_ = 0;
  uint32_t keepAliveTimer_ = 0;
  TraceEntry trace_[kTraceEntries];
  int32_t traceSlot_ = -1;
  bool traceStop_ = true;
  bool busy_ = false;
};

CandoBackend& candoBackend();

}  // namespace tessbus::cando
