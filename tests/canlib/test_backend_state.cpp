// What a backend keeps across inits, closes and restarts, and what it leaves
// to the others: another adapter's trace slot, its own trace slot after a
// close or a filtered get, a J1939 transfer's addresses, trace records of
// extended frames and its frame counters.
#include <functional>

#include "CanlibFixture.h"
#include "SimVendorSetup.h"
#include "TestSupport.h"

namespace qdektest {
namespace {

using simbus::Frame;
using simbus::world;
namespace j2534 = simbus::j2534;

// Adds probes that send one frame and tell whether it came out of a callback, so a test can ask at
// any point whether a trace still delivers. The records land in static lists, which each probe
// empties first.
class BackendStateTest : public CanlibTest {
 public:
  // Whether a frame that another node sends on `bus` now reaches the trace callback.
  bool traced(int bus, uint32_t id) {
    // Only what arrives from here on may count. Callers also use a new identifier for each probe,
    // so a late frame of an earlier probe cannot pass for this one.
    batches().clear();
    world().bus(bus).transmit(Frame::make(id, {0x11}), nullptr, nullptr, 500000);
    // Simulated time moves only through pump(), which runs the library's due timers after each
    // millisecond; without it a trace served by a timer would have no chance to deliver.
    pump(60);
    for (const auto& b : batches())
      for (const TTraceFrameRec& f : b)
        if (f.Id == id) return true;
    return false;
  }

  // Plugs in another adapter on each call, so it is meant for the first open in a world; a reopen
  // calls QZ_Init_Device directly. The record is local, so callers address the adapter by its type
  // and channel 0.
  uint32_t openPassThru(int32_t idBits = 11) {
    TInitDeviceRec r = initRecord(4, 0, -1);
    r.IdBits = idBits;
    return initPassThru(r);
  }

  // A trace started in `slot` over the device of type `device` delivers, and
  // delivers again once the device was closed, initialised anew and the
  // trace started again.
  void expectTraceAfterReopen(int32_t slot, uint8_t device, uint32_t firstId) {
    // Registered once, before the first start: the second start relies on the library keeping the
    // callback across CloseDevice. The caller must have initialised the device already. A failed
    // ASSERT leaves this helper only, which is enough because its callers do nothing after it.
    host.CreateNewTraceViewer(&CanlibTest::onTrace);
    ASSERT_EQ(host.TraceViewerStartLoggingEx(slot, device, 0), 1u);
    EXPECT_TRUE(traced(0, firstId));
    host.CloseDevice(device);
    TInitDeviceRec r = initRecord(device, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    ASSERT_EQ(host.TraceViewerStartLoggingEx(slot, device, 0), 1u);
    // The next identifier, for example 0x30A after 0x309, proves that the record comes from the
    // restarted trace.
    EXPECT_TRUE(traced(0, firstId + 1));
  }

  // Static because the callback is a plain function pointer with no room for a fixture object.
  static std::vector<TFlexRayTraceRec>& flexRayRecords() {
    static std::vector<TFlexRayTraceRec> v;
    return v;
  }
  // Appends to one flat list; unlike onTrace it does not keep the batch boundaries.
  static void onFlexRay(uint16_t count, const TFlexRayTraceRec* first) {
    flexRayRecords().insert(flexRayRecords().end(), first, first + count);
  }
  // Whether a FlexRay frame that the driver hands out now reaches the FlexRay trace callback.
  bool flexRayTraced(uint16_t slotId) {
    flexRayRecords().clear();
    // The frame is queued in the simulated driver instead of being sent on a bus, so the library
    // has to fetch it while pump() runs.
    j2534::flexRay(world()).entries.push_back(j2534::flexRayEntry(slotId, 0, 1, {0xAB}));
    pump(60);
    for (const TFlexRayTraceRec& r : flexRayRecords())
      if (r.SlotId == slotId) return true;
    return false;
  }
};

TEST_F(BackendStateTest, TracesAddressesAndCountersAcrossInitsClosesAndRestarts) {
  // The name goes into the failure output; run captures the fixture and does its own device setup.
  struct Row {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"a Kvaser init, failed or not, and its close leave another adapter's trace on slot 0",
       [this] {
         // The other adapter sits on bus 1 and the Kvaser one later on bus 0, so a frame on bus 1
         // tells about the first trace alone.
         simbus::vector::addChannel(world(), 1);
         TInitDeviceRec v = initRecord(5, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&v) & 0xFF, 1u);
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 5, 0), 1u);
         EXPECT_TRUE(traced(1, 0x301));
         TInitDeviceRec k = initRecord(1, 0, -1);
         EXPECT_EQ(host.QZ_Init_Device(&k) & 0xFF, 0u);  // no Kvaser hardware yet
         EXPECT_TRUE(traced(1, 0x302));
         simbus::canlib32::addLeaf(world(), 0);
         k = initRecord(1, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&k) & 0xFF, 1u);
         EXPECT_TRUE(traced(1, 0x303));
         host.CloseDevice(1);
         EXPECT_TRUE(traced(1, 0x304));
       }},
      {"a Kvaser trace started again after close and init delivers",
       [this] {
         openLeaf();
         expectTraceAfterReopen(0, 1, 0x309);
       }},
      {"a Kvaser trace whose channel did not open leaves the slot free for the next start",
       [this] {
         openLeaf();
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         world().failCall(simbus::canlib32::kLibrary, "canOpenChannel", -3);
         // The start answers 1 even though its channel did not open, so the result cannot show the
         // failure; the probe that follows does.
         EXPECT_EQ(host.TraceViewerStartLoggingEx(0, 1, 0), 1u);
         EXPECT_FALSE(traced(0, 0x30B));
         world().clearCalls();
         EXPECT_EQ(host.TraceViewerStartLoggingEx(0, 1, 0), 1u);
         // Since the calls were cleared just before, this one open belongs to the second start and
         // shows that slot 0 was not taken as occupied.
         EXPECT_EQ(calls("canOpenChannel"), (std::vector<std::string>{"canOpenChannel(0, 0x100)"}));
       }},
      {"a Kvaser init keeps the frame counters of a handle the driver hands out again",
       [this] {
         // Makes the second init receive the same handle as the first. The check on ChannelA below
         // confirms it, since a different handle would have counters of its own and prove nothing.
         simbus::canlib32::options(world()).reuseHandles = true;
         const int32_t h = openLeaf();
         auto m = message(1, h, 0x7E5, 0x7E4, {1});
         for (int i = 0; i < 3; ++i) ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 1u);
         TInitDeviceRec r = initRecord(1, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
         // The unary plus hands the macro a temporary value instead of a reference to the record's
         // field.
         ASSERT_EQ(+r.ChannelA, h);
         TBusStatisticsRec st{};
         host.RequestBusStatustics(1, uint8_t(h), &st);
         // All three sends happened before the second init, so counters cleared by that init would
         // show 0 here.
         EXPECT_EQ(+st.FramesSent, 3);
       }},
      {"a PassThru trace started again after close and init delivers",
       [this] {
         ASSERT_EQ(openPassThru(), 1u);
         expectTraceAfterReopen(3, 4, 0x305);
       }},
      {"a FlexRay trace started again after close and init delivers",
       [this] {
         TempDir dir;
         std::string config;
         // Builds 20 entries of four bytes, 80 bytes in all: 01 00 00 00 up to 14 00 00 00. The
         // braces choose the character-list constructor, which keeps the zero bytes that a C
         // string would end at.
         for (int i = 0; i < 20; ++i) config += std::string{char(i + 1), 0, 0, 0};
         writeAll(dir.file("fr.cfg"), config);
         host.SetFlexrayActiveBus(dir.file("fr.cfg").c_str());
         j2534::addAdapter(world(), j2534::kMaker, 0, 1);
         TInitDeviceRec r = initRecord(12, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
         host.CreateNewFlexrayTraceViewer(&BackendStateTest::onFlexRay);
         // With no CAN callback set, only the FlexRay callback can report the probe frames.
         host.CreateNewTraceViewer(nullptr);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(3, 12, 0), 1u);
         EXPECT_TRUE(flexRayTraced(0x41));
         host.CloseDevice(12);
         r = initRecord(12, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(3, 12, 0), 1u);
         EXPECT_TRUE(flexRayTraced(0x42));
       }},
      {"a Vector CAN trace started after a filtered get delivers",
       [this] {
         simbus::vector::addChannel(world(), 0);
         TInitDeviceRec r = initRecord(5, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 5, 0), 1u);
         EXPECT_TRUE(traced(0, 0x307));
         uint8_t data[8] = {};
         // Nobody sends 0x555, so the get ends without a frame and answers 0. The trace is not
         // closed before the next start, which must therefore get it running again by itself.
         EXPECT_EQ(host.ZQKGetSimpleMessageFromCAN(0x555, data, 20), 0u);  // stops the trace's timer
         ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 5, 0), 1u);
         EXPECT_TRUE(traced(0, 0x308));
       }},
      {"a PassThru J1939 read answers the sender's RTS from its own address and reads the group",
       [this] {
         ASSERT_EQ(openPassThru(29), 1u);
         const std::vector<uint8_t> vin = {'T', 'A', 'M', 'R', 'I', 'K', 'S', 'I', 'M', 'V',
                                           'I', 'N', '0', '0', '0', '1', '2', '3', '4', '5'};
         // At 20 bytes the group does not fit one 8-byte frame, so the node must announce it with
         // an RTS and send it in three packets of up to seven bytes.
         auto& ecu = world().bus(0).addNode<simbus::J1939Ecu>(0x00);
         ecu.groups[0xFEEC] = vin;
         // 0x18EA00F9 is a J1939 request from address 0xF9 to address 0x00; its data names group
         // 0xFEEC with the low byte first.
         auto req = message(4, 0, 0x18EA00F9, 0, {0xEC, 0xFE, 0x00});
         ASSERT_EQ(host.J1939SendSimpleMessage(*req) & 0xFF, 1u);
         auto m = message(4, 0, 0xFEEC, 0x00, {}, 1000);
         EXPECT_EQ(host.J1939ReadMessage(m.get(), 0) & 0xFF, 1u);
         ASSERT_EQ(+m->Length, 20);
         EXPECT_EQ(std::vector<uint8_t>(m->Data, m->Data + 20), vin);
         ASSERT_EQ(ecu.ctsSeen.size(), 1u);
         // In 0x1CEC00F9 the byte 00 is the destination and F9 the source, the address the request
         // was sent from. With the two swapped the identifier would be 0x1CECF900.
         EXPECT_EQ(ecu.ctsSeen[0].id, 0x1CEC00F9u);
         ASSERT_EQ(ecu.eomSeen.size(), 1u);
         EXPECT_EQ(ecu.eomSeen[0].id, 0x1CEC00F9u);
       }},
      {"a Vector XL trace leaves its slot to another adapter's start",
       [this] {
         simbus::vector::addChannel(world(), 1);
         TInitDeviceRec x = initRecord(6, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&x) & 0xFF, 1u);
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 6, 0), 1u);
         simbus::cando::addAdapter(world(), 0);
         TInitDeviceRec c = initRecord(0, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&c) & 0xFF, 1u);
         // Clears the calls made by the init, so the flush counted below can only come from the
         // trace start and shows that it reached the CANdo adapter.
         world().clearCalls();
         ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 0, 0), 1u);
         EXPECT_EQ(world().callTexts(simbus::cando::kLibrary, "CANdoFlushBuffers").size(), 1u);
       }},
      {"a Vector XL trace record of an extended identifier up to 0xFFFF is not standard",
       [this] {
         simbus::vector::addChannel(world(), 0);
         TInitDeviceRec r = initRecord(6, 0, -1);
         ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
         host.CreateNewTraceViewer(&CanlibTest::onTrace);
         ASSERT_EQ(host.TraceViewerStartLoggingEx(1, 6, 0), 1u);
         pump(5);
         batches().clear();
         // 0x1234 lies above 0x7FF, the largest 11-bit identifier, yet fits in 16 bits: the record
         // must take its kind from the frame's extended flag and not from a comparison with
         // 0xFFFF.
         world().bus(0).transmit(Frame::make(0x1234, {1, 2}, true), nullptr, nullptr, 500000);
         pump(40);
         ASSERT_EQ(batches().size(), 1u);
         ASSERT_EQ(batches()[0].size(), 1u);
         EXPECT_EQ(+batches()[0][0].Id, 0x1234u);
         EXPECT_EQ(batches()[0][0].Standard, 0);
       }},
      {"Vector CAN (type 7) and Vector XL count frames sent on across a second init",
       [this] {
         simbus::vector::addChannel(world(), 0);
         // Both types run in one world and one loaded library. Each must show 3, not 6 for the
         // second, and the close at the end of a pass releases the device before the next type
         // opens it.
         for (uint8_t type : {uint8_t(7), uint8_t(6)}) {
           SCOPED_TRACE(int(type));
           TInitDeviceRec r = initRecord(type, 0, -1);
           ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
           auto m = message(type, r.ChannelA, 0x7E5, 0x7E4, {1});
           for (int i = 0; i < 3; ++i) ASSERT_EQ(host.SendSimpleMessageToCANChannel(*m) & 0xFF, 1u);
           r = initRecord(type, 0, -1);
           ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
           TBusStatisticsRec st{};
           host.RequestBusStatustics(type, 0, &st);
           EXPECT_EQ(+st.FramesSent, 3);
           host.CloseDevice(type);
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The library goes first, so that its unloading still meets the world it ran in; TearDown
    // keeps the same order. Each row then starts from an empty world and a newly loaded library.
    host.unload();
    world().reset();
    ASSERT_TRUE(host.load());
    // These lists belong to the test program, so reloading the library does not empty them.
    batches().clear();
    monitored().clear();
    // A failed ASSERT inside a row returns from its lambda only, and the remaining rows still run.
    row.run();
  }
}

// A close or an init ends only the trace its own adapter holds: a slot number
// the adapter remembers may meanwhile carry another adapter's trace (the host
// frees slots and reuses their numbers), which keeps delivering.
TEST_F(BackendStateTest, ACloseOrInitEndsOnlyATraceItsOwnAdapterHolds) {
  // The add function plugs the adapter in on bus 1, which leaves bus 0 to the PassThru adapter
  // that takes over the slot.
  struct Closer {
    const char* name;
    uint8_t type;
    std::function<void()> add;
  };
  const std::vector<Closer> closers = {
      {"Vector CAN", 5, [] { simbus::vector::addChannel(world(), 1); }},
      {"Vector XL", 6, [] { simbus::vector::addChannel(world(), 1); }},
      {"Softing", 8, [] { simbus::softing::addUsb(world(), 1); }},
      {"CANdo", 0, [] { simbus::cando::addAdapter(world(), 1); }},
  };
  for (const Closer& c : closers) {
    SCOPED_TRACE(c.name);
    host.unload();
    world().reset();
    ASSERT_TRUE(host.load());
    c.add();
    TInitDeviceRec r = initRecord(c.type, 0, -1);
    ASSERT_EQ(host.QZ_Init_Device(&r) & 0xFF, 1u);
    host.CreateNewTraceViewer(&CanlibTest::onTrace);
    ASSERT_EQ(host.TraceViewerStartLoggingEx(5, c.type, 0), 1u);
    // Frees slot 5 while the device stays open, so the adapter may go on remembering the number 5
    // when the PassThru trace moves in.
    host.FreeCanTraceThread(5, 6);
    ASSERT_EQ(openPassThru(), 1u);
    ASSERT_EQ(host.TraceViewerStartLoggingEx(5, 4, 0), 1u);
    host.CloseDevice(c.type);
    // Only the PassThru adapter is on bus 0, so this frame arrives only if the close left the new
    // owner of slot 5 alone.
    EXPECT_TRUE(traced(0, 0x412));
  }

  // Kvaser: the trace handle left from a closed trace has the number of the
  // LIN trace's handle now in slot 0.
  host.unload();
  world().reset();
  ASSERT_TRUE(host.load());
  openLeaf();
  simbus::canlib32::addLeafLin(world(), 3);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 1, 0), 1u);
  host.CloseDevice(1);
  TInitDeviceRec lin = initRecord(10, 0, -1, 19200, 0);
  ASSERT_EQ(host.QZ_Init_Device(&lin) & 0xFF, 1u);
  host.CreateNewLINSignalThread(&CanlibTest::onTrace);
  world().clearCalls();
  ASSERT_EQ(host.TraceViewerStartLoggingEx(0, 10, 0), 1u);
  // Confirms that the LIN trace really opened its channel in slot 0; otherwise the checks below
  // would not concern a slot in use.
  ASSERT_EQ(world().callTexts("linlib", "linOpenChannel").size(), 1u);
  // Counts batches, not frames: a single frame on bus 3 should give exactly one callback within
  // the 30 ms.
  const auto linFrames = [this](uint32_t id) {
    batches().clear();
    world().bus(3).transmit(Frame::make(id, {1}), nullptr, nullptr, 19200);
    pump(30);
    return batches().size();
  };
  EXPECT_EQ(linFrames(0x21), 1u);
  // Here it is an init, not a close, that must leave the LIN trace running; the Kvaser device was
  // closed before the LIN start.
  TInitDeviceRec k = initRecord(1, 0, -1);
  ASSERT_EQ(host.QZ_Init_Device(&k) & 0xFF, 1u);
  EXPECT_EQ(linFrames(0x22), 1u);
}

// A FlexRay trace needs a FlexRay channel: over a PassThru adapter whose init
// opened its CAN channel alone the start answers 0 (not a trace that could
// never deliver), and the slot stays free for a trace that can.
TEST_F(BackendStateTest, AFlexRayTraceStartWithoutAFlexRayChannelAnswersZero) {
  ASSERT_EQ(openPassThru(), 1u);
  host.CreateNewTraceViewer(&CanlibTest::onTrace);
  EXPECT_EQ(host.TraceViewerStartLoggingEx(3, 12, 0), 0u);
  // The same slot 3 as in the refused start, so a slot left reserved by that start would show up
  // here or in the probe below.
  ASSERT_EQ(host.TraceViewerStartLoggingEx(3, 4, 0), 1u);
  EXPECT_TRUE(traced(0, 0x421));
}

}  // namespace
}  // namespace qdektest
