// qdek-probe dbc-dump / dbc-roundtrip: the DBC reader and writer headless.
#include <iostream>
#include <ostream>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "tools/DBCProcess.h"

namespace {

// The reader's messages go to stderr while a command runs.
struct StderrChannels {
  // Both handlers are global, so they are set before Load runs; whatever the read reports from
  // then on is printed, and standard output carries only the listing.
  StderrChannels() {
    nxUtils.OnError = [](const std::string& t) { std::cerr << "error: " << t << "\n"; };
    nxUtils.OnWarning = [](const std::string& t) { std::cerr << "warning: " << t << "\n"; };
  }
  // Runs on every way out of a command, a UsageError thrown by Load included. Dump and RoundTrip
  // declare this object before their TDBCProcess, so the handlers are still in place while the
  // process is destroyed.
  ~StderrChannels() {
    nxUtils.OnError = nullptr;
    nxUtils.OnWarning = nullptr;
  }
};

// An empty list gives "-", so the receivers field is never blank; A and B give "A,B".
std::string Join(const TDBCStrings& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
  return out.empty() ? "-" : out;
}

// Only 0, 1 and 2 are tested: 3 and every higher value print as "double".
const char* SignText(uint8_t valueType) {
  switch (valueType) {
    case 0:
      return "unsigned";
    case 1:
      return "signed";
    case 2:
      return "float";
    default:
      return "double";
  }
}

// A read that left statements out (each warning names its line) is partial:
// what was read is given, and the exit code says it is not all.
int Partial(const TDBCProcess& process, const std::string& file) {
  if (process.SkippedStatements == 0) return 0;
  std::cerr << "warning: " << file << ": the read is partial\n";
  return 1;
}

// The file just read is the last project of the process, hence the count minus one. Callers keep
// the process in scope for as long as they use the returned pointer.
TDBCProject* Load(TDBCProcess& process, const std::string& file) {
  if (!process.LoadFromFile(file, -1)) throw probe::UsageError{"cannot read DBC file " + file};
  return process.GetProject(process.GetProjectCount() - 1);
}

int Dump(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one DBC file"};
  StderrChannels channels;
  TDBCProcess process;
  TDBCProject* p = Load(process, files[0]);
  for (const auto& m : p->Messages) {
    const TCANMessage& msg = *m.Object;
    out << "message id=" << msg.ID << " name=" << msg.Name << " dlc=" << int(msg.DLC)
        << " transmitter=" << (msg.Transmitter.empty() ? "-" : msg.Transmitter) << " signals=" << msg.GetSignalCount()
        << "\n";
    for (const auto& s : msg.Signals) {
      const TCANSignal& g = *s.Object;
      // MuxKind 1 prints "M", and 2 prints "m" with its value, so a MuxValue of 3 gives "m3". Any
      // other kind prints "-".
      std::string mux = g.MuxKind == 1 ? "M" : g.MuxKind == 2 ? "m" + IntToStr(g.MuxValue) : "-";
      out << "signal id=" << msg.ID << " name=" << g.Name << " start=" << g.StartBit << " length=" << g.Length
          << " order=" << (g.ByteOrder == 0 ? "intel" : "motorola") << " sign=" << SignText(g.ValueType)
          << " factor=" << FloatToStr(g.Factor) << " offset=" << FloatToStr(g.Offset)
          << " min=" << FloatToStr(g.Minimum) << " max=" << FloatToStr(g.Maximum) << " unit=\"" << g.Unit << "\""
          << " receivers=" << Join(g.Receivers) << " mux=" << mux << "\n";
    }
  }
  // Comes after the listing, so a partial read still prints every message it kept before the
  // command returns 1.
  return Partial(process, files[0]);
}

int RoundTrip(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  a.finish();
  auto files = a.positional();
  if (files.size() != 2) throw probe::UsageError{"expects an input and an output file"};
  StderrChannels channels;
  TDBCProcess process;
  TDBCProject* p = Load(process, files[0]);
  // The file is written even when the read skipped statements. The output then lacks them, which
  // the count in the summary and the exit code 1 both show.
  if (!process.SaveToFile(p, files[1])) throw probe::UsageError{"cannot write " + files[1]};
  int signals = 0;
  for (const auto& m : p->Messages) signals += m.Object->GetSignalCount();
  out << "read " << files[0] << ": " << p->GetMessageCount() << " messages, " << signals << " signals"
      << (process.SkippedStatements > 0 ? " (" + IntToStr(process.SkippedStatements) + " statements left out)" : "")
      << "\nwrote " << files[1] << "\n";
  return Partial(process, files[0]);
}

probe::ProbeRegistration dump({"dbc-dump", "dbc-dump FILE",
                               "reads a DBC file; prints its messages and signals one per line", Dump});
probe::ProbeRegistration roundTrip({"dbc-roundtrip", "dbc-roundtrip IN OUT", "reads a DBC file and writes it again",
                                    RoundTrip});

}  // namespace
