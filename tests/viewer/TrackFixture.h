#pragma once
// A synthetic circuit for the track overlay: a circle of `radius` metres run
// anticlockwise from its east point, `perLap` samples a lap, one sample every
// `stepMs` milliseconds, fed to the overlay as GPS samples in degrees.
#include <cmath>
#include <cstdint>
#include <numbers>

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

}  // namespace trackfixture
