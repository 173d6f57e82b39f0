#include "canlib/Transport.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "canlib/LibraryState.h"
#include "canlib/platform/PlatformClock.h"

namespace tessbus {
namespace {

constexpr uint32_t kPfAck = 0xE8;
constexpr uint32_t kPfTpCm = 0xEC;
constexpr uint32_t kPfTpDt = 0xEB;
constexpr uint32_t kPgnDm1 = 0xFECA;
constexpr uint8_t kTpRts = 0x10;
constexpr uint8_t kTpCts = 0x11;
constexpr uint8_t kTpEom = 0x13;
constexpr uint8_t kTpAbort = 0xFF;

uint32_t pduFormat(int32_t id) { return (uint32_t(id) >> 16) & 0xFF; }
uint32_t pfPs(int32_t id) { return (uint32_t(id) >> 8) & 0xFFFF; }

uint32_t classify(const TChannelMessageRec& rec) {
  uint32_t pf = pduFormat(rec.RxId);
  if (pf == kPfAck || pf == kPfTpCm || pf == kPfTpDt) return pf;
  uint32_t part = pfPs(rec.RxId);
  return (part == uint32_t(rec.TxId) || part == uint32_t(rec.FlowControlId)) ? 1 : 0;
}

void j1939Echo(const TChannelMessageRec& rec) {
  TTraceFrameRec f{};
  f.Id = uint32_t(rec.RxId);
  std::memcpy(f.Data, rec.Data, 8);
  f.Time = uint32_t(rec.Time);
  f.Length = uint8_t(rec.Length);
  f.Standard = 1;
  f.Channel = uint8_t(rec.Flags);
  f.Tag = uint8_t(rec.Flags);
  f.DeviceType = rec.DeviceType;
  monitorEcho(f);
}

// Sends a connection-management frame to the other end of the connection in
// rec, whose RxId names it (a TP.CM or TP.DT identifier: own address in the
// PS byte, the sender's in the low byte).
int sendTpCm(CanBackend& backend, const TChannelMessageRec& rec, const uint8_t data[8]) {
  uint32_t sender = uint32_t(rec.RxId) & 0xFF;
  uint32_t own = (uint32_t(rec.RxId) >> 8) & 0xFF;
  auto answer = std::make_unique<TChannelMessageRec>(rec);
  answer->TxId = int32_t(0x1CEC0000u + 256u * sender + own);
  answer->Length = 8;
  std::memcpy(answer->Data, data, 8);
  return backend.j1939Send(*answer);
}

int sendCts(CanBackend& backend, const TChannelMessageRec& rec, const uint8_t rts[8], uint8_t count, uint8_t next) {
  uint8_t cts[8];
  j1939ClearToSend(rts, count, next, cts);
  return sendTpCm(backend, rec, cts);
}

// The answer to a TP.CM in rec: a CTS for the first packets of an RTS; a
// broadcast announcement gets none. rec.RxId becomes the data-transfer
// identifier of the frames to come.
int answerTpCm(CanBackend& backend, TChannelMessageRec& rec) {
  uint8_t received = rec.Data[0];
  if (received == kTpAbort) return 0;
  if (received != kTpRts) return 1;
  std::memcpy(lib().LastRts, &rec.Data[1], 7);
  uint32_t sender = uint32_t(rec.RxId) & 0xFF;
  uint32_t own = (uint32_t(rec.RxId) >> 8) & 0xFF;
  const int result = sendCts(backend, rec, rec.Data, j1939PacketsToGrant(rec.Data, 0), 1);
  rec.RxId = int32_t(0x18EB0000u | (own << 8) | sender);
  return result;
}

// Collects the data-transfer frames announced by the TP.CM in rec. A
// connection opened by an RTS gets a further CTS whenever the packets granted
// have come, and the end-of-message acknowledgement at its end; a broadcast
// announcement is never answered.
int reassemble(CanBackend& backend, TChannelMessageRec& rec) {
  uint8_t cm[8];
  std::memcpy(cm, rec.Data, 8);
  const bool connection = cm[0] == kTpRts;
  uint32_t size = cm[1] + 256u * cm[2];
  uint32_t packets = cm[3];
  rec.Length = 0;
  // A message larger than the data area cannot be handed back: refuse it
  // rather than write past the record.
  if (size > uint32_t(kMessageDataSize)) return 0;

  const int32_t transferId = rec.RxId;
  auto message = std::make_unique<uint8_t[]>(kMessageDataSize + 7);
  uint32_t collected = 0;
  uint32_t granted = connection ? j1939PacketsToGrant(cm, 0) : packets;
  uint32_t start = libraryTime();
  bool done = false;
  while (collected < size) {
    if (!backend.j1939Receive(rec, 250)) {
      if (libraryTime() - start >= packets * 250u) break;
      continue;
    }
    if (pduFormat(rec.RxId) == kPfTpDt && (uint32_t(rec.RxId) & 0xFFFF) == (uint32_t(transferId) & 0xFFFF)) {
      j1939Echo(rec);
      if (collected + 7 > uint32_t(kMessageDataSize) + 7) break;
      const uint8_t sequence = rec.Data[0];
      std::memcpy(&message[collected], &rec.Data[1], 7);
      collected = 7u * sequence;
      if (collected >= size) {
        rec.Length = int32_t(size);
        std::memcpy(rec.Data, message.get(), size);
        done = true;
        break;
      }
      if (connection && sequence >= granted && sequence < packets) {
        const uint8_t count = j1939PacketsToGrant(cm, sequence);
        auto next = std::make_unique<TChannelMessageRec>(rec);
        next->RxId = transferId;
        sendCts(backend, *next, cm, count, uint8_t(sequence + 1));
        granted = sequence + count;
      }
    } else {
      rec.Length = 0;
    }
    // The receive primitive filters on the sender kept in RxId.
    rec.RxId = transferId;
  }
  if (!done) {
    rec.Length = 0;
    return 0;
  }
  if (connection) {
    uint8_t eom[8];
    j1939EndOfMessage(cm, eom);
    auto ack = std::make_unique<TChannelMessageRec>(rec);
    ack->RxId = transferId;
    sendTpCm(backend, *ack, eom);
  }
  return 1;
}

int globalRead(CanBackend& backend, TChannelMessageRec& rec) {
  LibraryState& s = lib();
  for (J1939Responder& r : s.Responders) r = J1939Responder{};
  auto work = std::make_unique<TChannelMessageRec>(rec);
  if (!backend.j1939Collect(*work, 2000)) return 0;

  const uint32_t pgn = uint32_t(rec.FlowControlId);
  int32_t offset = 0;
  bool first = true;
  auto answer = std::make_unique<TChannelMessageRec>();
  for (J1939Responder& r : s.Responders) {
    if (r.Address == 0xFF) continue;
    *answer = *work;
    answer->RxId = r.Address;
    answer->Data[0] = uint8_t(pgn);
    answer->Data[1] = uint8_t(pgn >> 8);
    answer->Data[2] = uint8_t(pgn >> 16);
    if (j1939ReadSpecific(backend, *answer) != 1) continue;
    int32_t room = kMessageDataSize - offset;
    const int32_t answered = answer->Length;
    int32_t length = std::clamp(answered, 0, int32_t(kMessageDataSize));
    if (first) {
      r.Length = length < 9 ? 6 : uint16_t(length);
      int32_t n = std::min<int32_t>(r.Length, room);
      std::memcpy(&rec.Data[offset], answer->Data, size_t(n));
      offset += n;
      first = false;
    } else {
      // The collect's length of a DM1 single frame is not a size: it can be
      // anything, so the copy is bounded by the answer and the data area.
      r.Length = r.Length >= 2 ? uint16_t(r.Length - 2) : 0;
      int32_t n = std::min<int32_t>({r.Length, kMessageDataSize - 2, room});
      std::memcpy(&rec.Data[offset], &answer->Data[2], size_t(n));
      offset += n;
    }
  }
  rec.Length = offset;
  return 1;
}

}  // namespace

uint8_t j1939PacketsToGrant(const uint8_t rts[8], uint32_t sent) {
  const uint32_t rest = rts[3] > sent ? rts[3] - sent : 0;
  const uint32_t limit = rts[4] == 0xFF || rts[4] == 0 ? 255u : rts[4];
  return uint8_t(std::min(rest, limit));
}

void j1939ClearToSend(const uint8_t rts[8], uint8_t count, uint8_t next, uint8_t out[8]) {
  const uint8_t cts[8] = {kTpCts, count, next, 0xFF, 0xFF, rts[5], rts[6], rts[7]};
  std::memcpy(out, cts, 8);
}

void j1939EndOfMessage(const uint8_t rts[8], uint8_t out[8]) {
  const uint8_t eom[8] = {kTpEom, rts[1], rts[2], rts[3], 0xFF, rts[5], rts[6], rts[7]};
  std::memcpy(out, eom, 8);
}

int isoTpSend(CanBackend& backend, const TChannelMessageRec& rec, uint8_t service, const uint8_t* data, int32_t length,
              bool waitAfterWrite) {
  // The first frame announces the length with the service byte in 12 bits:
  // a longer message would announce the wrong length.
  constexpr int32_t kLongestAnnounced = 0xFFF - 1;
  if (length < 0 || length > kMessageDataSize || length > kLongestAnnounced) return 0;
  auto frame = std::make_unique<TChannelMessageRec>(rec);
  // Bytes past the message go out as zeros, never as whatever follows it.
  auto message = std::make_unique<uint8_t[]>(size_t(length) + 8);
  std::memset(message.get(), 0, size_t(length) + 8);
  if (length) std::memcpy(message.get(), data, size_t(length));

  const uint32_t announced = uint32_t(length) + 1;
  frame->Data[0] = uint8_t(0x10 + ((announced >> 8) & 0x0F));
  frame->Data[1] = uint8_t(announced & 0xFF);
  frame->Data[2] = service;
  std::memcpy(&frame->Data[3], message.get(), 5);
  int result = backend.firstFrame(*frame);
  if (!result) return 0;

  int32_t offset = 5;
  uint8_t sequence = 0x20;
  while (offset < length) {
    sequence = sequence == 0x2F ? 0x20 : uint8_t(sequence + 1);
    std::memset(frame->Data, 0, 8);
    frame->Data[0] = sequence;
    int32_t n = offset + 7 < length ? 7 : length - offset;
    std::memcpy(&frame->Data[1], &message[size_t(offset)], size_t(n));
    result = backend.send(*frame);
    if (!result) break;
    if (waitAfterWrite && service == 0x2E) sleepMs(30);
    offset += 7;
  }
  return result;
}

IsoTpReception::Step IsoTpReception::keep(TChannelMessageRec& rec, const uint8_t frame[8], bool& flowControl) {
  flowControl = false;
  if (kept_ >= kMessageDataSize / 8) return Step::Overflow;
  std::memcpy(&rec.Data[8 * kept_], frame, 8);
  uint8_t pci = frame[0];
  if (pci >= 0x10 && pci <= 0x1F) {
    total_ = uint16_t(256 * (pci & 0x0F) + frame[1]);
    received_ = 6;
    flowControl = true;
    rec.Length = 8;
    ++kept_;
  } else if (pci <= 0x07 || pci == 0x30) {
    rec.Length = rec.Data[0];
    return Step::Complete;
  } else {
    received_ = uint16_t(received_ + 7);
    ++kept_;
    // Length grows from whatever the caller left in it; at the top of the
    // range it stays there instead of running over.
    rec.Length = int32_t(std::min<int64_t>(int64_t(rec.Length) + 8, INT32_MAX));
  }
  return total_ <= received_ ? Step::Complete : Step::More;
}

void buildFlowControl(const TChannelMessageRec& rec, TChannelMessageRec& fc) {
  fc = rec;
  fc.TxId = rec.FlowControlId;
  std::memset(fc.Data, 0, 8);
  fc.Data[0] = 0x30;
  fc.Length = 8;
}

void j1939AddResponder(uint8_t address, uint16_t length) {
  if (address >= kJ1939Responders) return;
  J1939Responder& r = lib().Responders[address];
  if (r.Address != 0xFF) return;
  r.Address = address;
  r.Length = length;
}

int j1939SendSimpleMessage(CanBackend& backend, TChannelMessageRec& rec) {
  int result = backend.j1939Send(rec);
  lib().RequestedPgn = result ? rec.Data[0] + 256u * rec.Data[1] + 65536u * rec.Data[2] : 0;
  return result;
}

int j1939ReadMessage(CanBackend& backend, TChannelMessageRec& rec) {
  if (rec.Channel == 255) rec.Channel = 0;
  LibraryState& s = lib();
  const uint8_t expected = uint8_t(rec.RxId);
  const uint32_t start = libraryTime();
  bool accepted = false;
  uint32_t cls = 0;
  while (!accepted && libraryTime() - start < 2001) {
    if (!backend.j1939Receive(rec, 2000)) continue;
    cls = classify(rec);
    if (cls == kPfTpDt || cls == 0) continue;
    uint32_t announced = rec.Data[5] + 256u * rec.Data[6] + 65536u * rec.Data[7];
    uint32_t part = pfPs(rec.RxId);
    if (uint8_t(rec.RxId) == expected &&
        (s.RequestedPgn == announced || s.RequestedPgn == part || part == uint32_t(rec.FlowControlId))) {
      accepted = true;
      j1939Echo(rec);
    }
  }
  s.RequestedPgn = 0;
  if (!accepted) {
    rec.Length = 0;
    return 0;
  }
  if (cls != kPfTpCm) return int(cls);
  if (rec.Data[0] == kTpAbort) return int(kPfTpCm);
  if (answerTpCm(backend, rec) != 1) return int(kPfTpCm);
  return reassemble(backend, rec);
}

int j1939ReadSpecific(CanBackend& backend, TChannelMessageRec& rec) {
  if (rec.Channel == 255) rec.Channel = 0;
  rec.FlowControlId = int32_t(rec.Data[0] + 256u * rec.Data[1]);
  if (rec.RxId == 0xFF) return globalRead(backend, rec);
  if (uint32_t(rec.FlowControlId) == kPgnDm1) backend.dm1Prepare(rec);

  const int32_t wanted = rec.RxId;
  const uint8_t expected = uint8_t(rec.RxId);
  const uint32_t start = libraryTime();
  bool tpcm = false;
  bool accepted = false;
  while (!accepted && !tpcm && libraryTime() - start <= 1500) {
    if (!backend.j1939Receive(rec, 1500)) {
      rec.RxId = wanted;
      continue;
    }
    uint32_t cls = classify(rec);
    if (cls == kPfTpCm) {
      j1939Echo(rec);
      tpcm = true;
    } else if (cls == 1 && uint8_t(rec.RxId) == expected) {
      j1939Echo(rec);
      accepted = true;
    }
  }
  if (!tpcm) {
    if (!accepted) rec.Length = 0;
    return accepted ? 1 : 0;
  }
  // An abort ends the read at once: reassembling with its bytes would wait
  // for up to 255 packets that the sender has just said will not come.
  if (rec.Data[0] == kTpAbort) {
    rec.Length = 0;
    return 0;
  }
  if (rec.Data[0] == kTpRts && answerTpCm(backend, rec) != 1) {
    rec.Length = 0;
    return 0;
  }
  return reassemble(backend, rec);
}

}  // namespace tessbus
