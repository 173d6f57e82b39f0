/*
 * Scripted bus participants that react to frames from inside the bus's delivery and answer through
 * events on the world's clock. A node's onFrame filters by identifier, records what it saw, and
 * schedules its replies with sendAfter, so nothing is sent before time moves on. Long messages are
 * kept in the node between frames: the ISO-TP server holds its answer until a flow control
 * arrives, the J1939 node until a clear-to-send names the packets. Periodic senders keep going by
 * scheduling their own next event.
 */
#include "SimNodes.h"

#include <algorithm>

namespace simbus {
namespace {

// The frame has a length of 8 whatever n is: bytes past the given ones keep the pad value, and
// input past 8 bytes is cut.
Frame padded(uint32_t id, const uint8_t* bytes, size_t n, bool extended, uint8_t pad) {
  Frame f;
  f.id = id;
  f.extended = extended;
  f.dlc = 8;
  std::fill(std::begin(f.data), std::end(f.data), pad);
  std::copy(bytes, bytes + std::min<size_t>(n, 8), f.data);
  return f;
}

}  // namespace

// ---- RequestResponseNode -----------------------------------------------------

void RequestResponseNode::onFrame(const Frame& frame) {
  if (frame.id != requestId_ || frame.extended) return;
  requests.push_back(frame);
  int64_t at = delayUs;
  // The handler runs at once and only its answers are delayed: with delayUs at 1000, three answers
  // leave at 1000, 1100 and 1200 us.
  for (const Frame& answer : handler_(frame)) {
    sendAfter(at, answer);
    at += 100;  // a reply after the other, as one node sends them
  }
}

// ---- IsoTpServer ---------------------------------------------------------------

void IsoTpServer::onFrame(const Frame& frame) {
  if (frame.id != requestId_ || frame.dlc == 0) return;
  uint8_t pci = frame.data[0];
  // Only 0x30 releases the rest of the answer. Any other flow control, such as 0x31 (wait), is
  // recorded and the server goes on waiting. The block size and separation time in the following
  // bytes are not used.
  if (awaitingFlowControl_ && (pci & 0xF0) == 0x30) {
    flowControlsSeen.push_back(frame);
    if (pci == 0x30) {
      awaitingFlowControl_ = false;
      sendConsecutive();
    }
    return;
  }
  switch (pci >> 4) {
    case 0: {  // single frame
      size_t n = std::min<size_t>(pci & 0x0F, 7);
      std::vector<uint8_t> request(frame.data + 1, frame.data + 1 + n);
      requests.push_back(request);
      answer(handler_(request));
      break;
    }
    case 1: {  // first frame: ask for the rest
      // The length has 12 bits, the high four in the first byte: 0x11 0x2C announces 300 bytes, of
      // which six follow in this frame.
      expected_ = size_t((pci & 0x0F) << 8 | frame.data[1]);
      incoming_.assign(frame.data + 2, frame.data + 8);
      uint8_t fc[8] = {flowControlByte, 0, 0, 0, 0, 0, 0, 0};
      sendAfter(delayUs, padded(responseId_, fc, 8, false, 0));
      // After a wait, the clear to send follows 5 ms later without the client having to ask.
      if (flowControlByte == 0x31) {
        uint8_t go[8] = {0x30, 0, 0, 0, 0, 0, 0, 0};
        sendAfter(delayUs + 5000, padded(responseId_, go, 8, false, 0));
      }
      break;
    }
    case 2: {  // consecutive frame
      // No first frame is open, so a stray consecutive frame is ignored.
      if (expected_ == 0) break;
      // All seven bytes are taken, padding included, and the resize cuts the surplus: a request of
      // 10 bytes gathers 6 + 7 = 13 and is trimmed to 10. The sequence number is not checked.
      incoming_.insert(incoming_.end(), frame.data + 1, frame.data + 8);
      if (incoming_.size() >= expected_) {
        incoming_.resize(expected_);
        expected_ = 0;
        requests.push_back(incoming_);
        answer(handler_(incoming_));
      }
      break;
    }
    default:
      break;
  }
}

void IsoTpServer::answer(const std::vector<uint8_t>& payload) {
  // An empty result from the handler means that the server stays silent.
  if (payload.empty()) return;
  if (payload.size() <= 7) {
    uint8_t sf[8] = {uint8_t(payload.size())};
    std::copy(payload.begin(), payload.end(), sf + 1);
    sendAfter(delayUs, padded(responseId_, sf, 8, false, 0));
    return;
  }
  outgoing_ = payload;
  uint8_t ff[8] = {uint8_t(0x10 | ((payload.size() >> 8) & 0x0F)), uint8_t(payload.size())};
  std::copy(payload.begin(), payload.begin() + 6, ff + 2);
  sent_ = 6;
  sendAfter(delayUs, padded(responseId_, ff, 8, false, 0));
  // With the fault switched on the server doesn't start waiting, so the client's flow control
  // releases nothing.
  if (!stopAfterFirstFrame) awaitingFlowControl_ = true;
}

void IsoTpServer::sendConsecutive() {
  uint8_t sequence = 0;
  int64_t at = delayUs;
  // An answer of 20 bytes has 6 in the first frame, then 7 under 0x21 and 7 under 0x22. The
  // sequence wraps from 15 to 0. All frames are queued here in one go, 200 us apart.
  while (sent_ < outgoing_.size()) {
    sequence = uint8_t((sequence + 1) & 0x0F);
    uint8_t cf[8] = {uint8_t(0x20 | sequence)};
    size_t n = std::min<size_t>(7, outgoing_.size() - sent_);
    std::copy(outgoing_.begin() + long(sent_), outgoing_.begin() + long(sent_ + n), cf + 1);
    sendAfter(at, padded(responseId_, cf, 8, false, 0));
    at += 200;
    sent_ += n;
  }
}

// ---- J1939Ecu ------------------------------------------------------------------

uint32_t J1939Ecu::id(uint8_t priority, uint32_t pf, uint8_t ps) const {
  // Priority 6, pf 0xFE and ps 0xCA from address 0 give 0x18FECA00.
  return uint32_t(priority) << 26 | pf << 16 | uint32_t(ps) << 8 | address_;
}

void J1939Ecu::onFrame(const Frame& frame) {
  if (!frame.extended) return;
  uint32_t pf = (frame.id >> 16) & 0xFF;
  uint8_t ps = uint8_t(frame.id >> 8);
  uint8_t from = uint8_t(frame.id);
  if (ps != address_ && ps != 0xFF) return;
  if (pf == 0xEA && frame.dlc >= 3) {
    // The group number comes low byte first: CA FE 00 asks for 0xFECA. A group that isn't held
    // gets no answer.
    uint32_t pgn = frame.data[0] | frame.data[1] << 8 | frame.data[2] << 16;
    auto it = groups.find(pgn);
    if (it != groups.end()) sendMessage(pgn, it->second, ps == 0xFF ? 0xFF : from);
    return;
  }
  if (pf == 0xEC && ps == address_) {
    if (frame.data[0] == 0x11) {
      ctsSeen.push_back(frame);
      // Only the node that the pending message is meant for may steer the transfer.
      if (pending_.empty() || from != pendingTo_) return;
      if (abortTransfers) {
        uint8_t abort[8] = {
            0xFF, 3, 0xFF, 0xFF, 0xFF, uint8_t(pendingPgn_), uint8_t(pendingPgn_ >> 8), uint8_t(pendingPgn_ >> 16)};
        sendAfter(delayUs, padded(id(7, 0xEC, from), abort, 8, true, 0xFF));
        pending_.clear();
        return;
      }
      // Byte 1: the packets that may be sent now; byte 2: the first of them.
      sendPackets(from, frame.data[2], frame.data[1]);
    } else if (frame.data[0] == 0x13) {
      eomSeen.push_back(frame);
    }
  }
}

void J1939Ecu::sendMessage(uint32_t pgn, const std::vector<uint8_t>& data, uint8_t destination) {
  uint32_t pf = (pgn >> 8) & 0xFF;
  if (data.size() <= 8) {
    // Below 0xF0 the second identifier byte is a destination address; from 0xF0 on it is part of
    // the group number.
    uint8_t ps = pf < 0xF0 ? destination : uint8_t(pgn);
    sendAfter(delayUs, padded(id(6, pf, ps), data.data(), data.size(), true, 0xFF));
    return;
  }
  // Rounded up: 20 bytes need (20 + 6) / 7 = 3 packets. The count fits one byte up to 255 packets,
  // or 1785 bytes.
  uint8_t packets = uint8_t((data.size() + 6) / 7);
  if (abortRequests) {
    uint8_t abort[8] = {0xFF, 1, 0xFF, 0xFF, 0xFF, uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16)};
    sendAfter(delayUs, padded(id(7, 0xEC, destination), abort, 8, true, 0xFF));
    return;
  }
  uint8_t control = destination == 0xFF ? 0x20 : 0x10;
  uint8_t cm[8] = {control,
                   uint8_t(data.size()),
                   uint8_t(data.size() >> 8),
                   packets,
                   destination == 0xFF ? uint8_t(0xFF) : packetsPerCts,
                   uint8_t(pgn),
                   uint8_t(pgn >> 8),
                   uint8_t(pgn >> 16)};
  // One long message is held at a time, and a later one takes its place.
  pending_ = data;
  pendingPgn_ = pgn;
  pendingTo_ = destination;
  sendAfter(delayUs, padded(id(7, 0xEC, destination), cm, 8, true, 0xFF));
  if (destination == 0xFF) {
    // A broadcast goes on without waiting for anyone.
    world().scheduleIn(delayUs, [this] { sendPackets(0xFF, 1, 0xFF); });
  }
}

void J1939Ecu::sendPackets(uint8_t destination, uint8_t first, uint8_t count) {
  int64_t at = delayUs;
  const size_t packets = (pending_.size() + 6) / 7;
  size_t seq = first;
  // The bounds drop packet numbers the message doesn't have. For 20 bytes, a request for 5 packets
  // from 2 sends 2 and 3 only. The wide counter lets packet 255 end the loop without wrapping to
  // 0.
  for (; seq >= 1 && seq <= packets && seq < size_t(first) + count; ++seq) {
    const size_t offset = 7 * (seq - 1);
    uint8_t dt[8] = {uint8_t(seq), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    size_t n = std::min<size_t>(7, pending_.size() - offset);
    std::copy(pending_.begin() + long(offset), pending_.begin() + long(offset + n), dt + 1);
    sendAfter(at, padded(id(7, 0xEB, destination), dt, 8, true, 0xFF));
    at += packetSpacingUs;
  }
  // Once the last packet is queued the message is done and later clear-to-sends are ignored; a
  // part transfer keeps it for the next one.
  if (seq > packets) pending_.clear();
}

// Each round reads dm1 and its period anew, so changes take effect while it runs, and emptying dm1
// ends the chain.
void J1939Ecu::startDm1() {
  if (dm1.empty() || dm1PeriodUs <= 0) return;
  world().scheduleIn(dm1PeriodUs, [this] {
    sendMessage(0xFECA, dm1, 0xFF);
    startDm1();
  });
}

// ---- TrafficGenerator ------------------------------------------------------------

void TrafficGenerator::start() {
  if (running_) return;
  running_ = true;
  nextUs_ = world().nowUs() + periodUs_;
  world().schedule(nextUs_, [this] { tick(); });
}

void TrafficGenerator::tick() {
  if (!running_) return;
  Frame f;
  f.id = id_;
  f.extended = extended_;
  f.dlc = 8;
  // The low 32 bits of the count, low byte first, fill both halves: count 0x0102 gives 02 01 00 00
  // 02 01 00 00.
  for (int i = 0; i < 8; ++i) f.data[i] = uint8_t(sent_ >> (8 * (i % 4)));
  send(f);
  ++sent_;
  // Counted from the planned time, not from now, so that late ticks don't lower the average rate.
  nextUs_ += periodUs_;
  world().schedule(nextUs_, [this] { tick(); });
}

}  // namespace simbus
