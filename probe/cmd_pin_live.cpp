// qdek-probe pin-live: feeds live tester pins with generated values at a fixed
// period (no waiting: the sample times are generated) and joins their live PIN
// files into one PIN file that reads back like any other.
#include <cmath>
#include <cstring>
#include <ostream>

#include "CFramePinSource.h"
#include "CUnitNXUtils.h"
#include "Files.h"
#include "PinFileLayout.h"
#include "ProbeCommand.h"
#include "TPinChannelLive.h"
#include "TPinReader.h"

namespace {

bool ReadWhole(const std::string& name, std::vector<uint8_t>& bytes) {
  TPosixFile f;
  if (!f.Open(name, TPosixFile::fmOpenRead)) return false;
  const int64_t size = f.Size();
  if (size < 0) return false;
  bytes.resize(size_t(size));
  return f.Read(bytes.data(), bytes.size()) == size;
}

// Appends the channel record and samples of a live file, with the counts and
// limits the live channel kept in memory.
bool AppendChannel(const TPinChannelLive& live, std::vector<uint8_t>& out, bool withHeader) {
  using namespace pin_layout;
  std::vector<uint8_t> bytes;
  if (!ReadWhole(live.FileName(), bytes) || bytes.size() < kSignatureSize + 2) return false;
  uint16_t headerLength;
  std::memcpy(&headerLength, &bytes[kSignatureSize], 2);
  const size_t recordStart = kSignatureSize + headerLength;
  if (bytes.size() < recordStart + 2) return false;
  if (withHeader) out.insert(out.end(), bytes.begin(), bytes.begin() + long(recordStart));
  uint16_t recordLength;
  std::memcpy(&recordLength, &bytes[recordStart], 2);
  if (bytes.size() < recordStart + recordLength) return false;
  std::vector<uint8_t> record(bytes.begin() + long(recordStart), bytes.begin() + long(recordStart + recordLength));
  const size_t fixedAt = 2 + 1 + record[2] + 1 + record[3 + record[2]];
  if (fixedAt + sizeof(TPinChannelFixed) > record.size()) return false;
  TPinChannelFixed f;
  std::memcpy(&f, &record[fixedAt], sizeof f);
  f.SampleCount = live.SampleCount;
  f.FirstTime = live.SampleCount ? live.Cache->Times[size_t(live.Cache->Oldest)] : 0;
  f.LastTime = live.SampleCount ? live.LastWrittenTime : 0;
  f.Statistics[0] = live.Minimum;
  f.Statistics[1] = live.Maximum;
  std::memcpy(&record[fixedAt], &f, sizeof f);
  out.insert(out.end(), record.begin(), record.end());
  const size_t samples = size_t(live.RecordSize > 0 ? live.RecordSize : 0) * live.SampleCount;
  const size_t dataStart = recordStart + recordLength;
  if (bytes.size() < dataStart + samples) return false;
  out.insert(out.end(), bytes.begin() + long(dataStart), bytes.begin() + long(dataStart + samples));
  return true;
}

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
      SetGlobalPinReader(nullptr);
      throw probe::UsageError{"live PIN file cannot be created in " + nxUtils.GetTempFolder()};
    }
    t->LiveEnabled = true;
    testers.push_back(std::move(t));
  }
  const long long steps = (long long)std::floor(seconds * 1000.0 / double(period)) + 1;
  for (long long i = 0; i < steps; ++i) {
    const double time = double(i * period) / 1000.0;
    for (long long c = 0; c < channels; ++c) {
      TTester& t = *testers[size_t(c)];
      // A ramp per channel, wrapping at the 16-bit range.
      const uint16_t raw = uint16_t((i * 7 + c * 1000) & 0xFFFF);
      t.AData->RawData = {uint8_t(raw), uint8_t(raw >> 8)};
      t.LastSampleTime = time;
      t.SetValue(raw * 0.001);
      t.WriteLiveValue();
    }
  }
  std::vector<uint8_t> bytes;
  bool ok = true;
  for (size_t c = 0; c < testers.size() && ok; ++c) {
    auto& live = static_cast<TPinChannelLive&>(*testers[c]->LiveChannel);
    live.FlushStream();
    ok = AppendChannel(live, bytes, c == 0);
  }
  testers.clear();
  SetGlobalPinReader(nullptr);
  TPosixFile f;
  if (!ok || !f.Open(file, TPosixFile::fmCreate) || f.Write(bytes.data(), bytes.size()) != int64_t(bytes.size()) ||
      !f.Close()) {
    out << "cannot write " << file << "\n";
    return 1;
  }
  out << channels << " channels, " << steps << " samples each, written to " << file << "\n";
  return 0;
}

probe::ProbeRegistration reg({"pin-live", "pin-live --channels N --period MS --seconds S --out FILE",
                              "feeds live tester pins with generated values and writes their PIN file", RunPinLive});

}  // namespace
