// qdek-probe yvr: writes a logger data simulation file. The messages and
// their signal placement come from a DBC file; the values come from the
// equally named signals of a source file (any kind qdek-probe opens), walked
// in time, or, without a source, are generated (a slow sine per signal over
// its physical range).
#include <cmath>
#include <limits>
#include <numbers>
#include <ostream>

#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"
#include "tools/DBCProcess.h"
#include "tools/TamrixDataPlayer.h"

namespace {

// A signal the data word can carry: Intel order, integer raw value inside the
// 64-bit word; raw = (v - offset) / factor.
bool Placeable(const TCANSignal& s) {
  // The sum is formed in 64 bits so that large values from the DBC file cannot overflow it. A
  // signal of 8 bits at bit 56 ends at 64 and fits; at bit 57 it does not. These limits also let
  // the start bit and length be narrowed to bytes later, and the factor must not be zero because
  // it is divided by.
  return s.ByteOrder == 0 && s.ValueType <= 1 && s.Length >= 1 && s.StartBit >= 0 &&
         int64_t(s.StartBit) + s.Length <= 64 && s.Factor != 0;
}

// The samples of the walked signals merged in time: at every time one of them
// has a sample, each signal's latest value (NaN before its first).
class SourceWalk {
 public:
  // The other two members are sized from samples_, not from the moved parameter. This works
  // because samples_ is declared first and members are initialised in declaration order.
  explicit SourceWalk(std::vector<std::vector<probe::SourceSample>> samples)
      : samples_(std::move(samples)),
        next_(samples_.size(), 0),
        values_(samples_.size(), std::numeric_limits<double>::quiet_NaN()) {}

  // Finds the earliest time among the samples not yet used, then takes every sample with exactly
  // that time. With A sampled at 0 and 0.2 and B at 0.1 there are three steps, and at 0.1 A still
  // shows its value from 0. Each signal's samples must be in ascending time for the steps to
  // ascend; if one signal has several samples at one time, the last wins.
  bool Step(double& time) {
    time = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < samples_.size(); ++k)
      if (next_[k] < samples_[k].size()) time = std::min(time, samples_[k][next_[k]].time);
    // Infinity is left over when all signals are used up, or when there are none.
    if (std::isinf(time)) return false;
    for (size_t k = 0; k < samples_.size(); ++k)
      while (next_[k] < samples_[k].size() && samples_[k][next_[k]].time == time)
        values_[k] = samples_[k][next_[k]++].value;
    return true;
  }
  // Element k belongs to the k-th sample list. The reference stays valid between steps, but the
  // next Step changes what it shows.
  const std::vector<double>& Values() const { return values_; }

 private:
  std::vector<std::vector<probe::SourceSample>> samples_;
  // Per signal, the index of the first sample not yet taken.
  std::vector<size_t> next_;
  std::vector<double> values_;
};

int Yvr(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string dbc, sourceFile;
  if (!a.option("--dbc", dbc)) throw probe::UsageError{"--dbc FILE is required"};
  const bool fromSource = a.option("--source", sourceFile);
  const double seconds = a.number("--seconds", 10);
  const double rate = a.number("--rate", 100);
  const long long bus = a.integer("--bus", 0);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one output file"};
  // The negated tests refuse NaN as well as zero and negative numbers. The product is the number
  // of generated steps, so it bounds the run: 10 s at 100 Hz are 1000 steps.
  if (!(seconds > 0) || !(rate > 0) || seconds * rate > 1e7)
    throw probe::UsageError{"--seconds and --rate out of range"};
  if (bus < 0 || bus > 255) throw probe::UsageError{"--bus must be 0..255"};

  TDBCProcess process;
  if (!process.LoadFromFile(dbc, -1)) throw probe::UsageError{"cannot read DBC file " + dbc};
  // The signal pointers collected below lead into this project, so process has to live until the
  // file is written.
  const TDBCProject& p = *process.GetProject(process.GetProjectCount() - 1);

  std::unique_ptr<probe::ProbeSource> source;
  std::vector<probe::SourceSignal> sourceSignals;
  if (fromSource) {
    std::string error;
    source = probe::OpenSource(sourceFile, error);
    if (!source) throw probe::UsageError{error};
    sourceSignals = source->Signals();
  }
  // Returns the list's size when no signal has the name, and the first match when several do.
  auto sourceIndex = [&sourceSignals](const std::string& name) {
    for (size_t i = 0; i < sourceSignals.size(); ++i)
      if (sourceSignals[i].name == name) return i;
    return sourceSignals.size();
  };

  // One walked signal per placed channel; a channel names its signal by an
  // 8-bit index, so at most 256 signals take part.
  std::vector<TdsConfigurationMesage> messages;
  // walked, walkedSource, the sample lists and the values all share one index, which is also the
  // channel's ValueIndex. An entry must be added to both lists together or values would end up in
  // the wrong signal.
  std::vector<const TCANSignal*> walked;
  std::vector<size_t> walkedSource;
  int skipped = 0;
  for (const auto& m : p.Messages) {
    TdsConfigurationMesage message;
    message.Identifier = m.Object->ID;
    message.Bus = static_cast<uint8_t>(bus);
    for (const auto& e : m.Object->Signals) {
      const TCANSignal& s = *e.Object;
      // Without a source the 0 is only a filler, as walkedSource is read in the source branch
      // alone.
      const size_t found = fromSource ? sourceIndex(std::string(s.Name)) : 0;
      if (fromSource && found == sourceSignals.size()) continue;  // the source has no such signal
      // Counts signals that do not fit the word and those beyond the 256th. A signal the source
      // lacks has already been passed over and is not counted.
      if (!Placeable(s) || walked.size() >= 256) {
        ++skipped;
        continue;
      }
      TdsConfigurationChannel c;
      c.ValueIndex = static_cast<uint8_t>(walked.size());
      c.StartBit = static_cast<uint8_t>(s.StartBit);
      c.BitLength = static_cast<uint8_t>(s.Length);
      // The four coefficients express raw = (v - offset) / factor as a quotient with a constant
      // divisor. With factor 0.5 and offset -40, a value of 10 gives (10 + 40) / 0.5 = 100.
      c.A = 1;
      c.B = -s.Offset;
      c.C = 0;
      c.D = s.Factor;
      message.Channels.push_back(c);
      walked.push_back(&s);
      walkedSource.push_back(found);
    }
    // A message without any placed signal is dropped, so it gets no records.
    if (!message.Channels.empty()) messages.push_back(std::move(message));
  }
  if (messages.empty())
    throw probe::UsageError{"no signal of " + dbc + (fromSource ? " named as a signal of " + sourceFile : "") +
                            " can be placed (Intel, integer, inside 64 bits)"};

  TdsHeader header;
  header.FirstDateTime = header.SecondDateTime = Now();
  header.FirstText = "qdek-probe";
  header.SecondText = p.Version;
  TdsFileWriter writer;
  if (!writer.CreateFile(files[0], header)) throw probe::UsageError{"cannot create " + files[0]};
  long long records = 0;
  auto writeStep = [&](double t, const std::vector<double>& values) {
    for (const auto& message : messages) {
      uint64_t word = 0;
      // When no word can be built from the current values, the message is left out of this step,
      // so the record count can be lower than steps times messages.
      if (!TdsBuildDataWord(message, values, word)) continue;
      writer.WriteRecord(TdsMakeRecord(message, t, word));
      ++records;
    }
  };

  if (fromSource) {
    // The merge needs the next sample of every signal at once, so all signals are read completely
    // before the first record is written.
    std::vector<std::vector<probe::SourceSample>> samples(walked.size());
    const double inf = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < walked.size(); ++k) {
      std::string error;
      if (!source->ReadAll(walkedSource[k], -inf, inf, samples[k], error)) {
        std::string why = "cannot read ";
        why.append(walked[k]->Name).append(" from ").append(sourceFile).append(": ").append(error);
        throw probe::UsageError{why};
      }
    }
    SourceWalk walk(std::move(samples));
    // Step overwrites t before the body uses it. Every message is offered at each merged time,
    // with its signals' latest values.
    for (double t = 0; walk.Step(t);) writeStep(t, walk.Values());
  } else {
    // Rounding protects against products just below a whole number: 0.29 * 100 is 28.999... in
    // floating point and must give 29 steps. The steps start at time 0, so the end time itself is
    // not generated.
    const long long steps = std::llround(seconds * rate);
    std::vector<double> values(walked.size());
    for (long long step = 0; step < steps; ++step) {
      // Computed from the step number instead of being summed up, so rounding errors do not
      // accumulate.
      const double t = static_cast<double>(step) / rate;
      for (size_t k = 0; k < walked.size(); ++k) {
        const TCANSignal& s = *walked[k];
        double low = s.Minimum, high = s.Maximum;
        if (!(high > low)) {  // no range given: the raw range
          low = s.Offset;
          // With 8 bits, factor 0.5 and offset -40 the range is -40 to -40 + 0.5 * 255 = 87.5.
          // Capping the length at 52 bits keeps the largest raw number exact in a double.
          high = s.Offset + s.Factor * (std::ldexp(1.0, std::min(s.Length, 52)) - 1);
        }
        // Periods run from 2 to 9 s and repeat after eight signals, so neighbouring signals are
        // easy to tell apart.
        const double period = 2.0 + static_cast<double>(k % 8);
        // The sine is shifted to 0..1 and then stretched over the range. For 0 to 100 and a period
        // of 2 s it starts at 50, reaches 100 at 0.5 s and 0 at 1.5 s.
        values[k] = low + (high - low) * 0.5 * (1 + std::sin(2 * std::numbers::pi * t / period));
      }
      writeStep(t, values);
    }
  }
  // Success is reported only after the file has been closed without an error.
  if (!writer.Close()) throw probe::UsageError{"cannot write " + files[0]};
  // The size is worked out from the record count: a 512-byte header, 512 bytes per full block of
  // 28 records, and 18 bytes for each record left over. 100 records give 512 + 3 * 512 + 16 * 18 =
  // 2336.
  out << "wrote " << files[0] << ": " << messages.size() << " messages, " << walked.size() << " signals ("
      << (fromSource ? "from " + sourceFile : std::string("generated")) << "), " << records << " records, "
      << (512 + (records / 28) * 512 + (records % 28) * 18) << " bytes";
  if (skipped) out << "; " << skipped << " signals not placeable (Motorola, float or beyond 64 bits)";
  out << "\n";
  return 0;
}

probe::ProbeRegistration yvr({"yvr", "yvr OUT --dbc FILE [--source FILE] [--seconds S] [--rate HZ] [--bus N]",
                              "writes a logger simulation file: the DBC's messages carrying the equally named signals "
                              "of the source file, or generated values (--seconds, --rate) without one",
                              Yvr});

}  // namespace
