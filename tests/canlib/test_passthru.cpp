// The PassThru backend's own cases (filters, flow control, versions, load)
// and FlexRay over the maker's driver (configuration, requests, trace records).
#include <functional>

#include "CanlibFixture.h"
#include "SimVendorSetup.h"
#include "TestSupport.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;
namespace j2534 = simbus::j2534;

std::string bin() { return std::string(QDEK_BINARY_DIR) + "/bin"; }

class PassThruTest : public CanlibTest {
 public:
  uint32_t openGeneric(int32_t channelB = -1, const std::string& path = passThruDriver()) {
    rec = initRecord(4, 0, channelB);
    return initPassThru(rec, path);
  }
  std::vector<std::string> calls(const std::string& f = {}) { return world().callTexts(j2534::kGeneric, f); }
  TInitDeviceRec rec{};
};

TEST_F(PassThruTest, SendsInstallThePassFilterOnTheirReplyAndAMultiFrameReplyGetsOneFlowControl) {
  ASSERT_EQ(openGeneric(), 1u);
  auto& server = world().bus(0).addNode<simbus::IsoTpServer>(0x7E5, 0x7E4, [](const std::vector<uint8_t>&) {
    std::vector<uint8_t> answer(20);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = uint8_t(0xA0 + i);
    return answer;
  });
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x123, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x123, {9})};  // not the reply identifier: the filter keeps it out
  });
  auto m = message(4, 0, 0x7E5, 0x7E4, {0x02, 0x22, 0x01}, 500);
  m->FlowControlId = 0x7E5;
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("PassThruStartMsgFilter"),
            (std::vector<std::string>{"PassThruStartMsgFilter(1, 1, [FF FF FF FF], [00 00 07 E4])"}));
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 500), 1u);
  EXPECT_EQ(server.flowControlsSeen.size(), 1u);
  EXPECT_EQ(+m->Length, 24);  // first frame + two consecutive frames at 8-byte steps
  EXPECT_EQ(m->Data[0], 0x10);
  EXPECT_EQ(m->Data[1], 20);
  EXPECT_EQ(m->Data[8], 0x21);
  EXPECT_EQ(m->Data[16], 0x22);
  auto writes = calls("PassThruWriteMsgs");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "PassThruWriteMsgs(1, 0x7E5, [30 00 00 00 00 00 00 00], 0x0, 1, 0)");

  // A later send to the same reply identifier keeps the filter; one that
  // awaits its reply on another identifier moves the filter there, so that
  // reply is heard.
  host.SendSimpleMessageToCANChannel(*m);
  EXPECT_EQ(calls("PassThruStartMsgFilter").size(), 1u);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E6, 0x456, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x456, {0x03, 0x62, 0xF1, 0x90})};
  });
  auto other = message(4, 0, 0x7E6, 0x456, {0x03, 0x22, 0xF1, 0x90}, 500);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*other), 1u);
  EXPECT_EQ(calls("PassThruStopMsgFilter"), (std::vector<std::string>{"PassThruStopMsgFilter(1, 1)"}));
  EXPECT_EQ(calls("PassThruStartMsgFilter").back(), "PassThruStartMsgFilter(1, 1, [FF FF FF FF], [00 00 04 56])");
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(other.get(), 500), 1u);
  EXPECT_EQ(other->Data[1], 0x62);
}

TEST_F(PassThruTest, IdentifiersAbove16BitsGoOutAs29BitAndATimeOutOfZeroReadsNothing) {
  ASSERT_EQ(openGeneric(), 1u);
  auto m = message(4, 0, 0x18DA00F1, 0x18DAF100, {1, 2}, 0);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("PassThruWriteMsgs").back(),
            "PassThruWriteMsgs(1, 0x18DA00F1, [01 02 00 00 00 00 00 00], 0x100, 1, 0)");
  int64_t before = world().nowUs();
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 0), 1u);
  EXPECT_EQ(world().nowUs(), before);
}

TEST_F(PassThruTest, VersionsAndMissingEntryPoints) {
  // API 02.02 loads nothing.
  TInitDeviceRec r = initRecord(4, 0, -1);
  r.ApiVersion = 2;
  EXPECT_EQ(initPassThru(r), 0u);
  EXPECT_TRUE(calls().empty());
  // A driver without PassThruConnect: false, no message.
  host.ReceivePassThruDriverName(passThruDriver("j2534_without_connect").c_str());
  r = initRecord(4, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  EXPECT_TRUE(world().messages.empty());
  EXPECT_TRUE(calls("PassThruOpen").empty());
  // No driver at the path: the message box.
  host.ReceivePassThruDriverName((bin() + "/j2534/none.so").c_str());
  r = initRecord(4, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  EXPECT_EQ(world().messages,
            (std::vector<std::string>{"PassThru Device Error: PassThru Device Dynamic Library not found"}));
}

// A driver path that does not fit the library's buffer is refused: the one
// given before stays.
TEST_F(PassThruTest, ADriverPathTooLongForTheBufferKeepsTheOneBefore) {
  host.ReceivePassThruDriverName(passThruDriver().c_str());
  const std::string tooLong = "/" + std::string(4200, 'd') + "/simj2534.so";
  ASSERT_EQ(openGeneric(-1, tooLong), 1u);
}

TEST_F(PassThruTest, CloseDisconnectsEveryChannelAndAFailedChannelBLeavesAUsable) {
  ASSERT_EQ(openGeneric(0), 1u);
  EXPECT_EQ(+rec.ChannelB, 2);
  world().clearCalls();
  host.CloseDevice(4);
  EXPECT_EQ(calls("PassThruDisconnect"), (std::vector<std::string>{"PassThruDisconnect(1)", "PassThruDisconnect(2)"}));
  EXPECT_EQ(calls("PassThruClose").size(), 1u);

  world().reset();
  world().addAdapterChannel(simbus::adapter(j2534::kGeneric, 0));  // one CAN channel: B cannot connect
  TInitDeviceRec r = initRecord(4, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelB, -1);
  auto m = message(4, 0, 0x7E5, 0x7E4, {1});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
}

TEST_F(PassThruTest, BusLoadOfFiveHundredFramesAndNoDivisionBelow100Bits) {
  ASSERT_EQ(openGeneric(), 1u);
  // 500 frames read by the trace in the period: 500 frames of 111 bits at 500 kbit/s.
  host.CreateNewTraceViewer(nullptr);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 4, 0), 1u);
  for (int i = 0; i < 500; ++i) {
    world().bus(0).transmit(Frame::make(0x100, {uint8_t(i)}), nullptr, nullptr, 500000);
    pump(2);
  }
  pump(100);
  TBusStatisticsRec st{};
  host.RequestBusStatustics(4, 0, &st);
  EXPECT_EQ(+st.FramesReceived, 500);
  EXPECT_EQ(+st.BitRate, 500000);
  EXPECT_EQ(+st.BusLoad, 1110);

  host.CloseDevice(4);
  TInitDeviceRec slow = initRecord(4, 0, -1, 50, 0);
  ASSERT_EQ(host.QZ_Init_Device(&slow) & 0xFF, 1u);
  host.RequestBusStatustics(4, 0, &st);
  EXPECT_EQ(+st.BusLoad, 0);
}

// A send first reads what the monitor filter let into the driver's queue,
// trace or no trace: a frame that waited there is not taken for the reply to
// the new request.
TEST_F(PassThruTest, ASendDrainsWhatTheMonitorFilterLetInBeforeItsReplyIsRead) {
  ASSERT_EQ(openGeneric(), 1u);
  auto& node = world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x7E4, {0x03, 0x62, 0xF1, 0x90})};
  });
  node.delayUs = 50000;
  auto m = message(4, 0, 0x7E5, 0x7E4, {0x03, 0x22, 0xF1, 0x90}, 200);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 200), 1u);
  auto info = message(4, 0, 0, 0);
  host.GetDeviceInfo(info.get());  // installs the monitor filter
  for (int i = 0; i < 5; ++i) world().bus(0).transmit(Frame::make(0x123, {uint8_t(i)}), nullptr, nullptr, 500000);
  world().bus(0).transmit(Frame::make(0x7E4, {0x03, 0x7F, 0x22, 0x31}), nullptr, nullptr, 500000);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 200), 1u);
  EXPECT_EQ(m->Data[1], 0x62);
}

// The logger (type 11) reads and sends on the record's channel; what the
// driver refuses is refused, and a read the driver failed delivers nothing.
TEST_F(PassThruTest, TheLoggerTakesWhatTheDriverAnswers) {
  struct Row {
    const char* name;
    std::function<void(int32_t channel)> run;
  };
  const std::vector<Row> rows = {
      {"a read the driver failed counts no frame",
       [this](int32_t channel) {
         auto m = message(11, channel, 0x7E5, 0x7E4, {1}, 100);
         ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
         world().failCall(j2534::kGeneric, "PassThruReadMsgs", 2);
         EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 100), 0u);
         TBusStatisticsRec st{};
         host.RequestBusStatustics(11, 0, &st);
         EXPECT_EQ(+st.FramesReceived, 0);
       }},
      {"a send on a channel the init did not connect goes to the driver, which refuses it",
       [this](int32_t) {
         world().clearCalls();
         auto m = message(11, 7, 0x7E5, 0x7E4, {1}, 100);
         EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
         EXPECT_EQ(calls("PassThruWriteMsgs"),
                   (std::vector<std::string>{"PassThruWriteMsgs(7, 0x7E5, [01 00 00 00 00 00 00 00], 0x0, 1, 0)"}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.unload();
    world().reset();
    ASSERT_TRUE(host.load());
    TInitDeviceRec r = initRecord(11, 0, -1);
    ASSERT_EQ(initPassThru(r), 1u);
    row.run(r.ChannelA);
  }
}

// The J1939 receive echoes the frame it takes as the J1939 reads echo the
// frame they accept.
TEST_F(PassThruTest, TheJ1939ReceiveEchoesItsFrameAsTheReadsDo) {
  TInitDeviceRec r = initRecord(4, 0, -1);
  r.IdBits = 29;
  ASSERT_EQ(initPassThru(r), 1u);
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  world().bus(0).transmit(Frame::make(0x18FEEC00, {1, 2, 3, 4, 5, 6, 7, 8}, true), nullptr, nullptr, 500000);
  auto m = message(4, 0, 0xFEEC, 0x00, {0xEC, 0xFE, 0x00}, 500);
  ASSERT_EQ(host.J1939ReadSpecific(m.get(), 0) & 0xFF, 1u);
  ASSERT_EQ(monitored().size(), 2u);
  for (const TTraceFrameRec& f : monitored()) {
    EXPECT_EQ(+f.Id, 0x18FEEC00u);
    EXPECT_EQ(f.Standard, 1);
  }
}

// ---- FlexRay -------------------------------------------------------------------

class FlexRayTest : public CanlibTest {
 public:
  void SetUp() override {
    CanlibTest::SetUp();
    j2534::addAdapter(world(), j2534::kMaker, 0, 1);
    std::string config;
    for (int i = 0; i < 20; ++i) config += std::string{char(i + 1), 0, 0, 0};
    writeAll(dir.file("fr.cfg"), config);
    host.SetFlexrayActiveBus(dir.file("fr.cfg").c_str());
  }
  std::vector<std::string> calls(const std::string& f = {}) { return world().callTexts(j2534::kMaker, f); }
  static std::vector<TFlexRayTraceRec>& records() {
    static std::vector<TFlexRayTraceRec> v;
    return v;
  }
  static void onFlexRay(uint16_t count, const TFlexRayTraceRec* first) {
    records().insert(records().end(), first, first + count);
  }
  TempDir dir;
};

TEST_F(FlexRayTest, InitTurnsTheConfigurationAroundAndStartsChannelA) {
  TInitDeviceRec r = initRecord(12, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, 16);
  EXPECT_EQ(calls("PassThruConnectFR"),
            (std::vector<std::string>{"PassThruConnectFR(1, 0x10000, 16, [00 00 00 01 00 00 00 02])"}));
  EXPECT_EQ(calls("PassThruFRDiagSlot"), (std::vector<std::string>{"PassThruFRDiagSlot(16, 0, 70, 254)"}));
  world().clearCalls();
  host.CloseDevice(12);
  EXPECT_EQ(calls(), (std::vector<std::string>{"PassThruFRStop(16)", "PassThruFRDisconnect(16)", "PassThruClose(1)"}));
}

TEST_F(FlexRayTest, AConfigurationShorterThan80BytesFailsTheInitAndClosesTheDevice) {
  writeAll(dir.file("short.cfg"), std::string(79, '\1'));
  host.SetFlexrayActiveBus(dir.file("short.cfg").c_str());
  TInitDeviceRec r = initRecord(12, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  EXPECT_TRUE(calls("PassThruConnectFR").empty());
  EXPECT_EQ(calls("PassThruClose").size(), 1u);
}

// FlexRay shares the driver library and its device identifier with an open
// logger (type 11). A failed FlexRay init closes the device it opened itself
// (the driver hands out 1 for the logger's, 2 for it) and keeps the logger's
// identifier: one that cannot read its configuration leaves the logger as it
// is; one whose channel does not connect ends with the PassThru close, which
// closes the logger too.
TEST_F(FlexRayTest, AFailedInitBesideAnOpenLoggerLeavesItOrClosesIt) {
  struct Case {
    const char* name;
    bool configured;
    uint32_t loggerSends;
    std::vector<std::string> initCloses, loggerCloses;
  } cases[] = {{"configuration missing", false, 1u, {"PassThruClose(2)"}, {"PassThruClose(1)"}},
               {"no channel connects", true, 0u, {"PassThruClose(2)", "PassThruClose(1)"}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.unload();
    world().reset();
    j2534::addAdapter(world(), j2534::kMaker, 0, 1);
    ASSERT_TRUE(host.load());
    host.ReceivePassThruDriverName((bin() + "/QLNK32.so").c_str());
    TInitDeviceRec logger = initRecord(11, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&logger) & 0xFF, 1u);
    host.SetFlexrayActiveBus(c.configured ? dir.file("fr.cfg").c_str() : dir.file("none.cfg").c_str());
    if (c.configured) world().failCall(j2534::kMaker, "PassThruConnectFR", 8);
    world().clearCalls();
    TInitDeviceRec fr = initRecord(12, 0, -1);
    EXPECT_EQ(host.QZ_Init_Device(&fr) & 0xFF, 0u);
    EXPECT_EQ(calls("PassThruClose"), c.initCloses);
    auto m = message(11, logger.ChannelA, 0x7E5, 0x7E4, {1});
    EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), c.loggerSends);
    world().clearCalls();
    host.CloseDevice(11);
    EXPECT_EQ(calls("PassThruClose"), c.loggerCloses);
  }
}

TEST_F(FlexRayTest, RequestsBecomeTransportFrames) {
  TInitDeviceRec r = initRecord(12, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  struct Case {
    std::vector<uint8_t> data;
    std::string bytes;
  } cases[] = {
      {{0x44, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, "16, [01 02 03 04 40 0A 23 44 11 22 33 44 00 55 66 77]"},
      {{0x54, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, "18, [01 02 03 04 40 10 0A 23 44 11 22 33 44 21 00 55 66 77]"},
      {{0x14, 1, 2, 3, 4, 5, 6, 7}, "13, [01 02 03 04 40 07 23 14 01 02 03 04 05]"},
      {{0x80, 1, 2, 3, 4, 5, 6, 7}, "13, [01 02 03 04 40 80 01 02 03 04 05 06 07]"},
  };
  for (const Case& c : cases) {
    auto m = message(12, 16, 0x0102, 0x0304, c.data, 50);
    m->BusActive = 1;
    EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
    EXPECT_EQ(calls("PassThruFRWriteMsg").back(), "PassThruFRWriteMsg(16, 50, 1, " + c.bytes + ")");
  }
  // A channel the init did not open is the driver's to judge.
  auto m = message(12, 99, 0x0102, 0x0304, {0x80}, 50);
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("PassThruFRWriteMsg").back(),
            "PassThruFRWriteMsg(99, 50, 0, 13, [01 02 03 04 40 80 00 00 00 00 00 00 00])");
}

TEST_F(FlexRayTest, TraceRecordsPadThePayloadAndTheActivityProbeCountsBytes) {
  TInitDeviceRec r = initRecord(12, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  records().clear();
  host.CreateNewFlexrayTraceViewer(&FlexRayTest::onFlexRay);
  host.CreateNewTraceViewer(nullptr);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(3, 12, 0), 1u);
  std::vector<uint8_t> payload(20);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
  auto& fr = j2534::flexRay(world());
  fr.entries.push_back(j2534::flexRayEntry(0x0042, 0x5C, 0x01020304, payload));
  fr.entries.push_back(j2534::flexRayEntry(7, 1, 9, {0xAB}));
  pump(60);
  ASSERT_EQ(records().size(), 2u);
  const TFlexRayTraceRec& a = records()[0];
  EXPECT_EQ(+a.SlotId, 0x42u);
  EXPECT_EQ(+a.Time, 0x01020304u);
  EXPECT_EQ(a.PayloadLength, 20);
  EXPECT_EQ(a.HeaderByte4, 0x5C);
  EXPECT_EQ(a.DeviceType, 12);
  EXPECT_EQ(a.Payload[19], 19);
  for (int i = 20; i < 254; ++i) ASSERT_EQ(a.Payload[i], 0xFF) << i;
  host.StopCanTraceLogThreadEx(12);
  pump(30);

  // 2,560 bytes in 100 ms are 256 bytes per 10 ms: traffic.
  for (int i = 0; i < 10; ++i) fr.entries.push_back(j2534::flexRayEntry(1, 0, 0, std::vector<uint8_t>(248)));
  auto info = message(12, 16, 0, 0);
  EXPECT_EQ(host.GetDeviceInfo(info.get()) & 0xFF, 1u);
  EXPECT_EQ(info->BusActive, 1);
  TBusStatisticsRec st{};
  host.RequestBusStatustics(12, 0, &st);
  EXPECT_EQ(+st.BusLoad, 100);  // 256 bytes per 10 ms: one whole percent of the 10 Mbit/s bus
}

}  // namespace
}  // namespace qdektest
