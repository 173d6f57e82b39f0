// Starts the simulated CAN world inside a running QDekCal: one single-channel
// adapter (the canlib32 library's "Leaf Light HS") on bus 0 and N simulated
// Q-Dek modules on it, in real time. Loaded by the program only when asked
// to (QDEKCAL_SIM_MODULES).
#include <cstdint>

#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"

extern "C" __attribute__((visibility("default"))) int QDekSimStart(int modules) {
  if (modules < 1 || modules > 16) return 0;
  simbus::World& w = simbus::world();
  w.reset();
  // A program runs for hours: no logs that grow without end.
  w.keepCallLog = false;
  w.keepWireLog = false;
  w.setRealTime(true);
  simbus::canlib32::addLeaf(w, 0);
  for (int i = 0; i < modules; ++i) {
    auto& m = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + uint32_t(i), uint8_t(i + 1));
    m.start();
  }
  return modules;
}
