// The simulated Softing CAN interface library, built twice: the USB library
// ("canusb", one channel) and the card library ("cancard", two channels). The
// card's decorated names reach the loader without their decoration.
#include <cstring>
#include <deque>

#include "SimVendor.h"
#include "SimVendorSetup.h"
#include "canlib/softing/SoftingDriver.h"

using namespace simbus;
namespace sf = tessbus::softing;

#ifndef SIM_SOFTING_LIBRARY
// Set by the build for the card library; the USB name is the fallback.
#define SIM_SOFTING_LIBRARY "canusb"
#endif

namespace {

// The key under which this library finds its adapter channels, state, calls and injected results
// in the world, so a test must use the same name to reach them.
constexpr const char* kLib = SIM_SOFTING_LIBRARY;

// Kept in the world because the port pointers are borrowed: the buses own the ports, and a reset
// drops both together. A slot is null until port() first needs it. Time stamps count from startUs.
struct State : LibraryState {
  bool board = false;
  Port* ports[2] = {nullptr, nullptr};
  int64_t startUs = 0;
};

// Looked up on every call, since a reference kept across a world reset would dangle.
State& state() { return world().libraryState<State>(kLib); }

SIM_LOAD_EVENTS(kLib)
std::optional<int> enter(const char* f, const std::string& args) { return enterCall(kLib, f, args); }

// Opens the channel's port on first use and returns the same one until the board is closed. Null
// means a channel number other than 0 or 1, or one the world does not offer. The group, such as
// "canusb:0", names the adapter channel, so other ports of that group see its frames.
Port* port(int channel) {
  State& s = state();
  if (channel < 0 || channel > 1) return nullptr;
  if (!s.ports[channel]) {
    const AdapterChannel* a = world().adapterChannel(kLib, channel);
    if (!a) return nullptr;
    s.ports[channel] = &world().bus(a->bus).openPort(std::string(kLib) + ":" + std::to_string(channel));
  }
  return s.ports[channel];
}

// Shared body of the configuration calls. A result from enter ends the call before the port is
// opened; otherwise success only means that the channel exists, and args have no further effect.
int setup(const char* name, int channel, const std::string& args) {
  if (auto r = enter(name, args)) return *r;
  return port(channel) ? 0 : -1;
}

// Returns -1 for an absent channel and also when the port refuses the frame, as it does while off
// the bus, so CANPC_start_chip has to come first.
int sendOn(const char* name, int channel, uint32_t id, int xtd, int len, const uint8_t* data) {
  if (auto r = enter(name, format("0x%X, %d, %d, %s", id, xtd, len, hexBytes(data, unsigned(len)).c_str()))) return *r;
  Port* p = port(channel);
  if (!p) return -1;
  Frame f;
  f.id = id;
  f.extended = xtd != 0;
  // A frame holds 8 bytes: a length of 12 is sent as 8. With null data the length stays and the
  // bytes are zero.
  f.dlc = uint8_t(len > 8 ? 8 : len);
  if (data) std::memcpy(f.data, data, f.dlc);
  return p->transmit(f) ? 0 : -1;
}

}  // namespace

// Needs channel 0 to be configured in the world. No port is opened yet; that is left to the first
// call that goes through port().
SIM_EXPORT int INIPC_initialize_board(sf::BoardParameters* p) {
  if (auto r = enter("INIPC_initialize_board", format("0x%X, %u", p ? p->Mode : 0, p ? p->Board : 0))) return *r;
  if (!world().adapterChannel(kLib, 0)) return -1;
  state().board = true;
  return 0;
}
SIM_EXPORT int INIPC_close_board(void) {
  if (auto r = enter("INIPC_close_board", "")) return *r;
  State& s = state();
  // The loop takes the slots by reference so that they become null in the state. The next use then
  // opens a fresh port, which is off the bus and has no bit rate of its own until it is set up and
  // started again.
  for (Port*& p : s.ports) {
    if (p) p->bus().closePort(*p);
    p = nullptr;
  }
  s.board = false;
  return 0;
}
SIM_EXPORT int CANPC_reset_board(void) { return setup("CANPC_reset_board", 0, ""); }
SIM_EXPORT int CANPC_reset_chip(void) { return setup("CANPC_reset_chip", 0, ""); }
SIM_EXPORT int CANPC_get_serial_number(uint32_t* serial) {
  if (auto r = enter("CANPC_get_serial_number", "")) return *r;
  if (serial) *serial = 4711;
  return 0;
}
// Fixed values; a caller may pass null for those it does not want.
SIM_EXPORT int CANPC_get_version(uint32_t* sw, uint32_t* fw, uint32_t* hw, uint32_t* libVersion, uint32_t* chip) {
  if (auto r = enter("CANPC_get_version", "")) return *r;
  if (sw) *sw = 0x0107;
  if (fw) *fw = 0x0205;
  if (hw) *hw = 0x01A3;
  if (libVersion) *libVersion = 1;
  if (chip) *chip = 1;
  return 0;
}
SIM_EXPORT int CANPC_initialize_chip(int presc, int sjw, int t1, int t2, int sam) {
  int r = setup("CANPC_initialize_chip", 0, format("%d, %d, %d, %d, %d", presc, sjw, t1, t2, sam));
  // The rate follows from an 8 MHz clock divided by the prescaler and the time quanta per bit:
  // presc 1, t1 11 and t2 4 give 8000000 / 16 = 500000. The values sjw and sam do not affect it.
  if (Port* p = port(0)) p->bitRate = 8000000 / (presc * (1 + t1 + t2));
  return r;
}
SIM_EXPORT int CANPC_initialize_chip2(int presc, int sjw, int t1, int t2, int sam) {
  int r = setup("CANPC_initialize_chip2", 1, format("%d, %d, %d, %d, %d", presc, sjw, t1, t2, sam));
  // On a library with one channel port(1) is null, so no rate is set.
  if (Port* p = port(1)) p->bitRate = 8000000 / (presc * (1 + t1 + t2));
  return r;
}
// The filter values are not stored, so they hold back no frames.
SIM_EXPORT int CANPC_set_acceptance(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return setup("CANPC_set_acceptance", 0, format("%u, %u, %u, %u", a, b, c, d));
}
SIM_EXPORT int CANPC_set_acceptance2(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return setup("CANPC_set_acceptance2", 1, format("%u, %u, %u, %u", a, b, c, d));
}
SIM_EXPORT int CANPC_set_mode(int a, int b) { return setup("CANPC_set_mode", 0, format("%d, %d", a, b)); }
SIM_EXPORT int CANPC_set_mode2(int a, int b) { return setup("CANPC_set_mode2", 1, format("%d, %d", a, b)); }
SIM_EXPORT int CANPC_set_output_control(int v) { return setup("CANPC_set_output_control", 0, format("%d", v)); }
SIM_EXPORT int CANPC_set_output_control2(int v) { return setup("CANPC_set_output_control2", 1, format("%d", v)); }
SIM_EXPORT int CANPC_enable_fifo(void) { return setup("CANPC_enable_fifo", 0, ""); }
SIM_EXPORT int CANPC_enable_timestamps(void) { return setup("CANPC_enable_timestamps", 0, ""); }
SIM_EXPORT int CANPC_enable_fifo_transmit_ack(void) { return setup("CANPC_enable_fifo_transmit_ack", 0, ""); }
SIM_EXPORT int CANPC_enable_fifo_transmit_ack2(void) { return setup("CANPC_enable_fifo_transmit_ack2", 1, ""); }
// One start serves both channels and sets the common zero of their time stamps. Only ports opened
// by an earlier call go on the bus; a channel first used later needs another start.
SIM_EXPORT int CANPC_start_chip(void) {
  if (auto r = enter("CANPC_start_chip", "")) return *r;
  State& s = state();
  s.startUs = world().nowUs();
  for (Port* p : s.ports)
    if (p) p->busOn = true;
  return 0;
}
SIM_EXPORT int CANPC_send_data(uint32_t id, int xtd, int len, const uint8_t* data) {
  return sendOn("CANPC_send_data", 0, id, xtd, len, data);
}
SIM_EXPORT int CANPC_send_data2(uint32_t id, int xtd, int len, const uint8_t* data) {
  return sendOn("CANPC_send_data2", 1, id, xtd, len, data);
}
SIM_EXPORT int CANPC_read_rcv_fifo_level(void) {
  State& s = state();
  // In real-time mode this delivers the frames that have fallen due, so that they are counted.
  world().sync();
  int n = 0;
  for (Port* p : s.ports)
    if (p) n += int(p->rx.size());
  return n;
}
// Hands out one frame per call, with its type as the return value and 0 for none. Channel 0 is
// asked first, so frames of channel 1 wait until its queue is empty, even if they are older.
SIM_EXPORT int CANPC_read_ac(sf::ParameterBlock* b) {
  State& s = state();
  if (!b) return 0;
  for (int c = 0; c < 2; ++c) {
    Frame f;
    if (!s.ports[c] || !s.ports[c]->pop(f)) continue;
    b->Ident = f.id;
    b->DataLength = f.dlc;
    std::memcpy(b->Data, f.data, 8);
    // Microseconds since the start: started at 500000, a frame sent at 1500000 gets 1000000. The
    // 32 bits wrap after about 71 minutes.
    b->Time = uint32_t(f.timeUs - s.startUs);
    // A test may give a block the time stamp of its choice ("CANPC_read_ac time").
    if (auto t = world().injectedResult(kLib, "CANPC_read_ac time")) b->Time = uint32_t(*t);
    // The block counts channels from 1, the port slots from 0.
    b->Channel = uint8_t(c + 1);
    // Logged only on delivery, so polling an empty queue does not fill the call log.
    world().logCall(kLib, "CANPC_read_ac", format("-> 0x%X, channel %d", f.id, c + 1));
    return f.extended ? sf::kEventExtended : sf::kEventStandard;
  }
  return 0;
}
SIM_EXPORT int CANPC_reset_rcv_fifo(void) {
  if (auto r = enter("CANPC_reset_rcv_fifo", "")) return *r;
  for (Port* p : state().ports)
    if (p) p->flush();
  return 0;
}
SIM_EXPORT int CANPC_get_time(uint32_t* t) {
  // Milliseconds, unlike the microseconds in CANPC_read_ac: 2500 us after the start reads as 2.
  if (t) *t = uint32_t((world().nowUs() - state().startUs) / 1000);
  return 0;
}
// This and the functions below return 0 without going through enter, so an injected result has no
// effect on them.
SIM_EXPORT int CANPC_get_bus_state(int) { return 0; }
SIM_EXPORT int CANPC_initialize_interface(void) { return 0; }
SIM_EXPORT int CANPC_define_object(void) { return 0; }
SIM_EXPORT int CANPC_read_rcv_data(void) { return 0; }
SIM_EXPORT int CANPC_write_object(void) { return 0; }
SIM_EXPORT int CANPC_send_object(void) { return 0; }
SIM_EXPORT int CANPC_enable_dyn_obj_buf(void) { return 0; }
SIM_EXPORT int CANPC_set_interrupt_event(void) { return 0; }
SIM_EXPORT int CANPC_supply_rcv_object_data(void) { return 0; }
SIM_EXPORT int CANPC_set_rcv_fifo_size(void) { return 0; }
SIM_EXPORT int CANPC_reinitialize(void) { return 0; }
