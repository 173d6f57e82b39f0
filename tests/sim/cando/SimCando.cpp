// The simulated CANdo driver library: one adapter on the simulated bus,
// receiving into the caller's ring of 2,048 entries.
#include <cstring>

#include "SimVendor.h"
#include "SimVendorSetup.h"
#include "canlib/cando/CandoDriver.h"

using namespace simbus;
namespace cd = tessbus::cando;

namespace {

constexpr const char* kLib = simbus::cando::kLibrary;

// A null port means the adapter is closed: most calls then skip the port work and still return 0,
// while CANdoTransmit answers -1.
struct State : LibraryState {
  Port* port = nullptr;
  const AdapterChannel* adapter = nullptr;
  bool busLoadRequested = false;
};

State& state() { return world().libraryState<State>(kLib); }

SIM_LOAD_EVENTS(kLib)

std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }

}  // namespace

SIM_EXPORT int CANdoOpen(cd::CandoDevice* d) {
  // A value from enter() ends the call here, before any state is touched, so an injected failure
  // leaves the adapter as it was. The other entry points keep the same order.
  if (auto r = enter("CANdoOpen", "")) return *r;
  State& s = state();
  s.adapter = world().adapterChannel(kLib, 0);
  if (!s.adapter || !d) return -1;
  // A second open without a close in between reuses the port instead of opening another.
  if (!s.port) s.port = &world().bus(s.adapter->bus).openPort("CANdo:0");
  std::snprintf(d->Description, sizeof d->Description, "%s", s.adapter->text("description", "CANdo").c_str());
  std::snprintf(d->SerialNumber, sizeof d->SerialNumber, "%s", s.adapter->text("serial", "000001").c_str());
  d->Handle = 1;
  return cd::CANDO_SUCCESS;
}

SIM_EXPORT int CANdoClose(cd::CandoDevice*) {
  if (auto r = enter("CANdoClose", "")) return *r;
  State& s = state();
  if (s.port) s.port->bus().closePort(*s.port);
  // Clearing the pointer turns a second close into a no-op and lets the next CANdoOpen open a new
  // port.
  s.port = nullptr;
  return 0;
}

SIM_EXPORT int CANdoFlushBuffers(cd::CandoDevice*) {
  if (auto r = enter("CANdoFlushBuffers", "")) return *r;
  if (state().port) state().port->flush();
  return 0;
}

SIM_EXPORT int CANdoSetBaudRate(cd::CandoDevice*, uint8_t sjw, uint8_t brp, uint8_t p1, uint8_t p2, uint8_t prop,
                                uint8_t sam) {
  if (auto r = enter("CANdoSetBaudRate", format("%u, %u, %u, %u, %u, %u", sjw, brp, p1, p2, prop, sam))) return *r;
  // A p1 of 2 selects a base of 1,000,000, any other value 500,000, and the base is divided by brp
  // + 1: p1 = 2 with brp = 3 gives 250,000. The other timing values go to the log only.
  if (state().port) state().port->bitRate = (p1 == 2 ? 1000000 : 500000) / (brp + 1);
  return 0;
}

SIM_EXPORT int CANdoSetMode(cd::CandoDevice*, uint8_t mode) {
  if (auto r = enter("CANdoSetMode", format("%u", mode))) return *r;
  return 0;
}

SIM_EXPORT int CANdoSetFilters(cd::CandoDevice*, uint32_t m1, uint8_t e1, uint32_t m2, uint8_t e2) {
  if (auto r = enter("CANdoSetFilters", format("0x%X, %u, 0x%X, %u", m1, e1, m2, e2))) return *r;
  return 0;
}

SIM_EXPORT int CANdoSetState(cd::CandoDevice*, uint8_t run) {
  if (auto r = enter("CANdoSetState", format("%u", run))) return *r;
  if (state().port) {
    state().port->busOn = run != 0;
    // Stamped on stopping as well as on starting; CANdoReceive counts its time stamps from here.
    state().port->busOnTimeUs = world().nowUs();
  }
  return 0;
}

SIM_EXPORT int CANdoReceive(cd::CandoDevice*, cd::CandoBuffer* b, cd::CandoStatus* st) {
  // Bypasses enter() so that empty polls leave no trace in the log; a call that delivers frames is
  // logged at the end with their number.
  if (auto r = world().injectedResult(kLib, "CANdoReceive")) return *r;
  State& s = state();
  if (st) {
    std::memset(st, 0, sizeof *st);
    st->Status = uint8_t(s.adapter ? s.adapter->number("status", 0) : 0);
    if (s.port) st->BusLoad = uint8_t(s.port->bus().busLoad() / 100);
  }
  if (!b || !s.port) return 0;
  Frame f;
  int n = 0;
  while (s.port->pop(f)) {
    int32_t w = b->WriteIndex % cd::kBufferEntries;
    cd::CandoBufferEntry& e = b->Entries[w];
    std::memset(&e, 0, sizeof e);
    e.IDE = f.extended ? 1 : 0;
    e.ID = f.id;
    e.DLC = f.dlc;
    std::memcpy(e.Data, f.data, 8);
    // Counts ticks of 25.6 us since the last CANdoSetState: a frame 2,560 us after it gets 100.
    e.TimeStamp = uint32_t(double(f.timeUs - s.port->busOnTimeUs) / 25.6);
    b->WriteIndex = (w + 1) % cd::kBufferEntries;
    // Indexes that meet after a store mean full, not empty: with ReadIndex at 0, filling entry
    // 2,047 wraps WriteIndex to 0 and sets the flag. Nothing here clears it again.
    if (b->WriteIndex == b->ReadIndex) b->FullFlag = 1;
    ++n;
  }
  if (n) world().logCall(kLib, "CANdoReceive", format("-> %d", n));
  return 0;
}

SIM_EXPORT int CANdoTransmit(cd::CandoDevice*, uint8_t ext, uint32_t id, uint8_t rtr, uint8_t dlc,
                             const uint8_t* data) {
  if (auto r = enter("CANdoTransmit", format("%u, 0x%X, %u, %u, %s", ext, id, rtr, dlc, hexBytes(data, dlc).c_str())))
    return *r;
  State& s = state();
  if (!s.port) return -1;
  Frame f;
  f.id = id;
  f.extended = ext != 0;
  // A longer dlc is cut to 8, which also bounds the copy below. The rtr argument reaches the log
  // but not the frame.
  f.dlc = dlc > 8 ? 8 : dlc;
  if (data) std::memcpy(f.data, data, f.dlc);
  return s.port->transmit(f) ? 0 : -1;
}

SIM_EXPORT int CANdoRequestStatus(cd::CandoDevice*) {
  if (auto r = enter("CANdoRequestStatus", "")) return *r;
  return 0;
}

#ifndef SIM_CANDO_WITHOUT_BUS_LOAD
SIM_EXPORT int CANdoRequestBusLoadStatus(cd::CandoDevice*) {
  if (auto r = enter("CANdoRequestBusLoadStatus", "")) return *r;
  return 0;
}
#endif

SIM_EXPORT int CANdoGetVersion(uint32_t* api, uint32_t* dll, uint32_t* driver) {
  if (auto r = enter("CANdoGetVersion", "")) return *r;
  const AdapterChannel* a = world().adapterChannel(kLib, 0);
  // The defaults apply both when no adapter is plugged in and when the adapter sets no number of
  // its own. Each output pointer may be null.
  if (api) *api = uint32_t(a ? a->number("apiVersion", 0x21) : 0x21);
  if (dll) *dll = uint32_t(a ? a->number("dllVersion", 0x35) : 0x35);
  if (driver) *driver = 0x10;
  return 0;
}
