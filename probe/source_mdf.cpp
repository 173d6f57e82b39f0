// MDF 3.x files as a signal source of qdek-probe.
#include <algorithm>
#include <cmath>

#include "formats/MdfColumnReader.h"
#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "probe/ProbeSources.h"
#include "viewer/TnxScopeRead.h"

namespace {

// Channels of one channel group with their times, read a block of records at
// a time. A group without a time channel counts its records at its period.
class ChannelStream : public probe::SampleStream {
 public:
  ChannelStream(TMDFReader& reader, const std::vector<TmdfCN*>& channels, double from, double to)
      : reader_(reader),
        group_(*channels.front()->Group()),
        columns_(reader, group_, WithTime(group_, channels)),
        from_(from),
        to_(to) {}

  void Span(size_t& count, double& first, double& last) override {
    // The times alone: a walk over one value per record.
    count = 0;
    first = last = 0;
    std::vector<TmdfCN*> time;
    if (group_.timeChannel) time.push_back(group_.timeChannel);
    TmdfColumnReader times(reader_, group_, time);
    std::vector<std::vector<double>> block;
    for (uint32_t at = 0, n; (n = times.Read(at, kBlock, block)) > 0; at += n)
      for (uint32_t i = 0; i < n; ++i) {
        const double t = TimeOf(block, at, i);
        if (t < from_ || t > to_) continue;
        if (count++ == 0) first = t;
        last = t;
      }
  }

  size_t Next(std::vector<double>& times, std::vector<std::vector<double>>& values) override {
    const size_t skip = group_.timeChannel ? 1 : 0;
    const size_t signals = columns_.Channels().size() - skip;
    // The caller's columns keep their room from block to block.
    times.clear();
    values.resize(signals);
    for (auto& column : values) column.clear();
    while (times.empty() && next_ < group_.recordCount) {
      const uint32_t at = next_;
      const uint32_t n = columns_.Read(at, kBlock, block_);
      if (n == 0) break;
      next_ += n;
      // A block wholly in the window is handed over as it is.
      if (skip && !block_[0].empty() && block_[0].front() >= from_ && block_[0].back() <= to_ && Rising(block_[0])) {
        times.swap(block_[0]);
        for (size_t k = 0; k < signals; ++k) values[k].swap(block_[k + skip]);
        break;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const double t = TimeOf(block_, at, i);
        if (t < from_ || t > to_) continue;
        times.push_back(t);
        for (size_t k = 0; k < signals; ++k) values[k].push_back(block_[k + skip][i]);
      }
    }
    return times.size();
  }

 private:
  static constexpr uint32_t kBlock = 65536;

  // No time of the block lies outside its first and last one.
  static bool Rising(const std::vector<double>& times) {
    for (size_t i = 1; i < times.size(); ++i)
      if (!(times[i] >= times[i - 1])) return false;
    return true;
  }

  static std::vector<TmdfCN*> WithTime(TmdfCG& group, const std::vector<TmdfCN*>& channels) {
    std::vector<TmdfCN*> all;
    if (group.timeChannel) all.push_back(group.timeChannel);
    all.insert(all.end(), channels.begin(), channels.end());
    return all;
  }

  double TimeOf(const std::vector<std::vector<double>>& block, uint32_t at, uint32_t i) const {
    const uint32_t r = at + i;
    return group_.timeChannel ? block[0][i] : r * group_.period;
  }

  TMDFReader& reader_;
  TmdfCG& group_;
  TmdfColumnReader columns_;
  double from_, to_;
  uint32_t next_ = 0;
  std::vector<std::vector<double>> block_;
};

class MdfSource : public probe::ProbeSource {
 public:
  bool Open(const std::string& path, std::string& error) {
    // The reader's first error names the block that stopped it.
    std::string firstError;
    const auto savedError = nxUtils.OnError;
    const bool warnings = nxUtils.WarningEnabled;
    nxUtils.OnError = [&firstError](const std::string& text) {
      if (firstError.empty()) firstError = text;
    };
    nxUtils.WarningEnabled = false;
    const bool ok = reader_.OpenFile(path);
    nxUtils.OnError = savedError;
    nxUtils.WarningEnabled = warnings;
    if (!ok || reader_.GetCount() == 0) {
      error = "cannot read the MDF file " + path + (firstError.empty() ? "" : ": " + firstError);
      return false;
    }
    if (!reader_.GetFile(0)->Damage.empty())
      damage_ = "the MDF file " + path + " is damaged: " + reader_.GetFile(0)->Damage.front();
    for (TmdfCN* c : reader_.GetFile(0)->channels)
      if (c->kind == 0) channels_.push_back(c);
    return true;
  }

  std::string Damage() const override { return damage_; }

  std::vector<probe::SourceSignal> Signals() override {
    std::vector<probe::SourceSignal> out;
    for (TmdfCN* c : channels_) out.push_back({c->name, c->units, c->shortName != c->name ? c->shortName : ""});
    return out;
  }

  bool ReadAll(size_t signal, double from, double to, std::vector<probe::SourceSample>& out,
               std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    ChannelStream stream(reader_, {channels_[signal]}, from, to);
    std::vector<double> times;
    std::vector<std::vector<double>> values;
    while (stream.Next(times, values) > 0)
      for (size_t i = 0; i < times.size(); ++i) out.push_back({times[i], values[0][i]});
    return true;
  }

  std::vector<std::vector<size_t>> SharedTimes(const std::vector<size_t>& signals) override {
    std::vector<std::vector<size_t>> groups;
    std::vector<const TmdfCG*> owners;
    for (size_t s : signals) {
      const TmdfCG* group = s < channels_.size() ? channels_[s]->Group() : nullptr;
      auto at = std::find(owners.begin(), owners.end(), group);
      if (at == owners.end() || !group) {
        owners.push_back(group);
        groups.push_back({s});
      } else {
        groups[size_t(at - owners.begin())].push_back(s);
      }
    }
    return groups;
  }

  std::unique_ptr<probe::SampleStream> Stream(const std::vector<size_t>& signals, double from, double to,
                                              std::string& error) override {
    std::vector<TmdfCN*> wanted;
    for (size_t s : signals) {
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
    return std::make_unique<ChannelStream>(reader_, wanted, from, to);
  }

  bool ReadThinned(size_t signal, double from, double to, int points, std::vector<probe::SourceSample>& out,
                   std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    TmdfCN* channel = channels_[signal];
    auto set = reader_.CreateSignalSet();
    set->Add(channel);
    const double first = std::isfinite(from) ? from : 0;
    const double last = std::isfinite(to) ? to : -1;
    ReadScopeWindow(*set, points, first, last, [&](const TScopeSample& s) { out.push_back({s.Time, s.Phys}); });
    return true;
  }

 private:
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
