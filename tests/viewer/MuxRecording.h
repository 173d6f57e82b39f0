#pragma once
// A recording of one multiplexed CAN message and one plain one: "Sel" (byte
// 0) counts 0, 1, 2, 3, 0, ... and "A" (byte 1) is 100 + Sel in the message
// 0x18FF0210 (or the identifier given); "A" of 0x0310 is 50. Nothing is marked multiplexed yet, as a
// logger set up without the database writes it.
#include <string>

#include "../recording/YvdTestRecording.h"

namespace scopetest {

constexpr uint16_t kMuxHandle = 0x0020;
constexpr uint16_t kPlainHandle = 0x0021;

inline fixture::yvd::Recording MuxRecording(uint32_t count = 40, const std::string& moduleName = "Engine",
                                            uint32_t muxIdentifier = 0x18FF0210) {
  namespace fy = fixture::yvd;
  fy::Structure s = yvdtest::Structure();
  auto& m = s.modules[0];
  m.name = moduleName;
  m.canMessages = {
      {.identifier = muxIdentifier,
       .handle = kMuxHandle,
       .rateCode = 3,
       .items = {yvdtest::CanItem(1, "Sel", 0, 8, true, 0, 1.0f), yvdtest::CanItem(2, "A", 8, 8, true, 0, 1.0f)}},
      {.identifier = 0x0310,
       .handle = kPlainHandle,
       .rateCode = 3,
       .items = {yvdtest::CanItem(5, "A", 0, 8, true, 0, 1.0f)}}};
  fy::Recording r;
  r.yvs = fy::BuildYvs(s);
  r.daq.entries = {{.item = 1, .message = kMuxHandle, .position = 0},
                   {.item = 2, .message = kMuxHandle, .position = 1},
                   {.item = 3, .message = yvdtest::kInstHandle, .position = 2},
                   {.item = 4, .message = yvdtest::kPidHandle, .position = 3},
                   {.item = 5, .message = kPlainHandle, .position = 0}};
  fy::Tab tab;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = 5000 + 10 * i;
    fy::Message14 mux{kMuxHandle, t, {}};
    mux.data[0] = uint8_t(i % 4);
    mux.data[1] = uint8_t(100 + i % 4);
    tab.messages.push_back(mux);
    fy::Message14 plain{kPlainHandle, t, {}};
    plain.data[0] = 50;
    tab.messages.push_back(plain);
    tab.messages.push_back(yvdtest::InstMessage(t));
  }
  r.tabs.push_back(tab);
  return r;
}

}  // namespace scopetest
