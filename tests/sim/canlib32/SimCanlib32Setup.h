#pragma once
// Adapter channels of the simulated canlib32 library, as tests plug them in.
// The channel number is the order in which they are added.
#include <string>

#include "SimWorld.h"

namespace simbus::canlib32 {

constexpr const char* kLibrary = "canlib32";

// Hardware types and transceiver types that the simulated library reports.
constexpr int kHwLeaf = 48;
constexpr int kHwMemorator = 54;
constexpr int kTransceiverHs = 1;
constexpr int kTransceiverDual = 14;
constexpr int kTransceiverLin = 19;

inline AdapterChannel channel(int bus, int hwType, int transceiver, const std::string& description) {
  AdapterChannel c;
  c.library = kLibrary;
  c.bus = bus;
  c.numbers["hwType"] = hwType;
  c.numbers["transceiver"] = transceiver;
  c.texts["description"] = description;
  c.texts["manufacturer"] = "Tamrik Simulated Hardware";
  return c;
}

// How the simulated library numbers its handles: counting up (the default),
// or as the vendor's driver does, the lowest number that is free, so that a
// channel closed and opened again gets its handle back.
struct Options : LibraryState {
  bool reuseHandles = false;
};
inline Options& options(World& w) { return w.libraryState<Options>(std::string(kLibrary) + " options"); }

// Device type 1: a single-channel adapter.
inline void addLeaf(World& w, int bus) { w.addAdapterChannel(channel(bus, kHwLeaf, kTransceiverHs, "Leaf Light HS")); }
// Device type 2: two channels, A on busA and B on busB.
inline void addMemorator(World& w, int busA, int busB) {
  w.addAdapterChannel(channel(busA, kHwMemorator, kTransceiverDual, "Memorator HS/HS channel 1"));
  w.addAdapterChannel(channel(busB, kHwMemorator, kTransceiverDual, "Memorator HS/HS channel 2"));
}
// A LIN channel on the same hardware type as the single-channel adapter.
inline void addLeafLin(World& w, int bus) { w.addAdapterChannel(channel(bus, kHwLeaf, kTransceiverLin, "Leaf LIN")); }

}  // namespace simbus::canlib32
