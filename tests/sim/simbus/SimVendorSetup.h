#pragma once
// Adapters of the simulated vendor libraries, as tests plug them in. The
// channel number is the order in which a library's channels are added.
#include <string>

#include "SimWorld.h"

namespace simbus {

inline AdapterChannel adapter(const char* library, int bus, std::map<std::string, int64_t> numbers = {},
                              std::map<std::string, std::string> texts = {}) {
  AdapterChannel c;
  c.library = library;
  c.bus = bus;
  c.numbers = std::move(numbers);
  c.texts = std::move(texts);
  return c;
}

namespace cando {
constexpr const char* kLibrary = "CANdo";
// texts "description", "serial"; numbers "apiVersion", "dllVersion" (nibbles), "status"
inline void addAdapter(World& w, int bus) {
  w.addAdapterChannel(adapter(kLibrary, bus, {{"apiVersion", 0x21}, {"dllVersion", 0x35}},
                              {{"description", "CANdo AN"}, {"serial", "123456"}}));
}
}  // namespace cando

}  // namespace simbus

#include <deque>
#include <vector>

namespace simbus::j2534 {
// The generic J2534 04.04 library ("j2534") and the maker's driver with its
// FlexRay functions ("QLNK32"): adapter channel n is the n-th CAN channel.
constexpr const char* kGeneric = "j2534";
constexpr const char* kMaker = "QLNK32";
inline void addAdapter(World& w, const char* library, int busA, int busB) {
  w.addAdapterChannel(adapter(library, busA));
  w.addAdapterChannel(adapter(library, busB));
}
// FlexRay stream entries the maker's driver hands out, oldest first: each is
// slot id (2, MSB first), length, fourth header byte, time (4, MSB first), payload.
struct FlexRayState : LibraryState {
  std::deque<std::vector<uint8_t>> entries;
};
inline FlexRayState& flexRay(World& w) { return w.libraryState<FlexRayState>(std::string(kMaker) + ":flexray"); }
inline std::vector<uint8_t> flexRayEntry(uint16_t slot, uint8_t header4, uint32_t time, std::vector<uint8_t> payload) {
  std::vector<uint8_t> e = {uint8_t(slot >> 8),  uint8_t(slot),       uint8_t(payload.size()), header4,
                            uint8_t(time >> 24), uint8_t(time >> 16), uint8_t(time >> 8),      uint8_t(time)};
  e.insert(e.end(), payload.begin(), payload.end());
  return e;
}
}  // namespace simbus::j2534

namespace simbus::vector {
// Both Vector APIs live in one library file; channel n has mask 1 << n.
// numbers: "busCapabilities" (XL; default CAN)
constexpr const char* kLibrary = "vcndrvms";
inline void addChannel(World& w, int bus, std::map<std::string, int64_t> numbers = {}) {
  w.addAdapterChannel(adapter(kLibrary, bus, std::move(numbers)));
}
// The next `overrunFrames` frames the XL receive hands out carry the overrun
// flag, as the first frames after a receive queue that overflowed do.
struct Options : LibraryState {
  int overrunFrames = 0;
};
inline Options& options(World& w) { return w.libraryState<Options>(std::string(kLibrary) + " options"); }
}  // namespace simbus::vector

namespace simbus::komodo {
// Port 0 and 1; numbers "software" (version), "roundTo" (a rate the interface sets instead)
constexpr const char* kLibrary = "komodo";
inline void addInterface(World& w, int busA, int busB, std::map<std::string, int64_t> numbers = {}) {
  w.addAdapterChannel(adapter(kLibrary, busA, numbers));
  w.addAdapterChannel(adapter(kLibrary, busB, numbers));
}
}  // namespace simbus::komodo

namespace simbus::softing {
constexpr const char* kUsb = "canusb";
constexpr const char* kCard = "cancard";
inline void addUsb(World& w, int bus) { w.addAdapterChannel(adapter(kUsb, bus)); }
inline void addCard(World& w, int busA, int busB) {
  w.addAdapterChannel(adapter(kCard, busA));
  w.addAdapterChannel(adapter(kCard, busB));
}
}  // namespace simbus::softing
