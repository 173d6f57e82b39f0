// The script channel's receive ring and the seed/key service.
#include "CanlibFixture.h"
#include "SimVendorSetup.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;

class ScriptTest : public CanlibTest {
 public:
  // The script picks its identifier through the card types, then works on the CANdo adapter.
  void openCandoFor(uint32_t id) {
    TInitDeviceRec card = initRecord(8, 0, -1);
    host.QZ_Init_Device(&card);
    ASSERT_EQ(host.CreatePythonChannel(id), 1u);
    simbus::cando::addAdapter(world(), 0);
    TInitDeviceRec r = initRecord(0, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  }
};

TEST_F(ScriptTest, ASegmentedAnswerFillsTheRingWhichHandsOutOneRecordPerCall) {
  openCandoFor(0x7E4);
  world().bus(0).addNode<simbus::RequestResponseNode>(0x7E5, 0x7E4, [](const Frame&) {
    return std::vector<Frame>{
        Frame::make(0x7E4, {0x10, 20, 0x62, 1, 2, 3, 4, 5}), Frame::make(0x7E4, {0x21, 6, 7, 8, 9, 10, 11, 12}),
        Frame::make(0x7E4, {0x22, 13, 14, 15, 16, 17, 18, 19}), Frame::make(0x7E4, {0x23, 0, 0, 0, 0, 0, 0, 0})};
  });
  auto m = message(0, 0, 0x7E5, 0x7E4, {0x22, 1});
  ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m), 1u);
  TTraceFrameRec rec{};
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x10);
  // The first frame's flow control went out on the script's flow-control identifier.
  EXPECT_EQ(world().callTexts(simbus::cando::kLibrary, "CANdoTransmit").back(),
            "CANdoTransmit(0, 0x0, 0, 8, [30 00 00 00 00 00 00 00])");
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x21);
  world().clearCalls();
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x22);  // 6 + 7 + 7 = 20: the fill ended here, the fourth frame waits
  EXPECT_TRUE(world().callTexts(simbus::cando::kLibrary, "CANdoReceive").empty());
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x23);
}

TEST_F(ScriptTest, AReceiveWithoutARecordAnswersZeroAndAFullRingDropsTheRest) {
  openCandoFor(0x7E4);
  TTraceFrameRec rec{};
  rec.Id = 0xDEAD;
  EXPECT_EQ(host.PythonReceiveMessage(&rec), 0u);
  EXPECT_EQ(+rec.Id, 0xDEADu);

  // A peer that keeps sending first frames: the ring keeps 1,024 and drops the rest of that fill.
  for (int i = 0; i < 1100; ++i)
    world().bus(0).transmit(Frame::make(0x7E4, {0x10, 0xFF, uint8_t(i), uint8_t(i >> 8)}), nullptr, nullptr, 500000);
  int taken = 0;
  while (taken < 1024 && host.PythonReceiveMessage(&rec) == 1u) ++taken;
  EXPECT_EQ(taken, 1024);
  EXPECT_EQ(rec.Data[2] + 256 * rec.Data[3], 1023);
}

TEST_F(ScriptTest, KvaserScriptFilterReceivesItsIdentifierAndCarriesIntoLaterTraceStarts) {
  openLeaf();
  world().clearCalls();
  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  std::vector<std::string> accepts = calls("canAccept");
  ASSERT_EQ(accepts.size(), 2u);
  const std::string sh = accepts[0].substr(10, accepts[0].find(',') - 10);
  // Extended kinds: the library starts with extended identifiers.
  EXPECT_EQ(accepts,
            (std::vector<std::string>{"canAccept(" + sh + ", 0x9FFFFFFF, 6)", "canAccept(" + sh + ", 0x7E4, 5)"}));

  world().bus(0).transmit(Frame::make(0x7E4, {0x62, 1, 2}), nullptr, nullptr, 500000);
  TTraceFrameRec rec{};
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(+rec.Id, 0x7E4u);
  EXPECT_EQ(rec.Data[0], 0x62);

  // A trace channel opened after the script channel gets the script's filter, not "everything".
  world().clearCalls();
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 1, 0), 1u);
  accepts = calls("canAccept");
  ASSERT_EQ(accepts.size(), 2u);
  const std::string th = accepts[0].substr(10, accepts[0].find(',') - 10);
  EXPECT_NE(th, sh);
  EXPECT_EQ(accepts,
            (std::vector<std::string>{"canAccept(" + th + ", 0x9FFFFFFF, 6)", "canAccept(" + th + ", 0x7E4, 5)"}));
  host.PythonClose();
  EXPECT_EQ(calls("canClose").back(), "canClose(" + sh + ")");
}

// The script channel listens on the adapter's first channel also after an
// init that opened none (no connected-channel entry yet).
TEST_F(ScriptTest, KvaserScriptChannelOpensTheFirstChannelAfterAnInitThatOpenedNone) {
  simbus::canlib32::addLeaf(world(), 0);
  TInitDeviceRec r = initRecord(1, -1, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  uint8_t count = 0;
  TInitDeviceRec entries[20]{};
  EXPECT_EQ(host.GetConnectedChannels(&count, entries), 0u);
  world().clearCalls();
  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  EXPECT_EQ(calls("canOpenChannel"), (std::vector<std::string>{"canOpenChannel(0, 0x100)"}));
  world().bus(0).transmit(Frame::make(0x7E4, {0x62, 1}), nullptr, nullptr, 500000);
  TTraceFrameRec rec{};
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(+rec.Id, 0x7E4u);
}

// The Kvaser script channel ends with an initialisation of either type, and
// outlives a close of the two-channel adapter.
TEST_F(ScriptTest, KvaserScriptChannelEndsWithAnInitNotWithAClose) {
  openLeaf();
  simbus::canlib32::addMemorator(world(), 1, 2);
  TInitDeviceRec memorator = initRecord(2, 0, -1);
  TTraceFrameRec rec{};

  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  ASSERT_EQ(host.QZ_Init_Device(&memorator) & 0xFF, 1u);
  world().bus(0).transmit(Frame::make(0x7E4, {0x62}), nullptr, nullptr, 500000);
  EXPECT_EQ(host.PythonReceiveMessage(&rec), 0u);

  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  host.CloseDevice(2);
  world().bus(0).transmit(Frame::make(0x7E4, {0x63}), nullptr, nullptr, 500000);
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x63);
}

// The Komodo fill echoes its flow control at the time it went out, and reads
// the rest of a segmented answer for as long as frames keep coming, past its
// 5 s: the limit ends a fill only after a read that found nothing.
TEST_F(ScriptTest, KomodoFillEchoesItsFlowControlLateAndReadsOnWhileFramesCome) {
  TInitDeviceRec card = initRecord(8, 0, -1);
  host.QZ_Init_Device(&card);
  ASSERT_EQ(host.CreatePythonChannel(0x7E4), 1u);
  simbus::komodo::addInterface(world(), 0, 1);
  TInitDeviceRec r = initRecord(3, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
  host.QorvdllRcvCallBack(&CanlibTest::onMonitor);

  // The flow control takes 3 ms to go out; the next read finds six seconds of
  // other traffic waiting, then the answer's consecutive frame.
  world().beforeCall(simbus::komodo::kLibrary, "km_can_async_collect", [] { world().advanceMs(3); });
  world().beforeCall(simbus::komodo::kLibrary, "km_can_read", [] {
    world().beforeCall(simbus::komodo::kLibrary, "km_can_read", [] {
      auto& traffic = world().bus(0).addNode<simbus::TrafficGenerator>(0x100, 100.0);
      traffic.start();
      world().advanceMs(6000);
      traffic.stop();
      world().bus(0).transmit(Frame::make(0x7E4, {0x21, 6, 7, 8, 9, 10, 11, 12}), nullptr, nullptr, 500000);
    });
  });
  world().bus(0).transmit(Frame::make(0x7E4, {0x10, 13, 0x62, 1, 2, 3, 4, 5}), nullptr, nullptr, 500000);
  TTraceFrameRec rec{};
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x10);
  ASSERT_EQ(monitored().size(), 3u);  // the first frame, its flow control, the consecutive frame
  EXPECT_EQ(monitored()[1].Data[0], 0x30);
  EXPECT_EQ(+monitored()[1].Time, monitored()[0].Time + 3);

  world().clearCalls();
  ASSERT_EQ(host.PythonReceiveMessage(&rec), 1u);
  EXPECT_EQ(rec.Data[0], 0x21);
  EXPECT_TRUE(world().callTexts(simbus::komodo::kLibrary, "km_can_read").empty());
}

TEST_F(ScriptTest, TypesWithoutAScriptChannel) {
  TTraceFrameRec rec{};
  for (uint8_t type : {5, 7, 10, 12, 13}) {
    TInitDeviceRec r = initRecord(type, -1, -1);
    host.QZ_Init_Device(&r);
    EXPECT_EQ(host.PythonReceiveMessage(&rec), 0u) << int(type);
  }
  EXPECT_EQ(host.PythonSendMessage(), 0u);
}

class SeedKeyTest : public CanlibTest {};

TEST_F(SeedKeyTest, ComputesTheKeyOfTheLibraryInTheSecurityFolder) {
  uint8_t length = 0xEE;
  uint8_t* key = nullptr;
  const uint8_t seed[4] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(host.CalculateSecurityKey(4, &length, &key, seed), 0u);
  EXPECT_EQ(length, 0xEE);
  EXPECT_EQ(key, nullptr);

  ASSERT_EQ(host.SetSecurityDll("seedkey.dll"), 1u);
  ASSERT_EQ(host.CalculateSecurityKey(4, &length, &key, seed), 1u);
  ASSERT_EQ(length, 3);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 3), (std::vector<uint8_t>{0x11 ^ 0x5A, 0x22 ^ 0x5A, 0x33 ^ 0x5A}));
  EXPECT_EQ(world().callTexts("seedkey"),
            (std::vector<std::string>{"ASAP1A_CCP_ComputeKeyFromSeed([11 22 33 44], 4, 3)"}));

  // The library cannot answer an empty seed: no key.
  length = 0xEE;
  EXPECT_EQ(host.CalculateSecurityKey(0, &length, &key, seed), 0u);
  EXPECT_EQ(length, 0xEE);

  // No place for the answer, or no seed of the length given: 0, no call.
  world().clearCalls();
  EXPECT_EQ(host.CalculateSecurityKey(4, nullptr, &key, seed), 0u);
  EXPECT_EQ(host.CalculateSecurityKey(4, &length, nullptr, seed), 0u);
  EXPECT_EQ(host.CalculateSecurityKey(4, &length, &key, nullptr), 0u);
  EXPECT_TRUE(world().callTexts("seedkey").empty());

  host.FreeSecurityDll();
  EXPECT_EQ(host.CalculateSecurityKey(4, &length, &key, seed), 0u);
}

TEST_F(SeedKeyTest, OnlyALibraryInsideTheSecurityFolderIsLoaded) {
  EXPECT_EQ(host.SetSecurityDll(""), 0u);
  EXPECT_EQ(world().messages.back(), "Security info: Security dll not selected !");
  for (const char* name : {"ecu\\seedkey.dll", "ecu/seedkey.dll"}) {
    world().messages.clear();
    EXPECT_EQ(host.SetSecurityDll(name), 1u) << name;
    EXPECT_TRUE(world().messages.empty()) << name;
  }
  const std::string library = std::string(QDEK_BINARY_DIR) + "/bin/Security/seedkey.so";
  for (const std::string& name :
       {std::string("../Security/seedkey.dll"), std::string("sub/seedkey.dll"),
        std::string("..\\Security\\seedkey.dll"), library, std::string("none.dll"), std::string(120, 'a')}) {
    world().messages.clear();
    EXPECT_EQ(host.SetSecurityDll(name.c_str()), 0u) << name;
    EXPECT_EQ(world().messages,
              (std::vector<std::string>{"Security info: Currently selected security dll not found !"}))
        << name;
  }
  uint8_t length = 0;
  uint8_t* key = nullptr;
  const uint8_t seed[2] = {1, 2};
  EXPECT_EQ(host.CalculateSecurityKey(2, &length, &key, seed), 0u);
}

}  // namespace
}  // namespace qdektest
