// Every device type through its simulated vendor library, the same way:
// init, request and reply, echoes, trace batches, statistics, device
// information, close and a second init.
#include <functional>
#include <map>

#include "CanlibFixture.h"
#include "SimVendorSetup.h"
#include "TestSupport.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;

struct BackendCase {
  const char* name;
  uint8_t type;
  const char* library;                        // the vendor library's name in the call log
  std::function<void(TessbusHost&)> prepare;  // adapters, driver paths
  std::vector<std::string> initCalls;         // calls the init makes, in order (first words)
  std::string sendCall;                       // the vendor call that carries the request
  std::string infoText;                       // part of the device text; empty: no text
  std::vector<std::string> closeCalls;        // calls that close what the init opened
  bool traces = true;
  bool channelKeyed = true;  // the record's Channel names the adapter channel to send on
};

std::string binDir() { return std::string(QDEK_BINARY_DIR) + "/bin"; }

void PrintTo(const BackendCase& c, std::ostream* os) { *os << c.name; }

std::string functionOf(const std::string& call) { return call.substr(0, call.find('(')); }

class BackendTest : public CanlibTest, public ::testing::WithParamInterface<BackendCase> {};

std::vector<BackendCase> cases() {
  return {
      {"CANdo",
       0,
       simbus::cando::kLibrary,
       [](TessbusHost&) { simbus::cando::addAdapter(world(), 0); },
       {"CANdoOpen", "CANdoSetBaudRate", "CANdoSetMode", "CANdoSetFilters", "CANdoFlushBuffers", "CANdoSetState"},
       "CANdoTransmit(0, 0x7E5, 0, 8, [60 01 00 00 00 00 00 00])",
       "Device Name : CANdo AN",
       {"CANdoSetState", "CANdoClose"},
       true,
       false},
      {"PassThru",
       4,
       simbus::j2534::kGeneric,
       [](TessbusHost& h) {
         simbus::j2534::addAdapter(world(), simbus::j2534::kGeneric, 0, 1);
         h.ReceivePassThruDriverName((binDir() + "/j2534/simj2534.so").c_str());
       },
       {"PassThruOpen", "PassThruConnect"},
       "PassThruWriteMsgs(1, 0x7E5, [60 01 00 00 00 00 00 00], 0x0, 1, 0)",
       "",
       {"PassThruDisconnect", "PassThruClose"},
       true,
       false},
      {"Logger",
       11,
       simbus::j2534::kMaker,
       [](TessbusHost& h) {
         simbus::j2534::addAdapter(world(), simbus::j2534::kMaker, 0, 1);
         h.ReceivePassThruDriverName((binDir() + "/QLNK32.so").c_str());
       },
       {"PassThruOpen", "PassThruConnect"},
       "PassThruWriteMsgs(0, 0x7E5, [60 01 00 00 00 00 00 00], 0x0, 1, 0)",
       "",
       {"PassThruDisconnect", "PassThruClose"}},
      {"VectorCan",
       5,
       simbus::vector::kLibrary,
       [](TessbusHost&) {
         simbus::vector::addChannel(world(), 0);
         simbus::vector::addChannel(world(), 1);
       },
       {"ncdOpenDriver", "ncdGetChannelMask", "ncdOpenPort", "ncdSetChannelBitrate", "ncdSetChannelMode",
        "ncdSetReceiveMode", "ncdResetAcceptance", "ncdSetChannelAcceptance", "ncdActivateChannel", "ncdResetClock",
        "ncdFlushTransmitQueue", "ncdFlushReceiveQueue"},
       "ncdTransmit(0, 0x1, 0x7E5, [60 01 00 00 00 00 00 00])",
       "",
       {"ncdClosePort", "ncdDeactivateChannel", "ncdCloseDriver"}},
      {"VectorCanType7",
       7,
       simbus::vector::kLibrary,
       [](TessbusHost&) { simbus::vector::addChannel(world(), 0); },
       {"ncdOpenDriver", "ncdGetChannelMask", "ncdOpenPort", "ncdActivateChannel"},
       "ncdTransmit(0, 0x1, 0x7E5, [60 01 00 00 00 00 00 00])",
       "",
       {"ncdClosePort", "ncdCloseDriver"}},
      {"VectorXl",
       6,
       simbus::vector::kLibrary,
       [](TessbusHost&) {
         simbus::vector::addChannel(world(), 0);
         simbus::vector::addChannel(world(), 1);
       },
       {"xlOpenDriver", "xlGetDriverConfig", "xlSetApplConfig", "xlGetChannelIndex", "xlOpenPort", "xlOpenPort",
        "xlGenerateSyncPulse", "xlSetNotification", "xlCanSetChannelBitrate", "xlCanSetChannelMode",
        "xlCanSetReceiveMode", "xlCanResetAcceptance", "xlCanSetChannelAcceptance", "xlActivateChannel",
        "xlActivateChannel", "xlSetTimerRate", "xlResetClock"},
       "xlCanTransmit(0, 0x3, 1, 0x7E5, [60 01 00 00 00 00 00 00])",
       "",
       {"xlClosePort", "xlDeactivateChannel", "xlCloseDriver"},
       true,
       false},
      {"Komodo",
       3,
       simbus::komodo::kLibrary,
       [](TessbusHost&) { simbus::komodo::addInterface(world(), 0, 1); },
       {"km_open", "km_acquire", "km_can_bitrate", "km_get_samplerate", "km_latency", "km_timeout", "km_enable"},
       "km_can_write(1, 0, 1, 0, 0x7E5, [60 01 00 00 00 00 00 00])",
       "SW version    : 1.02",
       {"km_close"}},
      {"SoftingUsb",
       8,
       simbus::softing::kUsb,
       [](TessbusHost&) { simbus::softing::addUsb(world(), 0); },
       {"INIPC_initialize_board", "CANPC_reset_board", "CANPC_reset_chip", "CANPC_get_serial_number",
        "CANPC_get_version", "CANPC_initialize_chip", "CANPC_set_acceptance", "CANPC_set_mode",
        "CANPC_set_output_control", "CANPC_enable_fifo", "CANPC_enable_timestamps", "CANPC_enable_fifo_transmit_ack",
        "CANPC_start_chip"},
       "CANPC_send_data(0x7E5, 0, 8, [60 01 00 00 00 00 00 00])",
       "FW version    : 2.05",
       {"INIPC_close_board"}},
      {"SoftingCard",
       9,
       simbus::softing::kCard,
       [](TessbusHost&) { simbus::softing::addCard(world(), 0, 1); },
       {"INIPC_initialize_board", "CANPC_initialize_chip", "CANPC_initialize_chip2", "CANPC_start_chip"},
       "CANPC_send_data(0x7E5, 0, 8, [60 01 00 00 00 00 00 00])",
       "Serial Number : 4711",
       {"INIPC_close_board"}},
  };
}

TEST_P(BackendTest, InitRequestEchoTraceStatisticsInformationCloseAndReinit) {
  const BackendCase& c = GetParam();
  c.prepare(host);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame& f) {
    return std::vector<Frame>{Frame::make(0x7E4, {f.data[0], 0, 7, 1, 2, 3, 4, 5})};
  });
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);

  // Init: the vendor calls in their order.
  TInitDeviceRec r = initRecord(c.type, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  ASSERT_NE(+r.ChannelA, -1);
  std::vector<std::string> made;
  for (const std::string& call : world().callTexts(c.library)) made.push_back(functionOf(call));
  size_t at = 0;
  for (const std::string& expected : c.initCalls) {
    auto it = std::find(made.begin() + long(at), made.end(), expected);
    ASSERT_NE(it, made.end()) << "missing or out of order: " << expected;
    at = size_t(it - made.begin()) + 1;
  }

  // Request and reply, each echoed to the monitor.
  world().clearCalls();
  auto m = message(c.type, r.ChannelA, 0x7E5, 0x7E4, {0x60, 1, 0, 0, 0, 0, 0, 0}, 500);
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 1u);
  auto sent = world().callTexts(c.library, functionOf(c.sendCall));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), c.sendCall);
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 500) & 0xFF, 1u);
  EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 8), (std::vector<uint8_t>{0x60, 0, 7, 1, 2, 3, 4, 5}));
  ASSERT_GE(monitored().size(), 2u);
  EXPECT_EQ(+monitored()[0].Id, 0x7E5u);
  EXPECT_EQ(+monitored().back().Id, 0x7E4u);
  // A record naming a channel this init did not open sends nothing.
  if (c.channelKeyed) {
    auto other = message(c.type, 9, 0x7E5, 0x7E4, {0x60, 1}, 500);
    EXPECT_EQ(host.SendSimpleMessageToCANChannel(*other) & 0xFF, 0u);
  }

  // Trace: frames of another node arrive in batches.
  if (c.traces) {
    host.CreateNewTraceViewer(&CanlibTest::onTrace);
    ASSERT_EQ(host.TraceViewerStartLoggingEx(2, c.type, 0) & 0xFF, 1u);
    for (int i = 0; i < 20; ++i) {
      world().bus(0).transmit(Frame::make(0x321, {uint8_t(i)}), nullptr, nullptr, 500000);
      pump(5);
    }
    pump(60);
    int traced = 0;
    for (auto& b : batches())
      for (auto& f : b)
        if (f.Id == 0x321) ++traced;
    EXPECT_EQ(traced, 20);
  }

  // Statistics answer without fault; device information in the form the host reads.
  TBusStatisticsRec st{};
  host.RequestBusStatustics(c.type, uint32_t(r.ChannelA), &st);
  auto info = message(c.type, r.ChannelA, 0, 0);
  uint32_t infoResult = host.GetDeviceInfo(info.get()) & 0xFF;
  if (!c.infoText.empty()) {
    EXPECT_EQ(infoResult, 1u);
    size_t n = size_t(info->Data[0]) * 256 + info->Data[1];
    ASSERT_LT(n, 8190u);
    std::string text(reinterpret_cast<const char*>(info->Data + 2), n);
    EXPECT_NE(text.find(c.infoText), std::string::npos) << text;
  }

  // Close: what the init opened is closed; nothing goes out afterwards.
  world().clearCalls();
  host.CloseDevice(c.type);
  for (const std::string& f : c.closeCalls) EXPECT_FALSE(world().callTexts(c.library, f).empty()) << f;
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 0u);

  // A second init opens the adapter again.
  r = initRecord(c.type, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  m->Channel = r.ChannelA;
  EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 1u);
  host.CloseDevice(c.type);
}

// The CANdo adapter counts failed sends and failed receives in a row; the host
// hears of them from the second on, and a success clears them. Its timer runs
// while it is open.
TEST_F(CanlibTest, CandoCountsFailedTransfersAndRunsItsTimerWhileOpen) {
  simbus::cando::addAdapter(world(), 0);
  EXPECT_EQ(host.RunDueTimers(), -1);
  TInitDeviceRec r = initRecord(0, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_GE(host.RunDueTimers(), 0);
  auto m = message(0, 0, 0x7E5, 0x7E4, {1}, 20);
  world().failCall(simbus::cando::kLibrary, "CANdoTransmit", -1, 2);
  const std::vector<std::pair<uint32_t, uint32_t>> sends = {{0, 0}, {0, 1}, {1, 0}};  // result, error flag
  for (const auto& [result, flag] : sends) {
    EXPECT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, result);
    EXPECT_EQ(host.GetCANdoWriteError(), flag);
  }
  world().failCall(simbus::cando::kLibrary, "CANdoReceive", -1, 0);  // every receive fails
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 20) & 0xFF, 0u);
  EXPECT_EQ(host.GetCANdoReadError(), 1u);
  world().failCall(simbus::cando::kLibrary, "CANdoReceive", -1, 1);  // one more, then they succeed
  EXPECT_EQ(host.ReadSimpleMessageFromCANChannel(m.get(), 20) & 0xFF, 0u);
  EXPECT_EQ(host.GetCANdoReadError(), 0u);
  host.CloseDevice(0);
  EXPECT_EQ(host.RunDueTimers(), -1);
}

// The CANdo init leaves the record's channel handles as the host gave them;
// a step that fails leaves its device to the close that follows the failed
// init, which stops the device before it closes it.
TEST_F(CanlibTest, CandoInitKeepsTheHostsHandlesAndLeavesAFailedDeviceToTheClose) {
  simbus::cando::addAdapter(world(), 0);
  TInitDeviceRec r = initRecord(0, -1, 0, 0, 0);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  EXPECT_EQ(+r.ChannelA, -1);
  EXPECT_EQ(+r.ChannelB, 0);
  uint8_t count = 0;
  TInitDeviceRec entries[20] = {};
  ASSERT_EQ(host.GetConnectedChannels(&count, entries), 1u);
  EXPECT_EQ(+entries[0].ChannelA, -1);
  EXPECT_EQ(+entries[0].ChannelB, 0);

  // A bit rate below 100 bit/s gives the load formula nothing to divide by.
  TBusStatisticsRec st{};
  host.RequestBusStatustics(0, 0, &st);
  EXPECT_EQ(+st.BitRate, 0);

  world().failCall(simbus::cando::kLibrary, "CANdoSetMode", -1);
  world().clearCalls();
  r = initRecord(0, 0, -1);
  EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 0u);
  std::vector<std::string> after;
  bool failed = false;
  for (const std::string& call : world().callTexts(simbus::cando::kLibrary)) {
    if (failed && call.rfind("CANdo", 0) == 0) after.push_back(call);
    failed = failed || call.rfind("CANdoSetMode", 0) == 0;
  }
  EXPECT_EQ(after, (std::vector<std::string>{"CANdoSetState(0)", "CANdoClose()"}));
}

// A reception on an adapter that is not open answers 0: after the
// reception's time while the adapter's library is bound, at once when it is not.
TEST_F(CanlibTest, ReceptionsOnAnAdapterThatIsNotOpenAnswerAfterTheirTimeWhileTheLibraryIsBound) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::function<uint32_t()> receive;
    int64_t waitMs;
  };
  auto read = [this](uint8_t type) {
    return [this, type] {
      auto m = message(type, 0, 0x7E0, 0x7E8, {}, 300);
      return host.ReadSimpleMessageFromCANChannel(m.get(), 300) & 0xFF;
    };
  };
  auto openAndClose = [this](uint8_t type) {
    TInitDeviceRec r = initRecord(type, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    host.CloseDevice(type);
  };
  const std::vector<Row> rows = {
      {"CANdo read, library bound at load", [] {}, read(0), 300},
      {"CANdo script fill, library bound at load", [] {},
       [this] {
         TTraceFrameRec rec{};
         return host.PythonReceiveMessage(&rec);
       },
       5000},
      {"CANdo read after a close let the library go",
       [&] {
         simbus::cando::addAdapter(world(), 0);
         openAndClose(0);
       },
       read(0), 0},
      {"Softing read, library bound at load",
       [this] {
         host.unload();
         simbus::softing::addUsb(world(), 0);
         ASSERT_TRUE(host.load());
       },
       read(8), 300},
      {"Softing read after a close let the library go",
       [&] {
         simbus::softing::addUsb(world(), 0);
         openAndClose(8);
       },
       read(8), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.unload();
    world().reset();
    ASSERT_TRUE(host.load());
    row.prepare();
    const int64_t before = world().nowUs();
    EXPECT_EQ(row.receive(), 0u);
    const int64_t tookMs = (world().nowUs() - before) / 1000;
    EXPECT_GE(tookMs, row.waitMs);
    EXPECT_LT(tookMs, row.waitMs + 50);
  }
}

// Library time runs from the library's load: the init of an adapter, the
// CANdo adapter's own again included, does not start it again, so the times
// of the CANdo adapter's echoes run on.
TEST_F(CanlibTest, LibraryTimeRunsOnAcrossTheInitsOfAdapters) {
  TempDir dir;
  std::string config;
  for (int i = 0; i < 20; ++i) config += std::string{char(i + 1), 0, 0, 0};
  writeAll(dir.file("fr.cfg"), config);
  const std::vector<std::pair<uint8_t, std::function<void()>>> rows = {
      {8, [] { simbus::softing::addUsb(world(), 1); }},
      {5, [] { simbus::vector::addChannel(world(), 1); }},
      {6, [] { simbus::vector::addChannel(world(), 1); }},
      {3, [] { simbus::komodo::addInterface(world(), 1, 2); }},
      {12,
       [this, &dir] {
         simbus::j2534::addAdapter(world(), simbus::j2534::kMaker, 1, 2);
         host.SetFlexrayActiveBus(dir.file("fr.cfg").c_str());
       }},
      {0, [] {}},
  };
  for (const auto& [type, prepare] : rows) {
    SCOPED_TRACE(int(type));
    host.unload();
    world().reset();
    ASSERT_TRUE(host.load());
    prepare();
    simbus::cando::addAdapter(world(), 0);
    host.QorvdllRcvCallBack(&CanlibTest::onMonitor);
    TInitDeviceRec cando = initRecord(0, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&cando) & 0xFF, 1u);
    pump(5000);
    TInitDeviceRec other = initRecord(type, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&other) & 0xFF, 1u);
    monitored().clear();
    auto m = message(0, 0, 0x7E5, 0x7E4, {1});
    ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
    ASSERT_EQ(monitored().size(), 1u);
    EXPECT_GE(+monitored()[0].Time, 5000u);
  }
}

// The CANdo trace counts the frames of its latest read, and cuts its times to
// the millisecond where the copies a send drains from the adapter round them.
TEST_F(CanlibTest, CandoTraceCountsItsLatestReadAndCutsItsTimes) {
  simbus::cando::addAdapter(world(), 0);
  TInitDeviceRec r = initRecord(0, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  int64_t busOn = 0;
  for (const simbus::CallRecord& c : world().calls())
    if (c.function == "CANdoSetState" && c.args == "1") busOn = c.timeUs;
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(3, 0, 0), 1u);
  pump(30);

  for (int burst : {5, 3}) {
    for (int i = 0; i < burst; ++i) world().bus(0).transmit(Frame::make(0x100, {uint8_t(i)}), nullptr, nullptr, 500000);
    world().clearCalls();
    const std::string read = "CANdoReceive(-> " + std::to_string(burst) + ")";
    for (int ms = 0; ms < 40 && world().callTexts(simbus::cando::kLibrary, "CANdoReceive").empty(); ++ms) pump(1);
    ASSERT_EQ(world().callTexts(simbus::cando::kLibrary, "CANdoReceive"), std::vector<std::string>{read});
  }
  TBusStatisticsRec st{};
  host.RequestBusStatustics(0, 0, &st);
  EXPECT_EQ(+st.FramesReceived, 3);

  // Frames 999 us into a millisecond of the adapter's clock (its time stamps
  // count 25.6 us from the bus-on), one read by the trace, one drained by a send.
  auto frameLateInItsMillisecond = [&](uint32_t id) {
    world().advanceUs((999 - (world().nowUs() - busOn) % 1000 + 1000) % 1000);
    world().bus(0).transmit(Frame::make(id, {1}), nullptr, nullptr, 500000);
    return uint32_t((world().nowUs() - busOn) / 1000);
  };
  batches().clear();
  const uint32_t traced = frameLateInItsMillisecond(0x101);
  pump(30);
  const uint32_t drained = frameLateInItsMillisecond(0x102);
  auto m = message(0, 0, 0x7E5, 0x7E4, {1});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  pump(30);
  std::map<uint32_t, uint32_t> times;
  for (const auto& b : batches())
    for (const TTraceFrameRec& f : b) times[uint32_t(f.Id)] = f.Time;
  ASSERT_EQ(times.count(0x101) + times.count(0x102), 2u);
  EXPECT_EQ(times[0x101], traced);
  EXPECT_EQ(times[0x102], drained + 1);
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceType, BackendTest, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qdektest
