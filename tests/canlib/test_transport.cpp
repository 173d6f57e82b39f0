// ISO 15765-2 segmentation and the SAE J1939 transport protocol on the simulated bus.
#include "CanlibFixture.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;

using TransportTest = CanlibTest;

// Fills n bytes that rise by one from first, so a lost, repeated or swapped byte shows in a
// comparison. The value wraps at 256: with first = 1, element 255 is 0.
std::vector<uint8_t> counting(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

// The first data byte of every frame the library wrote on an identifier.
std::vector<std::string> writesOn(const std::vector<std::string>& writes, const std::string& id) {
  std::vector<std::string> out;
  // Keeps the whole text of each matching call, in call order. The identifier must stand as an
  // argument directly before the data bytes, so a handle or a data byte of the same value does not
  // match.
  for (const std::string& w : writes)
    if (w.find(", " + id + ", [") != std::string::npos) out.push_back(w);
  return out;
}

// The answer is the same whatever the request holds. The default is three bytes long and so fits a
// single frame; a longer one makes the server segment its reply. The lambda keeps its own copy,
// since the parameter is gone when a request arrives.
simbus::IsoTpServer& addServer(std::vector<uint8_t> answer = {0x62, 0xF1, 0x90}) {
  return world().bus(0).addNode<simbus::IsoTpServer>(0x7E0, 0x7E8,
                                                     [answer](const std::vector<uint8_t>&) { return answer; });
}

TEST_F(TransportTest, SegmentedSendOfTwentyBytesProducesTheFramesOfTheStandard) {
  int32_t h = openLeaf();
  auto& server = addServer();
  auto m = message(1, h, 0x7E0, 0x7E8, counting(20), 1000);
  m->BusActive = 0x22;  // the service byte
  world().clearCalls();
  EXPECT_EQ(host.SendComplexMessageToCANChannel(*m), 1u);
  std::string hs = std::to_string(h);
  // The service byte counts as payload: 20 + 1 = 21 = 0x15, the length in the first frame. That
  // frame carries 6 bytes (22 and 01 to 05), the next two carry 7 each, and the last one carries
  // the remaining byte 14 padded with zeros. The closing 2 marks an 11-bit identifier.
  EXPECT_EQ(writesOn(calls("canWrite"), "0x7E0"),
            (std::vector<std::string>{"canWrite(" + hs + ", 0x7E0, [10 15 22 01 02 03 04 05], 8, 2)",
                                      "canWrite(" + hs + ", 0x7E0, [21 06 07 08 09 0A 0B 0C], 8, 2)",
                                      "canWrite(" + hs + ", 0x7E0, [22 0D 0E 0F 10 11 12 13], 8, 2)",
                                      "canWrite(" + hs + ", 0x7E0, [23 14 00 00 00 00 00 00], 8, 2)"}));
  // The index below needs exactly one reassembled request; ASSERT ends the test before an empty
  // list is read.
  ASSERT_EQ(server.requests.size(), 1u);
  std::vector<uint8_t> expected = counting(20);
  expected.insert(expected.begin(), 0x22);
  EXPECT_EQ(server.requests[0], expected);
}

// The sequence number is the low four bits of a consecutive frame's first byte. It starts at 1
// after the first frame and goes from 15 back to 0, not to 1.
TEST_F(TransportTest, SequenceNumbersWrapAfter2F) {
  int32_t h = openLeaf();
  addServer();
  std::vector<uint8_t> data = counting(120);
  auto m = message(1, h, 0x7E0, 0x7E8, {}, 1000);
  world().clearCalls();
  // The service byte, length and data come as arguments here, so the record is built without data.
  // Only the low byte of the answer is the result, hence the mask.
  EXPECT_EQ(host.ZQKSendComplexMessageToCAN(0x2E, *m, int32_t(data.size()), data.data()) & 0xFF, 1u);
  std::vector<std::string> frames = writesOn(calls("canWrite"), "0x7E0");
  // 120 data bytes and the service byte make 121. The first frame takes 6, and the 115 left need
  // 17 frames of 7, since 16 would hold only 112.
  ASSERT_EQ(frames.size(), 18u);  // first frame and 17 consecutive frames
  std::string seq;
  // Takes the two hex digits after the bracket, which are the frame's first data byte. The loop
  // starts at 1 to skip the first frame, which has no sequence number.
  for (size_t i = 1; i < frames.size(); ++i) seq += frames[i].substr(frames[i].find('[') + 1, 2) + " ";
  EXPECT_EQ(seq, "21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 20 21 ");
}

// Service 0x2E sent through the record form takes 90 to 120 ms of simulated time. Service 0x22 in
// the same form, and 0x2E through the ZQK form, must return within 20 ms, so neither the service
// nor the form alone causes the wait.
TEST_F(TransportTest, SegmentedSendWaitsOnlyForWriteServicesOfTheRecordForm) {
  struct Case {
    uint8_t service;
    bool zqk;
    int64_t minUs, maxUs;
  } cases[] = {{0x2E, false, 90000, 120000}, {0x22, false, 0, 20000}, {0x2E, true, 0, 20000}};
  int32_t h = openLeaf();
  addServer();
  for (const Case& c : cases) {
    world().advanceMs(10);  // the answer to the case before has come and gone
    std::vector<uint8_t> data = counting(20);
    auto m = message(1, h, 0x7E0, 0x7E8, data, 1000);
    m->BusActive = c.service;
    // Time is read from the simulated clock, so the limits do not depend on the speed of the
    // machine that runs the test.
    int64_t before = world().nowUs();
    uint32_t r = c.zqk ? host.ZQKSendComplexMessageToCAN(c.service, *m, 20, data.data())
                       : host.SendComplexMessageToCANChannel(*m);
    EXPECT_EQ(r & 0xFF, 1u);
    int64_t took = world().nowUs() - before;
    EXPECT_GE(took, c.minUs) << int(c.service) << c.zqk;
    EXPECT_LT(took, c.maxUs) << int(c.service) << c.zqk;
  }
}

TEST_F(TransportTest, SegmentedSendAcceptsWaitAndFailsWithoutFlowControl) {
  int32_t h = openLeaf();
  auto& server = addServer();
  // 0x31 is a flow control frame with flow status 1, wait. It must not be taken for a refusal: the
  // send still succeeds and the server gets the whole request.
  server.flowControlByte = 0x31;
  auto m = message(1, h, 0x7E0, 0x7E8, counting(20), 500);
  EXPECT_EQ(host.SendComplexMessageToCANChannel(*m), 1u);
  EXPECT_EQ(server.requests.size(), 1u);

  // The same server now receives without answering. The calls are cleared so that the count below
  // holds only the second send, which must stop after its first frame and return 0.
  server.silent = true;
  world().clearCalls();
  EXPECT_EQ(host.SendComplexMessageToCANChannel(*m), 0u);
  EXPECT_EQ(writesOn(calls("canWrite"), "0x7E0").size(), 1u) << "nothing after an unanswered first frame";
}

// A send longer than the record's data area would read past it (the record
// form) or past what the data holds: refused before any frame goes out.
TEST_F(TransportTest, SegmentedSendsBeyondTheDataAreaAreRefused) {
  int32_t h = openLeaf();
  auto& server = addServer();
  // One byte more than the record can hold. The buffer is really that long, so the refusal rests
  // on the length alone, and it also covers the 4,095-byte case below.
  std::vector<uint8_t> data = counting(size_t(TESSBUS_MESSAGE_DATA_SIZE) + 1);
  auto m = message(1, h, 0x7E0, 0x7E8, {}, 100);
  world().clearCalls();
  EXPECT_EQ(host.ZQKSendComplexMessageToCAN(0x2E, *m, int32_t(data.size()), data.data()) & 0xFF, 0u);
  // A negative length has to be refused before it is turned into an unsigned size, where -1 would
  // become a huge count.
  EXPECT_EQ(host.ZQKSendComplexMessageToCAN(0x2E, *m, -1, data.data()) & 0xFF, 0u);
  // The first frame's 12 bits announce at most 4,095 bytes, the service byte
  // included: 4,095 data bytes would announce 0.
  EXPECT_EQ(host.ZQKSendComplexMessageToCAN(0x2E, *m, 4095, data.data()) & 0xFF, 0u);
  // The record form takes its length from the record itself, so the excess is set there and not
  // passed as an argument.
  m->Length = TESSBUS_MESSAGE_DATA_SIZE + 1;
  EXPECT_EQ(host.SendComplexMessageToCANChannel(*m), 0u);
  EXPECT_TRUE(writesOn(calls("canWrite"), "0x7E0").empty());
  EXPECT_TRUE(server.requests.empty());
}

// The reader hands over the frames as they came, with their protocol bytes, and does not join the
// payload. A 20-byte answer arrives as 6 + 7 + 7 bytes in three frames, so Length becomes 3 * 8 =
// 24 and not 20.
TEST_F(TransportTest, SegmentedReceptionKeepsTheRawFramesAndSendsFlowControl) {
  int32_t h = openLeaf();
  addServer(counting(20, 0x40));
  auto m = message(1, h, 0x7E0, 0x7E8, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}, 1000);
  // The identifier on which the reader writes its flow control; here it is the one the request
  // used.
  m->FlowControlId = 0x7E0;
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  // The read adds frames to the Length it finds, so the request's own length must be cleared first
  // or it would be counted in.
  m->Length = 0;
  world().clearCalls();
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 1000), 1u);
  EXPECT_EQ(+m->Length, 24);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 24),
            (std::vector<uint8_t>{0x10, 20,   0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x21, 0x46, 0x47, 0x48,
                                  0x49, 0x4A, 0x4B, 0x4C, 0x22, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53}));
  // One flow control frame answers the first frame. Its block size 0 asks for no further ones, so
  // the two consecutive frames bring no more writes.
  EXPECT_EQ(writesOn(calls("canWrite"), "0x7E0"),
            (std::vector<std::string>{"canWrite(" + std::to_string(h) + ", 0x7E0, [30 00 00 00 00 00 00 00], 8, 2)"}));
}

// Each row gives the frames that answer the request, the Length the caller leaves in the record,
// and the result and Length expected afterwards. A consecutive frame adds 8 to Length: 5 becomes
// 13. Near the top of the 32-bit range the sum stops at 0x7FFFFFFF, as 0x7FFFFFFC + 8 would
// overflow.
TEST_F(TransportTest, ReceptionEdgeCases) {
  struct Case {
    const char* name;
    std::vector<Frame> answer;
    int32_t lengthBefore;
    uint32_t result;
    int32_t lengthAfter;
  } cases[] = {
      {"single frame", {Frame::make(0x7E8, {0x03, 0x62, 1, 2})}, 0, 1, 3},
      {"lone 0x85 counts as consecutive", {Frame::make(0x7E8, {0x85, 1, 2, 3, 4, 5, 6, 7})}, 5, 1, 13},
      {"first frame alone times out", {Frame::make(0x7E8, {0x10, 0x20, 1, 2, 3, 4, 5, 6})}, 0, 0, 8},
      {"lone consecutive frame at the top of Length",
       {Frame::make(0x7E8, {0x21, 1, 2, 3, 4, 5, 6, 7})},
       0x7FFFFFFC,
       1,
       0x7FFFFFFF},
  };
  int32_t h = openLeaf();
  for (const Case& c : cases) {
    // Every case starts from an empty world and a freshly loaded library, so no node, queued frame
    // or handle of the case before remains. The channel is added again because the reset removed
    // it, and the handle is taken anew from the init record.
    world().reset();
    simbus::canlib32::addLeaf(world(), 0);
    host.unload();
    ASSERT_TRUE(host.load());
    TInitDeviceRec r = initRecord(1, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    h = r.ChannelA;
    std::vector<Frame> answer = c.answer;
    world().bus(0).addNode<simbus::RequestResponseNode>(0x7E0, 0x7E8, [answer](const Frame&) { return answer; });
    auto m = message(1, h, 0x7E0, 0x7E8, {0x02, 0x10, 0x01}, 300);
    m->FlowControlId = 0x7E0;
    host.SendSimpleMessageToCANChannel(*m);
    // Set only after the request has gone out, because the same record serves both the send and
    // the read.
    m->Length = c.lengthBefore;
    int64_t before = world().nowUs();
    EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 300), c.result) << c.name;
    EXPECT_EQ(+m->Length, c.lengthAfter) << c.name;
    // A failed read must have used its whole time-out of 300 ms. The first frame alone announces
    // 0x20 = 32 bytes, so the reader has to keep waiting for the rest.
    if (!c.result) {
      EXPECT_GE(world().nowUs() - before, 300000) << c.name;
    }
  }
}

TEST_F(TransportTest, ReceptionStopsBeforeTheEndOfTheDataArea) {
  int32_t h = openLeaf();
  // A sender that keeps starting over: every frame is kept, none completes.
  std::vector<Frame> flood(1100, Frame::make(0x7E8, {0x1F, 0xFF, 1, 2, 3, 4, 5, 6}));
  // Each of the 1,100 frames is a first frame that announces 0xFFF = 4,095 bytes. At 8 raw bytes a
  // frame they come to 8,800 bytes, more than the 1,024 * 8 = 8,192 that the reader keeps.
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E0, 0x7E8, [flood](const Frame&) { return flood; });
  auto m = message(1, h, 0x7E0, 0x7E8, {0x02, 0x10, 0x01}, 5000);
  m->FlowControlId = 0x7E1;
  host.SendSimpleMessageToCANChannel(*m);
  int64_t before = world().nowUs();
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 5000), 0u);
  EXPECT_LT(world().nowUs() - before, 5000000) << "ended at the data area's end, not at the time-out";
  // The one extra write is the request itself. The calls are not cleared after it, and writes on
  // every identifier are counted.
  EXPECT_EQ(calls("canWrite").size(), 1u + 1024u) << "a flow control for each of the 1,024 kept frames";
}

// ---- J1939 -----------------------------------------------------------------------

const std::vector<uint8_t> kVin = {'T', 'A', 'M', 'R', 'I', 'K', 'S', 'I', 'M', 'V',
                                   'I', 'N', '0', '0', '0', '1', '2', '3', '4', '5'};

// Builds a J1939 request frame: 0xEA in the identifier marks the request, the byte after it is the
// destination and 0xF9 the source address. With to = 0xFF the identifier becomes 0x18EAFFF9. The
// group goes into the data low byte first, so 0xFEEC is sent as EC FE 00.
std::unique_ptr<TChannelMessageRec> request(int32_t h, uint32_t pgn, uint8_t to) {
  auto m = CanlibTest::message(1, h, int32_t(0x18EA00F9 | uint32_t(to) << 8), 0,
                               {uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16)});
  return m;
}

// The connection-management answers carry the bytes SAE J1939-21 gives them.
TEST_F(TransportTest, J1939ReadOfALongGroupAnswersTheRtsWithACtsAndAcknowledgesTheEnd) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  ecu.groups[0xFEEC] = kVin;
  // From here on the library reports its frames to onMonitor, which feeds the monitored() list. It
  // is set before the request so that the echo of the request is caught too.
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);

  auto req = request(h, 0xFEEC, 0x00);
  world().clearCalls();
  EXPECT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  // The closing 4 marks a 29-bit identifier, where the 11-bit sends above have 2.
  EXPECT_EQ(calls("canWrite").back(), "canWrite(" + std::to_string(h) + ", 0x18EA00F9, [EC FE 00], 3, 4)");
  ASSERT_EQ(monitored().size(), 1u);
  EXPECT_EQ(monitored()[0].Length, 3) << "the echo has the length that went out";

  // The fourth argument is the address of the expected sender, not a full CAN identifier.
  auto m = message(1, h, 0, 0x00);
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(+m->Length, 20);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 20), kVin);

  ASSERT_EQ(ecu.ctsSeen.size(), 1u);
  EXPECT_EQ(ecu.ctsSeen[0].id, 0x1CEC00F9u);
  // Clear to send: control 17, 3 packets may be sent, the next is packet 1,
  // 0xFF 0xFF, the parameter group.
  EXPECT_EQ(std::vector<uint8_t>(ecu.ctsSeen[0].data, ecu.ctsSeen[0].data + 8),
            (std::vector<uint8_t>{0x11, 3, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
  // End of message: control 19, 20 bytes, 3 packets, 0xFF, the parameter group.
  ASSERT_EQ(ecu.eomSeen.size(), 1u);
  EXPECT_EQ(ecu.eomSeen[0].id, 0x1CEC00F9u);
  EXPECT_EQ(std::vector<uint8_t>(ecu.eomSeen[0].data, ecu.eomSeen[0].data + 8),
            (std::vector<uint8_t>{0x13, 20, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}));
  // The connection management frame and the three transfers are echoed.
  size_t transfers = 0;
  // Selects frames by the identifier byte 0xEB, the data transfer frames; priority, destination
  // and source are masked out. A transfer carries 7 bytes after its sequence number, so 20 bytes
  // need three.
  for (const TTraceFrameRec& f : monitored()) transfers += ((f.Id >> 16) & 0xFF) == 0xEB;
  EXPECT_EQ(transfers, 3u);
}

// A sender that allows two packets per clear-to-send gets a second one for
// the third packet, numbered on from where the first left off.
TEST_F(TransportTest, J1939ReadGrantsThePacketsTheSenderAllowsPerClearToSend) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  ecu.groups[0xFEEC] = kVin;
  ecu.packetsPerCts = 2;
  auto req = request(h, 0xFEEC, 0x00);
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00);
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 20), kVin);
  // Three packets at two per grant need two clear-to-sends: the first allows 2 packets from packet
  // 1, the second allows 1 from packet 3. The end is still acknowledged once.
  ASSERT_EQ(ecu.ctsSeen.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(ecu.ctsSeen[0].data, ecu.ctsSeen[0].data + 3), (std::vector<uint8_t>{0x11, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(ecu.ctsSeen[1].data, ecu.ctsSeen[1].data + 8),
            (std::vector<uint8_t>{0x11, 1, 3, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
  EXPECT_EQ(ecu.eomSeen.size(), 1u);
}

// A broadcast announcement (BAM) is reassembled and never answered.
TEST_F(TransportTest, J1939ReadOfABroadcastGroupSendsNoAnswer) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  ecu.groups[0xFEEC] = kVin;
  auto req = request(h, 0xFEEC, 0xFF);  // to all: the answer is broadcast
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00);
  // Cleared after the request, so the loop at the end looks only at what the read itself wrote.
  world().clearCalls();
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 20), kVin);
  EXPECT_TRUE(ecu.ctsSeen.empty());
  EXPECT_TRUE(ecu.eomSeen.empty());
  // The search leaves out the destination and source, so a connection-management frame to any
  // address would be found.
  for (const std::string& w : calls("canWrite")) EXPECT_EQ(w.find(", 0x1CEC"), std::string::npos) << w;
}

TEST_F(TransportTest, J1939ReadOfAShortGroupAndOfADm1Broadcast) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  ecu.groups[0xFEE5] = {1, 2, 3, 4, 5, 6, 7, 8};
  ecu.dm1 = counting(14, 0x60);
  // The DM1 broadcast is already running when the short group is requested, so the first read has
  // to pick the 8-byte answer out of the traffic and not deliver the 14-byte DM1.
  ecu.startDm1();

  auto req = request(h, 0xFEE5, 0x00);
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00);
  m->FlowControlId = 0xFEE5;
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(+m->Length, 8);
  EXPECT_EQ(m->Data[7], 8);

  // The specific read takes the wanted group from the first two data bytes, low byte first: CA FE
  // stands for 0xFECA, DM1. Its 14 bytes exceed a single frame and arrive as two packets of 7.
  auto dm1 = message(1, h, 0, 0x00, {0xCA, 0xFE});
  EXPECT_EQ(host.J1939ReadSpecific(dm1.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(+dm1->Length, 14);
  EXPECT_EQ(std::vector<uint8_t>(dm1->Data, dm1->Data + 14), counting(14, 0x60));
  EXPECT_TRUE(ecu.eomSeen.empty()) << "no end-of-message acknowledgement for DM1";
}

// A DM1 that comes by request to send is acknowledged at its end like any
// other connection: its sender waits for that acknowledgement.
TEST_F(TransportTest, J1939ReadOfADm1ByRequestToSendAcknowledgesTheEnd) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  // The group is set as an answer to requests and startDm1 is not called, so it comes over a
  // connection addressed to the reader and not as a broadcast.
  ecu.groups[0xFECA] = counting(14, 0x60);
  auto req = request(h, 0xFECA, 0x00);
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00);
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 14), counting(14, 0x60));
  EXPECT_EQ(ecu.ctsSeen.size(), 1u);
  ASSERT_EQ(ecu.eomSeen.size(), 1u);
  EXPECT_EQ(ecu.eomSeen[0].id, 0x1CEC00F9u);
}

// A J1939 read that accepts nothing leaves Length 0, whatever the caller or
// a frame of another group from the expected sender left in it.
TEST_F(TransportTest, J1939ReadsThatTimeOutLeaveLengthZero) {
  struct Case {
    const char* name;
    bool specific;
    bool otherGroup;
  } cases[] = {
      {"message read, nothing on the bus", false, false},
      {"message read, another group from the sender", false, true},
      {"specific read, nothing on the bus", true, false},
      {"specific read, another group from the sender", true, true},
  };
  int32_t h = openLeaf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world().advanceMs(10);
    // Identifier 0x18FEF100 is group 0xFEF1 from address 0x00: the right sender but not the wanted
    // group 0xFEEC.
    if (c.otherGroup)
      world().bus(0).transmit(Frame::make(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}, true), nullptr, nullptr, 500000);
    auto m = message(1, h, 0, 0x00, {0xEC, 0xFE});
    // A leftover value that differs from 0, so the check below proves that the read cleared it.
    m->Length = 20;
    const uint32_t r = c.specific ? host.J1939ReadSpecific(m.get(), 0) : host.J1939ReadMessage(m.get(), 0);
    EXPECT_EQ(r & 0xFF, 0u);
    EXPECT_EQ(+m->Length, 0);
  }
}

TEST_F(TransportTest, J1939GlobalReadCollectsTwoResponders) {
  int32_t h = openLeaf();
  auto& first = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  first.dm1 = {0x40, 0x0A, 0x00, 0x11, 0x12, 0x13, 0x14, 0x15};
  first.startDm1();
  auto& second = world().bus(0).addNode<simbus::J1939Ecu>(0x03);
  second.dm1 = {0x40, 0x06, 0x00, 0x21, 0x22, 0x23, 0x24, 0x25};
  second.dm1PeriodUs = 700000;
  second.startDm1();

  // Sender 0xFF makes the read collect answers from all addresses and not stop at the first one.
  auto m = message(1, h, 0, 0xFF, {0xCA, 0xFE});
  EXPECT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 1u);
  // Six bytes of the first answer, then the second's table length less two from its byte 2 on.
  ASSERT_EQ(+m->Length, 10);
  // The second answer's bytes 1 and 2 hold 0x0006, low byte first. Less two, that leaves 4 bytes
  // from its byte 2 on: 00 21 22 23. With the 6 bytes of the first answer, Length is 10.
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 10),
            (std::vector<uint8_t>{0x40, 0x0A, 0x00, 0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23}));
}

TEST_F(TransportTest, J1939GlobalReadStopsCopyingAtTheEndOfTheDataArea) {
  int32_t h = openLeaf();
  auto& first = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  first.dm1 = counting(14);
  first.startDm1();
  auto& second = world().bus(0).addNode<simbus::J1939Ecu>(0x05);
  second.dm1 = {0x40, 0xFF, 0xFF, 1, 2, 3, 4, 5};  // a "length" of 65,535
  second.startDm1();

  auto m = message(1, h, 0, 0xFF, {0xCA, 0xFE});
  EXPECT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 1u);
  // The second responder's length would ask for 65,535 - 2 = 65,533 bytes. The copy ends where the
  // data area does, so Length equals its size exactly.
  EXPECT_EQ(+m->Length, kMessageDataSize);
}

TEST_F(TransportTest, J1939AbortEndsASpecificReadAtOnceAndIsReportedByTheMessageRead) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  ecu.groups[0xFEEC] = kVin;
  ecu.abortRequests = true;

  auto req = request(h, 0xFEEC, 0x00);
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00, {0xEC, 0xFE});
  int64_t before = world().nowUs();
  EXPECT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 0u);
  EXPECT_LT(world().nowUs() - before, 100000);

  // The first read has used up the abort, so a new request is needed to provoke another one.
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto r = message(1, h, 0, 0x00);
  // The message read reports an abort as 0xEC, apart from the 1 of success and the 0 of a read
  // that got nothing. A caller that only tests for non-zero would take it for success.
  EXPECT_EQ(host.J1939ReadMessage(r.get(), 0) & 0xFF, 0xECu);

  // A clear-to-send that cannot go out ends the specific read at once too.
  ecu.abortRequests = false;
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  // Armed after the request has gone out; set earlier, it would hit the request and not the
  // clear-to-send.
  world().failCall(simbus::canlib32::kLibrary, "canWrite", -1);
  before = world().nowUs();
  EXPECT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 0u);
  EXPECT_LT(world().nowUs() - before, 100000);
}

TEST_F(TransportTest, J1939MessageLargerThanTheDataAreaIsRefused) {
  int32_t h = openLeaf();
  auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
  // 9,000 bytes exceed the 8,192-byte data area. The read must refuse the group as a whole and
  // leave Length 0, not deliver a cut-off message.
  ecu.groups[0xFEEC] = std::vector<uint8_t>(9000, 0xAB);
  auto req = request(h, 0xFEEC, 0x00);
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  auto m = message(1, h, 0, 0x00);
  EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 0u);
  EXPECT_EQ(+m->Length, 0);
}

// A channel of type 1 is open meanwhile, so a call that fell through to that backend would show up
// in the call list. The results are compared without a mask: all 32 bits must be 0.
TEST_F(TransportTest, TypesWithoutTransportSendNothing) {
  openLeaf();
  for (uint8_t type : {10, 12, 13, 99}) {
    world().clearCalls();
    auto m = message(type, 0, 0x7E0, 0x7E8, counting(20));
    EXPECT_EQ(host.SendComplexMessageToCANChannel(*m), 0u);
    EXPECT_EQ(host.J1939SendSimpleMessage(*m), 0u);
    EXPECT_EQ(host.J1939ReadMessage(m.get(), 0), 0u);
    EXPECT_EQ(host.J1939ReadSpecific(m.get(), 0), 0u);
    EXPECT_TRUE(calls().empty()) << int(type);
  }
}

}  // namespace
}  // namespace qdektest
