// qdek-probe pin-live: feeds live tester pins with generated values at a fixed
// period (no waiting: the sample times are generated) and joins their live PIN
// files into one PIN file that reads back like any other.
#include <cmath>
#include <cstring>
#include <iostream>
#include <ostream>

#include "formats/PinFileLayout.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "foundation/CFramePinSource.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "probe/LivePinFile.h"
#include "probe/ProbeCommand.h"

namespace {

// Feeds generated ramps into one live tester pin per channel and then merges the live files those
// pins wrote into the file given by --out. Each tester is set up as a 16-bit unsigned pin with a
// volts formula, and the sample loop sets its raw bytes, time and value before asking it to write.
// The merge borrows the testers' live channels, so the testers are released only afterwards. The
// global PIN reader points at a local object and has to be reset on the ways out that follow its
// setting.
int RunPinLive(const std::vector<std::string>& argv, std::ostream& out) {
  probe::Args args(argv);
  const long long channels = args.integer("--channels", 1);
  const long long period = args.integer("--period", 10);
  const double seconds = args.number("--seconds", 1);
  std::string file;
  if (!args.option("--out", file)) throw probe::UsageError{"pin-live needs --out FILE"};
  args.finish();
  if (channels < 1 || channels > 1000) throw probe::UsageError{"--channels must be 1 to 1000"};
  if (period < 1) throw probe::UsageError{"--period must be at least 1 ms"};
  // Written as a negated comparison so that NaN, which fails every ordered comparison, is refused
  // too.
  if (!(seconds >= 0) || seconds > 86400) throw probe::UsageError{"--seconds must be 0 to 86400"};

  TPinReader reader;
  reader.ApplicationName = "Q-Dek Cal";
  reader.ApplicationVersion = "2.23";
  SetGlobalPinReader(&reader);
  std::vector<std::unique_ptr<TTester>> testers;
  for (long long c = 0; c < channels; ++c) {
    auto t = std::make_unique<TTester>(nullptr);
    t->SetItemLabel("Channel " + std::to_string(c + 1));
    t->SetItemUnits("V");
    t->AData->SetNoOfBits(16);
    t->AData->SetDatatypeLabel("Unsigned");
    t->AData->SetFormulaType("Algebric");
    t->AData->SetFormula("0.001*x");
    t->UpdateConversion();
    if (!t->LiveChannel || !t->LiveChannel->IsWriting()) {
      // The reader dies with this function, so the global pointer is cleared before the throw
      // unwinds the stack.
      SetGlobalPinReader(nullptr);
      throw probe::UsageError{"live PIN file cannot be created in " + nxUtils.GetTempFolder()};
    }
    t->LiveEnabled = true;
    testers.push_back(std::move(t));
  }
  // The extra step is the sample at time zero: 1 s at 10 ms gives 100 + 1 = 101 samples, from 0.00
  // to 1.00 s.
  const long long steps = (long long)std::floor(seconds * 1000.0 / double(period)) + 1;
  for (long long i = 0; i < steps; ++i) {
    const double time = double(i * period) / 1000.0;
    for (long long c = 0; c < channels; ++c) {
      TTester& t = *testers[size_t(c)];
      // A ramp per channel, wrapping at the 16-bit range.
      const uint16_t raw = uint16_t((i * 7 + c * 1000) & 0xFFFF);
      // Low byte first: raw 1000 is 0x03E8 and is stored as E8 03. The value set below uses the
      // same 0.001 scale as the formula, here 1.000.
      t.AData->RawData = {uint8_t(raw), uint8_t(raw >> 8)};
      t.LastSampleTime = time;
      t.SetValue(raw * 0.001);
      t.WriteLiveValue();
    }
  }
  std::vector<TPinChannelLive*> live;
  // These are borrowed pointers; the testers keep ownership until the merge is done.
  for (auto& t : testers) live.push_back(&static_cast<TPinChannelLive&>(*t->LiveChannel));
  std::string error;
  const bool ok = probe::WriteLivePinFile(live, file, error);
  testers.clear();
  SetGlobalPinReader(nullptr);
  if (!ok) {
    std::cerr << "qdek-probe pin-live: " << error << "\n";
    return 1;
  }
  out << channels << " channels, " << steps << " samples each, written to " << file << "\n";
  return 0;
}

probe::ProbeRegistration reg({"pin-live", "pin-live --channels N --period MS --seconds S --out FILE",
                              "feeds live tester pins with generated values and writes their PIN file", RunPinLive});

}  // namespace
