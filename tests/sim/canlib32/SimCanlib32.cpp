// The simulated canlib32 vendor library: the CANLIB entry points that the
// backend binds, on the simulated bus. Every call is logged with its
// arguments (polls that find nothing excepted); any call can be made to fail.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "SimCanlib32Setup.h"
#include "SimWorld.h"
#include "canlib/kvaser/KvaserDriver.h"

using namespace simbus;
namespace kv = tessbus::kvaser;

namespace {

constexpr int canERR_PARAM = -1;
constexpr int canERR_NOTFOUND = -3;
constexpr int canERR_INVHANDLE = -10;
constexpr int canERR_NOTINITIALIZED = -8;

// One open handle. Several handles may name the same channel, each with its own port and so its
// own receive queue and bus-on state.
struct Handle {
  int channel = -1;
  Port* port = nullptr;
  int flags = 0;
};

struct State : LibraryState {
  bool initialized = false;
  std::map<int, Handle> handles;
  // Keeps counting across canClose and canUnloadLibrary, so by default a closed handle's number is
  // not given out again.
  int nextHandle = 0;
  // A channel has one CAN controller: the bit rate set through any of its
  // handles is the rate of every handle on it, those opened later included
  // (0 = never set: the bus's own).
  std::map<int, int32_t> channelRate;
};

State& state() { return world().libraryState<State>(canlib32::kLibrary); }

SIM_LOAD_EVENTS(canlib32::kLibrary)

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer text is cut at 511 characters, still terminated.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string bytes(const void* p, unsigned n) {
  std::string s = "[";
  const uint8_t* b = static_cast<const uint8_t*>(p);
  // The cap keeps the text within format's buffer whatever n is: 64 bytes print as 193 characters
  // with the brackets. It matters because write() logs the caller's dlc before checking it. A null
  // pointer prints as zeros.
  for (unsigned i = 0; i < n && i < 64; ++i) s += format(i ? " %02X" : "%02X", b ? b[i] : 0);
  return s + "]";
}

// Logs the call; returns the injected result if the test asked for one.
std::optional<int> enter(const char* function, const std::string& args) {
  world().logCall(canlib32::kLibrary, function, args);
  return world().injectedResult(canlib32::kLibrary, function);
}

// Turns a caller's number into its entry, or null when it is not open, which the entry points
// report as canERR_INVHANDLE. The pointer stays valid while other handles come and go, but not
// past the erase of its own entry.
Handle* handle(int h) {
  auto& hs = state().handles;
  auto it = hs.find(h);
  return it == hs.end() ? nullptr : &it->second;
}

// Negative codes select fixed rates and a positive value is taken as the rate itself, so -2 and
// 500000 mean the same. Zero and unlisted negative codes give 0, which canSetBusParams rejects.
int32_t bitRateOfCode(int32_t freq) {
  switch (freq) {
    case -1:
      return 1000000;
    case -2:
      return 500000;
    case -3:
      return 250000;
    case -4:
      return 125000;
    case -5:
      return 100000;
    case -6:
      return 62500;
    case -7:
      return 50000;
    case -8:
      return 83333;
    case -9:
      return 10000;
    default:
      return freq > 0 ? freq : 0;
  }
}

// Milliseconds since the handle's port last went on the bus, fractions dropped: 2,999 us gives 2.
// Frame times and canReadTimer both use it, so they share one time base.
uint32_t timerMs(const Handle& h, int64_t atUs) { return uint32_t((atUs - h.port->busOnTimeUs) / 1000); }

}  // namespace

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

SIM_EXPORT void canInitializeLibrary(void) {
  // There is no return value to carry an injected result, so it is dropped and the library is
  // initialized regardless.
  enter("canInitializeLibrary", "");
  state().initialized = true;
}

SIM_EXPORT int canOpenChannel(int channel, int flags) {
  if (auto r = enter("canOpenChannel", format("%d, 0x%X", channel, flags))) return *r;
  State& s = state();
  // Checked before the channel lookup, so an uninitialized library reports this error even for a
  // channel that does not exist. After canUnloadLibrary the caller has to initialize again.
  if (!s.initialized) return canERR_NOTINITIALIZED;
  const AdapterChannel* c = world().adapterChannel(canlib32::kLibrary, channel);
  if (!c) return canERR_NOTFOUND;
  int h = s.nextHandle++;
  // Replaces the counted number by the lowest free one. With 0, 1 and 2 open and 1 closed, the
  // next open returns 1 here and 3 when counting.
  if (canlib32::options(world()).reuseHandles)
    for (h = 0; s.handles.count(h);) ++h;
  Handle& hd = s.handles[h];
  hd.channel = channel;
  hd.flags = flags;
  hd.port = &world().bus(c->bus).openPort(std::string(canlib32::kLibrary) + ":" + std::to_string(channel));
  // A channel without an entry gets one holding 0 here, the value that stands for never set.
  hd.port->bitRate = s.channelRate[channel];
  // Starts the handle's timer at opening; canBusOn starts it again from zero.
  hd.port->busOnTimeUs = world().nowUs();
  return h;
}

SIM_EXPORT int canIoCtl(int h, unsigned func, void* buf, unsigned buflen) {
  uint32_t value = 0;
  // The value is read for the log only, and no function code has an effect. A missing buffer or
  // one under 4 bytes is logged as 0.
  if (buf && buflen >= 4) std::memcpy(&value, buf, 4);
  if (auto r = enter("canIoCtl", format("%d, %u, %u", h, func, value))) return *r;
  return handle(h) ? kv::canOK : canERR_INVHANDLE;
}

SIM_EXPORT int canFlushTransmitQueue(int h) {
  if (auto r = enter("canFlushTransmitQueue", format("%d", h))) return *r;
  return handle(h) ? kv::canOK : canERR_INVHANDLE;
}

SIM_EXPORT int canFlushReceiveQueue(int h) {
  if (auto r = enter("canFlushReceiveQueue", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  world().sync();
  hd->port->flush();
  return kv::canOK;
}

SIM_EXPORT int canGetErrorText(int err, char* buf, unsigned bufsiz) {
  if (auto r = enter("canGetErrorText", format("%d", err))) return *r;
  // A short buffer gets a cut but terminated text; with no buffer or size 0 nothing is written and
  // the call still succeeds.
  if (buf && bufsiz) snprintf(buf, bufsiz, "simulated error %d", err);
  return kv::canOK;
}

SIM_EXPORT int canClose(int h) {
  if (auto r = enter("canClose", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  // The port has to be closed before the erase, because hd points into the map entry that the
  // erase destroys.
  hd->port->bus().closePort(*hd->port);
  state().handles.erase(h);
  return kv::canOK;
}

SIM_EXPORT int canAccept(int h, int32_t envelope, unsigned flag) {
  if (auto r = enter("canAccept", format("%d, 0x%X, %u", h, unsigned(envelope), flag))) return *r;
  return handle(h) ? kv::canOK : canERR_INVHANDLE;
}

SIM_EXPORT int canSetBusParams(int h, int32_t freq, unsigned tseg1, unsigned tseg2, unsigned sjw, unsigned noSamp,
                               unsigned syncmode) {
  if (auto r = enter("canSetBusParams",
                     format("%d, %d, %u, %u, %u, %u, %u", h, int(freq), tseg1, tseg2, sjw, noSamp, syncmode)))
    return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  int32_t rate = bitRateOfCode(freq);
  // Rejected before anything is stored, so a bad code leaves the channel at its previous rate. The
  // segment, sjw and sampling values are logged but not checked.
  if (!rate) return canERR_PARAM;
  State& s = state();
  // Kept per channel for canOpenChannel to apply to handles opened later; the loop below brings
  // those already open into line.
  s.channelRate[hd->channel] = rate;
  for (auto& entry : s.handles)
    if (entry.second.channel == hd->channel) entry.second.port->bitRate = rate;
  return kv::canOK;
}

SIM_EXPORT int canBusOn(int h) {
  if (auto r = enter("canBusOn", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  hd->port->busOn = true;
  // Restarts the time base even when the handle was already on the bus, so later frame times count
  // from this call.
  hd->port->busOnTimeUs = world().nowUs();
  return kv::canOK;
}

SIM_EXPORT int canBusOff(int h) {
  if (auto r = enter("canBusOff", format("%d", h))) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  // The time base stays as it is, so canReadTimer goes on counting while the handle is off the
  // bus.
  hd->port->busOn = false;
  return kv::canOK;
}

// Common body of canWrite and canWriteWait. The function name is passed in so that each is logged,
// and can be made to fail, under its own name. The checks run in a fixed order: handle, then
// parameters, then whether the port takes the frame.
static int write(const char* function, int h, int32_t id, const void* msg, unsigned dlc, unsigned flag) {
  if (auto r = enter(function, format("%d, 0x%X, %s, %u, %u", h, unsigned(id), bytes(msg, dlc).c_str(), dlc, flag)))
    return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  // A null msg is accepted only together with dlc 0, where there is nothing to copy. The upper
  // limit protects the copy into the frame below.
  if (dlc > 8 || (!msg && dlc)) return canERR_PARAM;
  Frame f;
  f.id = uint32_t(id);
  f.extended = (flag & kv::canMSG_EXT) != 0;
  f.dlc = uint8_t(dlc);
  if (dlc) std::memcpy(f.data, msg, dlc);
  if (!hd->port->transmit(f)) return -7;  // canERR_TXBUFOFL: off the bus, the frame does not leave
  return kv::canOK;
}

SIM_EXPORT int canWrite(int h, int32_t id, const void* msg, unsigned dlc, unsigned flag) {
  return write("canWrite", h, id, msg, dlc, flag);
}

SIM_EXPORT int canWriteWait(int h, int32_t id, const void* msg, unsigned dlc, unsigned flag, uint32_t /*timeout*/) {
  // The timeout is ignored: the result is known as soon as the port has taken or refused the
  // frame, so there is nothing to wait for.
  return write("canWriteWait", h, id, msg, dlc, flag);
}

// A variant of the library lacks this entry point (SIM_CANLIB32_WITHOUT_CANREAD).
#ifndef SIM_CANLIB32_WITHOUT_CANREAD
SIM_EXPORT int canRead(int h, int32_t* id, void* msg, unsigned* dlc, unsigned* flag, uint32_t* time) {
  if (auto r = world().injectedResult(canlib32::kLibrary, "canRead")) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  Frame f;
  // The bus-on test comes first so that polling a handle that is off the bus takes nothing from
  // its queue.
  if (!hd->port->busOn || !hd->port->pop(f)) return kv::canERR_NOMSG;
  if (id) *id = int32_t(f.id);
  // Just dlc bytes are written; the rest of the caller's buffer keeps its old content. Each output
  // pointer may be null, and the frame is consumed all the same.
  if (msg) std::memcpy(msg, f.data, f.dlc);
  if (dlc) *dlc = f.dlc;
  // An error frame has 0x20 added to its EXT or STD bit rather than replacing it.
  if (flag) *flag = (f.extended ? kv::canMSG_EXT : kv::canMSG_STD) | (f.errorFrame ? 0x20u : 0u);
  if (time) *time = timerMs(*hd, f.timeUs);
  world().logCall(canlib32::kLibrary, "canRead",
                  format("%d -> 0x%X, %s, %u", h, f.id, bytes(f.data, f.dlc).c_str(), unsigned(f.dlc)));
  return kv::canOK;
}
#endif

SIM_EXPORT int canReadStatus(int h, uint32_t* flags) {
  if (auto r = world().injectedResult(canlib32::kLibrary, "canReadStatus")) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  const AdapterChannel* c = world().adapterChannel(canlib32::kLibrary, hd->channel);
  uint32_t status = hd->port->busOn ? 0x08 : 0x02;  // error active / bus off
  if (!hd->port->rx.empty()) status |= 0x20;        // receive pending
  // A status number set on the adapter channel replaces the computed bits altogether, receive
  // pending included.
  if (c && c->numbers.count("status")) status = uint32_t(c->number("status"));
  if (flags) *flags = status;
  return kv::canOK;
}

SIM_EXPORT uint32_t canReadTimer(int h) {
  Handle* hd = handle(h);
  // An unknown handle reads as 0, which a caller cannot tell from a timer that has just started.
  if (!hd) return 0;
  return timerMs(*hd, world().nowUs());
}

SIM_EXPORT int canUnloadLibrary(void) {
  if (auto r = enter("canUnloadLibrary", "")) return *r;
  State& s = state();
  // Ports are closed before the map that leads to them is cleared. The channel rates survive the
  // unload, so a channel opened afterwards still starts at the rate last set on it.
  for (auto& [h, hd] : s.handles) hd.port->bus().closePort(*hd.port);
  s.handles.clear();
  s.initialized = false;
  return kv::canOK;
}

SIM_EXPORT int canGetChannelData(int channel, int item, void* buffer, size_t bufsize) {
  if (auto r = enter("canGetChannelData", format("%d, %d, %zu", channel, item, bufsize))) return *r;
  const AdapterChannel* c = world().adapterChannel(canlib32::kLibrary, channel);
  if (!c || !buffer) return canERR_PARAM;
  // Numeric items are always 4 bytes wide; a smaller buffer is refused rather than partly filled.
  auto number = [&](int64_t v) {
    if (bufsize < 4) return canERR_PARAM;
    uint32_t u = uint32_t(v);
    std::memcpy(buffer, &u, 4);
    return kv::canOK;
  };
  // Text is cut to fit, with room kept for the terminator: a 5-byte buffer receives "Leaf" from
  // "Leaf Light HS". A size of 0 is refused, since bufsize - 1 would wrap round.
  auto text = [&](const std::string& t) {
    if (bufsize == 0) return canERR_PARAM;
    size_t n = std::min(t.size(), bufsize - 1);
    std::memcpy(buffer, t.data(), n);
    static_cast<char*>(buffer)[n] = 0;
    return kv::canOK;
  };
  switch (item) {
    case kv::canCHANNELDATA_CARD_TYPE:
      return number(c->number("hwType"));
    case kv::canCHANNELDATA_TRANS_TYPE:
      return number(c->number("transceiver"));
    case kv::canCHANNELDATA_MFGNAME_ASCII:
      return text(c->text("manufacturer"));
    case kv::canCHANNELDATA_DEVDESCR_ASCII:
      return text(c->text("description"));
    default:
      return canERR_PARAM;
  }
}

SIM_EXPORT int canGetNumberOfChannels(int* count) {
  if (auto r = enter("canGetNumberOfChannels", "")) return *r;
  if (!count) return canERR_PARAM;
  *count = int(world().adapterChannels(canlib32::kLibrary).size());
  return kv::canOK;
}

SIM_EXPORT int canGetBusStatistics(int h, kv::CanBusStatistics* stat, size_t bufsiz) {
  if (auto r = enter("canGetBusStatistics", format("%d, %zu", h, bufsiz))) return *r;
  Handle* hd = handle(h);
  if (!hd) return canERR_INVHANDLE;
  // The caller's size must cover the whole structure; a smaller one is an error and leaves the
  // buffer untouched.
  if (!stat || bufsiz < sizeof(kv::CanBusStatistics)) return canERR_PARAM;
  // Starts from zeros, so the fields without a counter in the port are reported as 0.
  kv::CanBusStatistics s{};
  s.StdData = uint32_t(hd->port->framesReceived);
  s.ErrorFrames = uint32_t(hd->port->errorFrames);
  s.BusLoad = hd->port->bus().busLoad();
  s.Overruns = uint32_t(hd->port->overruns);
  *stat = s;
  return kv::canOK;
}

SIM_EXPORT int canRequestBusStatistics(int h) {
  if (auto r = enter("canRequestBusStatistics", format("%d", h))) return *r;
  return handle(h) ? kv::canOK : canERR_INVHANDLE;
}

SIM_EXPORT uint32_t canGetVersionEx(unsigned itemCode) {
  // The result of enter() is dropped, so an injected failure does not change the version returned.
  enter("canGetVersionEx", format("%u", itemCode));
  // Driver 8.3 and library 8.5, as major in the high byte, minor below.
  return itemCode == 0 ? 0x0803 : itemCode == 1 ? 0x0805 : 0;
}

SIM_EXPORT int canRequestChipStatus(int h) {
  if (auto r = enter("canRequestChipStatus", format("%d", h))) return *r;
  return handle(h) ? kv::canOK : canERR_INVHANDLE;
}

// The exports keep the signatures the backend binds.
static_assert(std::is_same_v<decltype(&canOpenChannel), kv::canOpenChannel_t>);
static_assert(std::is_same_v<decltype(&canIoCtl), kv::canIoCtl_t>);
static_assert(std::is_same_v<decltype(&canSetBusParams), kv::canSetBusParams_t>);
static_assert(std::is_same_v<decltype(&canWrite), kv::canWrite_t>);
#ifndef SIM_CANLIB32_WITHOUT_CANREAD
static_assert(std::is_same_v<decltype(&canRead), kv::canRead_t>);
#endif
static_assert(std::is_same_v<decltype(&canReadStatus), kv::canReadStatus_t>);
static_assert(std::is_same_v<decltype(&canReadTimer), kv::canReadTimer_t>);
static_assert(std::is_same_v<decltype(&canGetChannelData), kv::canGetChannelData_t>);
static_assert(std::is_same_v<decltype(&canGetBusStatistics), kv::canGetBusStatistics_t>);
static_assert(std::is_same_v<decltype(&canGetVersionEx), kv::canGetVersionEx_t>);
