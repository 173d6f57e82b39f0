// The simulated LINlib library: a LIN channel is a canlib32 adapter channel
// (found through the CANLIB channel data); frames on its bus are LIN frames.
#include <cstring>
#include <map>

#include "SimCanlib32Setup.h"
#include "SimVendor.h"
#include "canlib/linlib/LinDriver.h"

using namespace simbus;
namespace ln = tessbus::linlib;

namespace {

constexpr const char* kLib = "linlib";

struct Handle {
  Port* port = nullptr;
  int64_t openedUs = 0;
};

// Handle numbers start at 0 and count up without reuse, so a closed handle stays unknown. The
// state belongs to the world, and a reset begins again at 0.
struct State : LibraryState {
  std::map<int, Handle> handles;
  int next = 0;
};

State& state() { return world().libraryState<State>(kLib); }

SIM_LOAD_EVENTS(kLib)
std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }
Handle* handle(int h) {
  auto it = state().handles.find(h);
  return it == state().handles.end() ? nullptr : &it->second;
}

}  // namespace

SIM_EXPORT void linInitializeLibrary(void) { enter("linInitializeLibrary", ""); }
SIM_EXPORT int linOpenChannel(int channel, int flags) {
  // An injected result returns before anything changes: no handle is used up and no port is
  // opened.
  if (auto r = enter("linOpenChannel", format("%d, %d", channel, flags))) return *r;
  const AdapterChannel* a = world().adapterChannel(canlib32::kLibrary, channel);
  if (!a || a->number("transceiver") != canlib32::kTransceiverLin) return -3;
  int h = state().next++;
  Handle& hd = state().handles[h];
  // Channel 2 opened as the first handle gives the group name "linlib:2:0", so each open has a
  // group of its own.
  hd.port = &world().bus(a->bus).openPort(std::string(kLib) + ":" + std::to_string(channel) + ":" + std::to_string(h));
  hd.openedUs = world().nowUs();
  return h;
}
SIM_EXPORT int linSetBitrate(int h, uint32_t rate) {
  if (auto r = enter("linSetBitrate", format("%d, %u", h, rate))) return *r;
  Handle* hd = handle(h);
  if (!hd) return -10;
  // A rate of 0 makes the port follow the bus's own rate; any other rate that differs from a
  // sender's turns its frames into error frames here.
  hd->port->bitRate = int32_t(rate);
  return 0;
}
SIM_EXPORT int linBusOn(int h) {
  if (auto r = enter("linBusOn", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return -10;
  hd->port->busOn = true;
  return 0;
}
SIM_EXPORT int linBusOff(int h) {
  if (auto r = enter("linBusOff", format("%d", h))) return *r;
  if (Handle* hd = handle(h)) hd->port->busOn = false;
  return 0;
}
SIM_EXPORT int linClose(int h) {
  if (auto r = enter("linClose", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return -10;
  // The port is closed before the erase because hd points into the map entry that the erase
  // destroys.
  hd->port->bus().closePort(*hd->port);
  state().handles.erase(h);
  return 0;
}
SIM_EXPORT uint32_t linReadTimer(int h) {
  Handle* hd = handle(h);
  // The added 1 keeps a fresh handle from reading 0, which is the answer for an unknown handle.
  return hd ? uint32_t((world().nowUs() - hd->openedUs) / 1000) + 1 : 0;
}
SIM_EXPORT int linReadMessageWait(int h, uint32_t* id, void* msg, uint32_t* dlc, uint32_t* flags,
                                  ln::LinMessageInfo* info, uint32_t timeout) {
  Handle* hd = handle(h);
  if (!hd) return -10;
  const int64_t until = world().nowUs() + int64_t(timeout) * 1000;
  Frame f;
  // The queue is tried before the deadline, so a timeout of 0 still polls once. Each further try
  // moves the clock by 1 ms, which runs the events that may deliver a frame.
  while (!hd->port->pop(f)) {
    if (world().nowUs() >= until) return ln::linERR_NOMSG;
    world().advanceUs(1000);
  }
  if (id) *id = f.id;
  if (msg) std::memcpy(msg, f.data, f.dlc);
  if (dlc) *dlc = f.dlc;
  if (flags) *flags = 0;
  if (info) {
    std::memset(info, 0, sizeof *info);
    // Milliseconds since the open: opened at 5000 us, a frame at 12500 us reads 7.
    info->Timestamp = uint32_t((f.timeUs - hd->openedUs) / 1000);
  }
  // Logged only when a frame is handed out, so that empty polls don't fill the call log.
  world().logCall(kLib, "linReadMessageWait", format("%d -> 0x%X", h, f.id));
  return 0;
}
SIM_EXPORT int linWriteMessage(void) { return 0; }
SIM_EXPORT int linWriteWakeup(void) { return 0; }
SIM_EXPORT int linSetupLIN(void) { return 0; }
SIM_EXPORT int linWriteSync(void) { return 0; }
SIM_EXPORT int linUpdateMessage(void) { return 0; }
