// The LIN backend (one callback per received frame, channel search) and the
// Softing backend's own cases: the script fill, the read's time-out, the
// filtered get's echoes, the J1939 collect and the device information.
#include <algorithm>
#include <functional>

#include "CanlibFixture.h"
#include "SimVendorSetup.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;

class LinTest : public CanlibTest {
 public:
  static std::vector<std::pair<uint16_t, TTraceFrameRec>>& lin() {
    static std::vector<std::pair<uint16_t, TTraceFrameRec>> v;
    return v;
  }
  static void onLin(uint16_t count, const TTraceFrameRec* first) { lin().emplace_back(count, *first); }
};

TEST_F(LinTest, EachLinFrameReachesTheCallbackAlone) {
  simbus::canlib32::addLeaf(world(), 0);
  simbus::canlib32::addLeafLin(world(), 3);
  TInitDeviceRec r = initRecord(10, 0, -1, 19200, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, 1);
  EXPECT_EQ(world().callTexts("linlib", "linSetBitrate"), (std::vector<std::string>{"linSetBitrate(0, 19200)"}));

  lin().clear();
  host.CreateNewLINSignalThread(&LinTest::onLin);
  host.CreateNewTraceViewer(nullptr);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(4, 10, 0), 1u);
  for (int i = 0; i < 3; ++i) {
    world().bus(3).transmit(Frame::make(0x20 + i, {uint8_t(i), 9}), nullptr, nullptr, 19200);
    pump(5);
  }
  pump(20);
  ASSERT_EQ(lin().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lin()[i].first, 1);
    EXPECT_EQ(+lin()[i].second.Id, uint32_t(0x20 + i));
    EXPECT_EQ(lin()[i].second.Length, 2);
    EXPECT_EQ(lin()[i].second.DeviceType, 10);
    EXPECT_EQ(lin()[i].second.Channel, 1);
  }
  auto info = message(10, 0, 0, 0);
  EXPECT_EQ(host.GetDeviceInfo(info.get()) & 0xFF, 1u);
  std::string text(reinterpret_cast<const char*>(info->Data + 2), info->Data[0] * 256u + info->Data[1]);
  EXPECT_NE(text.find("Kvaser Leaf LIN"), std::string::npos) << text;
}

TEST_F(LinTest, WithoutALinTransceiverThereIsNoChannel) {
  simbus::canlib32::addLeaf(world(), 0);
  TInitDeviceRec r = initRecord(10, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  EXPECT_EQ(+r.ChannelA, -1);
  auto info = message(10, 0, 0, 0);
  EXPECT_EQ(host.GetDeviceInfo(info.get()) & 0xFF, 0u);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(4, 10, 0), 0u);
}

// A LIN channel that does not open fails the init and the trace start; a
// trace start closes only the LIN handles it opened itself, never the number
// another adapter's trace left in its slot.
TEST_F(LinTest, ChannelsThatDoNotOpenFailAndOnlyOwnHandlesAreClosed) {
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  auto initLin = [this] {
    TInitDeviceRec r = initRecord(10, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  };
  const std::vector<Row> rows = {
      {"an init whose channel does not open, channel B asked for too",
       [this] {
         world().failCall("linlib", "linOpenChannel", -3);
         TInitDeviceRec r = initRecord(10, 0, 0);
         EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
         EXPECT_EQ(+r.ChannelA, -1);
         EXPECT_EQ(+r.ChannelB, -1);
         uint8_t count = 0;
         TInitDeviceRec entries[20] = {};
         EXPECT_EQ(host.GetConnectedChannels(&count, entries), 0u);
       }},
      {"a trace start whose channel does not open",
       [&] {
         initLin();
         world().failCall("linlib", "linOpenChannel", -3);
         EXPECT_EQ(host.TraceViewerStartLoggingEx(4, 10, 0), 0u);
         EXPECT_EQ(world().callTexts("linlib", "linBusOn").size(), 1u) << "only the init's";
       }},
      {"a trace start on a slot another adapter's trace used",
       [&] {
         initLin();  // LIN handle 0
         simbus::vector::addChannel(world(), 0);
         TInitDeviceRec v = initRecord(5, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&v) & 0xFF, 1u);
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(2, 5, 0), 1u);  // the slot's channel becomes 0
         host.CreateNewLINSignalThread(&LinTest::onLin);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(2, 10, 0), 1u);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(2, 10, 0), 1u);
         EXPECT_EQ(world().callTexts("linlib", "linClose"), (std::vector<std::string>{"linClose(1)"}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.unload();
    world().reset();
    simbus::canlib32::addLeaf(world(), 0);
    simbus::canlib32::addLeafLin(world(), 3);
    ASSERT_TRUE(host.load());
    row.run();
  }
}

TEST_F(CanlibTest, SoftingScriptFillAnswersFirstFramesOnTheFilterIdentifierMinusEight) {
  simbus::softing::addUsb(world(), 0);
  TInitDeviceRec r = initRecord(8, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_EQ(host.CreatePythonChannel(0x7EC), 1u);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E4, 0x7EC, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x7EC, {0x10, 13, 1, 2, 3, 4, 5, 6}),
                              Frame::make(0x7EC, {0x21, 7, 8, 9, 10, 11, 12, 13})};
  });
  auto request = message(8, 0, 0x7E4, 0x7EC, {0x22, 1});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*request), 1u);
  TTraceFrameRec rec{};
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x10);
  EXPECT_EQ(world().callTexts(simbus::softing::kUsb, "CANPC_send_data").back(),
            "CANPC_send_data(0x7E4, 1, 8, [30 00 00 00 00 00 00 00])");
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x21);
  EXPECT_EQ(host.PythonReceiveMessage(&rec), 0u);
}

// An answer longer than 255 bytes starts with a first frame of 0x11-0x1F:
// its flow control goes out too, and the fill reads the whole answer.
TEST_F(CanlibTest, SoftingScriptFillReadsAnAnswerLongerThan255Bytes) {
  simbus::softing::addUsb(world(), 0);
  TInitDeviceRec r = initRecord(8, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_EQ(host.CreatePythonChannel(0x7E8), 1u);
  auto& server = world().bus(0).addNode<simbus::IsoTpServer>(
      0x7E0, 0x7E8, [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(300, 0x5A); });
  auto request = message(8, 0, 0x7E0, 0x7E8, {0x03, 0x22, 0xF1, 0x90});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*request), 1u);
  std::vector<TTraceFrameRec> records;
  TTraceFrameRec rec{};
  while (records.size() < 100 && host.PythonReceiveMessage(&rec) == 1u) records.push_back(rec);
  EXPECT_EQ(server.flowControlsSeen.size(), 1u);
  ASSERT_EQ(records.size(), 43u);  // the first frame and 42 consecutive frames: 6 + 42 x 7 = 300
  EXPECT_EQ(records[0].Data[0], 0x11);
  EXPECT_EQ(records[0].Data[1], 0x2C);
  EXPECT_EQ(records[42].Data[0], 0x2A);
}

class SoftingTest : public CanlibTest {
 public:
  void openUsb() {
    simbus::softing::addUsb(world(), 0);
    TInitDeviceRec r = initRecord(8, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  }
  std::vector<std::string> calls(const std::string& f = {}) { return world().callTexts(simbus::softing::kUsb, f); }
};

// The read's time-out starts again after the first frame of a segmented
// reply, not after each of its consecutive frames.
TEST_F(SoftingTest, ASegmentedReplyMustEndWithinTheTimeOutAfterItsFirstFrame) {
  openUsb();
  for (const auto& [gapMs, result] : {std::pair{60, 0u}, std::pair{40, 1u}}) {
    SCOPED_TRACE(gapMs);
    world().scheduleIn(1000, [] {
      world().bus(0).transmit(Frame::make(0x7E8, {0x10, 27, 1}), nullptr, nullptr, 500000);
    });
    for (int i = 1; i <= 3; ++i)
      world().scheduleIn(1000 + int64_t(i) * gapMs * 1000, [i] {
        world().bus(0).transmit(Frame::make(0x7E8, {uint8_t(0x20 + i)}), nullptr, nullptr, 500000);
      });
    auto m = message(8, 0, 0x7E0, 0x7E8, {}, 150);
    m->FlowControlId = 0x7E0;
    EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 150) & 0xFF, result);
    world().advanceMs(300);
    host.SendSimpleMessageToCANChannel(*message(8, 0, 0x7E5, 0x7E4, {1}));  // a send drops what was left
  }
}

// The monitor's echo of a reply carries its identifier, data and the
// caller's flags; its channel and device type stay 0.
TEST_F(SoftingTest, AReadEchoesTheReplyWithoutChannelOrDeviceType) {
  simbus::softing::addCard(world(), 0, 1);
  TInitDeviceRec r = initRecord(9, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_EQ(+r.ChannelB, 1);
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  world().bus(1).transmit(Frame::make(0x7E8, {0x03, 0x62, 1, 2}), nullptr, nullptr, 500000);
  auto m = message(9, 1, 0x7E0, 0x7E8, {}, 100);
  m->Flags = 0x21;
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 100) & 0xFF, 1u);
  ASSERT_EQ(monitored().size(), 1u);
  EXPECT_EQ(+monitored()[0].Id, 0x7E8u);
  EXPECT_EQ(monitored()[0].Data[1], 0x62);
  EXPECT_EQ(monitored()[0].Tag, 0x21);
  EXPECT_EQ(monitored()[0].Channel, 0);
  EXPECT_EQ(monitored()[0].DeviceType, 0);
}

// The filtered get echoes its frame to the monitor as a standard frame; the
// trace gets it as the 29-bit frame it is.
TEST_F(SoftingTest, TheFilteredGetEchoesStandardAndTracesTheFramesOwnKind) {
  openUsb();
  ASSERT_EQ(host.CreatePythonChannel(0x18DAF110), 1u);
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(2, 8, 0), 1u);
  pump(30);
  batches().clear();
  world().bus(0).transmit(Frame::make(0x18DAF110, {0x62, 1}, true), nullptr, nullptr, 500000);
  uint8_t data[8] = {};
  ASSERT_EQ(host.ZQKGetSimpleMessageFromCAN(0, data, 0), 1u);
  EXPECT_EQ(data[0], 0x62);
  ASSERT_EQ(monitored().size(), 1u);
  EXPECT_EQ(monitored()[0].Standard, 1);
  ASSERT_FALSE(batches().empty());
  EXPECT_EQ(+batches().back().back().Id, 0x18DAF110u);
  EXPECT_EQ(batches().back().back().Standard, 0);
}

// A block without a time stamp ends the filtered get's wait at once: the frame
// of the script's identifier that follows is left for the next get.
TEST_F(SoftingTest, TheFilteredGetEndsAtABlockWithoutATimeStamp) {
  openUsb();
  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  world().scriptCall(simbus::softing::kUsb, "CANPC_read_ac time", {0});
  world().bus(0).transmit(Frame::make(0x100, {1}), nullptr, nullptr, 500000);
  world().scheduleIn(100 * 1000, [] { world().bus(0).transmit(Frame::make(0x7E4, {0x62}), nullptr, nullptr, 500000); });
  uint8_t data[8] = {};
  const int64_t before = world().nowUs();
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0, data, 0), 0u);
  EXPECT_LT(world().nowUs() - before, 100 * 1000);
  EXPECT_EQ(data[0], 0);
  world().advanceMs(200);
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0, data, 0), 1u);
  EXPECT_EQ(data[0], 0x62);
}

// A global J1939 read listens for the answers to its request only: what was
// waiting in the receive queue before goes first.
TEST_F(SoftingTest, TheJ1939CollectEmptiesTheReceiveQueueFirst) {
  openUsb();
  world().bus(0).transmit(Frame::make(0x1CECFF05, {0x20, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0}, true), nullptr, nullptr,
                          500000);
  world().clearCalls();
  auto global = message(8, 0, 0, 0xFF, {0xCA, 0xFE});
  EXPECT_EQ(host.J1939ReadSpecific(global.get(), 0) & 0xFF, 0u);
  EXPECT_EQ(calls(), std::vector<std::string>{"CANPC_reset_rcv_fifo()"});
}

// The frames a J1939 read sees go to the trace tagged with the caller's flags.
TEST_F(SoftingTest, J1939ReadsTraceTheirFramesWithTheCallersFlags) {
  openUsb();
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(2, 8, 0), 1u);
  world().bus(0).transmit(Frame::make(0x18FEEC05, {1, 2, 3, 4, 5, 6, 7, 8}, true), nullptr, nullptr, 500000);
  auto m = message(8, 0, 0, 0x05, {0xEC, 0xFE});
  m->Flags = 0x5A;
  ASSERT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 1u);
  pump(30);
  ASSERT_EQ(batches().size(), 1u);
  ASSERT_EQ(batches()[0].size(), 1u);
  EXPECT_EQ(+batches()[0][0].Id, 0x18FEEC05u);
  EXPECT_EQ(batches()[0][0].Tag, 0x5A);
}

TEST_F(SoftingTest, DeviceInformationWithoutTheLibraryLeavesTheRecordAlone) {
  for (uint8_t type : {uint8_t(8), uint8_t(9)}) {
    auto info = message(type, 0, 0, 0);
    std::memset(info->Data, 0xAA, sizeof info->Data);
    EXPECT_EQ(host.GetDeviceInfo(info.get()) & 0xFF, 0u) << int(type);
    EXPECT_TRUE(std::all_of(info->Data, info->Data + sizeof info->Data, [](uint8_t b) { return b == 0xAA; }))
        << int(type);
  }
}

}  // namespace
}  // namespace qdektest
