// PIN files as a signal source of qdek-probe's signals and read commands.
#include <cmath>
#include <cstring>

#include "formats/PinFileLayout.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "probe/ProbeSources.h"
#include "viewer/TnxScopeRead.h"

namespace {

// Samples fetched per call in ReadEach; both of its buffers have this length, so the count passed
// to the reader must not exceed it.
constexpr int32_t kBlock = 4096;

// Works on a root it does not own. ReadThinned also needs reader_, which stays null here until a
// derived class sets it; the remaining methods do without it.
class PinSource : public probe::ProbeSource {
 public:
  explicit PinSource(TPinRoot* root) : root_(root) {}

  std::string Damage() const override {
    return root_->Damage.empty() ? std::string() : probe::FileDamage("PIN", root_->GetFileName(), root_->Damage);
  }

  std::vector<probe::SourceSignal> Signals() override {
    std::vector<probe::SourceSignal> list;
    for (const auto& c : root_->Channels) list.push_back({c->Name, c->Units, ""});
    return list;
  }

  bool ReadEach(size_t signal, double from, double to, const SampleSink& sink, std::string& error) override {
    TPinChannel* c = Channel(signal, error);
    if (!c) return false;
    // The channel remembers its read position between calls. Without this reset a second ReadEach
    // would go on where the last one stopped, which may be in the middle if that one left early.
    c->CurrentSample = -1;
    std::vector<double> times(kBlock), values(kBlock);
    for (int32_t n; (n = c->ReadNextSamples(times.data(), values.data(), kBlock)) > 0;)
      for (size_t i = 0; i < size_t(n); ++i) {
        if (times[i] < from) continue;
        // Leaving at the first time past the window is right only while times rise; samples before
        // the window are merely skipped, since later ones may still fall inside.
        if (times[i] > to) return true;
        sink(times[i], values[i]);
      }
    return true;
  }

  bool ReadThinned(size_t signal, double from, double to, int points, std::vector<probe::SourceSample>& out,
                   std::string& error) override {
    TPinChannel* c = Channel(signal, error);
    if (!c) return false;
    auto set = reader_->CreateSignalSet();
    set->Add(c);
    // An open end is the channel's last sample.
    ReadScopeWindow(*set, points, std::isfinite(from) ? from : 0.0, std::isfinite(to) ? to : -1,
                    [&](const TScopeSample& s) {
                      // The thinned window can bring break marks and samples from outside the
                      // limits, so both are filtered out here. Comparing with an infinite limit
                      // lets everything on that side pass.
                      if (!s.Break && s.Time >= from && s.Time <= to) out.push_back({s.Time, s.Phys});
                    });
    return true;
  }

  TPinReader* reader_ = nullptr;

 private:
  // Gives null and sets the error for a number past the end, so each caller tests the result
  // before using it.
  TPinChannel* Channel(size_t signal, std::string& error) {
    if (signal >= root_->Channels.size()) {
      error = "no such signal";
      return nullptr;
    }
    return root_->Channels[signal].get();
  }
  TPinRoot* root_;
};

// Ties the reader's lifetime to the source, so that the root and channels used by the base class
// stay valid as long as the source exists.
class OwnedPinSource : public PinSource {
 public:
  OwnedPinSource(std::unique_ptr<TPinReader> reader, TPinRoot* root) : PinSource(root), owned_(std::move(reader)) {
    // Taken from owned_, because the parameter reader is already empty after the move.
    reader_ = owned_.get();
  }

 private:
  std::unique_ptr<TPinReader> owned_;
};

probe::SourceKindRegistration reg({"pin",
                                   {".pin"},
                                   [](const std::string& head) {
                                     // The length is tested first so that memcmp never reads past
                                     // the end of a short head.
                                     return head.size() >= pin_layout::kSignatureSize &&
                                            std::memcmp(head.data(), pin_layout::kSignature,
                                                        pin_layout::kSignatureSize) == 0;
                                   },
                                   [](const std::string& path,
                                      std::string& error) -> std::unique_ptr<probe::ProbeSource> {
                                     auto reader = std::make_unique<TPinReader>();
                                     TPinRoot* root = reader->OpenFile(path);
                                     if (!root) {
                                       // The message belongs to the reader, which is destroyed on
                                       // return, so it is copied into error before that.
                                       const std::string& message = reader->LastError();
                                       error = message.empty() ? "PIN structure cannot be read." : message;
                                       return nullptr;
                                     }
                                     return std::make_unique<OwnedPinSource>(std::move(reader), root);
                                   }});

}  // namespace
