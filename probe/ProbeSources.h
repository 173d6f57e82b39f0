#pragma once
// Signal sources of qdek-probe's `signals` and `read` commands. Each reader
// (YVD, MDF, PIN, calculated signals ...) registers one source kind from a
// probe/source_<kind>.cpp file with a static SourceKindRegistration; the
// commands open a file with the kind that claims it and know no reader.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/MdfSampleExport.h"

class TmdfRoot;

namespace probe {

struct SourceSignal {
  std::string name;                 // display name, UTF-8
  std::string units;                // UTF-8
  std::string shortName;            // the file's short name where it also has a long one; else empty
  const TmdfCN* channel = nullptr;  // the MDF channel it is read from, where it is one
};

struct SourceSample {
  double time;   // seconds
  double value;  // NaN: no value (printed as an empty field)
};

// Samples of signals that share one time axis, read forward a block at a time.
using SampleStream = TmdfSampleStream;

// One opened file. Signals are addressed by their index in Signals().
class ProbeSource {
 public:
  virtual ~ProbeSource() = default;
  // The signals grouped by the time axis they share, each group in the
  // order given; by default every signal alone.
  virtual std::vector<std::vector<size_t>> SharedTimes(const std::vector<size_t>& signals);
  // Samples with from <= time <= to of one group of SharedTimes; null with
  // `error` set on failure. By default one signal read whole.
  virtual std::unique_ptr<SampleStream> Stream(const std::vector<size_t>& signals, double from, double to,
                                               std::string& error);
  virtual std::vector<SourceSignal> Signals() = 0;
  // What the reader found damaged in a file it still opened (naming the
  // part), so a signal it had to leave out is not simply "not there".
  virtual std::string Damage() const { return std::string(); }
  // False when the damage left no record of any signal to read.
  virtual bool Readable() const { return true; }
  // Every sample with from <= time <= to, handed over in time order as it is read.
  using SampleSink = std::function<void(double time, double value)>;
  virtual bool ReadEach(size_t signal, double from, double to, const SampleSink& sink, std::string& error) = 0;
  // Every sample with from <= time <= to, collected.
  bool ReadAll(size_t signal, double from, double to, std::vector<SourceSample>& out, std::string& error) {
    return ReadEach(
        signal, from, to,
        [&out](double time, double value) {
          out.push_back({time, value});
        },
        error);
  }
  // The reader's own thinned read of the window at about `points` values (what
  // the scope asks of a signal set for a chart `points` pixels wide).
  virtual bool ReadThinned(size_t signal, double from, double to, int points, std::vector<SourceSample>& out,
                           std::string& error) = 0;
};

struct SourceKind {
  std::string name;                     // "yvd"
  std::vector<std::string> extensions;  // lower case with dot: ".yvd"
  // Optional: claims a file by its first bytes when no extension matched.
  std::function<bool(const std::string& head)> claims;
  // Opens the file; null with `error` set on failure.
  std::function<std::unique_ptr<ProbeSource>(const std::string& path, std::string& error)> open;
};

std::vector<SourceKind>& sourceKinds();

struct SourceKindRegistration {
  explicit SourceKindRegistration(SourceKind kind);
};

// The kind that claims `path` (extension first, then content); null with
// `error` set when none does or the file cannot be opened.
std::unique_ptr<ProbeSource> OpenSource(const std::string& path, std::string& error);

// An MDF file the reader found damaged: throws UsageError with the damage
// when no record of any channel could be read, else warns on standard error
// that what is read is partial. Nothing for a sound file.
void CheckMdfDamage(const TmdfRoot& root, const std::string& path);

// "the KIND file PATH is damaged: ..." with every note the reader made of
// what it found damaged, in its order (for MDF: the block that stopped the
// read, then what that left out). KIND: "PIN", "MDF".
std::string FileDamage(const std::string& kind, const std::string& path, const std::vector<std::string>& damage);

// Shortest text that reads back as the same double ("." decimal, no locale).
std::string ShortestNumber(double v);

}  // namespace probe
