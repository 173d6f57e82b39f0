// The simulated Komodo library behind the vendor's C binding: port 0 and 1
// are the interface's two CAN channels; a handle is its port number + 1.
#include <cstring>
#include <map>

#include "SimVendor.h"
#include "SimVendorSetup.h"
#include "canlib/komodo/KomodoDriver.h"

using namespace simbus;
namespace km = tessbus::komodo;

namespace {

constexpr const char* kLib = simbus::komodo::kLibrary;
constexpr int KM_UNABLE_TO_OPEN = -2;
constexpr int KM_INVALID_HANDLE = -5;
constexpr int KM_CAN_READ_EMPTY = -101;

struct Handle {
  Port* port = nullptr;
  // Zero point of the read timestamps, set anew by each successful enable.
  int64_t enabledUs = 0;
  bool enabled = false;
};

struct State : LibraryState {
  std::map<int, Handle> handles;
  std::deque<std::pair<int, km::KmCanPacket>> submitted;
};

State& state() { return world().libraryState<State>(kLib); }

SIM_LOAD_EVENTS(kLib)
std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }
// Gives null for a handle that is not open. The pointer stays good until that handle is closed,
// since a std::map does not move its elements.
Handle* handle(int h) {
  auto it = state().handles.find(h);
  return it == state().handles.end() ? nullptr : &it->second;
}
int sampleRate() { return 1000000; }

// Shared by the direct and the asynchronous write, which both turn false into -102. The number of
// bytes copied follows the packet's Dlc, so data must hold that many, up to 8.
bool transmit(Handle& h, const km::KmCanPacket* p, const uint8_t* data) {
  if (!p) return false;
  Frame f;
  f.id = p->Id;
  f.extended = p->ExtendAddr != 0;
  f.dlc = p->Dlc > 8 ? 8 : p->Dlc;
  if (data) std::memcpy(f.data, data, f.dlc);
  return h.port->transmit(f);
}

}  // namespace

SIM_EXPORT uint32_t c_version(void) { return 0x0500; }

SIM_EXPORT int c_km_open(int portNumber) {
  if (auto r = enter("km_open", format("%d", portNumber))) return *r;
  const AdapterChannel* a = world().adapterChannel(kLib, portNumber);
  if (!a) return KM_UNABLE_TO_OPEN;
  int h = portNumber + 1;
  // A port can be open only once; a second open is refused and leaves the first handle working.
  // Port 0 gives handle 1.
  if (handle(h)) return KM_UNABLE_TO_OPEN;
  Handle& hd = state().handles[h];
  hd.port = &world().bus(a->bus).openPort(std::string(kLib) + ":" + std::to_string(portNumber));
  return h;
}
SIM_EXPORT int c_km_close(int h) {
  if (auto r = enter("km_close", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return KM_INVALID_HANDLE;
  // The port is closed while the entry still holds the pointer to it; erasing first would leave hd
  // dangling.
  hd->port->bus().closePort(*hd->port);
  state().handles.erase(h);
  return 0;
}
SIM_EXPORT int c_km_version(int h, km::KmVersion* v) {
  if (auto r = enter("km_version", format("%d", h))) return *r;
  if (!v) return KM_INVALID_HANDLE;
  const AdapterChannel* a = world().adapterChannel(kLib, 0);
  // The software version is a setting of adapter channel 0, whatever handle is passed, so a test
  // can present another library version.
  v->Software = uint16_t(a ? a->number("software", 0x0102) : 0x0102);
  v->Firmware = 0x0203;
  v->Hardware = 0x0100;
  return 0;
}
SIM_EXPORT int c_km_acquire(int h, uint32_t features) {
  if (auto r = enter("km_acquire", format("%d, 0x%X", h, features))) return *r;
  // Every requested feature is granted: the mask comes back unchanged.
  return handle(h) ? int(features) : KM_INVALID_HANDLE;
}
SIM_EXPORT int c_km_timeout(int h, uint32_t ms) {
  if (auto r = enter("km_timeout", format("%d, %u", h, ms))) return *r;
  return 0;
}
SIM_EXPORT int c_km_latency(int h, uint32_t ms) {
  if (auto r = enter("km_latency", format("%d, %u", h, ms))) return *r;
  return 0;
}
SIM_EXPORT int c_km_can_bitrate(int h, int channel, uint32_t rate) {
  if (auto r = enter("km_can_bitrate", format("%d, %d, %u", h, channel, rate))) return *r;
  Handle* hd = handle(h);
  if (!hd) return KM_INVALID_HANDLE;
  // Undoes the numbering of c_km_open to get from the handle back to its port.
  const AdapterChannel* a = world().adapterChannel(kLib, h - 1);
  // The interface rounds rates it cannot set to the nearest it can.
  uint32_t set = rate == 33333 ? 33000 : rate;
  // A nonzero setting replaces whatever rate was asked, also the 33333 case above. With roundTo
  // 83000, a request for 83333 sets and returns 83000.
  if (a && a->number("roundTo", 0)) set = uint32_t(a->number("roundTo", 0));
  hd->port->bitRate = int32_t(set);
  // The caller learns of the rounding only from this value, which is the rate really set and not a
  // status of 0.
  return int(set);
}
SIM_EXPORT int c_km_get_samplerate(int h) {
  if (auto r = enter("km_get_samplerate", format("%d", h))) return *r;
  return sampleRate();
}
SIM_EXPORT int c_km_enable(int h) {
  if (auto r = enter("km_enable", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return KM_INVALID_HANDLE;
  // Both flags change together: enabled lets c_km_can_read deliver frames, busOn is the port's own
  // switch.
  hd->enabled = hd->port->busOn = true;
  hd->enabledUs = world().nowUs();
  return 0;
}
SIM_EXPORT int c_km_disable(int h) {
  if (auto r = enter("km_disable", format("%d", h))) return *r;
  // An unknown handle is passed over and the call still returns 0.
  if (Handle* hd = handle(h)) hd->enabled = hd->port->busOn = false;
  return 0;
}
SIM_EXPORT int c_km_can_query_bus_state(int h, int channel, uint8_t* state, uint8_t* rx, uint8_t* tx) {
  if (auto r = enter("km_can_query_bus_state", format("%d, %d", h, channel))) return *r;
  Handle* hd = handle(h);
  if (!hd || !state) return KM_INVALID_HANDLE;
  *state = hd->port->rx.empty() ? 0 : 10;
  if (rx) *rx = 0;
  if (tx) *tx = 0;
  return 0;
}
SIM_EXPORT int c_km_can_read(int h, km::KmCanInfo* info, km::KmCanPacket* p, int bytes, uint8_t* data) {
  // Reads ask for an injected result directly, and only a read that delivers a frame is logged, at
  // the end.
  if (auto r = world().injectedResult(kLib, "km_can_read")) return *r;
  Handle* hd = handle(h);
  if (!hd || !info || !p) return KM_INVALID_HANDLE;
  Frame f;
  // enabled is tested before pop(), so reading a disabled handle takes nothing off the port's
  // queue.
  if (!hd->enabled || !hd->port->pop(f)) return KM_CAN_READ_EMPTY;
  // Converts microseconds since the enable into sample clock ticks. At 1000000 samples per second
  // the two are equal: 2500 us gives 2500. Multiplying before dividing keeps the precision at
  // other rates.
  info->Timestamp = uint64_t(f.timeUs - hd->enabledUs) * uint64_t(sampleRate()) / 1000000u;
  info->Status = 0;
  info->Channel = uint8_t(h - 1);
  p->RemoteReq = 0;
  p->ExtendAddr = f.extended ? 1 : 0;
  p->Dlc = f.dlc;
  p->Id = f.id;
  // The copy is limited to the caller's buffer while p->Dlc keeps the full length. A frame of 8
  // bytes read with bytes = 4 copies and returns 4, and the rest is gone with the popped frame.
  int n = bytes < f.dlc ? bytes : f.dlc;
  if (data && n > 0) std::memcpy(data, f.data, size_t(n));
  world().logCall(kLib, "km_can_read", format("%d -> 0x%X", h, f.id));
  return n;
}
SIM_EXPORT int c_km_can_write(int h, int channel, uint8_t flags, const km::KmCanPacket* p, int bytes,
                              const uint8_t* data) {
  if (auto r = enter("km_can_write", format("%d, %d, %u, %u, 0x%X, %s", h, channel, flags, p ? p->ExtendAddr : 0,
                                            p ? p->Id : 0, hexBytes(data, unsigned(bytes)).c_str())))
    return *r;
  Handle* hd = handle(h);
  if (!hd) return KM_INVALID_HANDLE;
  return transmit(*hd, p, data) ? 0 : -102;
}
SIM_EXPORT int c_km_can_async_submit(int h, int channel, uint8_t flags, const km::KmCanPacket* p, int bytes,
                                     const uint8_t* data) {
  if (auto r = enter("km_can_async_submit", format("%d, %d, %u, 0x%X, %s", h, channel, flags, p ? p->Id : 0,
                                                   hexBytes(data, unsigned(bytes)).c_str())))
    return *r;
  Handle* hd = handle(h);
  if (!hd) return KM_INVALID_HANDLE;
  // The frame goes to the port at once, with the outcome returned here, so nothing is left for a
  // later collect.
  return transmit(*hd, p, data) ? 0 : -102;
}
SIM_EXPORT int c_km_can_async_collect(int h, uint32_t ms, uint32_t* count) {
  if (auto r = enter("km_can_async_collect", format("%d, %u", h, ms))) return *r;
  // Reports no finished transmissions, and returns without letting the given time pass.
  if (count) *count = 0;
  return 0;
}
