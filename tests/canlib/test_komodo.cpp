// The Komodo backend's own cases: channel A always opens, rounded rates fail
// a channel, sends retry while the interface reports a send failure, headers,
// flow-control replies and per-channel statistics.
#include "CanlibFixture.h"
#include "SimVendorSetup.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;
namespace km = simbus::komodo;

class KomodoTest : public CanlibTest {
 public:
  std::vector<std::string> calls(const std::string& f = {}) { return world().callTexts(km::kLibrary, f); }
};

TEST_F(KomodoTest, ChannelAOpensUnaskedAndARoundedRateFailsTheChannel) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, -1, 0, 500000, 33333);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, 1);
  EXPECT_EQ(+r.ChannelB, -1);
  // The handle of the failed channel is closed again.
  EXPECT_EQ(calls("km_close"), (std::vector<std::string>{"km_close(2)"}));
}

// A channel that received frames and then none for two periods of 2 s is
// taken off the bus and put on it again.
TEST_F(KomodoTest, KeepAliveResetsAChannelThatFellSilent) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x7E4, {0x02, 0x62, 0x01})};
  });
  world().clearCalls();
  pump(4100);  // nothing received yet: nothing to keep alive
  EXPECT_TRUE(calls("km_disable").empty());
  auto m = message(3, 1, 0x7E5, 0x7E4, {0x02, 0x22, 0x01}, 500);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 500), 1u);
  pump(4000);
  EXPECT_TRUE(calls("km_disable").empty());
  pump(2000);
  EXPECT_EQ(calls("km_disable"), (std::vector<std::string>{"km_disable(1)"}));
  EXPECT_EQ(calls("km_enable").back(), "km_enable(1)");
  pump(6000);  // silent since, but nothing received after the reset
  EXPECT_EQ(calls("km_disable").size(), 1u);
}

TEST_F(KomodoTest, SendsRetryOnSendFailureAndGiveUpAfterElevenRetries) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto m = message(3, 1, 0x7FF, 0x7E4, {1});
  world().failCall(km::kLibrary, "km_can_write", -102, 3);
  world().clearCalls();
  int64_t before = world().nowUs();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("km_can_write").size(), 4u);
  EXPECT_EQ(world().nowUs() - before, 150000);
  EXPECT_EQ(calls("km_can_write").back(), "km_can_write(1, 0, 1, 0, 0x7FF, [01 00 00 00 00 00 00 00])");

  // Once a send failure started them, the retries go on whatever the later
  // writes report; any other failure of the first write is not retried.
  const size_t onWire = world().bus(0).wire.size();
  world().scriptCall(km::kLibrary, "km_can_write", {-102, -1});
  world().clearCalls();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("km_can_write").size(), 3u);
  EXPECT_EQ(world().bus(0).wire.size(), onWire + 1);
  world().scriptCall(km::kLibrary, "km_can_write", {-1});
  world().clearCalls();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
  EXPECT_EQ(calls("km_can_write").size(), 1u);

  world().failCall(km::kLibrary, "km_can_write", -102, -1);
  world().clearCalls();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
  EXPECT_EQ(calls("km_can_write").size(), 12u);
}

// The text's length in Data byte 1 counts the two bytes that hold it.
TEST_F(KomodoTest, DeviceTextLengthCountsItsTwoLengthBytes) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto info = message(3, r.ChannelA, 0, 0);
  ASSERT_EQ(host.GetDeviceInfo(info.get()) & 0xFF, 1u);
  const std::string text(reinterpret_cast<const char*>(info->Data + 2));
  EXPECT_EQ(text, "Manufacturer  : TotalPhase\rSW version    : 1.02\rFW version    : 2.03\rHW version    : 1.00\r");
  EXPECT_EQ(info->Data[0], 0);
  EXPECT_EQ(info->Data[1], 92);  // 90 characters
}

// A global J1939 read whose only answer comes from an address that has no
// place in the responder table still reports that something answered.
TEST_F(KomodoTest, AGlobalJ1939ReadAnsweredOnlyFromAnAddressAbove248) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  world().scheduleIn(100000, [] {
    world().bus(0).transmit(Frame::make(0x1CECFFFE, {0x20, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0}, true), nullptr, nullptr,
                            500000);
  });
  auto global = message(3, r.ChannelA, 0, 0xFF, {0xCA, 0xFE});
  global->Length = 5;
  EXPECT_EQ(host.J1939ReadSpecific(global.get(), 0) & 0xFF, 1u);
  EXPECT_EQ(+global->Length, 0);
}

// A flow control or a single frame that follows a first frame of the reply
// takes the place of the next frame and ends the read with its own length.
TEST_F(KomodoTest, AFrameThatEndsASegmentedReplyKeepsTheFramesBeforeIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> last;
    int32_t length;
  } cases[] = {{"single frame", {0x03, 0x62, 0xF1, 0x90}, 3}, {"flow control", {0x30, 0, 0}, 8}};
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> last = c.last;
    last.resize(8);
    auto& node = world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [last](const Frame&) {
      Frame tail = Frame::make(0x7E4, {});
      tail.dlc = 8;
      std::copy(last.begin(), last.end(), tail.data);
      return std::vector<Frame>{Frame::make(0x7E4, {0x10, 20, 0x62, 1, 2, 3, 4, 5}), tail};
    });
    auto m = message(3, r.ChannelA, 0x7E5, 0x7E4, {0x03, 0x22, 0xF1, 0x90}, 200);
    m->FlowControlId = 0x7E0;
    ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
    ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 200), 1u);
    EXPECT_EQ(+m->Length, c.length);
    EXPECT_EQ(m->Data[0], 0x10);
    EXPECT_EQ(std::vector<uint8_t>(m->Data + 8, m->Data + 16), last);
    node.silent = true;
  }
}

TEST_F(KomodoTest, AFlowControlReplySetsLengthEightAndStatisticsFollowTheHandle) {
  km::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_EQ(+r.ChannelB, 2);
  world().bus(1).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame&) {
    return std::vector<Frame>{Frame::make(0x7E4, {0x30, 0, 0})};
  });
  auto m = message(3, 2, 0x800, 0x7E4, {0x10, 20});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("km_can_write").back(), "km_can_write(2, 1, 1, 1, 0x800, [10 14 00 00 00 00 00 00])");
  m->TxId = 0x7E5;
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  ASSERT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 100), 1u);
  EXPECT_EQ(+m->Length, 8);

  TBusStatisticsRec st{};
  host.RequestBusStatustics(3, 2, &st);
  EXPECT_EQ(+st.Channel, 1);
  EXPECT_EQ(+st.FramesSent, 2);
  EXPECT_EQ(+st.FramesReceived, 1);
  EXPECT_EQ(+st.BitRate, 500000);
}

}  // namespace
}  // namespace qdektest
