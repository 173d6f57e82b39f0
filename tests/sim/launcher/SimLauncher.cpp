// Starts the simulated CAN world inside a running QDekCal: one single-channel
// adapter (the canlib32 library's "Leaf Light HS") on bus 0 and N simulated
// Q-Dek modules on it, in real time. Loaded by the program only when asked
// to (QDEKCAL_SIM_MODULES).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "SimCanlib32Setup.h"
#include "SimIoModule.h"
#include "SimWorld.h"

namespace {

// Inputs that move, so that live values run in the program's scope: a slow
// wave per channel and module, pulse counts around 1 kHz, status bits that
// count seconds.
void moveInputs(simbus::SimIoModule* m, int index) {
  simbus::world().scheduleIn(20000, [m, index] {
    const double t = simbus::world().nowUs() / 1e6;
    for (int c = 0; c < 8; ++c) {
      const double f = 0.1 + 0.03 * c + 0.05 * index;
      m->inputs.adc[size_t(c)] = int16_t(2000 * (c + 1) * std::sin(2 * M_PI * f * t + c));
      m->inputs.tc[size_t(c)] = int16_t(16 * (25 + 5 * c + 10 * std::sin(2 * M_PI * f * t)));
    }
    for (int p = 0; p < 3; ++p)
      m->inputs.pins[size_t(p)] = uint32_t(1000 + 200 * p + 300 * std::sin(2 * M_PI * 0.25 * t + p));
    m->inputs.digital = uint8_t(int64_t(t) & 0x0F);
    moveInputs(m, index);
  });
}

// The module reports its node number as wrongly programmed (0x81), again
// every periodUs.
void warnNode(simbus::SimIoModule* m, int64_t periodUs) {
  simbus::world().scheduleIn(periodUs, [m, periodUs] {
    m->sendNodeWarning();
    warnNode(m, periodUs);
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QDekSimStart(int modules) {
  if (modules < 0 || modules > 16) return -1;
  // QDEKCAL_SIM_FLASH=N gives the modules flash version N (an older one
  // than the shipped image's 26 brings the program's update offer).
  int flash = -1;
  if (const char* text = std::getenv("QDEKCAL_SIM_FLASH")) flash = std::atoi(text);
  // QDEKCAL_SIM_NODE_WARNING=S makes the first module report its node number
  // as wrongly programmed every S seconds.
  int warning = 0;
  if (const char* text = std::getenv("QDEKCAL_SIM_NODE_WARNING")) warning = std::atoi(text);
  simbus::World& w = simbus::world();
  w.reset();
  // A program runs for hours: no logs that grow without end.
  w.keepCallLog = false;
  w.keepWireLog = false;
  w.setRealTime(true);
  simbus::canlib32::addLeaf(w, 0);
  for (int i = 0; i < modules; ++i) {
    auto& m = w.bus(0).addNode<simbus::SimIoModule>(0x1A2B3u + uint32_t(i), uint8_t(i + 1));
    // The calibration inputs sit at 0 V and 0 degC with a little noise, as
    // open inputs on the bench do.
    m.inputs.calibrationNoise.fill(2);
    if (flash >= 0 && flash <= 255) m.flashLo = uint8_t(flash);
    m.start();
    moveInputs(&m, i);
    if (i == 0 && warning > 0) warnNode(&m, int64_t(warning) * 1000000);
  }
  return modules;
}
