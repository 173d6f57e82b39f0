// MDF 3.x files as a signal source of qdek-probe.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "formats/MdfSampleExport.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"
#include "viewer/TnxScopeRead.h"

namespace probe {

namespace {

// A group counts only if it has both records and signals, since records without a signal, or
// signals without a record, give nothing to show.
bool AnyRecord(const TmdfRoot& root) {
  for (const auto& dg : root.dataGroups)
    for (const auto& cg : dg->groups)
      if (cg->recordCount > 0 && cg->GetSignalCount() > 0) return true;
  return false;
}

}  // namespace

// Damage stops a command only when nothing at all is left to read. Otherwise the warning goes to
// stderr, so the values a command prints on stdout are not mixed with it.
void CheckMdfDamage(const TmdfRoot& root, const std::string& path) {
  if (root.Damage.empty()) return;
  const std::string damage = FileDamage("MDF", path, root.Damage);
  if (!AnyRecord(root)) throw UsageError{damage + " (no data could be read)"};
  std::cerr << "warning: " << damage << " (what is read is partial)\n";
}

}  // namespace probe

namespace {

// A signal number is a position in channels_, which Open fills once. The other methods use file 0
// of the reader without testing for it, so they may be called only after Open has returned true.
class MdfSource : public probe::ProbeSource {
 public:
  bool Open(const std::string& path, std::string& error) {
    // Every error of the reader, in its order: the block that stopped it
    // first, then what that cost.
    std::string errors;
    const auto savedError = nxUtils.OnError;
    const bool warnings = nxUtils.WarningEnabled;
    // nxUtils is shared by the whole program and this handler refers to the local string errors,
    // so the saved handler has to be back in place before Open returns. Messages are joined by one
    // space.
    nxUtils.OnError = [&errors](const std::string& text) { errors += (errors.empty() ? "" : " ") + text; };
    nxUtils.WarningEnabled = false;
    const bool ok = reader_.OpenFile(path);
    nxUtils.OnError = savedError;
    nxUtils.WarningEnabled = warnings;
    // A reader that reports success but holds no file is treated as a failure too, because
    // GetFile(0) is used right below.
    if (!ok || reader_.GetCount() == 0) {
      error = "cannot read the MDF file " + path + (errors.empty() ? "" : ": " + errors);
      return false;
    }
    // Damage does not make Open fail; it is kept as a text for the caller to judge together with
    // Readable.
    if (!reader_.GetFile(0)->Damage.empty()) damage_ = probe::FileDamage("MDF", path, reader_.GetFile(0)->Damage);
    // Channels of another kind are left out and get no number, so a signal number can differ from
    // the channel's position in the file.
    for (TmdfCN* c : reader_.GetFile(0)->channels)
      if (c->kind == 0) channels_.push_back(c);
    return true;
  }

  std::string Damage() const override { return damage_; }
  bool Readable() const override { return probe::AnyRecord(*reader_.GetFile(0)); }

  std::vector<probe::SourceSignal> Signals() override {
    std::vector<probe::SourceSignal> out;
    for (TmdfCN* c : channels_) out.push_back({c->name, c->units, c->shortName != c->name ? c->shortName : "", c});
    return out;
  }

  // The stream is made for one channel, so its values sit in values[0], parallel to times. Blocks
  // are fetched until Next reports no more rows.
  bool ReadEach(size_t signal, double from, double to, const SampleSink& sink, std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    TmdfChannelStream stream(reader_, {channels_[signal]}, from, to);
    std::vector<double> times;
    std::vector<std::vector<double>> values;
    while (stream.Next(times, values) > 0)
      for (size_t i = 0; i < times.size(); ++i) sink(times[i], values[0][i]);
    return true;
  }

  std::vector<std::vector<size_t>> SharedTimes(const std::vector<size_t>& signals) override {
    std::vector<TmdfCN*> channels;
    channels.reserve(signals.size());
    // An unknown number becomes a null entry and is not skipped, which keeps positions in channels
    // equal to positions in signals.
    for (size_t s : signals) channels.push_back(s < channels_.size() ? channels_[s] : nullptr);
    std::vector<std::vector<size_t>> groups = TmdfChannelStream::SharedTimes(channels);
    for (auto& group : groups)
      for (size_t& at : group) at = signals[at];
    return groups;
  }

  std::unique_ptr<probe::SampleStream> Stream(const std::vector<size_t>& signals, double from, double to,
                                              std::string& error) override {
    std::vector<TmdfCN*> wanted;
    for (size_t s : signals) {
      // One stream serves channels of a single group only. A request that mixes groups is refused
      // with the same error as an unknown number, so callers split their signals by SharedTimes
      // first.
      if (s >= channels_.size() || (!wanted.empty() && channels_[s]->Group() != wanted.front()->Group())) {
        Fail(error);
        return nullptr;
      }
      wanted.push_back(channels_[s]);
    }
    if (wanted.empty()) {
      Fail(error);
      return nullptr;
    }
    return std::make_unique<TmdfChannelStream>(reader_, wanted, from, to);
  }

  bool ReadThinned(size_t signal, double from, double to, int points, std::vector<probe::SourceSample>& out,
                   std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    TmdfCN* channel = channels_[signal];
    auto set = reader_.CreateSignalSet();
    set->Add(channel);
    // Infinite limits mean an open window and cannot be passed on as they are: an open start
    // becomes 0 and an open end becomes -1.
    const double first = std::isfinite(from) ? from : 0;
    const double last = std::isfinite(to) ? to : -1;
    ReadScopeWindow(*set, points, first, last, [&](const TScopeSample& s) { out.push_back({s.Time, s.Phys}); });
    return true;
  }

 private:
  // Returns false so that a bool method can set the error and leave in one statement.
  static bool Fail(std::string& error) {
    error = "no such signal";
    return false;
  }

  static void Collect(TmdfSignalSet& set, TmdfCN* channel, double from, double to,
                      std::vector<probe::SourceSample>& out) {
    TmdfBufferValues* values = set.FindValues(channel);
    TmdfBufferValues* times = set.GetTimeValuesOf(channel);
    const double period = channel->Group()->period;
    for (int32_t i = 0; i < values->count; ++i) {
      double t = times && times != values && i < times->count ? times->Value(i) : i * period;
      if (t < from || t > to) continue;
      out.push_back({t, values->Value(i)});
    }
  }

  TMDFReader reader_;
  std::vector<TmdfCN*> channels_;
  std::string damage_;
};

// Registered before main runs. The head test is a prefix match that includes the five blanks and
// the first version digit: a head starting "MDF     3.30" is accepted, one starting "MDF     4.10"
// is not.
probe::SourceKindRegistration mdfKind(
    {"mdf",
     {".mdf", ".dat"},
     [](const std::string& head) { return head.rfind("MDF     3", 0) == 0 || head.rfind("MDF     2", 0) == 0; },
     [](const std::string& path, std::string& error) -> std::unique_ptr<probe::ProbeSource> {
       auto source = std::make_unique<MdfSource>();
       if (!source->Open(path, error)) return nullptr;
       return source;
     }});

}  // namespace
