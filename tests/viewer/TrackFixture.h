#pragma once
// A synthetic circuit for the track overlay: a circle of `radius` metres run
// anticlockwise from its east point, `perLap` samples a lap, one sample every
// `stepMs` milliseconds, fed to the overlay as GPS samples in degrees.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "MdfFixture.h"
#include "viewer/TnxTrackOverlay.h"

namespace trackfixture {

struct Circuit {
  double lat0 = 48.0;  // degrees
  double lon0 = 11.0;
  double radius = 100;  // metres
  int perLap = 100;
  uint32_t stepMs = 1000;
  uint32_t startMs = 0;

  double latAt(double theta) const { return lat0 + radius * std::sin(theta) / 6371000.0 * 180 / std::numbers::pi; }
  double lonAt(double theta) const {
    const double c = std::cos(lat0 * std::numbers::pi / 180);
    return lon0 + radius * std::cos(theta) / (6371000.0 * c) * 180 / std::numbers::pi;
  }
  // Samples 0 .. count-1.
  void feed(TnxTrackOverlay& overlay, int count) const {
    for (int i = 0; i < count; ++i) {
      const double theta = 2 * std::numbers::pi * i / perLap;
      overlay.GpsSample(startMs + static_cast<uint32_t>(i) * stepMs, latAt(theta), lonAt(theta));
    }
  }
};

// A figure of eight of `radius` metres, `perLap` samples a lap one second
// apart, starting on its crossing: the crossing is passed twice a lap, every
// other point once.
inline void FeedFigureEight(TnxTrackOverlay& overlay, int count, double radius = 100, int perLap = 100) {
  for (int i = 0; i < count; ++i) {
    const double theta = 2 * std::numbers::pi * i / perLap;
    const double north = radius * std::sin(theta) * std::cos(theta), east = radius * std::sin(theta);
    overlay.GpsSample(uint32_t(i) * 1000, 48.0 + north / 6371000.0 * 180 / std::numbers::pi,
                      11.0 + east / (6371000.0 * std::cos(48.0 * std::numbers::pi / 180)) * 180 / std::numbers::pi);
  }
}

// The logger's eight position bytes for a fix in degrees: per coordinate
// whole degrees, minutes (bit 7 the sign) and the minutes' fraction as two
// two-digit bytes.
inline std::array<uint8_t, 8> EncodePosition(double latitude, double longitude) {
  std::array<uint8_t, 8> raw{};
  auto put = [&raw](size_t at, double v) {
    const bool negative = v < 0;
    v = std::fabs(v);
    const double degrees = std::floor(v);
    const double minutes = (v - degrees) * 60;
    const double whole = std::floor(minutes);
    const int hundredths = static_cast<int>(std::lround((minutes - whole) * 10000));
    raw[at] = static_cast<uint8_t>(degrees);
    raw[at + 1] = static_cast<uint8_t>(static_cast<int>(whole) | (negative ? 0x80 : 0));
    raw[at + 2] = static_cast<uint8_t>(std::min(hundredths / 100, 99));
    raw[at + 3] = static_cast<uint8_t>(hundredths >= 10000 ? 99 : hundredths % 100);
  };
  put(0, latitude);
  put(4, longitude);
  return raw;
}

// The same bytes as the Double an MDF GPS channel carries them in.
inline double PackedPosition(double latitude, double longitude) {
  const auto raw = EncodePosition(latitude, longitude);
  double packed;
  std::memcpy(&packed, raw.data(), 8);
  return packed;
}

// An MDF file of the circuit: "Sorva GPS" (the position bytes packed into a
// Double) and "Speed" = the record number, one record every `stepS` seconds.
inline bool WriteCircuitMdf(const std::string& path, uint32_t records, double stepS, const Circuit& c = Circuit{}) {
  mdffix::Channel gps;
  gps.name = "Sorva GPS";
  gps.dataType = 3;
  gps.startBit = 64;
  gps.bits = 64;
  mdffix::Channel speed = gps;
  speed.name = "Speed";
  speed.startBit = 128;
  mdffix::File f;
  f.groups.push_back(mdffix::TimedGroup(stepS, records, {gps, speed}, 24, [&c](uint32_t r, std::vector<uint8_t>& rec) {
    const double theta = 2 * std::numbers::pi * r / c.perLap;
    mdffix::PutF64(rec, 8, PackedPosition(c.latAt(theta), c.lonAt(theta)));
    mdffix::PutF64(rec, 16, double(r));
  }));
  return mdffix::WriteFile(f, path);
}

}  // namespace trackfixture
