// qdek-probe yvr: writes a logger data simulation file. The messages and
// their signal placement come from a DBC file; the signal values are
// generated (a slow sine per signal over its physical range).
#include <cmath>
#include <numbers>
#include <ostream>

#include "CUnitNXUtils.h"
#include "DBCProcess.h"
#include "DateTime.h"
#include "FixedFormats.h"
#include "ProbeCommand.h"
#include "TamrixDataPlayer.h"

namespace {

// A signal the data word can carry: Intel order, integer raw value inside the
// 64-bit word; raw = (v - offset) / factor.
bool Placeable(const TCANSignal& s) {
  return s.ByteOrder == 0 && s.ValueType <= 1 && s.Length >= 1 && s.StartBit >= 0 && s.StartBit + s.Length <= 64 &&
         s.Factor != 0;
}

int Yvr(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string dbc;
  if (!a.option("--dbc", dbc)) throw probe::UsageError{"--dbc FILE is required"};
  const double seconds = a.number("--seconds", 10);
  const double rate = a.number("--rate", 100);
  const long long bus = a.integer("--bus", 0);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one output file"};
  if (!(seconds > 0) || !(rate > 0) || seconds * rate > 1e7)
    throw probe::UsageError{"--seconds and --rate out of range"};
  if (bus < 0 || bus > 255) throw probe::UsageError{"--bus must be 0..255"};

  TDBCProcess process;
  if (!process.LoadFromFile(dbc, -1)) throw probe::UsageError{"cannot read DBC file " + dbc};
  const TDBCProject& p = *process.GetProject(process.GetProjectCount() - 1);

  // One walked signal per placed channel; a channel names its signal by an
  // 8-bit index, so at most 256 signals take part.
  std::vector<TdsConfigurationMesage> messages;
  std::vector<const TCANSignal*> walked;
  int skipped = 0;
  for (const auto& m : p.Messages) {
    TdsConfigurationMesage message;
    message.Identifier = m.Object->ID;
    message.Bus = static_cast<uint8_t>(bus);
    for (const auto& e : m.Object->Signals) {
      const TCANSignal& s = *e.Object;
      if (!Placeable(s) || walked.size() >= 256) {
        ++skipped;
        continue;
      }
      TdsConfigurationChannel c;
      c.ValueIndex = static_cast<uint8_t>(walked.size());
      c.StartBit = static_cast<uint8_t>(s.StartBit);
      c.BitLength = static_cast<uint8_t>(s.Length);
      c.A = 1;
      c.B = -s.Offset;
      c.C = 0;
      c.D = s.Factor;
      message.Channels.push_back(c);
      walked.push_back(&s);
    }
    if (!message.Channels.empty()) messages.push_back(std::move(message));
  }
  if (messages.empty())
    throw probe::UsageError{"no signal of " + dbc + " can be placed (Intel, integer, inside 64 bits)"};

  TdsHeader header;
  header.FirstDateTime = header.SecondDateTime = Now();
  header.FirstText = "qdek-probe";
  header.SecondText = p.Version;
  TdsFileWriter writer;
  if (!writer.CreateFile(files[0], header)) throw probe::UsageError{"cannot create " + files[0]};
  const long long steps = std::llround(seconds * rate);
  std::vector<double> values(walked.size());
  long long records = 0;
  for (long long step = 0; step < steps; ++step) {
    const double t = static_cast<double>(step) / rate;
    for (size_t k = 0; k < walked.size(); ++k) {
      const TCANSignal& s = *walked[k];
      double low = s.Minimum, high = s.Maximum;
      if (!(high > low)) {  // no range given: the raw range
        low = s.Offset;
        high = s.Offset + s.Factor * (std::ldexp(1.0, std::min(s.Length, 52)) - 1);
      }
      const double period = 2.0 + static_cast<double>(k % 8);
      values[k] = low + (high - low) * 0.5 * (1 + std::sin(2 * std::numbers::pi * t / period));
    }
    for (const auto& message : messages) {
      uint64_t word = 0;
      if (!TdsBuildDataWord(message, values, word)) continue;
      writer.WriteRecord(TdsMakeRecord(message, t, word));
      ++records;
    }
  }
  if (!writer.Close()) throw probe::UsageError{"cannot write " + files[0]};
  out << "wrote " << files[0] << ": " << messages.size() << " messages, " << walked.size() << " signals (generated), "
      << records << " records, " << (512 + (records / 28) * 512 + (records % 28) * 18) << " bytes";
  if (skipped) out << "; " << skipped << " signals not placeable (Motorola, float or beyond 64 bits)";
  out << "\n";
  return 0;
}

probe::ProbeRegistration yvr({"yvr", "yvr OUT --dbc FILE [--seconds S] [--rate HZ] [--bus N]",
                              "writes a logger simulation file: the DBC's messages carrying generated signal values",
                              Yvr});

}  // namespace
