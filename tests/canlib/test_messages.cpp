// Requests and replies, monitor echoes, trace batches, statistics and device information.
#include "CanlibFixture.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;

using MessageTest = CanlibTest;

// A module that answers each request with [command, 0, node, ...].
simbus::RequestResponseNode& addModule() {
  // The returned reference lets a test look at the requests the node has recorded. A request
  // starting with 0x60 brings back [60 00 07 01 02 03 04 05]; repeating the command byte lets a
  // test tell which request a reply belongs to.
  return world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame& f) {
    return std::vector<Frame>{Frame::make(0x7E4, {f.data[0], 0, 7, 1, 2, 3, 4, 5})};
  });
}

TEST_F(MessageTest, RequestOn7E5IsAnsweredOn7E4AndReadBack) {
  int32_t h = openLeaf();
  auto& module = addModule();
  auto m = message(1, h, 0x7E5, 0x7E4, {0x60, 1, 0, 0, 0, 0, 0, 0}, 2000);
  world().clearCalls();
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  std::string hs = std::to_string(h);
  ASSERT_GE(calls().size(), 2u);
  // The flush has to come before the write: it clears old frames that could pass for the reply,
  // while a flush after the write could drop the reply itself.
  EXPECT_EQ(calls()[0], "canFlushReceiveQueue(" + hs + ")");
  // The last argument is canlib's message flag: 2 marks a standard 11-bit identifier, 4 an
  // extended 29-bit one.
  EXPECT_EQ(calls()[1], "canWrite(" + hs + ", 0x7E5, [60 01 00 00 00 00 00 00], 8, 2)");
  ASSERT_EQ(module.requests.size(), 1u);

  // The read reuses the request's record, so the reply overwrites the data that was sent.
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 2000), 1u);
  EXPECT_EQ(+m->Length, 8);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 8), (std::vector<uint8_t>{0x60, 0, 7, 1, 2, 3, 4, 5}));
  EXPECT_GT(+m->Time, 0);
}

TEST_F(MessageTest, ReadWithoutReplyEndsAfterItsTimeOut) {
  int32_t h = openLeaf();
  auto m = message(1, h, 0x7E5, 0x7E4, {}, 300);
  int64_t before = world().nowUs();
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 300), 0u);
  int64_t waited = world().nowUs() - before;
  // The simulated clock counts microseconds, so 300 ms is 300000; the upper bound leaves 20 ms for
  // the last polling step.
  EXPECT_GE(waited, 300000);
  EXPECT_LT(waited, 320000);
}

TEST_F(MessageTest, Channel255GoesOutOnChannel0) {
  int32_t h = openLeaf();
  // The expected call text below names handle 0, so the test only holds if the opened channel got
  // that handle.
  ASSERT_EQ(h, 0);
  auto m = message(1, 255, 0x123, 0x124, {1, 2});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  // Only two bytes were given, yet the frame goes out with a length of 8, filled up with zeros.
  EXPECT_EQ(calls("canWrite").back(), "canWrite(0, 0x123, [01 02 00 00 00 00 00 00], 8, 2)");
}

TEST_F(MessageTest, ExtendedIdentifiersGoOutExtended) {
  int32_t h = openLeaf();
  auto m = message(1, h, 0x18DA00F1, 0, {1});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(calls("canWrite").back(), "canWrite(0, 0x18DA00F1, [01 00 00 00 00 00 00 00], 8, 4)");
}

TEST_F(MessageTest, MonitorSeesEverySentAndReadFrameUntilUnregistered) {
  int32_t h = openLeaf();
  addModule();
  // Registering hands back the callback that is now in force.
  EXPECT_EQ(host.QorvdllRcvCallBack(&CanlibTest::onMonitor), &CanlibTest::onMonitor);
  auto m = message(1, h, 0x7E5, 0x7E4, {0x5A}, 2000);
  // The record's tag holds just the low byte of the flags, so 0x1234 shows up as 0x34 in both
  // echoes.
  m->Flags = 0x1234;
  host.SendSimpleMessageToCANChannel(*m);
  host.ReadSimpleMessageFromCANChannel(m.get(), 2000);
  ASSERT_EQ(monitored().size(), 2u);
  const TTraceFrameRec& sent = monitored()[0];
  EXPECT_EQ(+sent.Id, 0x7E5u);
  EXPECT_EQ(sent.Data[0], 0x5A);
  EXPECT_EQ(sent.Standard, 1);
  EXPECT_EQ(sent.Tag, 0x34);
  EXPECT_EQ(sent.Length, 8);  // the frame went out with 8 data bytes
  const TTraceFrameRec& read = monitored()[1];
  EXPECT_EQ(+read.Id, 0x7E4u);
  EXPECT_EQ(read.Length, 8);
  EXPECT_EQ(read.Data[0], 0x5A);
  EXPECT_EQ(read.Tag, 0x34);

  host.QorvdllRcvCallBack(nullptr);
  // This send would make a third echo if the null callback had not ended the monitoring.
  host.SendSimpleMessageToCANChannel(*m);
  EXPECT_EQ(monitored().size(), 2u);
}

TEST_F(MessageTest, TraceDeliversBatchesOfTheOptionsChannelToTheCallback) {
  int32_t h = openLeaf();
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  // The option byte picks the channel and with it the slot, whatever slot the host named.
  EXPECT_EQ(host.TraceViewerStartLoggingEx(7, 1, 0), 1u);
  auto& traffic = world().bus(0).addNode<simbus::TrafficGenerator>(0x100, 1000.0);
  traffic.start();
  pump(500);
  traffic.stop();
  // The generator stops before this last pump, so frames still queued reach the callback and the
  // total can equal the number sent.
  pump(50);

  size_t frames = 0;
  for (const auto& b : batches()) {
    ASSERT_FALSE(b.empty());
    for (const TTraceFrameRec& r : b) {
      EXPECT_EQ(+r.Id, 0x100u);
      EXPECT_EQ(r.Channel, 0);
      EXPECT_EQ(r.Tag, 0);
      EXPECT_EQ(r.Standard, 1);
      EXPECT_EQ(r.Length, 8);
    }
    frames += b.size();
  }
  // Delivery must be spread over the run; one big batch at the end would satisfy the frame total
  // but not this check.
  EXPECT_GT(batches().size(), 10u);
  EXPECT_EQ(frames, traffic.sent());
  // Frames arrive in order with time stamps that never run backwards.
  uint32_t last = 0;
  for (const auto& b : batches())
    for (const TTraceFrameRec& r : b) {
      // The last time is carried over from one batch to the next, so the order is checked across
      // batch borders too.
      EXPECT_GE(+r.Time, last);
      last = r.Time;
    }

  EXPECT_EQ(host.StopCanTraceLogThreadEx(1), 1u);
  // The count is taken after the stop, and the generator then runs again, so an unchanged count
  // comes from the stopped trace and not from a silent bus.
  size_t before = batches().size();
  traffic.start();
  pump(200);
  EXPECT_EQ(batches().size(), before);
  (void)h;
}

TEST_F(MessageTest, TraceOfBothChannelsFillsSlotsZeroAndOneWithoutLosingFrames) {
  simbus::canlib32::addMemorator(world(), 0, 1);
  TInitDeviceRec r = initRecord(2, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(3, 2, 0), 1u);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(4, 2, 1), 1u);
  // More frames per fill than a fixed number of reads per tick would take.
  auto& a = world().bus(0).addNode<simbus::TrafficGenerator>(0x10, 10000.0);
  // The second bus carries extended frames at another rate, so a frame credited to the wrong
  // channel fails the identifier, tag or kind check below.
  auto& b = world().bus(1).addNode<simbus::TrafficGenerator>(0x18FF0011, 2000.0, true);
  a.start();
  b.start();
  pump(500);
  a.stop();
  b.stop();
  pump(50);

  size_t onA = 0, onB = 0;
  for (const auto& batch : batches())
    for (const TTraceFrameRec& f : batch) {
      if (f.Channel == 0) {
        EXPECT_EQ(+f.Id, 0x10u);
        EXPECT_EQ(f.Tag, 0);
        EXPECT_EQ(f.Standard, 1);
        ++onA;
      } else {
        EXPECT_EQ(+f.Id, 0x18FF0011u);
        EXPECT_EQ(f.Tag, 1);
        EXPECT_EQ(f.Standard, 0);
        ++onB;
      }
    }
  EXPECT_EQ(onA, a.sent());
  EXPECT_EQ(onB, b.sent());
}

TEST_F(MessageTest, CloseByRecordClosesJustTheRecordsHandles) {
  simbus::canlib32::addMemorator(world(), 0, 1);
  TInitDeviceRec r = initRecord(2, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  world().clearCalls();
  TInitDeviceRec onlyB = r;
  // A channel of -1 stands for none, so the copy names only channel B's handle and channel A's
  // must stay open.
  onlyB.ChannelA = -1;
  host.CloseDeviceEx(&onlyB);
  EXPECT_EQ(calls("canClose"), (std::vector<std::string>{"canClose(" + std::to_string(r.ChannelB) + ")"}));
}

TEST_F(MessageTest, ShortFormSendAndReceiveUseChannelA) {
  int32_t h = openLeaf();
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame& f) {
    return std::vector<Frame>{Frame::make(0x7E4, {f.data[0], 0x55})};
  });
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
  uint8_t request[8] = {0x5D, 0, 0, 0, 0, 0, 0, 0};
  // The short form takes no channel; the write below shows that it uses the handle opened as
  // channel A.
  EXPECT_EQ(host.ZQKSendSimpleMessageToCAN(0x7E5, request), 1u);
  EXPECT_EQ(calls("canWrite").back(), "canWrite(" + std::to_string(h) + ", 0x7E5, [5D 00 00 00 00 00 00 00], 8, 2)");
  uint8_t reply[8] = {};
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x7E4, reply, 0), 1u);
  EXPECT_EQ(reply[0], 0x5D);
  EXPECT_EQ(reply[1], 0x55);
  EXPECT_EQ(monitored().size(), 2u);
  int64_t before = world().nowUs();
  // The single reply is already consumed, so this get waits at least 5 seconds of simulated time;
  // the 0 passed last does not shorten that.
  EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x7E4, reply, 0), 0u);
  EXPECT_GE(world().nowUs() - before, 5000000);
}

TEST_F(MessageTest, CloseStopsTheTraceTimerAtOnce) {
  openLeaf();
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 1, 0), 1u);
  pump(100);
  host.CloseDevice(1);
  // Calls are cleared after the close, so a canRead found below can only come from a timer that is
  // still running.
  world().clearCalls();
  pump(100);
  EXPECT_TRUE(calls("canRead").empty());
}

TEST_F(MessageTest, BusStatisticsOfAnOpenChannel) {
  int32_t h = openLeaf();
  addModule();
  auto& traffic = world().bus(0).addNode<simbus::TrafficGenerator>(0x200, 500.0);
  traffic.start();
  auto m = message(1, h, 0x7E5, 0x7E4, {0x60}, 2000);
  for (int i = 0; i < 3; ++i) {
    host.SendSimpleMessageToCANChannel(*m);
    host.ReadSimpleMessageFromCANChannel(m.get(), 2000);
  }
  world().advanceMs(500);

  TBusStatisticsRec s;
  // The 0x55 pattern exposes fields the call leaves unwritten, since they would not match the
  // expected values.
  std::memset(&s, 0x55, sizeof s);
  // Success is 0 here, unlike the sends and reads, which return 1.
  EXPECT_EQ(host.RequestBusStatustics(1, uint32_t(h), &s), 0u);
  EXPECT_EQ(+s.FramesSent, 3);
  // Three replies were read; the generator's frames on the same bus are not part of this count.
  EXPECT_EQ(+s.FramesReceived, 3);
  EXPECT_EQ(+s.BitRate, 500000);
  EXPECT_EQ(+s.Channel, h);
  EXPECT_GT(+s.BusLoad, 0);
  EXPECT_EQ(s.BusOn, 1);

  // Types without statistics get a zeroed record.
  for (uint32_t type : {5u, 10u, 14u}) {
    std::memset(&s, 0x55, sizeof s);
    EXPECT_EQ(host.RequestBusStatustics(type, 0, &s), 0u);
    TBusStatisticsRec zero{};
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << type;
  }
}

TEST_F(MessageTest, DeviceInformationOfAnIdleAndABusyBus) {
  int32_t h = openLeaf();
  world().clearCalls();
  auto idle = message(1, h, 0, 0);
  EXPECT_EQ(host.GetDeviceInfo(idle.get()), 1u);
  EXPECT_EQ(idle->BusActive, 0);
  std::vector<std::string> seen = calls();
  // An idle channel is taken off and on the bus again.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "canBusOff(" + std::to_string(h) + ")"), seen.end());

  auto& traffic = world().bus(0).addNode<simbus::TrafficGenerator>(0x300, 100.0);
  traffic.start();
  // The bus needs traffic before the query, because the activity flag tells whether frames are
  // passing.
  world().advanceMs(200);
  auto m = message(1, h, 0, 0);
  EXPECT_EQ(host.GetDeviceInfo(m.get()), 1u);
  EXPECT_EQ(m->BusActive, 1);
  std::string text = "Manufacturer: Tamrik Simulated Hardware\rUSB DRIVER  : 8.3\rCANLIB DLL  : 8.5";
  // The length stands in the first two data bytes, high byte first: the text has 75 characters, so
  // the bytes are 0 and 77.
  size_t length = size_t(m->Data[0]) << 8 | m->Data[1];
  EXPECT_EQ(length, text.size() + 2);  // the two leading blanks counted, the last carriage return not
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->Data) + 2, text.size()), text);

  auto vector = message(5, 0, 0, 0);
  // Type 5 was not opened in this test, yet the call succeeds and reports an active bus.
  EXPECT_EQ(host.GetDeviceInfo(vector.get()), 1u);
  EXPECT_EQ(vector->BusActive, 1);
}

TEST_F(MessageTest, RepliesAtAnotherBitRateAreNotSeen) {
  simbus::canlib32::addLeaf(world(), 0);
  world().bus(0).bitRate = 250000;
  auto& module = addModule();
  TInitDeviceRec r = initRecord(1, 0, -1, 500000, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto m = message(1, r.ChannelA, 0x7E5, 0x7E4, {0x60}, 100);
  // The send succeeds although no node hears it: the result tells that the write was accepted, not
  // that the frame was received.
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_TRUE(module.requests.empty());
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 100), 0u);
}

}  // namespace
}  // namespace qdektest
