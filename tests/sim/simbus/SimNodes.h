#pragma once
// Scripted nodes of the simulated CAN world.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "SimWorld.h"

namespace simbus {

// Answers frames on one identifier with frames of the handler's choosing
// (the module command protocol runs on 0x7E5 -> 0x7E4).
class RequestResponseNode : public Node {
 public:
  using Handler = std::function<std::vector<Frame>(const Frame& request)>;
  RequestResponseNode(uint32_t requestId, uint32_t responseId, Handler handler)
      : requestId_(requestId), responseId_(responseId), handler_(std::move(handler)) {}
  void onFrame(const Frame& frame) override;

  uint32_t responseId() const { return responseId_; }
  int64_t delayUs = 1000;  // between a request and its answers
  std::vector<Frame> requests;

 private:
  uint32_t requestId_;
  uint32_t responseId_;
  Handler handler_;
};

// An ISO 15765-2 server: reassembles requests on requestId, answers on
// responseId, segmenting answers longer than 7 bytes.
class IsoTpServer : public Node {
 public:
  using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
  IsoTpServer(uint32_t requestId, uint32_t responseId, Handler handler)
      : requestId_(requestId), responseId_(responseId), handler_(std::move(handler)) {}
  void onFrame(const Frame& frame) override;

  int64_t delayUs = 1000;
  uint8_t flowControlByte = 0x30;    // 0x31 asks the sender to wait
  bool stopAfterFirstFrame = false;  // a fault: the answer's first frame and nothing more
  std::vector<std::vector<uint8_t>> requests;
  std::vector<Frame> flowControlsSeen;  // flow controls of the client while we sent

 private:
  void answer(const std::vector<uint8_t>& payload);
  void sendConsecutive();

  uint32_t requestId_;
  uint32_t responseId_;
  Handler handler_;
  std::vector<uint8_t> incoming_;
  size_t expected_ = 0;
  std::vector<uint8_t> outgoing_;
  size_t sent_ = 0;
  bool awaitingFlowControl_ = false;
};

// A J1939 ECU at one source address: answers requests (PGN 0xEA00) for the
// parameter groups it holds, with a single frame, RTS/CTS to a requester or
// BAM to all; broadcasts DM1 periodically when it has one.
class J1939Ecu : public Node {
 public:
  explicit J1939Ecu(uint8_t address) : address_(address) {}
  void onFrame(const Frame& frame) override;

  uint8_t address() const { return address_; }
  std::map<uint32_t, std::vector<uint8_t>> groups;  // parameter group -> data
  // DM1 data (empty = none) and its period; call startDm1() after setting them.
  std::vector<uint8_t> dm1;
  int64_t dm1PeriodUs = 1000000;
  void startDm1();

  int64_t delayUs = 1000;
  int64_t packetSpacingUs = 1000;
  bool abortTransfers = false;   // answer a CTS with an abort instead of data
  bool abortRequests = false;    // answer a request for a long group with an abort
  uint8_t packetsPerCts = 0xFF;  // byte 4 of its requests to send: packets per CTS (0xFF: no limit)
  std::vector<Frame> ctsSeen;
  std::vector<Frame> eomSeen;

 private:
  void sendMessage(uint32_t pgn, const std::vector<uint8_t>& data, uint8_t destination);
  // Packets first to first + count - 1 of the pending message.
  void sendPackets(uint8_t destination, uint8_t first, uint8_t count);
  uint32_t id(uint8_t priority, uint32_t pf, uint8_t ps) const;

  uint8_t address_;
  std::vector<uint8_t> pending_;  // the message of an RTS awaiting its CTS
  uint32_t pendingPgn_ = 0;
  uint8_t pendingTo_ = 0xFF;
};

// Frames on one identifier at a fixed rate, the data counting up.
class TrafficGenerator : public Node {
 public:
  TrafficGenerator(uint32_t id, double framesPerSecond, bool extended = false)
      : id_(id), periodUs_(int64_t(1e6 / framesPerSecond)), extended_(extended) {}
  void onFrame(const Frame&) override {}
  void start();
  void stop() { running_ = false; }
  uint64_t sent() const { return sent_; }

 private:
  void tick();
  uint32_t id_;
  int64_t periodUs_;
  bool extended_;
  bool running_ = false;
  int64_t nextUs_ = 0;
  uint64_t sent_ = 0;
};

}  // namespace simbus
