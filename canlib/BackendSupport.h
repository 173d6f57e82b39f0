#pragma once
// Small pieces that several vendor backends share: the device-information
// text in the form the host reads, echo records, and the J1939 filters.
#include <cstdint>
#include <cstring>
#include <string>

#include "canlib/LibraryState.h"
#include "canlib/TessbusRecords.h"

namespace tessbus {

// The host reads the information text behind a big-endian 16-bit length in
// Data bytes 0 and 1; every backend that writes a text writes it so. A
// backend whose length counts more than the text adds `lengthExtra`.
inline void writeDeviceText(TChannelMessageRec& rec, const std::string& text, size_t lengthExtra = 0) {
  size_t n = text.size();
  if (n > size_t(kMessageDataSize) - 3) n = size_t(kMessageDataSize) - 3;
  rec.Data[0] = uint8_t((n + lengthExtra) >> 8);
  rec.Data[1] = uint8_t(n + lengthExtra);
  std::memcpy(rec.Data + 2, text.data(), n);
  rec.Data[2 + n] = 0;
}

inline TTraceFrameRec traceRecord(uint32_t id, const uint8_t* data, uint32_t time, uint8_t length, uint8_t standard,
                                  uint8_t channel, uint8_t deviceType, uint8_t tag) {
  TTraceFrameRec r{};
  r.Id = id;
  if (data) std::memcpy(r.Data, data, 8);
  r.Time = time;
  r.Length = length;
  r.Standard = standard;
  r.Channel = channel;
  r.DeviceType = deviceType;
  r.Tag = tag;
  return r;
}

// Transport connection management (PF 0xEC) or DM1 (PGN 0xFECA): the frames a global J1939 read collects.
inline bool isJ1939CollectFrame(uint32_t id) { return ((id >> 16) & 0xFF) == 0xEC || ((id >> 8) & 0xFFFF) == 0xFECA; }

// The time a read waits for its frame. A read takes `late()` before each look
// at the queue and gives up after a look that found nothing only when it was
// late before that look and still is (a segment may have restarted the wait):
// a frame that came in time is taken even when the reading thread was held
// between its last look and its look at the clock. A wait of `timeout + 1`
// gives up only once the time is past.
class ReadWait {
 public:
  explicit ReadWait(uint32_t timeoutMs) : timeout_(timeoutMs) {}
  bool late() const { return libraryTime() - start_ >= timeout_; }
  void restart() { start_ = libraryTime(); }

 private:
  uint32_t timeout_;
  uint32_t start_ = libraryTime();
};

// Bus load in hundredths of a percent of `frames` in one second; 0 below 100 bit/s.
inline int32_t busLoadOf(uint32_t frames, uint32_t bitsPerFrame, int32_t bitRate) {
  if (bitRate < 100) return 0;
  return int32_t(uint32_t(frames * bitsPerFrame * 100u) / uint32_t(bitRate / 100));
}

}  // namespace tessbus

#include <memory>

#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"

namespace tessbus {

// Hands a frame with RxId to the segmented reception; a first frame sends
// its flow control through `send`. 1 = the reply is complete, 0 = more
// frames follow, -1 = the reply would not fit the data area.
template <typename Send>
int keepReplyFrame(IsoTpReception& reception, TChannelMessageRec& rec, const uint8_t frame[8], Send&& send) {
  bool flowControl = false;
  IsoTpReception::Step step = reception.keep(rec, frame, flowControl);
  if (step == IsoTpReception::Step::Overflow) return -1;
  if (flowControl) {
    auto fc = std::make_unique<TChannelMessageRec>();
    buildFlowControl(rec, *fc);
    send(*fc);
  }
  return step == IsoTpReception::Step::Complete ? 1 : 0;
}

// The loops of the backends whose drivers hand received frames out in
// batches of events. Each takes the backend's own steps as callables:
// `batch()` reads one batch and returns how many events it holds (what the
// backend counts, echoes or takes of them it does there), and a loop that
// waits lets the driver have a millisecond after a batch that held nothing.

// Reads batches for `limit` on the clock `now` (the limit itself included).
template <typename Now, typename Batch>
void pollFor(Now&& now, uint64_t limit, Batch&& batch) {
  const auto start = now();
  while (now() - start <= limit)
    if (batch() == 0) idlePoll();
}

// The reply to a request on `rec.RxId`: a single frame, or a segmented
// message whose first frame is answered with a flow control through `send`
// and restarts the wait. `frameOf(i)` is the data of the batch's event i when
// it is a frame of the reply (the backend echoes it there), else null.
// 1 = the reply is complete, 0 = none came within `rec.Timeout` or it would
// not fit.
template <typename Batch, typename FrameOf, typename Send>
int awaitReply(TChannelMessageRec& rec, Batch&& batch, FrameOf&& frameOf, Send&& send) {
  ReadWait wait(rec.Timeout > 0 ? uint32_t(rec.Timeout) + 1 : 1);
  IsoTpReception reception;
  for (;;) {
    const bool late = wait.late();
    const uint32_t n = batch();
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* frame = frameOf(i);
      if (!frame) continue;
      rec.Time = int32_t(libraryTime());
      const uint8_t pci = frame[0];
      int step = keepReplyFrame(reception, rec, frame, send);
      if (step != 0) return step > 0 ? 1 : 0;
      if (pci >= 0x10 && pci <= 0x1F) wait.restart();
    }
    if (late && wait.late()) return 0;
    if (n == 0) idlePoll();
  }
}

// Reads one event at a time until `timeMs` have passed: true as soon as
// `one()` (the count read, 0 or 1) took the event it read into `taken`.
template <typename One>
bool awaitOne(uint32_t timeMs, One&& one) {
  const ReadWait wait(timeMs + 1);
  bool late = false;
  while (!late) {
    late = wait.late();
    bool taken = false;
    if (one(taken) == 0) idlePoll();
    if (taken) return true;
  }
  return false;
}

// A reception on an adapter that is not open answers 0; while the adapter's
// library is bound, only once the reception's time is up.
inline int notOpenReception(bool libraryBound, uint32_t timeMs) {
  if (libraryBound) sleepMs(timeMs);
  return 0;
}

// A frame that a global J1939 read collects fills the record; the answer of
// a source address 0-248 enters the responder table (true).
inline bool keepJ1939Collected(TChannelMessageRec& rec, uint32_t id, const uint8_t data[8], uint32_t dlc) {
  std::memcpy(rec.Data, data, 8);
  rec.RxId = int32_t(id);
  rec.Length = dlc > 8 ? 8 : int32_t(dlc);
  rec.Time = int32_t(libraryTime());
  if (uint8_t(id) > 248) return false;
  j1939AddResponder(uint8_t(id), uint16_t(data[1] + 256u * data[2]));
  return true;
}

// A trace that alternates every 10 ms between reading the driver into its
// slot (odd ticks, `read`) and handing the slot's frames to the host (even
// ticks); `again` is the tick itself. A slot asked to stop ends the trace.
// A trace's tick begins: its timer stops, and the slot it fills is taken,
// unless there is none or the slot was asked to stop, which ends the trace
// (null in both cases).
inline TTraceSlot* traceTickSlot(uint32_t& timer, int32_t& slotIndex) {
  killTimer(timer);
  timer = 0;
  if (!validSlot(slotIndex)) return nullptr;
  TTraceSlot& slot = traceSlot(slotIndex);
  if (slot.Stop) {
    slot.Running = 0;
    slotIndex = -1;
    lib().TraceBusy = false;
    return nullptr;
  }
  return &slot;
}

template <typename Read, typename Again>
void alternateTraceTick(bool& oddTick, uint32_t& timer, int32_t& slotIndex, Read&& read, Again&& again) {
  oddTick = !oddTick;
  TTraceSlot* const slot = traceTickSlot(timer, slotIndex);
  if (!slot) return;
  {
    BusyScope busy(lib().TraceBusy);
    if (oddTick)
      read();
    else
      handOverCan(*slot);
  }
  timer = setTimer(10, std::forward<Again>(again));
}

// The trace of `owner` ends: its timer stops and it forgets its slot, which
// stops running when this trace still holds it (not when another adapter's
// trace took it over or the host freed it).
inline void endTrace(uint32_t& timer, int32_t& slotIndex, const void* owner) {
  killTimer(timer);
  timer = 0;
  if (validSlot(slotIndex)) leaveTraceSlot(traceSlot(slotIndex), owner);
  slotIndex = -1;
}

}  // namespace tessbus
