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
// Data bytes 0 and 1; every backend that writes a text writes it so.
inline void writeDeviceText(TChannelMessageRec& rec, const std::string& text) {
  size_t n = text.size();
  if (n > size_t(kMessageDataSize) - 3) n = size_t(kMessageDataSize) - 3;
  rec.Data[0] = uint8_t(n >> 8);
  rec.Data[1] = uint8_t(n);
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

#include "canlib/Transport.h"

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

}  // namespace tessbus
