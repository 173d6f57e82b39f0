// The Vector backends' own cases: channel choice, 29-bit frames, single-frame
// replies and the filtered get (CAN Driver Library); access mask, ports,
// transmit failure, load and trace records (XL Driver Library).
#include "CanlibFixture.h"
#include "SimVendorSetup.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;
namespace vec = simbus::vector;

// Adds two simulated Vector channels on top of the common set-up, so that either channel of an
// init record can be opened. Tests choose the backend by device type: 5 is the CAN Driver Library,
// 6 the XL Driver Library.
class VectorTest : public CanlibTest {
 public:
  void SetUp() override {
    CanlibTest::SetUp();
    vec::addChannel(world(), 0);
    vec::addChannel(world(), 1);
  }
  // Hides the inherited calls(), so an unqualified call in these tests lists the Vector library's
  // calls. An empty name selects all of them.
  std::vector<std::string> calls(const std::string& f = {}) { return world().callTexts(vec::kLibrary, f); }
};

TEST_F(VectorTest, ChannelBAloneOpensIndexOneAndNoChannelStillSucceeds) {
  TInitDeviceRec r = initRecord(5, -1, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, -1);
  EXPECT_EQ(+r.ChannelB, 0);
  // Channel B asks the driver for channel index 1 even when it is opened alone. The port it gets
  // is still 0, because ports are numbered in the order they are opened.
  EXPECT_EQ(calls("ncdGetChannelMask"), (std::vector<std::string>{"ncdGetChannelMask(2, -1, 1)"}));
  host.CloseDevice(5);
  TInitDeviceRec none = initRecord(5, -1, -1);
  // Success of the init does not mean that a channel is open. A caller has to look at ChannelA and
  // ChannelB, where -1 means none.
  EXPECT_EQ(host.QZ_Init_Device(&none) & 0xFF, 1u);
  EXPECT_EQ(+none.ChannelA, -1);
  EXPECT_EQ(+none.ChannelB, -1);
}

TEST_F(VectorTest, TwentyNineBitFramesCarryBit31AndAShortReplySetsItsLength) {
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  TInitDeviceRec r = initRecord(5, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto m = message(5, r.ChannelA, 0x18DA00F1, 0x7E4, {1, 2});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  // Bit 31 marks a 29-bit identifier for the driver: 0x18DA00F1 | 0x80000000 = 0x98DA00F1. The two
  // data bytes are followed by zeros up to eight, and the echo checked next carries the same
  // marked identifier.
  EXPECT_EQ(calls("ncdTransmit").back(), "ncdTransmit(0, 0x1, 0x98DA00F1, [01 02 00 00 00 00 00 00])");
  EXPECT_EQ(+monitored().back().Id, 0x98DA00F1u);

  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x7E4, {0x03, 0x62, 0xF1, 0x90})};
  });
  auto q = message(5, r.ChannelA, 0x7E5, 0x7E4, {0x03, 0x22, 0xF1, 0x90});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*q), 1u);
  EXPECT_EQ(monitored().back().Standard, 1);
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(q.get(), 100), 1u);
  // Length is the payload length from the reply's first byte, 0x03, and not the four bytes of the
  // frame.
  EXPECT_EQ(+q->Length, 3);
  // A record's port goes to the driver as it stands; the driver refuses one it
  // never opened, and a record without a port sends nothing.
  q->Channel = 7;
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*q), 0u);
  EXPECT_EQ(calls("ncdTransmit").back().rfind("ncdTransmit(7, 0x8,", 0), 0u);
  // Remembered so that the last send can be shown to end before the driver. The send on port 7
  // also returns 0, but only after a driver call.
  const size_t transmits = calls("ncdTransmit").size();
  q->Channel = -1;
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*q), 0u);
  EXPECT_EQ(calls("ncdTransmit").size(), transmits);
}

TEST_F(VectorTest, TheFilteredGetRunsItsWholeTimeOut) {
  TInitDeviceRec r = initRecord(5, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  // The matching frame is on the bus before the get starts. The get still returns only after its
  // 50 ms, yet reports the frame and its data, so callers must not expect an early return.
  world().bus(0).transmit(Frame::make(0x555, {7}), nullptr, nullptr, 500000);
  uint8_t data[8] = {};
  int64_t before = world().nowUs();
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x555, data, 50), 1u);
  EXPECT_GE(world().nowUs() - before, 50000);
  EXPECT_EQ(data[0], 7);
}

// Mask 0x3 has one bit for each of the two simulated channels, and all ports are opened with it
// whichever channel they are for. Each requested channel opens two ports, so A gets port 0 and B
// starts at port 2.
TEST_F(VectorTest, XlAccessMaskCoversEveryCanChannelAndBothChannelsOpenFourPorts) {
  TInitDeviceRec r = initRecord(6, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, 0);
  EXPECT_EQ(+r.ChannelB, 2);
  auto opens = calls("xlOpenPort");
  ASSERT_EQ(opens.size(), 4u);
  for (const auto& o : opens) EXPECT_EQ(o, "xlOpenPort(Dastrel, 0x3, 1024, 3, 1)");
  world().clearCalls();
  host.CloseDevice(6);
  EXPECT_EQ(calls("xlClosePort").size(), 4u);  // every port of both passes
}

// A refused transmit marks the backend not open without closing anything;
// the next init closes what the earlier one opened before it opens again.
TEST_F(VectorTest, XlTransmitFailureReportsNotOpenUntilTheNextInit) {
  TInitDeviceRec r = initRecord(6, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto m = message(6, r.ChannelA, 0x7E5, 0x7E4, {1});
  world().failCall(vec::kLibrary, "xlCanTransmit", 11);
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
  // Counted after the refused transmit. The next send must return 0 without adding a driver call.
  const size_t transmits = calls("xlCanTransmit").size();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
  EXPECT_EQ(calls("xlCanTransmit").size(), transmits);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  // The new init opens new ports, so the handle in the message has to be refreshed from the init
  // record.
  m->Channel = r.ChannelA;
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  host.CloseDevice(6);
  // Two inits with one channel each open 2 * 2 = 4 ports and the driver twice. Equal close counts
  // show that the second init released what the failed session had left open.
  EXPECT_EQ(calls("xlOpenPort").size(), 4u);
  EXPECT_EQ(calls("xlClosePort").size(), 4u);
  EXPECT_EQ(calls("xlOpenDriver").size(), 2u);
  EXPECT_EQ(calls("xlCloseDriver").size(), 2u);
}

// The record's Channel marks the echo; the frame goes out on the main port.
TEST_F(VectorTest, XlSendsOnTheMainPortWhateverTheRecordsChannel) {
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  TInitDeviceRec r = initRecord(6, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  // Channel 5 is no opened port. The send must still go out on the port from the init record,
  // while the echo keeps the 5.
  auto m = message(6, 5, 0x7E5, 0x7E4, {1});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("xlCanTransmit"), std::vector<std::string>{"xlCanTransmit(" + std::to_string(r.ChannelA) +
                                                             ", 0x3, 1, 0x7E5, [01 00 00 00 00 00 00 00])"});
  ASSERT_EQ(monitored().size(), 1u);
  EXPECT_EQ(monitored()[0].Channel, 5);
}

// A J1939 send is echoed into the trace as every send is.
TEST_F(VectorTest, J1939SendsAreEchoedIntoTheTrace) {
  TInitDeviceRec r = initRecord(5, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(4, 5, 0), 1u);
  // Lets the timers deliver whatever the start of logging produced, so that after the clear the
  // next batch holds the request alone.
  pump(30);
  batches().clear();
  auto req = message(5, r.ChannelA, 0x18EA00F9, 0, {0xEC, 0xFE, 0x00});
  ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
  pump(30);
  ASSERT_EQ(batches().size(), 1u);
  ASSERT_EQ(batches()[0].size(), 1u);
  EXPECT_EQ(+batches()[0][0].Id, 0x98EA00F9u);
  EXPECT_EQ(batches()[0][0].Standard, 1);
}

TEST_F(VectorTest, XlLoadIsTheStatisticsQueueTimesFiveAndTraceRecordsKeepTheirLength) {
  TInitDeviceRec r = initRecord(6, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  // Forty waiting frames give a load of 40 * 5 = 200, so the figure is not limited to 100. Asking
  // for it empties the queue, which is why the second request answers 0.
  for (int i = 0; i < 40; ++i) world().bus(0).transmit(Frame::make(0x100, {1}), nullptr, nullptr, 500000);
  TBusStatisticsRec st{};
  host.RequestBusStatustics(6, 0, &st);
  EXPECT_EQ(+st.BusLoad, 200);
  host.RequestBusStatustics(6, 0, &st);
  EXPECT_EQ(+st.BusLoad, 0);

  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(1, 6, 0), 1u);
  pump(5);
  batches().clear();
  world().bus(0).transmit(Frame::make(0x123, {1, 2, 3}), nullptr, nullptr, 500000);
  pump(40);
  ASSERT_FALSE(batches().empty());
  const TTraceFrameRec f = batches().back().back();
  EXPECT_EQ(+f.Id, 0x123u);
  EXPECT_EQ(f.Length, 3);
  EXPECT_EQ(f.Standard, 1);
  // All eight data bytes are compared: those beyond the frame's three must be zero and not left
  // over from an earlier record.
  EXPECT_EQ(std::vector<uint8_t>(f.Data, f.Data + 8), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
}

// The XL filtered get counts and hands to the trace only frames with message
// flags 0: a frame flagged after an overrun is neither.
TEST_F(VectorTest, XlFilteredGetTakesFramesWithoutFlagsOnly) {
  TInitDeviceRec r = initRecord(6, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(1, 6, 0), 1u);
  // One frame gets the overrun flag: the first, 0x123. The second, 0x124, arrives without flags
  // and is the one expected in the trace and in the count.
  vec::options(world()).overrunFrames = 1;
  world().bus(0).transmit(Frame::make(0x123, {1}), nullptr, nullptr, 500000);
  world().bus(0).transmit(Frame::make(0x124, {2}), nullptr, nullptr, 500000);
  batches().clear();
  uint8_t data[8] = {};
  // Neither frame has the wanted identifier 0x7E4, so the get returns 0. It still passes the
  // unflagged frame to the trace while it searches, and no pump is needed for the batch to arrive.
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x7E4, data, 20), 0u);
  ASSERT_EQ(batches().size(), 1u);
  EXPECT_EQ(+batches()[0][0].Id, 0x124u);
  TBusStatisticsRec st{};
  host.RequestBusStatustics(6, 0, &st);
  EXPECT_EQ(+st.FramesReceived, 1);
}

// What both Vector backends answer alike: a segmented reply with its flow
// control, a long J1939 group over RTS/CTS, a global J1939 read that collects
// two responders, and a filtered get.
TEST_F(VectorTest, BothBackendsReadSegmentedRepliesAndJ1939Transfers) {
  const std::vector<uint8_t> vin = {'T', 'A', 'M', 'R', 'I', 'K', 'S', 'I', 'M', 'V',
                                    'I', 'N', '0', '0', '0', '1', '2', '3', '4', '5'};
  for (uint8_t type : {uint8_t(5), uint8_t(6)}) {
    SCOPED_TRACE(int(type));
    // Each backend gets an empty world and a newly loaded library, so the ports, nodes and
    // counters of the first pass cannot affect the second.
    world().reset();
    vec::addChannel(world(), 0);
    host.unload();
    ASSERT_TRUE(host.load());
    TInitDeviceRec r = initRecord(type, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    const int32_t h = r.ChannelA;

    std::vector<uint8_t> answer(20);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = uint8_t(0x40 + i);
    world().bus(0).addNode<simbus::IsoTpServer>(0x7E0, 0x7E8, [answer](const std::vector<uint8_t>&) { return answer; });
    auto m = message(type, h, 0x7E0, 0x7E8, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}, 1000);
    m->FlowControlId = 0x7E0;
    ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
    m->Length = 0;
    EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 1000), 1u);
    EXPECT_EQ(+m->Length, 24);
    // The first two bytes of the raw first frame are its protocol bytes, so the answer's first six
    // bytes start at offset 2. The third frame starts at offset 16, and its first byte 0x22 is
    // sequence number 2.
    EXPECT_EQ(std::vector<uint8_t>(m->Data + 2, m->Data + 8), std::vector<uint8_t>(answer.begin(), answer.begin() + 6));
    EXPECT_EQ(m->Data[16], 0x22);

    auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
    ecu.groups[0xFEEC] = vin;
    ecu.dm1 = {0x40, 0x0A, 0x00, 0x11, 0x12, 0x13, 0x14, 0x15};
    ecu.startDm1();
    auto req = message(type, h, 0x18EA00F9, 0, {0xEC, 0xFE, 0x00});
    ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
    auto j = message(type, h, 0, 0x00);
    EXPECT_EQ(host.J1939ReadMessage(j.get(), 0) & 0xFF, 1u);
    EXPECT_EQ(+j->Length, 20);
    EXPECT_EQ(std::vector<uint8_t>(j->Data, j->Data + 20), vin);
    EXPECT_EQ(ecu.ctsSeen.size(), 1u);
    EXPECT_EQ(ecu.eomSeen.size(), 1u);

    // Added only now, so the long group above is read with a single ECU on the bus. The global
    // read then combines both: 6 bytes of the first answer and 6 - 2 = 4 of the second.
    auto& second = world().bus(0).addNode<simbus::J1939Ecu>(0x03);
    second.dm1 = {0x40, 0x06, 0x00, 0x21, 0x22, 0x23, 0x24, 0x25};
    second.dm1PeriodUs = 700000;
    second.startDm1();
    auto global = message(type, h, 0, 0xFF, {0xCA, 0xFE});
    EXPECT_EQ(host.J1939ReadSpecific(global.get(), 0) & 0xFF, 1u);
    ASSERT_EQ(+global->Length, 10);
    EXPECT_EQ(std::vector<uint8_t>(global->Data, global->Data + 10),
              (std::vector<uint8_t>{0x40, 0x0A, 0x00, 0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23}));

    world().bus(0).transmit(Frame::make(0x555, {7}), nullptr, nullptr, 500000);
    uint8_t data[8] = {};
    EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x555, data, 50), 1u);
    EXPECT_EQ(data[0], 7);
    host.CloseDevice(type);
  }
}

}  // namespace
}  // namespace qdektest
