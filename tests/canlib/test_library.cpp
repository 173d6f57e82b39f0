// Load, exports, initialisation, the connected-channel table and close.
#include <algorithm>
#include <functional>
#include <set>

#include "CanlibFixture.h"
#include "TestSupport.h"

namespace qdektest {
namespace {

using simbus::world;

// True when `expected` appears in `seen` in this order (other calls between).
bool inOrder(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
  auto it = seen.begin();
  for (const std::string& e : expected) {
    it = std::find(it, seen.end(), e);
    if (it == seen.end()) return false;
    ++it;
  }
  return true;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + "\n";
  return s;
}

using LibraryTest = CanlibTest;

TEST_F(LibraryTest, ExportsExactlyTheHostInterfaceAndTheTimerPump) {
  RunResult nm = run("nm -D --defined-only " + tessbusPath());
  ASSERT_EQ(nm.code, 0);
  std::set<std::string> defined;
  std::istringstream lines(nm.out);
  std::string addr, kind, name;
  while (lines >> addr >> kind >> name) defined.insert(name);
  std::vector<std::string> names = exportedNames();
  EXPECT_EQ(defined, std::set<std::string>(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 48u);  // 47 of the host's interface and RunDueTimers
}

TEST_F(LibraryTest, ConstantAnswersAndVersionText) {
  char version[64] = {};
  host.GetDllVersion(version);
  EXPECT_STREQ(version, "Tamrik Tech. ver 2.01");
  EXPECT_EQ(host.GetKvaserChannel(), 1u);
  EXPECT_EQ(host.KvaseLINChannel(), 1u);
  EXPECT_EQ(host.GetCANChannel() & 0xFF, 0u);
  EXPECT_EQ(host.InitDll(), 1u);
  EXPECT_EQ(host.CheckECU(), 1u);
  EXPECT_EQ(host.QorvdllCanTraceSetNewFilter(), 1u);
  EXPECT_EQ(host.QorvdllLinTraceSetNewFilter(), 1u);
  EXPECT_EQ(host.ReadData(), 0u);
}

TEST_F(LibraryTest, InitOfTheSingleChannelAdapterMakesTheVendorCallsInOrder) {
  simbus::canlib32::addLeaf(world(), 0);
  TInitDeviceRec r = initRecord(1, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_GE(+r.ChannelA, 0);
  EXPECT_EQ(+r.ChannelB, -1);
  std::string h = std::to_string(r.ChannelA);
  EXPECT_TRUE(
      inOrder(calls(),
              {"canUnloadLibrary()", "canInitializeLibrary()", "canGetNumberOfChannels()", "canGetChannelData(0, 4, 4)",
               "canGetChannelData(0, 17, 4)", "canOpenChannel(0, 0x80)", "canIoCtl(" + h + ", 6, 1000)",
               "canFlushTransmitQueue(" + h + ")", "canFlushReceiveQueue(" + h + ")", "canAccept(" + h + ", 0x0, 6)",
               "canAccept(" + h + ", 0x0, 5)", "canSetBusParams(" + h + ", -2, 0, 0, 0, 0, 0)", "canBusOn(" + h + ")"}))
      << joined(calls());

  uint8_t count = 0;
  TInitDeviceRec entries[20];
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 1u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].DeviceType, 1);
  EXPECT_EQ(entries[0].ApiVersion, 0);
  EXPECT_EQ(+entries[0].ChannelA, +r.ChannelA);
  EXPECT_EQ(+entries[0].BitRateA, 500000);
}

TEST_F(LibraryTest, InitOfTheTwoChannelAdapterOpensBothChannelsAtTheirRates) {
  simbus::canlib32::addLeaf(world(), 2);
  simbus::canlib32::addMemorator(world(), 0, 1);
  simbus::canlib32::addLeafLin(world(), 3);
  TInitDeviceRec r = initRecord(2, 0, 0, 500000, 250000);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_GE(+r.ChannelA, 0);
  ASSERT_GE(+r.ChannelB, 0);
  std::string a = std::to_string(r.ChannelA), b = std::to_string(r.ChannelB);
  EXPECT_TRUE(inOrder(calls(), {"canOpenChannel(1, 0x80)", "canSetBusParams(" + a + ", -2, 0, 0, 0, 0, 0)",
                                "canOpenChannel(2, 0x80)", "canSetBusParams(" + b + ", -3, 0, 0, 0, 0, 0)"}))
      << joined(calls());
  // Neither the single-channel adapter nor the LIN channel is taken.
  for (const std::string& c : calls("canOpenChannel")) {
    EXPECT_NE(c, "canOpenChannel(0, 0x80)");
    EXPECT_NE(c, "canOpenChannel(3, 0x80)");
  }

  uint8_t count = 0;
  TInitDeviceRec entries[20];
  host.GetConnectedChannels(&count, entries);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(+entries[0].ChannelA, +r.ChannelA);
  EXPECT_EQ(+entries[0].ChannelB, +r.ChannelB);
  EXPECT_EQ(+entries[0].BitRateB, 250000);
}

// A reply that came within the read's time is taken even when the reading
// thread was held past the time-out between a look that found nothing and its
// look at the clock (a loaded machine): the read looks once more before it
// gives up. Without that look a module's reply counts as missing.
TEST_F(LibraryTest, AReplyThatCameInTimeIsTakenAfterTheReaderWasHeld) {
  simbus::canlib32::addLeaf(world(), 0);
  TInitDeviceRec r = initRecord(1, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const simbus::Frame& f) {
    return std::vector<simbus::Frame>{simbus::Frame::make(0x7E4, {f.data[0], 9})};
  });
  auto m = message(1, r.ChannelA, 0x7E5, 0x7E4, {0x42}, 50);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 1u);
  // The first look finds nothing (the reply is 1 ms away); the thread is then
  // held 200 ms, during which the reply arrives.
  world().beforeCall(simbus::canlib32::kLibrary, "canReadStatus", [] { world().advanceMs(200); });
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 50) & 0xFF, 1u);
  EXPECT_EQ(+m->Data[0], 0x42);
  EXPECT_EQ(+m->Data[1], 9);
  // A reply that never comes still ends the read after its time.
  auto none = message(1, r.ChannelA, 0x7E6, 0x7E7, {1}, 50);
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*none) & 0xFF, 1u);
  const uint32_t before = world().nowMs();
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(none.get(), 50) & 0xFF, 0u);
  EXPECT_GE(world().nowMs() - before, 50u);
  EXPECT_LE(world().nowMs() - before, 60u);
}

// The single-channel and the two-channel adapter keep channel tables of their
// own: opening one leaves the other's channels open and working.
TEST_F(LibraryTest, EachKvaserTypeKeepsItsOwnChannels) {
  simbus::canlib32::addLeaf(world(), 0);
  simbus::canlib32::addMemorator(world(), 1, 2);
  TInitDeviceRec leaf = initRecord(1, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&leaf) & 0xFF, 1u);
  ASSERT_GE(+leaf.ChannelA, 0);
  world().clearCalls();
  TInitDeviceRec memorator = initRecord(2, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&memorator) & 0xFF, 1u);
  EXPECT_EQ(calls("canOpenChannel"), (std::vector<std::string>{"canOpenChannel(1, 0x80)", "canOpenChannel(2, 0x80)"}));
  for (const std::string& c : calls("canClose")) EXPECT_NE(c, "canClose(" + std::to_string(leaf.ChannelA) + ")");
  auto& heard = world().bus(0).addNode<simbus::RequestResponseNode>(
      0x7E5, 0x7E4, [](const simbus::Frame&) { return std::vector<simbus::Frame>{}; });
  auto m = message(1, leaf.ChannelA, 0x7E5, 0x7E4, {1});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  EXPECT_EQ(heard.requests.size(), 1u);
  // Closing the two-channel adapter closes just its own channels.
  world().clearCalls();
  host.CloseDevice(2);
  auto closed = calls("canClose");
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"canClose(" + std::to_string(memorator.ChannelA) + ")",
                                              "canClose(" + std::to_string(memorator.ChannelB) + ")"}));
}

TEST_F(LibraryTest, SingleChannelTypeIgnoresOtherHardwareAndLinChannels) {
  simbus::canlib32::addMemorator(world(), 0, 1);
  simbus::canlib32::addLeafLin(world(), 0);
  TInitDeviceRec r = initRecord(1, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  EXPECT_EQ(+r.ChannelA, -1);
  EXPECT_EQ(+r.ChannelB, -1);
  EXPECT_TRUE(calls("canOpenChannel").empty());
  uint8_t count = 9;
  TInitDeviceRec entries[20];
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 0u);
  EXPECT_EQ(count, 0);
}

TEST_F(LibraryTest, BitRateTable) {
  struct Case {
    int32_t rate;
    std::string params;  // after the handle; empty = no call
  } cases[] = {
      {1000000, "-1, 0, 0, 0, 0, 0"},
      {800000, "800000, 7, 2, 4, 1, 0"},
      {500000, "-2, 0, 0, 0, 0, 0"},
      {250000, "-3, 0, 0, 0, 0, 0"},
      {125000, "-4, 0, 0, 0, 0, 0"},
      {100000, "-5, 0, 0, 0, 0, 0"},
      {83333, "-8, 0, 0, 0, 0, 0"},
      {62500, "-6, 0, 0, 0, 0, 0"},
      {50000, "-7, 0, 0, 0, 0, 0"},
      {10000, "-9, 0, 0, 0, 0, 0"},
      {20000, ""},
  };
  simbus::canlib32::addLeaf(world(), 0);
  for (const Case& c : cases) {
    world().clearCalls();
    host.CloseDevice(1);
    TInitDeviceRec r = initRecord(1, 0, -1, c.rate, 0);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u) << c.rate;
    std::vector<std::string> set = calls("canSetBusParams");
    if (c.params.empty()) {
      EXPECT_TRUE(set.empty()) << c.rate;
    } else {
      ASSERT_EQ(set.size(), 1u) << c.rate;
      EXPECT_EQ(set[0], "canSetBusParams(" + std::to_string(+r.ChannelA) + ", " + c.params + ")");
    }
  }
}

TEST_F(LibraryTest, NoAdapterTypeSucceedsWithoutEntryAndUnknownTypesFail) {
  TInitDeviceRec none = initRecord(13, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&none) & 0xFF, 1u);
  TInitDeviceRec unknown = initRecord(14, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&unknown) & 0xFF, 0u);
  uint8_t count = 9;
  TInitDeviceRec entries[20];
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 0u);
  EXPECT_EQ(count, 0);
  // A type without a backend here fails and leaves both handles closed.
  TInitDeviceRec vector = initRecord(5, 0, 0);
  EXPECT_EQ(host.QZ_Init_Device(&vector) & 0xFF, 0u);
  EXPECT_EQ(+vector.ChannelA, -1);
  EXPECT_EQ(+vector.ChannelB, -1);
}

TEST_F(LibraryTest, ReinitWithoutChannelsDoesNotCloseTheOpenAdapter) {
  int32_t h = openLeaf();
  world().clearCalls();
  TInitDeviceRec keep = initRecord(1, -1, -1);
  EXPECT_EQ(host.QZ_Init_Device(&keep) & 0xFF, 1u);
  std::vector<std::string> seen = calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "canClose(" + std::to_string(h) + ")"), 1)
      << "only the init's own reopening closes the handle\n"
      << joined(calls());

  world().clearCalls();
  int64_t before = world().nowUs();
  TInitDeviceRec again = initRecord(1, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&again) & 0xFF, 1u);
  // Asking for a channel of an open type closes it first, with its 100 ms wait.
  EXPECT_GE(world().nowUs() - before, 200000);
}

// Every init that opened a channel takes the next entry and keeps it: a close
// leaves the table as it is, and a full table still lets inits succeed.
TEST_F(LibraryTest, ConnectedChannelTableRecordsEveryInitInOrderUntilItIsFull) {
  simbus::canlib32::addLeaf(world(), 0);
  std::vector<int32_t> handles;
  for (int i = 0; i < 25; ++i) {
    TInitDeviceRec r = initRecord(1, 0, -1, 125000 * (i % 4 + 1), 0);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u) << i;
    handles.push_back(+r.ChannelA);
    if (i == 3) host.CloseDevice(1);
  }
  uint8_t count = 0;
  TInitDeviceRec entries[20];
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 1u);
  ASSERT_EQ(count, 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(entries[i].DeviceType, 1) << i;
    EXPECT_EQ(entries[i].ApiVersion, i) << i;
    EXPECT_EQ(+entries[i].ChannelA, handles[size_t(i)]) << i;
    EXPECT_EQ(+entries[i].BitRateA, 125000 * (i % 4 + 1)) << i;
    EXPECT_EQ(+entries[i].ChannelB, -1) << i;
  }
  host.CloseDevice(1);
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 1u);
  EXPECT_EQ(count, 20);
}

// The libraries bound for the life of the library are bound when it loads, so
// the USB board starts then; its first init uses the started board.
TEST_F(LibraryTest, VendorLibrariesAreBoundAtLoadAndTheUsbBoardStartsThen) {
  host.unload();
  world().reset();
  simbus::softing::addUsb(world(), 0);
  ASSERT_TRUE(host.load());
  const auto usb = [] { return world().callTexts(simbus::softing::kUsb, ""); };
  const std::vector<std::string> atLoad = usb();
  EXPECT_TRUE(inOrder(atLoad, {"INIPC_initialize_board(0xFFFF, 10)", "CANPC_reset_board()", "CANPC_reset_chip()"}))
      << joined(atLoad);

  world().clearCalls();
  TInitDeviceRec r = initRecord(8, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, 0);
  EXPECT_TRUE(world().callTexts(simbus::softing::kUsb, "INIPC_initialize_board").empty()) << joined(usb());
}

TEST_F(LibraryTest, CloseEndsEveryDriverCallUntilTheNextInit) {
  int32_t h = openLeaf();
  host.CloseDevice(1);
  EXPECT_EQ(calls("canClose").back(), "canClose(" + std::to_string(h) + ")");

  world().clearCalls();
  auto m = message(1, h, 0x7E5, 0x7E4, {1, 2, 3});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m), 0u);
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 50), 0u);
  EXPECT_EQ(host.J1939SendSimpleMessage(*m) & 0xFF, 0u);
  EXPECT_EQ(host.GetDeviceInfo(m.get()), 0u);
  EXPECT_TRUE(calls().empty()) << joined(calls());

  TInitDeviceRec r = initRecord(1, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  auto again = message(1, r.ChannelA, 0x7E5, 0x7E4, {1, 2, 3});
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*again), 1u);
}

TEST_F(LibraryTest, StatisticsTimerRunsFromTheHostsLoop) {
  EXPECT_EQ(host.RunDueTimers(), -1);
  int32_t h = openLeaf();
  world().clearCalls();
  int32_t next = host.RunDueTimers();
  EXPECT_GE(next, 0);
  EXPECT_LE(next, 200);
  pump(1000);
  EXPECT_EQ(calls("canRequestBusStatistics").size(), 5u);
  EXPECT_EQ(calls("canRequestBusStatistics").front(), "canRequestBusStatistics(" + std::to_string(h) + ")");
}

TEST_F(LibraryTest, TraceSlotNumbersOutsideTheTableAreRefused) {
  openLeaf();
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(20, 1, 0), 0u);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(-1, 1, 0), 0u);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(0, 1, 7), 0u);  // no channel 7
  EXPECT_EQ(host.FreeCanTraceThread(-1, 3), 1u);
  EXPECT_EQ(host.FreeCanTraceThread(3, 20), 0u);
  EXPECT_EQ(host.FreeCanTraceThread(1000000, 3), 0u);
  host.SetCanTraceInterval(25, 300, 0);
  host.GetCanBusOffCallBack(-5, 1);
  host.GetCanBusOffCallBack(20, 1);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(19, 1, 0), 1u);
}

TEST_F(LibraryTest, HostPathsAreCopiedWithBounds) {
  std::string longPath(10000, 'k');
  host.ReceivePassThruDriverName(longPath.c_str());
  host.SetFlexrayActiveBus(longPath.c_str());
  host.ReceivePassThruDriverName(nullptr);
  // A path of the maker's PassThru driver for this hardware still opens the adapter.
  host.ReceivePassThruDriverName("/opt/drivers/kvaser_pt.so");
  openLeaf();
}

// A caller that passes no record or buffer gets 0 (or nothing done), never
// a write through the null pointer.
TEST_F(LibraryTest, NullPointersAreAnsweredZero) {
  openLeaf();
  const struct {
    const char* call;
    std::function<uint32_t()> run;
  } calls[] = {
      {"QZ_Init_Device", [&] { return host.QZ_Init_Device(nullptr); }},
      {"GetConnectedChannels", [&] { return host.GetConnectedChannels(nullptr, nullptr); }},
      {"GetDeviceInfo", [&] { return host.GetDeviceInfo(nullptr); }},
      {"RequestBusStatustics", [&] { return host.RequestBusStatustics(1, 0, nullptr); }},
      {"ReadSimpleMessageFromCANChannel", [&] { return host.ReadSimpleMessageFromCANChannel(nullptr, 10); }},
      {"J1939ReadMessage", [&] { return host.J1939ReadMessage(nullptr, 0); }},
      {"J1939ReadSpecific", [&] { return host.J1939ReadSpecific(nullptr, 0); }},
      {"ZQKSendComplexMessageToCAN",
       [&] { return host.ZQKSendComplexMessageToCAN(0x22, *message(1, 0, 0x7E0, 0x7E8), 4, nullptr); }},
  };
  for (const auto& c : calls) EXPECT_EQ(c.run() & 0xFF, 0u) << c.call;
  host.CloseDeviceEx(nullptr);
  host.GetDllVersion(nullptr);
}

TEST_F(LibraryTest, MissingVendorLibraryShowsItsMessageAndNeverLoadsFromTheWorkingFolder) {
  // The bare host has no dlls folder beside it; its working folder has one.
  std::string binDir = std::string(QDEK_BINARY_DIR) + "/bin";
  RunResult r = run("cd " + binDir + " && bare_host/tessbus_bare_host " + tessbusPath() + " 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  // Reported when the library loads, which still succeeds, and again by the init that tries it anew.
  const std::string message = "Kvaser Device Error !: CANLIB32.DLL  NOT FOUND.\n";
  EXPECT_EQ(r.out, message + "loaded\n" + message + "init 0 -1 -1\n");
}

TEST_F(LibraryTest, AMissingEntryPointIsNeverCalled) {
  // The vendor library beside this host lacks canRead: reads and trace fills answer nothing, and nothing crashes.
  RunResult r = run(std::string(QDEK_BINARY_DIR) + "/bin/without_canread/tessbus_variant_host 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("init 1 send 1 read 0 trace 1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qdektest
