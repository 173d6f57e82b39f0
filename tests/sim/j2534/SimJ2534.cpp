// A simulated SAE J2534 04.04 PassThru driver on the simulated bus. Built as
// the generic driver (any path) and as the maker's driver, which reads the
// preset channel variable to choose its channel and adds FlexRay functions.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "SimVendor.h"
#include "SimVendorSetup.h"
#include "canlib/passthru/PassThruDriver.h"

using namespace simbus;
namespace pt = tessbus::passthru;

#ifndef SIM_J2534_LIBRARY
// A build may define this name beforehand. It keys the driver's state, its adapter channels, its
// injected results and its log entries.
#define SIM_J2534_LIBRARY "j2534"
#endif

namespace {

constexpr const char* kLib = SIM_J2534_LIBRARY;
// Also the answer when a required pointer is null, and when a connect finds no open device or no
// adapter channel of its number.
constexpr int32_t ERR_INVALID_CHANNEL_ID = 2;
constexpr int32_t ERR_BUFFER_EMPTY = 0x10;
constexpr int32_t ERR_INVALID_DEVICE_ID = 0x1A;

// Mask and pattern hold the identifier's four bytes, most significant first, in the order a
// message carries them at the start of Data.
struct Filter {
  uint32_t id;
  uint8_t mask[4];
  uint8_t pattern[4];
};

struct Channel {
  Port* port = nullptr;
  // Zero point of the message timestamps. They are microseconds since the connect, cut to 32 bits,
  // so they wrap after about 71 minutes.
  int64_t connectedUs = 0;
  std::vector<Filter> filters;
};

struct State : LibraryState {
  // Kept in step with devices: set by a successful open, worked out again by a successful close.
  bool open = false;  // any device is open
  // Each open hands out a device identifier of its own, counting from 1.
  std::set<uint32_t> devices;
  uint32_t nextDevice = 1;
  std::map<uint32_t, Channel> channels;
  // Not reset by a new open or a disconnect, so an old identifier does not come to name a new
  // channel.
  uint32_t nextChannel = 1;
  uint32_t nextFilter = 1;
  // In the generic build this is the number of the adapter channel the next connect takes. A
  // disconnect does not lower it; only an open sets it back to 0.
  int connects = 0;
};

State& state() { return world().libraryState<State>(kLib); }

SIM_LOAD_EVENTS(kLib)
std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }

// One matching filter is enough. A channel without filters lets nothing through, so a caller must
// start a filter before it can read. With mask 00 00 07 F0 and pattern 00 00 07 E0, identifier
// 0x7E4 passes and 0x7F4 does not.
bool passes(const Channel& c, const Frame& f) {
  uint8_t id[4] = {uint8_t(f.id >> 24), uint8_t(f.id >> 16), uint8_t(f.id >> 8), uint8_t(f.id)};
  for (const Filter& flt : c.filters) {
    bool ok = true;
    // Both sides are masked, so pattern bits outside the mask have no effect.
    for (int i = 0; i < 4; ++i) ok = ok && (id[i] & flt.mask[i]) == (flt.pattern[i] & flt.mask[i]);
    if (ok) return true;
  }
  return false;
}

}  // namespace

SIM_EXPORT int32_t PassThruOpen(const void*, uint32_t* device) {
  // A result from enter() ends the call before any state of the driver changes; the other entry
  // points that use it this way follow the same order.
  if (auto r = enter("PassThruOpen", "")) return *r;
  State& s = state();
  s.open = true;
  s.connects = 0;  // a device opened again connects its first channel first
  const uint32_t id = s.nextDevice++;
  s.devices.insert(id);
  if (device) *device = id;
  return 0;
}

SIM_EXPORT int32_t PassThruClose(uint32_t device) {
  if (auto r = enter("PassThruClose", format("%u", device))) return *r;
  State& s = state();
  // erase() gives 0 for an identifier that was never handed out or is already closed.
  if (!s.devices.erase(device)) return ERR_INVALID_DEVICE_ID;
  s.open = !s.devices.empty();
  return 0;
}

#ifndef SIM_J2534_WITHOUT_CONNECT
SIM_EXPORT int32_t PassThruConnect(uint32_t device, uint32_t protocol, uint32_t flags, uint32_t baud,
                                   uint32_t* channel) {
  if (auto r = enter("PassThruConnect",
                     format("%u, %u, 0x%X, %u, preset %u", device, protocol, flags, baud, channel ? *channel : 0)))
    return *r;
  State& s = state();
  if (!s.open || !channel) return ERR_INVALID_CHANNEL_ID;
#ifdef SIM_J2534_FLEXRAY
  // The caller must set the variable before the call: a preset of 1 picks adapter channel 1 and
  // comes back as channel identifier 1.
  int number = int(*channel);  // the maker's driver takes the preset as its physical channel
  uint32_t id = *channel;
#else
  // The two count differently: the first connect takes adapter channel 0 and gets identifier 1.
  // The identifier is used up even if the lookup below fails.
  int number = s.connects;
  uint32_t id = s.nextChannel++;
#endif
  const AdapterChannel* a = world().adapterChannel(kLib, number);
  if (!a) return ERR_INVALID_CHANNEL_ID;
  // Counted only once the adapter channel is found, so a failed connect leaves the next one trying
  // the same number.
  ++s.connects;
  Channel& c = s.channels[id];
  c.port = &world().bus(a->bus).openPort(std::string(kLib) + ":" + std::to_string(number));
  // The channel is on the bus as soon as it is connected, at the rate passed in; no further call
  // is needed to start it.
  c.port->busOn = true;
  c.port->bitRate = int32_t(baud);
  c.connectedUs = world().nowUs();
  *channel = id;
  return 0;
}
#endif

SIM_EXPORT int32_t PassThruDisconnect(uint32_t channel) {
  if (auto r = enter("PassThruDisconnect", format("%u", channel))) return *r;
  State& s = state();
  auto it = s.channels.find(channel);
  if (it == s.channels.end()) return ERR_INVALID_CHANNEL_ID;
  // The port goes first, because the entry erased next holds the pointer to it.
  it->second.port->bus().closePort(*it->second.port);
  s.channels.erase(it);
  return 0;
}

SIM_EXPORT int32_t PassThruReadMsgs(uint32_t channel, pt::PassThruMsg* msgs, uint32_t* count, uint32_t timeout) {
  if (auto r = world().injectedResult(kLib, "PassThruReadMsgs")) return *r;
  State& s = state();
  // count carries the wanted number in and the delivered number out. It is cleared early so that
  // an error return reports no messages.
  const uint32_t asked = count ? *count : 0;
  if (count) *count = 0;
  auto it = s.channels.find(channel);
  if (it == s.channels.end()) return ERR_INVALID_CHANNEL_ID;
  Channel& c = it->second;
  // The time-out is in milliseconds, the world's clock in microseconds. A time-out of 0 makes the
  // loop run once without waiting.
  const int64_t until = world().nowUs() + int64_t(timeout) * 1000;
  uint32_t n = 0;
  for (;;) {
    Frame f;
    // The count is tested before pop(), since a frame popped with no room left would be lost.
    while (n < asked && c.port->pop(f)) {
      // A frame the filters reject is already off the queue; it is dropped and does not count
      // towards the number asked.
      if (!passes(c, f)) continue;
      pt::PassThruMsg& m = msgs[n++];
      // Clears the header and the first 12 data bytes, four for the identifier and eight for the
      // payload, so a short frame shows no leftovers of the caller's buffer. Data beyond that is
      // left as it was.
      std::memset(&m, 0, offsetof(pt::PassThruMsg, Data) + 12);
      m.ProtocolID = pt::CAN;
      m.RxStatus = f.extended ? pt::CAN_29BIT_ID : 0;
      m.Timestamp = uint32_t(f.timeUs - c.connectedUs);
      // The size includes the identifier: a frame with 8 bytes reports 12.
      m.DataSize = 4u + f.dlc;
      m.Data[0] = uint8_t(f.id >> 24);
      m.Data[1] = uint8_t(f.id >> 16);
      m.Data[2] = uint8_t(f.id >> 8);
      m.Data[3] = uint8_t(f.id);
      std::memcpy(m.Data + 4, f.data, f.dlc);
    }
    // As the standard has it: wait until the asked number arrived or the time-out passed.
    if (n >= asked || world().nowUs() >= until) break;
    // Waiting moves the simulated clock, which lets new frames arrive. Steps are at most 1 ms and
    // shrink at the end, so with 400 us left the clock is asked for 400 us.
    world().advanceUs(std::min<int64_t>(1000, until - world().nowUs()));
  }
  if (count) *count = n;
  if (n) world().logCall(kLib, "PassThruReadMsgs", format("%u -> %u", channel, n));
  // A partial read is a success: 3 messages out of 10 asked return 0 with count 3. Only an empty
  // read gives an error, which depends on whether the caller was willing to wait.
  if (n) return 0;
  return timeout ? pt::ERR_TIMEOUT : ERR_BUFFER_EMPTY;
}

SIM_EXPORT int32_t PassThruWriteMsgs(uint32_t channel, pt::PassThruMsg* msgs, uint32_t* count, uint32_t timeout) {
  const pt::PassThruMsg* m = msgs;
  uint32_t id =
      m ? uint32_t(m->Data[0]) << 24 | uint32_t(m->Data[1]) << 16 | uint32_t(m->Data[2]) << 8 | m->Data[3] : 0;
  // Takes off the four identifier bytes. The test keeps a size below 4 from wrapping round to a
  // huge unsigned length.
  uint32_t n = m && m->DataSize > 4 ? m->DataSize - 4 : 0;
  if (auto r = enter("PassThruWriteMsgs",
                     format("%u, 0x%X, %s, 0x%X, %u, %u", channel, id, hexBytes(m ? m->Data + 4 : nullptr, n).c_str(),
                            m ? m->TxFlags : 0, count ? *count : 0, timeout)))
    return *r;
  State& s = state();
  auto it = s.channels.find(channel);
  if (it == s.channels.end() || !m) return ERR_INVALID_CHANNEL_ID;
  Frame f;
  f.id = id;
  f.extended = (m->TxFlags & pt::CAN_29BIT_ID) != 0;
  // The log above shows the full length given; the frame itself carries at most 8 bytes.
  f.dlc = uint8_t(n > 8 ? 8 : n);
  std::memcpy(f.data, m->Data + 4, f.dlc);
  if (!it->second.port->transmit(f)) return 0x13;
  // Same time base as the messages read, so sent and received times can be compared.
  msgs->Timestamp = uint32_t(world().nowUs() - it->second.connectedUs);
  return 0;
}

SIM_EXPORT int32_t PassThruStartMsgFilter(uint32_t channel, uint32_t type, const pt::PassThruMsg* mask,
                                          const pt::PassThruMsg* pattern, const pt::PassThruMsg*, uint32_t* id) {
  if (auto r = enter("PassThruStartMsgFilter",
                     format("%u, %u, %s, %s", channel, type, hexBytes(mask ? mask->Data : nullptr, 4).c_str(),
                            hexBytes(pattern ? pattern->Data : nullptr, 4).c_str())))
    return *r;
  State& s = state();
  auto it = s.channels.find(channel);
  if (it == s.channels.end() || !mask || !pattern || !id) return ERR_INVALID_CHANNEL_ID;
  // One counter serves all channels, so a filter identifier belongs to a single channel.
  Filter f{s.nextFilter++, {}, {}};
  std::memcpy(f.mask, mask->Data, 4);
  std::memcpy(f.pattern, pattern->Data, 4);
  it->second.filters.push_back(f);
  *id = f.id;
  return 0;
}

SIM_EXPORT int32_t PassThruStopMsgFilter(uint32_t channel, uint32_t id) {
  if (auto r = enter("PassThruStopMsgFilter", format("%u, %u", channel, id))) return *r;
  auto it = state().channels.find(channel);
  if (it == state().channels.end()) return ERR_INVALID_CHANNEL_ID;
  auto& fs = it->second.filters;
  // An identifier the channel does not have removes nothing, and the call still returns 0.
  fs.erase(std::remove_if(fs.begin(), fs.end(), [id](const Filter& f) { return f.id == id; }), fs.end());
  return 0;
}

SIM_EXPORT int32_t PassThruGetLastError(char* text) {
  // The result is ignored on purpose of the flow here: the text is delivered whatever enter()
  // returns. The buffer needs room for 18 bytes with the terminator.
  enter("PassThruGetLastError", "");
  if (text) std::strcpy(text, "simulated failure");
  return 0;
}

SIM_EXPORT int32_t PassThruIoctl(void) { return 0; }
SIM_EXPORT int32_t PassThruStartPeriodicMsg(void) { return 0; }
SIM_EXPORT int32_t PassThruStopPeriodicMsg(void) { return 0; }
SIM_EXPORT int32_t PassThruReadVersion(void) { return 0; }

#ifdef SIM_J2534_FLEXRAY
SIM_EXPORT int32_t PassThruConnectFR(uint32_t device, uint32_t flags, uint32_t* channel, const uint8_t* block) {
  if (auto r = enter("PassThruConnectFR",
                     format("%u, 0x%X, %u, %s", device, flags, channel ? *channel : 0, hexBytes(block, 8).c_str())))
    return *r;
  // Opens no port and adds no entry to channels; the FlexRay reads take their data from a queue of
  // the world instead.
  return state().open && channel ? 0 : ERR_INVALID_CHANNEL_ID;
}
SIM_EXPORT int32_t PassThruFRSetSlot(uint32_t channel, uint32_t slot, const uint8_t*) {
  if (auto r = enter("PassThruFRSetSlot", format("%u, 0x%X", channel, slot))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRStart(uint32_t channel) {
  if (auto r = enter("PassThruFRStart", format("%u", channel))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRStop(uint32_t channel) {
  if (auto r = enter("PassThruFRStop", format("%u", channel))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRDisconnect(uint32_t channel) {
  if (auto r = enter("PassThruFRDisconnect", format("%u", channel))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRClearBuffer(uint32_t channel) {
  if (auto r = enter("PassThruFRClearBuffer", format("%u", channel))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRDiagSlot(uint32_t channel, uint32_t a, uint32_t b, uint32_t c) {
  if (auto r = enter("PassThruFRDiagSlot", format("%u, %u, %u, %u", channel, a, b, c))) return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRDiagRXSlot(void) { return 0; }
SIM_EXPORT int32_t PassThruFRWriteMsg(uint32_t channel, uint32_t timeout, uint8_t option, uint32_t length,
                                      const uint8_t* bytes) {
  if (auto r = enter("PassThruFRWriteMsg",
                     format("%u, %u, %u, %u, %s", channel, timeout, option, length, hexBytes(bytes, length).c_str())))
    return *r;
  return 0;
}
SIM_EXPORT int32_t PassThruFRReadMsgs(uint32_t channel, uint8_t* buffer, uint32_t* count, uint32_t) {
  if (auto r = world().injectedResult(kLib, "PassThruFRReadMsgs")) return *r;
  auto& entries = j2534::flexRay(world()).entries;
  uint32_t entriesAsked = count ? *count : 0, bytes = 0, n = 0;
  // Only whole entries are copied. One that would take the total past 32768 bytes stays queued for
  // the next read, so the caller's buffer must hold up to that many.
  while (!entries.empty() && n < entriesAsked && bytes + entries.front().size() <= 32768) {
    std::memcpy(buffer + bytes, entries.front().data(), entries.front().size());
    bytes += uint32_t(entries.front().size());
    entries.pop_front();
    ++n;
  }
  // The unit changes: count comes in as entries and goes out as bytes, so 3 entries of 20 bytes
  // report 60.
  if (count) *count = bytes;
  if (n) world().logCall(kLib, "PassThruFRReadMsgs", format("%u -> %u bytes", channel, bytes));
  return n ? 0 : pt::ERR_TIMEOUT;
}
#endif
