/*
 * Loads one of two interface libraries by device type and calls its functions by name. The type
 * set by load() decides how names are spelled, so it has to be known before the first lookup. Each
 * wrapper looks its entry point up again on every call, casts it to the expected signature and,
 * when it is absent, returns SOFTING_NOT_BOUND or a neutral zero instead of calling through null.
 */
#include "canlib/softing/SoftingDriver.h"

#include <cstring>

namespace tessbus::softing {
namespace {

struct Binding {
  const char* name;
  // Total size of the arguments in bytes, which becomes the suffix of a decorated name: four
  // 4-byte arguments give 16.
  int argBytes;
  bool card;  // only in the card library
};

// Used only to count absent entry points at load time. The wrappers repeat the name and size
// themselves, so a change here must be made there too, or the count no longer describes what the
// calls find.
const Binding kBindings[] = {
    {"INIPC_initialize_board", 4, false},
    {"INIPC_close_board", 0, false},
    {"CANPC_reset_board", 0, false},
    {"CANPC_reset_chip", 0, false},
    {"CANPC_get_serial_number", 4, false},
    {"CANPC_get_version", 20, false},
    {"CANPC_initialize_chip", 20, false},
    {"CANPC_initialize_chip2", 20, true},
    {"CANPC_set_acceptance", 16, false},
    {"CANPC_set_acceptance2", 16, true},
    {"CANPC_set_mode", 8, false},
    {"CANPC_set_mode2", 8, true},
    {"CANPC_set_output_control", 4, false},
    {"CANPC_set_output_control2", 4, true},
    {"CANPC_enable_fifo", 0, false},
    {"CANPC_enable_timestamps", 0, false},
    {"CANPC_enable_fifo_transmit_ack", 0, false},
    {"CANPC_enable_fifo_transmit_ack2", 0, true},
    {"CANPC_start_chip", 0, false},
    {"CANPC_read_ac", 4, false},
    {"CANPC_send_data", 16, false},
    {"CANPC_send_data2", 16, true},
    {"CANPC_initialize_interface", 40, false},
    {"CANPC_get_time", 4, false},
    {"CANPC_read_rcv_fifo_level", 0, false},
    {"CANPC_reset_rcv_fifo", 0, false},
    {"CANPC_get_bus_state", 4, false},
};

}  // namespace

bool SoftingDriver::load(int deviceType, const std::string& programFolder) {
  // An open library is kept whatever type is asked for, so changing between 8 and 9 needs unload()
  // first.
  if (library_.isOpen()) return true;
  if (deviceType != 8 && deviceType != 9) return false;
  type_ = deviceType;
  if (!library_.open(deviceType == 8 ? "dlls\\canusb.dll" : "dlls\\cancard.dll", programFolder)) return false;
  missing_ = 0;
  // Absent names do not make the load fail; they only raise the count. Names found only in the
  // card library are not counted against type 8.
  for (const Binding& b : kBindings)
    if ((type_ == 9 || !b.card) && !entry(b.name, b.argBytes)) ++missing_;
  return true;
}

void SoftingDriver::unload() { library_.close(); }

// For type 9, CANPC_send_data with 16 bytes becomes _CANPC_send_data@16; for type 8 the name stays
// as it is. A wrong byte count therefore makes a card lookup fail although the function exists.
std::string SoftingDriver::name(const char* plain, int argBytes) const {
  // The card library exports the decorated names of its calling convention.
  if (type_ == 9) return "_" + std::string(plain) + "@" + std::to_string(argBytes);
  return plain;
}

void* SoftingDriver::entry(const char* plain, int argBytes) const { return library_.symbol(name(plain, argBytes)); }

int SoftingDriver::call0(const char* plain, int argBytes) {
  auto f = reinterpret_cast<int (*)()>(entry(plain, argBytes));
  return f ? f() : SOFTING_NOT_BOUND;
}

int SoftingDriver::getVersion(uint32_t v[5]) {
  // Cleared first so that the caller reads zeros, not leftovers, when the entry point is absent.
  std::memset(v, 0, 5 * sizeof(uint32_t));
  auto f =
      reinterpret_cast<int (*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*)>(entry("CANPC_get_version", 20));
  return f ? f(&v[0], &v[1], &v[2], &v[3], &v[4]) : SOFTING_NOT_BOUND;
}

int SoftingDriver::initializeChip(int channel, int presc, int sjw, int tseg1, int tseg2, int sam) {
  // Channel 2 selects the second chip's function and any other value the first. With the USB
  // library the second name is normally absent, which ends in SOFTING_NOT_BOUND.
  auto f = reinterpret_cast<int (*)(int, int, int, int, int)>(
      entry(channel == 2 ? "CANPC_initialize_chip2" : "CANPC_initialize_chip", 20));
  return f ? f(presc, sjw, tseg1, tseg2, sam) : SOFTING_NOT_BOUND;
}

int SoftingDriver::setAcceptance(int channel) {
  auto f = reinterpret_cast<int (*)(uint32_t, uint32_t, uint32_t, uint32_t)>(
      entry(channel == 2 ? "CANPC_set_acceptance2" : "CANPC_set_acceptance", 16));
  return f ? f(0, 0, 0, 0) : SOFTING_NOT_BOUND;
}

int SoftingDriver::setMode(int channel) {
  auto f = reinterpret_cast<int (*)(int, int)>(entry(channel == 2 ? "CANPC_set_mode2" : "CANPC_set_mode", 8));
  return f ? f(0, 0) : SOFTING_NOT_BOUND;
}

int SoftingDriver::setOutputControl(int channel) {
  auto f =
      reinterpret_cast<int (*)(int)>(entry(channel == 2 ? "CANPC_set_output_control2" : "CANPC_set_output_control", 4));
  return f ? f(-1) : SOFTING_NOT_BOUND;
}

int SoftingDriver::readAc(ParameterBlock& p) {
  std::memset(&p, 0, sizeof p);
  auto f = reinterpret_cast<int (*)(ParameterBlock*)>(entry("CANPC_read_ac", 4));
  int kind = f ? f(&p) : 0;
  // A length outside 0 to 8 becomes 8, so a caller can copy DataLength bytes without running past
  // Data. For example, both -1 and 12 turn into 8.
  if (p.DataLength < 0 || p.DataLength > 8) p.DataLength = 8;
  // A negative result is folded into 0, so errors and an absent entry point look like an empty
  // queue to the polling caller.
  return kind < 0 ? 0 : kind;
}

// Channel 1 selects the second channel here, whereas the setup wrappers use 2 for it. The length
// passed is fixed at 8, so data must point to eight readable bytes even for a shorter message.
int SoftingDriver::sendData(int channel, uint32_t id, bool extended, const uint8_t* data) {
  auto f = reinterpret_cast<int (*)(uint32_t, int, int, const uint8_t*)>(
      entry(channel == 1 ? "CANPC_send_data2" : "CANPC_send_data", 16));
  return f ? f(id, extended ? 1 : 0, 8, data) : SOFTING_NOT_BOUND;
}

// The result code is dropped; 0 comes back when the entry point is absent, so 0 alone does not
// prove a valid time.
uint32_t SoftingDriver::getTime() {
  uint32_t t = 0;
  auto f = reinterpret_cast<int (*)(uint32_t*)>(entry("CANPC_get_time", 4));
  if (f) f(&t);
  return t;
}

}  // namespace tessbus::softing
