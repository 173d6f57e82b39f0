// The simulated Vector driver library: one file that carries both the CAN
// Driver Library (ncd functions) and the XL Driver Library (xl functions), as
// the two backends load the same file. Adapter channel n is driver channel n
// (channel mask 1 << n).
#include <cstring>
#include <map>
#include <vector>

#include "SimVendor.h"
#include "SimVendorSetup.h"
#include "canlib/vector/VectorDriver.h"
#include "canlib/vectorxl/XlDriver.h"

using namespace simbus;
namespace vc = tessbus::vector;
namespace xl = tessbus::vectorxl;

namespace {

// Both driver APIs share this key, and with it the same adapter channels and the same state.
constexpr const char* kLib = simbus::vector::kLibrary;

// A port receives the frames of every channel in its mask and sends on the first.
struct SimPort {
  // Filled in step with channels: channels[i] is the number of the channel behind ports[i], which
  // pop() relies on. The pointers are borrowed, as the buses own the ports.
  std::vector<Port*> ports;
  std::vector<int> channels;
  // Zero point of the time stamps this port reports; the reset-clock calls move it.
  int64_t openedUs = 0;
};

// The two APIs have separate tables and counters, so handle 0 can be an open CAN port and an open
// XL port at the same time. Counters only go up, so the handle of a closed port is not given out
// again before the world is reset.
struct State : LibraryState {
  std::map<int32_t, SimPort> ncdPorts, xlPorts;
  int32_t nextNcd = 0, nextXl = 0;
};

// Fetched anew for each call, because a world reset destroys the object.
State& state() { return world().libraryState<State>(kLib); }

// Stands without a semicolon, as it expands either to whole function definitions or to nothing.
SIM_LOAD_EVENTS(kLib)
std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }

// Null for a handle that is not open. The pointer leads into the map: it survives the opening of
// other ports but not the closing of this one.
SimPort* find(std::map<int32_t, SimPort>& ports, int32_t port) {
  auto it = ports.find(port);
  return it == ports.end() ? nullptr : &it->second;
}

// Opens one bus port per mask bit that has an adapter channel and skips the other bits: mask 0x5
// with only channels 0 and 1 configured yields channel 0 alone. The result may be empty, which the
// callers treat as a failed open.
SimPort openPort(uint64_t mask) {
  SimPort p;
  p.openedUs = world().nowUs();
  for (int c = 0; c < 64; ++c) {
    if (!(mask & (uint64_t(1) << c))) continue;
    const AdapterChannel* a = world().adapterChannel(kLib, c);
    if (!a) continue;
    // The group depends only on the channel, not on the API, so a CAN port and an XL port on the
    // same channel see each other's frames.
    Port& port = world().bus(a->bus).openPort(std::string(kLib) + ":" + std::to_string(c));
    // The port is on the bus from the moment it is opened; the activate calls do not switch
    // anything.
    port.busOn = true;
    p.ports.push_back(&port);
    p.channels.push_back(c);
  }
  return p;
}

// An unknown handle is ignored. The bus ports are closed before the entry is erased, because the
// erase destroys the list that names them.
void closePort(std::map<int32_t, SimPort>& ports, int32_t port) {
  SimPort* p = find(ports, port);
  if (!p) return;
  for (Port* q : p->ports) q->bus().closePort(*q);
  ports.erase(port);
}

// Takes the next frame from the lowest channel that has one. Frames of several channels are
// therefore not merged by time: a later frame of channel 0 comes out before an earlier one of
// channel 1.
bool pop(SimPort& p, Frame& f, int& channel) {
  for (size_t i = 0; i < p.ports.size(); ++i)
    if (p.ports[i]->pop(f)) {
      channel = p.channels[i];
      return true;
    }
  return false;
}

bool send(SimPort& p, uint32_t id, const uint8_t* data, uint8_t dlc) {
  if (p.ports.empty()) return false;
  Frame f;
  // Bit 31 of the id marks an extended frame and is not part of the identifier: 0x98DAF110 is sent
  // as extended id 0x18DAF110.
  f.extended = (id & 0x80000000u) != 0;
  f.id = id & 0x7FFFFFFFu;
  // Limits the copy below to the 8 bytes of a frame.
  f.dlc = dlc > 8 ? 8 : dlc;
  std::memcpy(f.data, data, f.dlc);
  // Sends on the lowest open channel only; the masks given to the transmit calls do not choose
  // another.
  return p.ports[0]->transmit(f);
}

}  // namespace

// ---- CAN Driver Library ----------------------------------------------------------

SIM_EXPORT int16_t ncdOpenDriver(void) {
  // The injected result is the only way this call fails. It is narrowed to the 16 bits of the
  // driver's status type.
  if (auto r = enter("ncdOpenDriver", "")) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdCloseDriver(void) {
  if (auto r = enter("ncdCloseDriver", "")) return int16_t(*r);
  return 0;
}
SIM_EXPORT uint32_t ncdGetChannelMask(int32_t hwType, int32_t hwIndex, int32_t hwChannel) {
  if (auto r = enter("ncdGetChannelMask", format("%d, %d, %d", hwType, hwIndex, hwChannel))) return uint32_t(*r);
  // Only the hardware channel counts, not type or index: channel 2 gives mask 4 if it is
  // configured. Zero means no such channel.
  return world().adapterChannel(kLib, hwChannel) ? 1u << hwChannel : 0;
}
SIM_EXPORT int16_t ncdOpenPort(int32_t* port, const char* user, uint32_t mask, uint32_t init, uint32_t* permission,
                               int32_t queue) {
  // An injected failure leaves the handle at -1, which is never a key in the table, so later calls
  // with it find no port.
  if (auto r = enter("ncdOpenPort", format("%s, 0x%X, 0x%X, %d", user ? user : "", mask, init, queue))) {
    if (port) *port = -1;
    return int16_t(*r);
  }
  State& s = state();
  SimPort p = openPort(mask);
  // One existing channel in the mask is enough to succeed; the open fails if there is none.
  if (p.ports.empty() || !port) return 1;
  *port = s.nextNcd++;
  // Copies the list of borrowed pointers, so the entry refers to the same bus ports that were just
  // opened.
  s.ncdPorts[*port] = p;
  // Initialisation access is granted for the whole requested mask, whatever init asked for.
  if (permission) *permission = mask;
  return 0;
}
SIM_EXPORT int16_t ncdSetChannelBitrate(int32_t port, uint32_t mask, uint32_t rate) {
  if (auto r = enter("ncdSetChannelBitrate", format("%d, 0x%X, %u", port, mask, rate))) return int16_t(*r);
  // The rate applies to all channels of the port, regardless of the mask. An unknown handle
  // changes nothing and still returns 0.
  if (SimPort* p = find(state().ncdPorts, port))
    for (Port* q : p->ports) q->bitRate = int32_t(rate);
  return 0;
}
// Mode and acceptance settings are accepted without effect on the port: the calls from here to
// ncdSetChannelAcceptance neither look up the handle nor hold back frames.
SIM_EXPORT int16_t ncdSetChannelMode(int32_t port, uint32_t mask, int32_t tx, int32_t txrq) {
  if (auto r = enter("ncdSetChannelMode", format("%d, 0x%X, %d, %d", port, mask, tx, txrq))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdSetReceiveMode(int32_t port, uint8_t a, uint8_t b) {
  if (auto r = enter("ncdSetReceiveMode", format("%d, %u, %u", port, a, b))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdResetAcceptance(int32_t port, uint32_t mask, uint32_t range) {
  if (auto r = enter("ncdResetAcceptance", format("%d, 0x%X, %u", port, mask, range))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdSetChannelAcceptance(int32_t port, uint32_t mask, const vc::NcdAcceptance* a) {
  if (auto r = enter("ncdSetChannelAcceptance",
                     format("%d, 0x%X, 0x%X, 0x%X", port, mask, a ? a->Code : 0, a ? a->Mask : 0)))
    return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdActivateChannel(int32_t port, uint32_t mask) {
  if (auto r = enter("ncdActivateChannel", format("%d, 0x%X", port, mask))) return int16_t(*r);
  // Only checks that the handle is open, as openPort has already put the channels on the bus.
  return find(state().ncdPorts, port) ? 0 : 1;
}
// The channels stay on the bus, so frames keep arriving until the port is closed.
SIM_EXPORT int16_t ncdDeactivateChannel(int32_t port, uint32_t mask) {
  if (auto r = enter("ncdDeactivateChannel", format("%d, 0x%X", port, mask))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdResetClock(int32_t port) {
  if (auto r = enter("ncdResetClock", format("%d", port))) return int16_t(*r);
  // Later frames are stamped from this moment: after a reset at 5 s, a frame sent at 5.1 s reads
  // 10000 in units of 10 us.
  if (SimPort* p = find(state().ncdPorts, port)) p->openedUs = world().nowUs();
  return 0;
}
// There is nothing to flush, since send() passes each frame straight to the bus.
SIM_EXPORT int16_t ncdFlushTransmitQueue(int32_t port, uint32_t mask) {
  if (auto r = enter("ncdFlushTransmitQueue", format("%d, 0x%X", port, mask))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t ncdFlushReceiveQueue(int32_t port) {
  if (auto r = enter("ncdFlushReceiveQueue", format("%d", port))) return int16_t(*r);
  if (SimPort* p = find(state().ncdPorts, port))
    for (Port* q : p->ports) q->flush();
  return 0;
}
SIM_EXPORT int16_t ncdTransmit(int32_t port, uint32_t mask, vc::NcdEvent* ev) {
  // A null event is formatted as id 0 without data, because the arguments are built before the
  // null check below.
  if (auto r = enter("ncdTransmit", format("%d, 0x%X, 0x%X, %s", port, mask, ev ? ev->Id : 0,
                                           hexBytes(ev ? ev->Data : nullptr, ev ? ev->Dlc : 0).c_str())))
    return int16_t(*r);
  SimPort* p = find(state().ncdPorts, port);
  if (!p || !ev) return 1;
  // The driver reports the same status 1 for an unknown port, a missing event and a frame the bus
  // port refused.
  return send(*p, ev->Id, ev->Data, ev->Dlc) ? 0 : 1;
}
// Here count works both ways: on entry the number of events that fit, on return the number filled
// in.
SIM_EXPORT int16_t ncdReceive(int32_t port, int32_t, uint32_t, uint32_t* count, vc::NcdEvent* events) {
  // Asks for an injected result directly instead of through enter; the call is logged below, and
  // only if it delivered something. An injected result leaves count as it was.
  if (auto r = world().injectedResult(kLib, "ncdReceive")) return int16_t(*r);
  SimPort* p = find(state().ncdPorts, port);
  // Read before count is cleared; the early clearing makes the error return below report no
  // events.
  const uint32_t asked = count ? *count : 0;
  if (count) *count = 0;
  if (!p || !events) return 1;
  uint32_t n = 0;
  Frame f;
  int channel = 0;
  // The room is checked first, so no frame is taken from a queue without a slot to put it in.
  // Whatever does not fit stays for the next call.
  while (n < asked && pop(*p, f, channel)) {
    vc::NcdEvent& e = events[n++];
    std::memset(&e, 0, sizeof e);
    e.Tag = vc::V_RECEIVE_MSG;
    e.ChanIndex = uint8_t(channel);
    e.PortHandle = uint8_t(port);
    // Units of 10 us since the port was opened or its clock reset, rounded down: 12345 us becomes
    // 1234.
    e.TimeStamp = uint32_t((f.timeUs - p->openedUs) / 10);
    // The event has no field of its own for the frame format, so the flag goes into the id.
    e.Id = f.extended ? f.id | vc::VCAN_EXT_MSG_ID : f.id;
    e.Flags = f.errorFrame ? vc::VCAN_MSG_FLAG_ERROR_FRAME : 0;
    e.Dlc = f.dlc;
    std::memcpy(e.Data, f.data, 8);
  }
  if (count) *count = n;
  if (n) world().logCall(kLib, "ncdReceive", format("%d -> %u", port, n));
  // An empty queue is a success with count 0, unlike in xlReceive.
  return 0;
}
SIM_EXPORT int16_t ncdClosePort(int32_t port) {
  // With an injected result the port stays open.
  if (auto r = enter("ncdClosePort", format("%d", port))) return int16_t(*r);
  closePort(state().ncdPorts, port);
  return 0;
}

// Defines an exported function that returns 0 and does not touch the world, so calls to it are
// neither logged nor open to injected results.
#define NCD_STUB(name) \
  SIM_EXPORT int16_t name(void) { return 0; }
NCD_STUB(ncdSetNotification)
NCD_STUB(ncdGetErrorString)
NCD_STUB(ncdReceive1)
NCD_STUB(ncdGetApplConfig)
NCD_STUB(ncdGetEventString)
NCD_STUB(ncdSetApplConfig)
NCD_STUB(ncdSetChannelParamsC200)
NCD_STUB(ncdGetReceiveQueueLevel)
NCD_STUB(ncdSetTimerRate)
NCD_STUB(ncdGetDriverConfig)
NCD_STUB(ncdGetChannelIndex)
NCD_STUB(ncdSetChannelOutput)
NCD_STUB(ncdSetChannelTransceiver)
NCD_STUB(ncdSetChannelParams)
NCD_STUB(ncdRequestChipState)
NCD_STUB(ncdGetState)
NCD_STUB(ncdGetChannelVersion)
NCD_STUB(ncdAddAcceptanceRange)
NCD_STUB(ncdRemoveAcceptanceRange)

// ---- XL Driver Library --------------------------------------------------------------

SIM_EXPORT int16_t xlOpenDriver(void) {
  if (auto r = enter("xlOpenDriver", "")) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlCloseDriver(void) {
  if (auto r = enter("xlCloseDriver", "")) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlGetDriverConfig(xl::XlDriverConfig* c) {
  if (auto r = enter("xlGetDriverConfig", "")) return int16_t(*r);
  // Null is rejected before the structure is cleared, since the memset writes to it.
  if (!c) return 1;
  std::memset(c, 0, sizeof *c);
  auto channels = world().adapterChannels(kLib);
  // Stops at 64 entries, the number of channels a 64-bit mask can name.
  for (size_t i = 0; i < channels.size() && i < 64; ++i) {
    // Entry i gets the bit that openPort resolves back to channel i, so a mask taken from here
    // opens the right adapter channel: entry 3 has mask 8.
    c->Channel[i].ChannelMask = uint64_t(1) << i;
    // A test can set the "busCapabilities" property to offer a channel that is not for CAN;
    // without it the channel counts as CAN-compatible.
    c->Channel[i].BusCapabilities = uint32_t(channels[i]->number("busCapabilities", xl::XL_BUS_COMPATIBLE_CAN));
  }
  c->ChannelCount = uint32_t(channels.size());
  return 0;
}
SIM_EXPORT int16_t xlSetApplConfig(const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  if (auto r = enter("xlSetApplConfig", format("%s, %u, %u, %u, %u, %u", name ? name : "", a, b, c, d, e)))
    return int16_t(*r);
  return 0;
}
SIM_EXPORT int32_t xlGetChannelIndex(int32_t a, int32_t b, int32_t c) {
  if (auto r = enter("xlGetChannelIndex", format("%d, %d, %d", a, b, c))) return *r;
  // The index equals the third argument, the hardware channel. It is not checked against the
  // configured channels; an absent one shows up when xlOpenPort finds no channel for its bit.
  return c;
}
SIM_EXPORT int16_t xlOpenPort(int32_t* port, const char* user, uint64_t mask, uint64_t* permission, uint32_t queue,
                              uint32_t version, uint32_t busType) {
  // The mask is cast because uint64_t is not unsigned long long on every platform, while %llX
  // requires exactly that.
  if (auto r = enter("xlOpenPort", format("%s, 0x%llX, %u, %u, %u", user ? user : "", (unsigned long long)mask, queue,
                                          version, busType))) {
    if (port) *port = -1;
    return int16_t(*r);
  }
  State& s = state();
  SimPort p = openPort(mask);
  if (!port) return 1;
  // No bit of the mask had a channel. The handle is set to -1, as for an injected failure, so the
  // caller never holds a stale one.
  if (p.ports.empty()) {
    *port = -1;
    return 1;
  }
  *port = s.nextXl++;
  s.xlPorts[*port] = p;
  // Access is granted for exactly the mask that was requested.
  if (permission) *permission = mask;
  return 0;
}
SIM_EXPORT int16_t xlGenerateSyncPulse(int32_t port, uint64_t mask) {
  if (auto r = enter("xlGenerateSyncPulse", format("%d, 0x%llX", port, (unsigned long long)mask))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlSetNotification(int32_t port, void** handle, int32_t level) {
  if (auto r = enter("xlSetNotification", format("%d, %d", port, level))) return int16_t(*r);
  // No event object is created, so a caller has to poll for frames rather than wait on the handle.
  if (handle) *handle = nullptr;
  return 0;
}
SIM_EXPORT int16_t xlCanSetChannelBitrate(int32_t port, uint64_t mask, uint32_t rate) {
  if (auto r = enter("xlCanSetChannelBitrate", format("%d, 0x%llX, %u", port, (unsigned long long)mask, rate)))
    return int16_t(*r);
  // As in the CAN library, all channels of the port get the rate, whatever the mask says.
  if (SimPort* p = find(state().xlPorts, port))
    for (Port* q : p->ports) q->bitRate = int32_t(rate);
  return 0;
}
// The settings from here to xlCanSetChannelAcceptance succeed without looking up the port; a test
// can see them only through the arguments passed to enter, not in which frames arrive.
SIM_EXPORT int16_t xlCanSetChannelMode(int32_t port, uint64_t mask, int32_t tx, int32_t txrq) {
  if (auto r = enter("xlCanSetChannelMode", format("%d, 0x%llX, %d, %d", port, (unsigned long long)mask, tx, txrq)))
    return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlCanSetReceiveMode(int32_t port, uint8_t a, uint8_t b) {
  if (auto r = enter("xlCanSetReceiveMode", format("%d, %u, %u", port, a, b))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlCanResetAcceptance(int32_t port, uint64_t mask, uint32_t range) {
  if (auto r = enter("xlCanResetAcceptance", format("%d, 0x%llX, %u", port, (unsigned long long)mask, range)))
    return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlCanSetChannelAcceptance(int32_t port, uint64_t mask, uint32_t code, uint32_t accMask,
                                             uint32_t range) {
  if (auto r = enter("xlCanSetChannelAcceptance",
                     format("%d, 0x%llX, 0x%X, 0x%X, %u", port, (unsigned long long)mask, code, accMask, range)))
    return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlActivateChannel(int32_t port, uint64_t mask, uint32_t busType, uint32_t flags) {
  if (auto r = enter("xlActivateChannel", format("%d, 0x%llX, %u, %u", port, (unsigned long long)mask, busType, flags)))
    return int16_t(*r);
  // Fails for a handle that is not open, and otherwise changes nothing: the port has been
  // receiving since xlOpenPort.
  return find(state().xlPorts, port) ? 0 : 1;
}
SIM_EXPORT int16_t xlDeactivateChannel(int32_t port, uint64_t mask) {
  if (auto r = enter("xlDeactivateChannel", format("%d, 0x%llX", port, (unsigned long long)mask))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlSetTimerRate(int32_t port, uint32_t rate) {
  if (auto r = enter("xlSetTimerRate", format("%d, %u", port, rate))) return int16_t(*r);
  return 0;
}
SIM_EXPORT int16_t xlResetClock(int32_t port) {
  if (auto r = enter("xlResetClock", format("%d", port))) return int16_t(*r);
  // Moves the zero of the time stamps that xlReceive and xlCanTransmit report. Frames already
  // queued are stamped on delivery and so use the new zero too.
  if (SimPort* p = find(state().xlPorts, port)) p->openedUs = world().nowUs();
  return 0;
}
SIM_EXPORT int16_t xlFlushReceiveQueue(int32_t port) {
  if (auto r = enter("xlFlushReceiveQueue", format("%d", port))) return int16_t(*r);
  // Discards what waits on each channel of the port, not just the first.
  if (SimPort* p = find(state().xlPorts, port))
    for (Port* q : p->ports) q->flush();
  return 0;
}
SIM_EXPORT int16_t xlGetReceiveQueueLevel(int32_t port, int32_t* level) {
  // Bypasses enter, so a caller can poll the level without a log entry from here, while a test can
  // still inject a result.
  if (auto r = world().injectedResult(kLib, "xlGetReceiveQueueLevel")) return int16_t(*r);
  SimPort* p = find(state().xlPorts, port);
  if (!p || !level) return 1;
  // In real-time mode, brings in frames that are due before the queues are counted.
  world().sync();
  *level = 0;
  // One number for the whole port: 2 frames on one channel and 3 on another give 5.
  for (Port* q : p->ports) *level += int32_t(q->rx.size());
  return 0;
}
// Sends the single event that ev points to; count is read for the argument text only and is not
// written back.
SIM_EXPORT int16_t xlCanTransmit(int32_t port, uint64_t mask, uint32_t* count, xl::XlEvent* ev) {
  if (auto r =
          enter("xlCanTransmit", format("%d, 0x%llX, %u, 0x%X, %s", port, (unsigned long long)mask, count ? *count : 0,
                                        ev ? ev->Id : 0, hexBytes(ev ? ev->Data : nullptr, ev ? ev->Dlc : 0).c_str())))
    return int16_t(*r);
  SimPort* p = find(state().xlPorts, port);
  if (!p || !ev) return 1;
  if (!send(*p, ev->Id, ev->Data, uint8_t(ev->Dlc))) return 1;
  // On success the event gets its send time in nanoseconds since the port was opened or its clock
  // reset: 3 ms is 3000000.
  ev->TimeStamp = uint64_t(world().nowUs() - p->openedUs) * 1000;
  return 0;
}
SIM_EXPORT int16_t xlReceive(int32_t port, uint32_t* count, xl::XlEvent* events) {
  if (auto r = world().injectedResult(kLib, "xlReceive")) return int16_t(*r);
  SimPort* p = find(state().xlPorts, port);
  const uint32_t asked = count ? *count : 0;
  // Cleared up front, so that the error return below does not leave the caller's capacity looking
  // like a number of received events.
  if (count) *count = 0;
  if (!p || !events) return 1;
  uint32_t n = 0;
  Frame f;
  int channel = 0;
  while (n < asked && pop(*p, f, channel)) {
    xl::XlEvent& e = events[n++];
    std::memset(&e, 0, sizeof e);
    e.Tag = xl::XL_RECEIVE_MSG;
    e.ChanIndex = uint8_t(channel);
    e.PortHandle = uint16_t(port);
    // Nanoseconds here, against the 10 us units of ncdReceive: 12345 us becomes 12345000. The
    // widening to 64 bits comes before the multiplication.
    e.TimeStamp = uint64_t(f.timeUs - p->openedUs) * 1000;
    e.Id = f.extended ? f.id | xl::XL_CAN_EXT_MSG_ID : f.id;
    e.MsgFlags = f.errorFrame ? xl::XL_CAN_MSG_FLAG_ERROR_FRAME : 0;
    // A test sets overrunFrames to mark that many frames as following a loss. Each data frame uses
    // up one, error frames none: with 2 set, the next two data frames carry the flag and the third
    // does not.
    if (!f.errorFrame && simbus::vector::options(world()).overrunFrames > 0) {
      e.MsgFlags = xl::XL_CAN_MSG_FLAG_OVERRUN;
      --simbus::vector::options(world()).overrunFrames;
    }
    e.Dlc = f.dlc;
    std::memcpy(e.Data, f.data, 8);
  }
  if (count) *count = n;
  // Empty polls stay out of the call log.
  if (n) world().logCall(kLib, "xlReceive", format("%d -> %u", port, n));
  // Callers can loop until this status appears. It is also returned when count was null or 0,
  // since no event is filled in then.
  return n ? 0 : 10;  // XL_ERR_QUEUE_IS_EMPTY
}
SIM_EXPORT int16_t xlClosePort(int32_t port) {
  if (auto r = enter("xlClosePort", format("%d", port))) return int16_t(*r);
  // Returns 0 even if the handle was not open, so closing twice does no harm to the table.
  closePort(state().xlPorts, port);
  return 0;
}

// The XL functions the backend binds but never calls.
#define XL_STUB(name) \
  SIM_EXPORT int16_t name(void) { return 0; }
// Like the CAN stubs, these report success without a log entry, and write nothing to memory the
// caller may have passed for a result.
XL_STUB(xlGetApplConfig)
XL_STUB(xlGetChannelMask)
XL_STUB(xlGetEventString)
XL_STUB(xlGetErrorString)
XL_STUB(xlGetSyncTime)
XL_STUB(xlPopupHwConfig)
XL_STUB(xlCanSetChannelOutput)
XL_STUB(xlCanSetChannelTransceiver)
XL_STUB(xlCanSetChannelParams)
XL_STUB(xlCanSetChannelParamsC200)
XL_STUB(xlCanAddAcceptanceRange)
XL_STUB(xlCanRemoveAcceptanceRange)
XL_STUB(xlCanRequestChipState)
XL_STUB(xlCanFlushTransmitQueue)
XL_STUB(xlLinSetChannelParams)
XL_STUB(xlLinSetDLC)
XL_STUB(xlLinSetSlave)
XL_STUB(xlLinSendRequest)
XL_STUB(xlLinWakeUp)
XL_STUB(xlDAIOSetPWMOutput)
XL_STUB(xlDAIOSetDigitalOutput)
XL_STUB(xlDAIOSetAnalogOutput)
XL_STUB(xlDAIORequestMeasurement)
XL_STUB(xlDAIOSetDigitalParameters)
XL_STUB(xlDAIOSetAnalogParameters)
XL_STUB(xlDAIOSetAnalogTrigger)
XL_STUB(xlDAIOSetMeasurementFrequency)
XL_STUB(xlMostReceive)
XL_STUB(xlMostCtrlTransmit)
XL_STUB(xlMostSwitchEventSources)
XL_STUB(xlMostSetAllBypass)
XL_STUB(xlMostGetAllBypass)
XL_STUB(xlMostSetTimingMode)
XL_STUB(xlMostGetTimingMode)
XL_STUB(xlMostSetFrequency)
XL_STUB(xlMostGetFrequency)
XL_STUB(xlMostWriteRegister)
XL_STUB(xlMostReadRegister)
XL_STUB(xlMostWriteRegisterBit)
XL_STUB(xlMostSyncGetAllocTable)
XL_STUB(xlMostCtrlSyncAudio)
XL_STUB(xlMostSyncVolume)
XL_STUB(xlMostSyncMute)
XL_STUB(xlMostSyncGetVolumeStatus)
XL_STUB(xlMostSyncGetMuteStatus)
XL_STUB(xlMostGetRxLight)
XL_STUB(xlMostSetTxLight)
XL_STUB(xlMostGetTxLight)
XL_STUB(xlMostSetLightPower)
XL_STUB(xlMostGetLockStatus)
XL_STUB(xlMostGenerateLightError)
XL_STUB(xlMostGenerateLockError)
XL_STUB(xlMostCtrlRxBuffer)
XL_STUB(xlMostTwinklePowerLed)
XL_STUB(xlMostAsyncTransmit)
XL_STUB(xlMostCtrlConfigureBusload)
XL_STUB(xlMostCtrlGenerateBusload)
XL_STUB(xlMostAsyncConfigureBusload)
XL_STUB(xlMostAsyncGenerateBusload)
