// qdek-probe signals FILE / read FILE --signal NAME: any registered source kind.
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <ostream>

#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"

namespace {

// Lists the signals of a source, or prints the samples of one signal as text lines. Both commands
// open the file through Open, which turns a failure into a usage error, and both report damage as
// a warning when something can still be read and as an error when nothing can. When reading, each
// sample passes through one formatting function that collects lines in a buffer and writes it out
// whenever it reaches this size. The remainder is written once the read has ended.
constexpr size_t kFlushAt = 1 << 16;

std::unique_ptr<probe::ProbeSource> Open(const std::string& path) {
  std::string error;
  auto source = probe::OpenSource(path, error);
  if (!source) throw probe::UsageError{error};
  return source;
}

int RunSignals(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one FILE"};
  auto source = Open(files[0]);
  auto signals = source->Signals();
  // A damaged file of which nothing can be read is refused, as by read.
  if (!source->Damage().empty() && (signals.empty() || !source->Readable()))
    throw probe::UsageError{source->Damage() + " (no data could be read)"};
  if (!source->Damage().empty()) std::cerr << "warning: " << source->Damage() << "\n";
  for (size_t i = 0; i < signals.size(); ++i) out << i << '\t' << signals[i].name << '\t' << signals[i].units << '\n';
  return 0;
}

int RunRead(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string name;
  if (!a.option("--signal", name)) throw probe::UsageError{"--signal NAME is required"};
  const double inf = std::numeric_limits<double>::infinity();
  // Without limits the range is infinite at both ends, so no sample is cut off by time.
  double from = a.number("--from", -inf);
  double to = a.number("--to", inf);
  long long points = a.integer("--points", 0);
  // Zero points means every sample; a negative count also gives false here but is refused below
  // before anything is read.
  bool thinned = points > 0;
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one FILE"};
  if (from > to) throw probe::UsageError{"--from is after --to"};
  if (points < 0 || points > 10'000'000) throw probe::UsageError{"--points out of range"};
  auto source = Open(files[0]);
  auto signals = source->Signals();
  // The size of the list stands for "not found". The loop stops at the first match, so of several
  // signals with the same name the first is read.
  size_t index = signals.size();
  for (size_t i = 0; i < signals.size() && index == signals.size(); ++i)
    if (signals[i].name == name) index = i;
  // A signal of a damaged file may be missing because of the damage.
  if (index == signals.size())
    throw probe::UsageError{source->Damage().empty() ? "no signal named \"" + name + "\"" : source->Damage()};
  if (!source->Damage().empty()) std::cerr << "warning: " << source->Damage() << "\n";
  // The lines go out a block at a time as the samples are read: memory holds
  // a block, not the signal.
  std::string text;
  // The flush test follows each append, so the text is below kFlushAt before a line of less than
  // 64 bytes is added. The reserve therefore covers the longest text and the buffer never has to
  // grow.
  text.reserve(kFlushAt + 64);
  size_t written = 0;
  auto put = [&text, &out, &written](double time, double value) {
    ++written;
    char line[64];
    char* end = line;
    // NaN leaves its field empty, so a missing value at 1.5 s prints as "1.5,". The limits of 30
    // and 62 leave room in the 64 bytes for the comma and the newline.
    if (!std::isnan(time)) end = std::to_chars(end, line + 30, time).ptr;
    *end++ = ',';
    if (!std::isnan(value)) end = std::to_chars(end, line + 62, value).ptr;
    *end++ = '\n';
    text.append(line, end);
    if (text.size() >= kFlushAt) {
      out.write(text.data(), std::streamsize(text.size()));
      text.clear();
    }
  };
  std::string error;
  bool ok = true;
  if (thinned) {
    std::vector<probe::SourceSample> samples;
    // The cast to int cannot overflow because points was limited to 10,000,000 above. The thinned
    // samples arrive as one list, while the full read hands them over singly.
    ok = source->ReadThinned(index, from, to, static_cast<int>(points), samples, error);
    for (const auto& s : samples) put(s.time, s.value);
  } else {
    ok = source->ReadEach(index, from, to, put, error);
  }
  // Writes the last partial block before the result is checked, so samples read ahead of a failure
  // are still printed.
  out.write(text.data(), std::streamsize(text.size()));
  if (!ok) throw probe::UsageError{error.empty() ? "cannot read the signal" : error};
  // No sample of a damaged file is the damage, not an empty signal.
  if (written == 0 && !source->Damage().empty())
    throw probe::UsageError{source->Damage() + " (no sample of \"" + name + "\" could be read)"};
  return 0;
}

probe::ProbeRegistration signalsCommand({"signals", "signals FILE",
                                         "one line per signal: index, tab, display name, tab, units", RunSignals});
probe::ProbeRegistration readCommand({"read", "read FILE --signal NAME [--from SECONDS] [--to SECONDS] [--points N]",
                                      "\"time,value\" lines; all samples, or the thinned read with --points", RunRead});

}  // namespace
