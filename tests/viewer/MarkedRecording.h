#pragma once
// The shared recording's signals in two tabs with what the logger noted
// beside them: the event "Brake" (id 1) 0.5 s into each tab, and the fault
// code P0555 read out 1 s into the first tab; with `gps`, fixes every 500 ms
// in both tabs along a diagonal, so each tab has a track of its own.
#include <algorithm>
#include <cstdint>

#include "../recording/YvdTestRecording.h"
#include "TrackFixture.h"
#include "YvdFixture.h"

namespace scopetest {

inline fixture::yvd::Recording MarkedRecording(uint32_t count, bool gps) {
  namespace fy = fixture::yvd;
  fy::Structure s = yvdtest::Structure();
  s.events.push_back({.id = 1, .name = "Brake"});
  if (gps) fy::AddGpsPosition(s);
  fy::Recording r = yvdtest::Recording(count, true);
  r.yvs = fy::BuildYvs(s);
  const uint32_t starts[] = {5000, 100000};
  for (uint16_t tab = 0; tab < 2; ++tab) r.events.push_back({.id = tab, .items = {{.time = starts[tab] + 500}}});
  // Pending codes: one frame, the code in its bytes 4 and 5.
  r.tabs[0].messages.push_back({0x12E7, 5990, {}});
  r.tabs[0].messages.push_back({0xB0FA, 6000, {0x04, 0x47, 0x02, 0x05, 0x55, 0x00, 0x00, 0x00}});
  if (gps) {
    r.daq.entries.push_back({.item = 8, .message = 0x0050, .position = 0});
    for (uint16_t tab = 0; tab < 2; ++tab) {
      const uint32_t span = 10 * (tab == 0 ? count : count / 2);
      for (uint32_t ms = 0, fix = 0; ms < span; ms += 500, ++fix)
        r.tabs[tab].messages.push_back(
            {0x0050, starts[tab] + ms, trackfixture::EncodePosition(48 + 0.0002 * fix, 11 + (tab + 1) * 0.0003 * fix)});
    }
  }
  for (fy::Tab& t : r.tabs)
    std::stable_sort(t.messages.begin(), t.messages.end(),
                     [](const fy::Message14& a, const fy::Message14& b) { return a.time < b.time; });
  return r;
}

}  // namespace scopetest
