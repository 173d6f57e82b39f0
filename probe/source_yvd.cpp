// The YVD recording as a source of qdek-probe's signals and read commands.
// The tabs of a recording are read one after the other: each tab's times
// follow on from the end of the tabs before it.
#include <cmath>
#include <iostream>
#include <limits>

#include "foundation/CUnitNXUtils.h"
#include "probe/ProbeSources.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdBlockWalker.h"
#include "recording/TyvdSignalSet.h"
#include "recording/YvdHelpers.h"
#include "viewer/TnxScopeRead.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

class YvdSource : public probe::ProbeSource {
 public:
  bool Open(const std::string& path, std::string& error) {
    const bool ok = reader_.OpenFile(path);
    if (!ok || reader_.GetCount() == 0) {
      error = reader_.LastError().empty() ? "cannot open " + path : reader_.LastError();
      return false;
    }
    root_ = reader_.GetFile(0);
    root_->SetSignalsRecording(0);
    return true;
  }

  std::vector<probe::SourceSignal> Signals() override {
    std::vector<probe::SourceSignal> out;
    for (const auto& s : root_->signals) out.push_back({Windows1252ToUtf8(s->Name), Windows1252ToUtf8(s->Units), ""});
    return out;
  }

  bool ReadEach(size_t index, double from, double to, const SampleSink& sink, std::string& error) override {
    TyvdSignal* s = root_->signals[index].get();
    int fd = ::open(root_->Channel().FileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = "cannot read " + root_->Channel().FileName();
      return false;
    }
    bool ok = true;
    TByteDynArray raw;
    for (size_t k = 0; ok && k < root_->tabs.size(); ++k) {
      const TyvdTab& tab = root_->tabs[k];
      const double offset = TabOffset(k);
      TyvdBlockWalker walker(fd, root_->GetDataOffset(), 1 << 20);
      ok = walker.Walk(
          tab.firstBlock, tab.lastBlock, [](int64_t, const uint8_t*, uint32_t) { return true; },
          [&](const uint8_t* m) {
            if (yvd::GetLE16(m) == 0 || !s->ReadMessage(m)) return true;
            const int32_t inTab = static_cast<int32_t>(yvd::GetBE32(m + 2) - tab.firstTimeStamp);
            if (inTab < 0) return true;
            const double t = offset + inTab / 1000.0 + s->TimeShift;
            if (t < from || t > to) return true;
            // A message that holds no value (a negative answer) gives no row;
            // a raw value that its conversion refuses gives an empty value.
            if (!s->GetRawValue(raw)) return true;
            double v = std::numeric_limits<double>::quiet_NaN();
            if (!s->GetValue(raw, v)) v = std::numeric_limits<double>::quiet_NaN();
            sink(t, v);
            return true;
          });
    }
    ::close(fd);
    if (!ok) error = "read failed";
    return ok;
  }

  bool ReadThinned(size_t index, double from, double to, int points, std::vector<probe::SourceSample>& out,
                   std::string&) override {
    TyvdSignal* s = root_->signals[index].get();
    const double start = std::isinf(from) ? 0 : std::max(from, 0.0);
    const double end = std::isinf(to) ? TabOffset(root_->tabs.size()) : to;
    // One thinning interval over the whole window, whatever tabs it spans.
    const double interval = end > start ? (end - start) / std::max(points, 1) : 0;
    for (size_t k = 0; k < root_->tabs.size(); ++k) {
      const double offset = TabOffset(k), duration = root_->tabs[k].duration / 1000.0;
      const double localStart = std::max(start - offset, 0.0);
      const double localEnd = std::min(end - offset, duration);
      if (localEnd < localStart || (k + 1 < root_->tabs.size() && localStart > duration)) continue;
      const int tabPoints =
          interval > 0 ? std::max(1, static_cast<int>(std::ceil((localEnd - localStart) / interval))) : points;
      auto set = reader_.CreateSignalSet();
      s->SetRecordingIndex(static_cast<int>(k));
      if (set->Add(s) < 0) return true;
      // The tab's place on the common time line is the signal's read offset.
      s->TimeShift = offset;
      ReadScopeWindow(*set, tabPoints, offset + localStart, offset + localEnd, [&](const TScopeSample& x) {
        out.push_back({x.Time, x.Phys});
      });
      s->TimeShift = 0;
    }
    return true;
  }

 private:
  // Where tab k's times start: the durations of the tabs before it.
  double TabOffset(size_t k) const {
    double offset = 0;
    for (size_t j = 0; j < k && j < root_->tabs.size(); ++j) offset += root_->tabs[j].duration / 1000.0;
    return offset;
  }

  TYVDReader reader_;
  TyvdRoot* root_ = nullptr;
};

probe::SourceKindRegistration yvdKind({"yvd",
                                       {".yvd", ".ydf"},
                                       {},
                                       [](const std::string& path,
                                          std::string& error) -> std::unique_ptr<probe::ProbeSource> {
                                         auto source = std::make_unique<YvdSource>();
                                         if (!source->Open(path, error)) return nullptr;
                                         return source;
                                       }});

}  // namespace
