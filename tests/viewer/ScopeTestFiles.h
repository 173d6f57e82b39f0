#pragma once
// Small files of every kind the scope opens, written by the fixture writers:
// an MDF file of two channels, a YVD recording (one or two tabs), a PIN file
// and a calculated-signal container over the MDF file.
#include <cstdint>
#include <memory>
#include <string>

#include "../recording/YvdTestRecording.h"
#include "MdfFixture.h"
#include "PinFixture.h"
#include "TestSupport.h"
#include "foundation/MorlenBasePin.h"

namespace scopetest {

// A pin as an import makes it: `count` samples 0.5 s apart, value = 2 i (bar).
inline std::unique_ptr<TMorlenBaseOutputPin> ImportedPin(const std::string& label, int count) {
  auto p = std::make_unique<TMorlenBaseOutputPin>(nullptr);
  p->SetItemLabel(label);
  p->SetItemUnits("bar");
  for (int i = 0; i < count; ++i) p->AddSample(0.5 * i, 2.0 * i);
  p->SetMinimum(0);
  p->SetMaximum(2.0 * (count - 1));
  return p;
}

// "Temp" = 0.5 raw - 10 (raw = r * 37 % 100, °C) and "Load" = 1.25 r (%),
// one record every 10 ms over `records` records.
inline uint16_t TempRaw(uint32_t r) { return uint16_t((r * 37) % 100); }
inline double TempOf(uint32_t r) { return 0.5 * TempRaw(r) - 10; }
inline double LoadOf(uint32_t r) { return 1.25 * r; }

inline bool WriteMdf(const std::string& path, uint32_t records = 1001, double rate = 0.01) {
  mdffix::Channel temp;
  temp.name = "Temp";
  temp.dataType = 0;
  temp.startBit = 64;
  temp.bits = 16;
  temp.conversion = mdffix::Conversion{};
  temp.conversion->type = 0;
  temp.conversion->units = "degC";
  temp.conversion->params = {-10, 0.5};
  mdffix::Channel load;
  load.name = "Load";
  load.dataType = 3;
  load.startBit = 80;
  load.bits = 64;
  load.conversion = mdffix::Conversion{};
  load.conversion->type = 0;
  load.conversion->units = "%";
  load.conversion->params = {0, 1};
  mdffix::File file;
  file.groups.push_back(
      mdffix::TimedGroup(rate, records, {temp, load}, 18, [](uint32_t r, std::vector<uint8_t>& record) {
        mdffix::PutBits(record, 64, 16, TempRaw(r));
        mdffix::PutF64(record, 10, LoadOf(r));
      }));
  return mdffix::WriteFile(file, path);
}

inline bool WriteYvd(const std::string& path, uint32_t count = 200, bool secondTab = false) {
  return fixture::yvd::WriteRecording(path, yvdtest::Recording(count, secondTab));
}

// "Volt" (V) at 0.1 s steps: 0, 1, 2, ... and "Amp" (A): 10 - i.
inline bool WritePin(const std::string& path, int samples = 11) {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec volt, amp;
  volt.name = "Volt";
  volt.units = "V";
  amp.name = "Amp";
  amp.units = "A";
  for (int i = 0; i < samples; ++i) {
    volt.samples.push_back({uint32_t(i * 100), double(i), fixtures::DoubleBytes(i)});
    amp.samples.push_back({uint32_t(i * 100), double(10 - i), fixtures::DoubleBytes(10 - i)});
  }
  for (fixtures::PinChannelSpec* c : {&volt, &amp}) c->lastTime = uint32_t((samples - 1) * 100);
  spec.channels = {volt, amp};
  return fixtures::WritePinFile(path, spec);
}

// Calculated signals over the MDF file `mdfName` (a name in the same folder).
inline void WriteCcs(const std::string& path, const std::string& mdfName, const std::string& missingName = "none.dat") {
  qdektest::writeAll(path,
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Twice</NAME><RATE>" +
                         mdfName + "|Temp</RATE><EXPRESSION>{" + mdfName +
                         "|Temp} * 2</EXPRESSION></SIGNAL>"
                         "<SIGNAL TYPE=\"GENERIC\"><NAME>Ramp</NAME><RATE>10</RATE><EXPRESSION>{" +
                         mdfName +
                         "|Load} + 1</EXPRESSION></SIGNAL>"
                         "<SIGNAL TYPE=\"GENERIC\"><NAME>Elsewhere</NAME><RATE>10</RATE><EXPRESSION>{" +
                         missingName +
                         "|Temp}</EXPRESSION></SIGNAL>"
                         "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
}

}  // namespace scopetest
