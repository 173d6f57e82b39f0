#pragma once
// A small sorted recording with one signal of each common item class and
// known values, shared by the reader tests.
#include <cmath>
#include <string>

#include "YvdFixture.h"

namespace yvdtest {

namespace fy = fixture::yvd;

// Message handles of the fixture.
constexpr uint16_t kCanHandle = 0x0020;   // Speed (u16 LE x0.5), Torque (s12 BE)
constexpr uint16_t kInstHandle = 0x0030;  // Temp (u16 big-endian, x0.1 - 40)
constexpr uint16_t kPidHandle = 0x0040;   // Load (u8, offset 3 in data)

inline fy::Item CanItem(uint16_t handle, const std::string& name, uint8_t start, uint8_t length, bool little,
                        uint8_t kind, float factor, float offset = 0) {
  fy::Item it;
  it.handle = handle;
  it.name = name;
  it.units = "u" + name;
  it.sourceKind = 4;
  it.valueType = kind;  // CAN value kind: 0 unsigned, 1 signed, 2 IEEE
  it.startBit = start;
  it.bitLength = length;
  it.bitFlags = little ? 1 : 0;
  it.numFactor = factor;
  it.numOffset = offset;
  it.dataLength = 8;
  return it;
}

inline fy::Structure Structure() {
  fy::Structure s = fy::Structure::Simple();
  auto& m = s.modules[0];
  m.name = "Engine";
  m.monitorName = "Monitor";
  m.instName = "Inst";
  m.diagVersion = 13;
  m.diagName = "Diag";
  m.canMessages.push_back({.identifier = 0x100,
                           .handle = kCanHandle,
                           .rateCode = 3,
                           .items = {CanItem(1, "Speed", 0, 16, true, 0, 0.5f),
                                     // Motorola: start bit 23 is the MSB of byte 2; 12 bits
                                     CanItem(2, "Torque", 23, 12, false, 1, 1.0f)}});
  fy::Item temp;
  temp.handle = 3;
  temp.name = "Temp";
  temp.units = "degC";
  temp.sourceKind = 5;
  temp.valueType = 6;
  temp.bitFlags = 1;  // stored big-endian
  temp.numFactor = 0.1f;
  temp.numOffset = -40;
  m.instChannels.push_back({.channelId = 1, .items = {temp}});
  fy::Item load;
  load.handle = 4;
  load.name = "Load";
  load.units = "%";
  load.sourceKind = 2;
  load.valueType = 4;
  m.diagMonitor = true;
  m.pids.push_back({.rateCode = 2, .items = {load}});
  return s;
}

// Speed raw = 2 * t_ms / 10, Torque = -(t_ms / 10) % 2048, Temp raw = 400 + t/10, Load = t/10 % 256.
inline fy::Message14 CanMessage(uint32_t t) {
  fy::Message14 m{kCanHandle, t, {}};
  const uint16_t speed = static_cast<uint16_t>(t / 10 * 2);
  m.data[0] = speed & 0xFF;
  m.data[1] = speed >> 8;
  const int16_t torque = static_cast<int16_t>(-static_cast<int>((t / 10) % 2048));
  const uint16_t bits = static_cast<uint16_t>(torque) & 0x0FFF;
  m.data[2] = static_cast<uint8_t>(bits >> 4);
  m.data[3] = static_cast<uint8_t>((bits & 0x0F) << 4);
  return m;
}

inline fy::Message14 InstMessage(uint32_t t) {
  fy::Message14 m{kInstHandle, t, {}};
  const uint16_t raw = static_cast<uint16_t>(400 + t / 10);
  m.data[2] = raw >> 8;  // position 2, big-endian
  m.data[3] = raw & 0xFF;
  return m;
}

inline fy::Message14 PidMessage(uint32_t t) {
  fy::Message14 m{kPidHandle, t, {}};
  m.data[3] = static_cast<uint8_t>((t / 10) % 256);
  return m;
}

inline double Speed(uint32_t ms) { return (ms / 10 * 2) * 0.5; }
inline double Torque(uint32_t ms) { return -static_cast<double>((ms / 10) % 2048); }
inline double Temp(uint32_t ms) { return (400 + ms / 10) * 0.1 - 40; }
inline double Load(uint32_t ms) { return (ms / 10) % 256; }

// Tab 0: messages every 10 ms for `count` steps from first time stamp 5000;
// tab 1 (when asked): a second run from 100000.
inline fy::Recording Recording(uint32_t count = 300, bool secondTab = false) {
  fy::Recording r;
  r.yvs = fy::BuildYvs(Structure());
  r.daq.entries = {{.item = 1, .message = kCanHandle, .position = 0},
                   {.item = 2, .message = kCanHandle, .position = 2},
                   {.item = 3, .message = kInstHandle, .position = 2},
                   {.item = 4, .message = kPidHandle, .position = 3}};
  auto tab = [](uint32_t base, uint32_t n) {
    fy::Tab t;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t time = base + 10 * i;
      t.messages.push_back(CanMessage(time));
      t.messages.push_back(InstMessage(time));
      if (i % 2 == 0) t.messages.push_back(PidMessage(time));
    }
    return t;
  };
  r.tabs.push_back(tab(5000, count));
  if (secondTab) {
    fy::Tab t = tab(100000, count / 2);
    t.day = 2;
    r.tabs.push_back(t);
  }
  return r;
}

}  // namespace yvdtest
