// MDF 3.x files as a signal source of qdek-probe.
#include <algorithm>
#include <cmath>

#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "probe/ProbeSources.h"

namespace {

class MdfSource : public probe::ProbeSource {
 public:
  bool Open(const std::string& path, std::string& error) {
    nxUtils.EnableMessages(false);
    bool ok = reader_.OpenFile(path);
    nxUtils.EnableMessages(true);
    if (!ok || reader_.GetCount() == 0) {
      error = "cannot read the MDF file " + path;
      return false;
    }
    for (TmdfCN* c : reader_.GetFile(0)->channels)
      if (c->kind == 0) channels_.push_back(c);
    return true;
  }

  std::vector<probe::SourceSignal> Signals() override {
    std::vector<probe::SourceSignal> out;
    for (TmdfCN* c : channels_) out.push_back({c->name, c->units, c->shortName != c->name ? c->shortName : ""});
    return out;
  }

  bool ReadAll(size_t signal, double from, double to, std::vector<probe::SourceSample>& out,
               std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    TmdfCN* channel = channels_[signal];
    auto set = reader_.CreateSignalSet();
    set->Add(channel);
    const uint32_t records = channel->Group()->recordCount;
    set->SetBufferSize(std::max<uint32_t>(records, 1));
    set->ReadData(-1, 0, records);
    Collect(*set, channel, from, to, out);
    return true;
  }

  bool ReadThinned(size_t signal, double from, double to, int points, std::vector<probe::SourceSample>& out,
                   std::string& error) override {
    if (signal >= channels_.size()) return Fail(error);
    TmdfCN* channel = channels_[signal];
    auto set = reader_.CreateSignalSet();
    set->Add(channel);
    const double first = std::isfinite(from) ? from : 0;
    const double last = std::isfinite(to) ? to : set->LongestDuration;
    set->ReadData(points, first, last);
    Collect(*set, channel, -INFINITY, INFINITY, out);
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
