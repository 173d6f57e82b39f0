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
