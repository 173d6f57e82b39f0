#pragma once
// The simulated world with libtessbus.so loaded fresh for each test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SimCanlib32Setup.h"
#include "SimNodes.h"
#include "SimVendorSetup.h"
#include "SimWorld.h"
#include "TessbusHost.h"

namespace qdektest {

class CanlibTest : public ::testing::Test {
 public:
  void SetUp() override {
    simbus::world().reset();
    ASSERT_TRUE(host.load()) << "libtessbus.so did not load or lacks exports";
    monitored().clear();
    batches().clear();
  }
  void TearDown() override {
    host.unload();
    simbus::world().reset();
  }

  // Runs the library's timers through `ms` of simulated time, as the host's loop does.
  void pump(int ms) {
    for (int i = 0; i < ms; ++i) {
      simbus::world().advanceMs(1);
      host.RunDueTimers();
    }
  }

  static TInitDeviceRec initRecord(uint8_t type, int32_t a, int32_t b, int32_t rateA = 500000, int32_t rateB = 500000) {
    TInitDeviceRec r{};
    r.DeviceType = type;
    r.IdBits = 11;
    r.ChannelA = a;
    r.ChannelB = b;
    r.BitRateA = rateA;
    r.BitRateB = rateB;
    return r;
  }

  static std::unique_ptr<TChannelMessageRec> message(uint8_t type, int32_t channel, int32_t txId, int32_t rxId,
                                                     std::vector<uint8_t> data = {}, int32_t timeout = 100) {
    auto m = std::make_unique<TChannelMessageRec>();
    std::memset(m.get(), 0, sizeof *m);
    m->DeviceType = type;
    m->Channel = channel;
    m->TxId = txId;
    m->RxId = rxId;
    m->Timeout = timeout;
    m->Length = int32_t(data.size());
    if (!data.empty()) std::memcpy(m->Data, data.data(), std::min<size_t>(data.size(), sizeof m->Data));
    return m;
  }

  // Initialises a single-channel adapter (type 1) on bus 0; returns its handle.
  int32_t openLeaf(int32_t rate = 500000) {
    simbus::canlib32::addLeaf(simbus::world(), 0);
    TInitDeviceRec r = initRecord(1, 0, -1, rate, 0);
    EXPECT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    return r.ChannelA;
  }

  // The simulated PassThru driver built beside the tests, or its variant in
  // another folder of bin/.
  static std::string passThruDriver(const std::string& folder = "j2534") {
    return std::string(QDEK_BINARY_DIR) + "/bin/" + folder + "/simj2534.so";
  }
  // The generic PassThru adapter on bus 0 and the driver at `driver` named,
  // then `r` initialised; returns the init's result.
  uint32_t initPassThru(TInitDeviceRec& r, const std::string& driver = passThruDriver()) {
    simbus::j2534::addAdapter(simbus::world(), simbus::j2534::kGeneric, 0, 1);
    host.ReceivePassThruDriverName(driver.c_str());
    return host.QZ_Init_Device(&r) & 0xFF;
  }

  static std::vector<TTraceFrameRec>& monitored() {
    static std::vector<TTraceFrameRec> v;
    return v;
  }
  static void onMonitor(const TTraceFrameRec* f) { monitored().push_back(*f); }

  static std::vector<std::vector<TTraceFrameRec>>& batches() {
    static std::vector<std::vector<TTraceFrameRec>> v;
    return v;
  }
  static void onTrace(uint16_t count, const TTraceFrameRec* first) { batches().emplace_back(first, first + count); }

  std::vector<std::string> calls(const std::string& function = {}) {
    return simbus::world().callTexts("canlib32", function);
  }

  TessbusHost host;
};

}  // namespace qdektest
