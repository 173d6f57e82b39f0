// The LIN backend (one callback per received frame, channel search) and the
// Softing backend's script fill.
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

}  // namespace
}  // namespace qdektest
