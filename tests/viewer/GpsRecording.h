#pragma once
// The shared recording's signals with a GPS channel: item 8, "Position", in
// `message`, with one fix at each of `times` (ms) in the first tab, each
// `stepDegrees` north of the one before.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../recording/YvdTestRecording.h"
#include "TrackFixture.h"
#include "YvdFixture.h"

namespace scopetest {

inline fixture::yvd::Recording GpsRecording(fixture::yvd::Recording r, uint16_t message,
                                            const std::vector<uint32_t>& times, double stepDegrees) {
  namespace fy = fixture::yvd;
  fy::Structure s = yvdtest::Structure();
  fy::AddGpsPosition(s);
  r.yvs = fy::BuildYvs(s);
  r.daq.entries.push_back({.item = 8, .message = message, .position = 0});
  auto& messages = r.tabs[0].messages;
  for (size_t i = 0; i < times.size(); ++i)
    messages.push_back({message, times[i], trackfixture::EncodePosition(48.0 + double(i) * stepDegrees, 11.0)});
  std::stable_sort(messages.begin(), messages.end(),
                   [](const fy::Message14& a, const fy::Message14& b) { return a.time < b.time; });
  return r;
}

}  // namespace scopetest

namespace scopetest {

// A logger recording as a car makes one: an engine module on the CAN bus
// (message 0x0021 "EngineSpeed" a sine, 0x0022 "VehicleSpeed" a ramp, 0x0023
// "Gear" steps, 0x0024 "Coolant", each a 16-bit little-endian number, every
// 10 ms) and, when `withGps`, a GPS logger module beside it that sends a
// full fix every 200 ms: position (message 0x0050), time, satellites, fix,
// altitude and geoid (0x0150), date, speed, course and temperature (0x0250),
// direction and acceleration (0x0350). `seconds` of data from time 0.
namespace logger {

inline double EngineSpeed(uint32_t ms) { return 2000 + 1000 * std::sin(ms / 1000.0); }
inline double VehicleSpeed(uint32_t ms) { return ms / 250.0; }  // km/h, 0.01 steps
inline double Gear(uint32_t ms) { return 1 + (ms / 5000) % 5; }
inline double Coolant(uint32_t ms) { return 60 + ms / 1000; }
inline double Altitude(uint32_t ms) { return 500 + (ms / 1000) % 47; }  // metres, whole
constexpr int kSatellites = 9;

inline uint16_t Raw16(double physical, double factor, double offset) {
  return static_cast<uint16_t>(std::lround((physical - offset) / factor));
}

inline fixture::yvd::Recording Recording(uint32_t seconds, bool withGps) {
  namespace fy = fixture::yvd;
  struct Signal {
    uint16_t handle;
    const char* name;
    const char* units;
    float factor, offset;
    double (*value)(uint32_t);
  };
  static constexpr Signal kSignals[] = {{0x21, "EngineSpeed", "rpm", 0.25f, 0, EngineSpeed},
                                        {0x22, "VehicleSpeed", "km/h", 0.01f, 0, VehicleSpeed},
                                        {0x23, "Gear", "", 1, 0, Gear},
                                        {0x24, "Coolant", "degC", 1, -40, Coolant}};
  fy::Structure s = fy::Structure::Simple();
  fy::Module& engine = s.modules[0];
  engine.name = "Engine";
  fy::Recording r;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    const Signal& g = kSignals[i];
    fy::Item item = yvdtest::CanItem(uint16_t(i + 1), g.name, 0, 16, true, 0, g.factor, g.offset);
    item.units = g.units;
    engine.canMessages.push_back(
        {.identifier = uint32_t(0x101 + i), .handle = g.handle, .rateCode = 3, .items = {item}});
    r.daq.entries.push_back({.item = uint16_t(i + 1), .message = g.handle, .position = 0});
  }
  if (withGps) {
    fy::Module gps;
    gps.id = 2;
    gps.name = "GPS Logger";
    gps.gpsName = "GPS";
    gps.canMonitor = false;
    fy::Item position;
    position.handle = 8;
    position.name = "Position";
    gps.gpsChannels.push_back({.channelId = 2, .items = {position}});
    s.modules.push_back(gps);
    r.daq.entries.push_back({.item = 8, .message = 0x0050, .position = 0});
  }
  r.yvs = fy::BuildYvs(s);
  fy::Tab tab;
  for (uint32_t ms = 0; ms <= seconds * 1000; ms += 10) {
    for (const Signal& g : kSignals) {
      fy::Message14 m{g.handle, ms, {}};
      const uint16_t raw = Raw16(g.value(ms), g.factor, g.offset);
      m.data[0] = raw & 0xFF;
      m.data[1] = raw >> 8;
      tab.messages.push_back(m);
    }
    if (!withGps || ms % 200 != 0) continue;
    const uint32_t fixNumber = ms / 200;
    tab.messages.push_back(
        {0x0050, ms, trackfixture::EncodePosition(48.1234 + fixNumber * 0.0001, 11.5678 + fixNumber * 0.00017)});
    // UTC 12:00:ss.hh, satellites and fix, altitude and geoid (47.5 m).
    const uint32_t second = (ms / 1000) % 60, hundredths = (ms % 1000) / 10;
    const uint32_t altitude = uint32_t(Altitude(ms));
    tab.messages.push_back({0x0150,
                            ms,
                            {uint8_t(12), uint8_t(second << 3), uint8_t(((second >> 5) << 7) | hundredths),
                             uint8_t(1 | (kSatellites << 4)), uint8_t(altitude / 100), uint8_t(altitude % 100),
                             uint8_t(5 << 4), uint8_t(47)}});
    // 15.06.24, 10 knots, course 123.45 degrees, 21 degrees C.
    tab.messages.push_back({0x0250,
                            ms,
                            {uint8_t(15 | (6 << 5)), uint8_t(24), uint8_t(0x01), uint8_t(0x00), uint8_t(0x10),
                             uint8_t(0x23), uint8_t(0x45), uint8_t(21)}});
    // Direction 90 degrees, no acceleration.
    tab.messages.push_back({0x0350, ms, {uint8_t(0x09), uint8_t(0x00), 0, 0, 0, 0, 0, 0}});
  }
  r.tabs.push_back(std::move(tab));
  return r;
}

}  // namespace logger
}  // namespace scopetest
