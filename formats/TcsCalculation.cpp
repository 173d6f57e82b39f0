#include "formats/TcsCalculation.h"
#include "foundation/CacheRecords.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "formats/MdfBlocks.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdRoot.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameFile(const std::string& loaded, const std::string& referenced) {
  return SameText(loaded, referenced) || SameText(ExtractFileName(loaded), ExtractFileName(referenced));
}
}  // namespace

void AttachCalculationServices(TcsRoot& root, ICalculationServices& services) {
  for (const auto& s : root.Signals) {
    s->OnCCSBeforeCalculate = [&services](TcsData* signal) { services.BeforeCalculate(*signal); };
    s->OnCollectTimeArray = [&services](TcsData* signal, csTimeArray& times) {
      services.CollectTimeArray(*signal, times);
    };
  }
}

TcsHeadlessCalculation::TcsHeadlessCalculation(TCCSReader& ccs, TPinReader* pin, TMDFReader* mdf, TYVDReader* yvd)
    : ccs_(ccs), pin_(pin), mdf_(mdf), yvd_(yvd) {}

TcsHeadlessCalculation::~TcsHeadlessCalculation() {
  for (const std::string& name : caches_) DeleteFile(name);
}

bool TcsHeadlessCalculation::ResolveItem(TcsRoot* root, TcsItemRecord* item) {
  if (!item) return false;
  item->Item = nullptr;
  switch (item->Source) {
    case csSourceCalculated:
      if (root) item->Item = root->FindSignal(item->SignalName);
      break;
    case csSourcePin:
      if (!pin_) break;
      for (const auto& file : pin_->Files) {
        if (!SameFile(file->GetFileName(), item->FileName)) continue;
        for (const auto& c : file->Channels)
          if (c->Name == item->SignalName) {
            item->Item = c.get();
            break;
          }
        if (item->Item) break;
      }
      break;
    case csSourceMdf:
      if (!mdf_) break;
      for (int i = 0; i < mdf_->GetCount() && !item->Item; ++i) {
        TmdfRoot* file = mdf_->GetFile(i);
        if (!SameFile(file->fileNameGiven, item->FileName) && !SameFile(file->fileNameRead, item->FileName)) continue;
        // Time and GPS channels are no signals of their own.
        TmdfCN* channel = file->FindChannel(item->SignalName);
        if (channel && channel->kind != 1) item->Item = channel;
      }
      break;
    case csSourceRecording:
      if (!yvd_) break;
      for (int i = 0; i < yvd_->GetCount() && !item->Item; ++i) {
        TyvdRoot* file = yvd_->GetFile(i);
        if (file && SameFile(file->fileName, item->FileName)) item->Item = file->FindSignalByName(item->SignalName);
      }
      break;
    default:
      break;
  }
  return item->Item != nullptr;
}

void TcsHeadlessCalculation::ResolveRoot(TcsRoot& root) {
  TFileMessageScope fileMessages(root.SourceFileName);
  for (const auto& s : root.Signals) {
    bool found = true;
    for (TcsItemRecord* item : s->InputItems()) found = ResolveItem(&root, item) && found;
    s->Resolved = found;
  }
  // A calculated input chain that leads back to where it started would
  // evaluate forever: such signals are reported and never evaluated.
  std::function<bool(TcsData*, std::set<TcsData*>&)> cyclic = [&](TcsData* s, std::set<TcsData*>& path) {
    if (!path.insert(s).second) return true;
    for (TcsItemRecord* item : s->InputItems()) {
      if (item && item->Source == csSourceCalculated && item->Item && cyclic(static_cast<TcsData*>(item->Item), path))
        return true;
    }
    path.erase(s);
    return false;
  };
  for (const auto& s : root.Signals) {
    std::set<TcsData*> path;
    if (cyclic(s.get(), path)) {
      nxUtils.ShowError("Calculated signal \"" + s->Name + "\" refers to itself through its inputs.");
      s->Resolved = false;
    }
  }
}

double TcsHeadlessCalculation::ItemValue(TcsItemRecord& item, TcsData& owner, bool raw) {
  if (!item.Item) return kNaN;
  switch (item.Source) {
    case csSourcePin: {
      auto* channel = static_cast<TPinChannel*>(item.Item);
      if (!channel->ReadSampleAtOrBefore(owner.CurrentTime)) return kNaN;
      return raw ? channel->RecordRawValue() : channel->RecordValue();
    }
    case csSourceMdf: {
      auto* channel = static_cast<TmdfCN*>(item.Item);
      if (InputReading == TInputReading::Interpolated) return channel->ValueAtTime(owner.CurrentTime, !raw, true);
      // A read that finds no record leaves the cursor value alone: start from none.
      channel->CursorValue = kNaN;
      channel->CursorTime = owner.CurrentTime;
      channel->ReadValueAt(!raw);
      return channel->CursorValue;
    }
    case csSourceRecording: {
      // Read in the tab the calculation runs in; NaN before the signal's first sample.
      auto* recorded = static_cast<TyvdSignal*>(item.Item);
      recorded->cursorTime = owner.CurrentTime;
      recorded->ReadCursorValue(owner.RecordingIndex, !raw, InputReading == TInputReading::Held);
      return recorded->cursorValue;
    }
    case csSourceCalculated: {
      auto* input = static_cast<TcsData*>(item.Item);
      if (input->Evaluating || !input->Resolved) {
        if (input->Evaluating)
          nxUtils.ShowError(FileMessage(
              owner.SourceFile(), "Calculated signal \"" + input->Name + "\" refers to itself through its inputs."));
        return kNaN;
      }
      input->CurrentTime = owner.CurrentTime;
      input->Evaluating = true;
      input->Calculate(owner.RecordingIndex, !raw);
      input->Evaluating = false;
      return input->Value;
    }
    default:
      return kNaN;
  }
}

void TcsHeadlessCalculation::BeforeCalculate(TcsData& signal) {
  signal.Evaluating = true;
  if (auto* f = dynamic_cast<TcsDataFormula*>(&signal)) {
    for (TcsFormulaNode* leaf : f->Leaves)
      leaf->NodeValue = leaf->ItemRecord ? ItemValue(*leaf->ItemRecord, signal, false) : kNaN;
  } else if (auto* c = dynamic_cast<TcsDataCustom*>(&signal)) {
    if (CsIsHistoryMethod(c->Method)) {
      LoadHistory(*c);
    } else {
      const bool raw = CsIsRawInputMethod(c->Method);
      for (TcsItemRecord* item : c->Inputs) {
        if (!item) continue;
        const double v = ItemValue(*item, signal, raw);
        if (raw)
          item->SetRaw(v);
        else
          item->Physical = v;
      }
    }
  } else if (auto* b = dynamic_cast<TcsDataBitwise*>(&signal)) {
    if (b->Input) b->Input->SetRaw(ItemValue(*b->Input, signal, true));
  }
  signal.Evaluating = false;
}

void TcsHeadlessCalculation::LoadHistory(TcsDataCustom& signal) {
  const int kind = CsHistoryKind(signal.Method);
  if (kind < 0 || !signal.Input1) return;
  TcsItemRecord& input = *signal.Input1;
  if (signal.GetHistoryReaderCount() == 0) {
    std::vector<std::string> names;
    if (input.Source == csSourceCalculated && input.Item) {
      ccs_.BuildHistoryCache(static_cast<TcsData*>(input.Item), kind, names);
    } else if (input.Source == csSourceMdf && input.Item) {
      if (mdf_) mdf_->BuildHistoryCache(*static_cast<TmdfCN*>(input.Item), kind, names);
    } else if (input.Source == csSourceRecording && input.Item) {
      // One cache per tab, read at the tab the calculation runs in.
      if (yvd_) yvd_->BuildHistoryCache(static_cast<TyvdSignal*>(input.Item), uint8_t(kind), names);
    } else if (input.Item) {
      const std::string name = BuildSampleCache(input, kind);
      if (!name.empty()) names.push_back(name);
    }
    signal.OpenHistoryReaders(names);
  }
  const bool perTab = input.Source == csSourceCalculated || input.Source == csSourceRecording;
  signal.LoadHistoryValue(perTab ? signal.RecordingIndex : 0);
}

// History cache of a sampled source: the same records the CCS reader writes
// for calculated inputs, over every sample of the source.
std::string TcsHeadlessCalculation::BuildSampleCache(TcsItemRecord& item, int kind) {
  if (item.Source != csSourcePin) return {};
  auto* channel = static_cast<TPinChannel*>(item.Item);
  const std::string name = nxUtils.GetTempFileName(".ycf");
  caches_.push_back(name);
  TnxCacheFileProcessor file;
  file.SetCacheSize(1048576);
  // A cache that is not whole is not kept (see the CCS reader's).
  if (!file.CreateFile(name)) {
    CloseCcsHistoryCache(file, name);
    return name;
  }
  THistoryAccumulator history(kind);
  channel->CurrentSample = -1;
  double t, v;
  while (channel->ReadNextSample(t, v)) WriteCcsHistorySample(file, history, t, v);
  // Nor is a cache of the samples before a failed read (the channel reported it).
  if (channel->ReadFailed()) {
    file.Close();
    DeleteFile(name);
    return name;
  }
  CloseCcsHistoryCache(file, name);
  return name;
}

double TcsHeadlessCalculation::SourceDuration(int tab) const {
  if (Duration >= 0) return Duration;
  double longest = 0;
  if (pin_)
    for (const auto& file : pin_->Files)
      for (const auto& c : file->Channels) {
        if (c->SampleCount == 0 || c->WindowLast < 0) continue;
        if (c->ReadSampleAtOrBefore(1e9))
          longest = std::max(longest, *c->Record.Time / 1000.0 - c->WindowStartTime / 1000.0);
      }
  // An MDF file lasts as long as its longest channel group (the time of its
  // last record); its header's recording time is the start date, not a length.
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      for (const auto& dg : mdf_->GetFile(i)->dataGroups)
        for (const auto& cg : dg->groups)
          if (std::isfinite(cg->duration)) longest = std::max(longest, cg->duration);
  // A recording lasts as long as the tab the calculation runs in.
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i) {
      const TyvdRoot* file = yvd_->GetFile(i);
      if (file && tab >= 0 && size_t(tab) < file->tabs.size())
        longest = std::max(longest, file->tabs[size_t(tab)].duration / 1000.0);
    }
  return longest;
}

void TcsHeadlessCalculation::CollectTimeArray(TcsData& signal, csTimeArray& times) {
  times.clear();
  if (TcsItemRecord* rate = signal.RateItemRecord) {
    if (!rate->Item) return;
    switch (rate->Source) {
      case csSourcePin:
        times.push_back(static_cast<TPinChannel*>(rate->Item)->SampleTimes());
        break;
      case csSourceMdf: {
        // The time of every record of the channel's group.
        TmdfCG* group = static_cast<TmdfCN*>(rate->Item)->Group();
        std::vector<double> records;
        if (group) {
          records.reserve(group->recordCount);
          long double t = 0;
          for (uint32_t r = 0; r < group->recordCount; ++r)
            if (group->TimeOfRecord(r, t)) records.push_back(double(t));
        }
        times.push_back(std::move(records));
        break;
      }
      case csSourceRecording: {
        // One array per tab of the recording: the time of every message of
        // the rate signal in that tab that decodes to a value (a value of
        // several frames: its last frame).
        auto* recorded = static_cast<TyvdSignal*>(rate->Item);
        times.resize(recorded->root ? recorded->root->tabs.size() : 0);
        for (size_t tab = 0; tab < times.size(); ++tab) {
          TyvdMessagesReader* reader = recorded->AddMessagesReader(int(tab));
          if (!reader) continue;
          const uint8_t* message = nullptr;
          double t = 0;
          if (reader->First())
            while (reader->Next(message, t))
              if (recorded->MatchesMessage(message) && recorded->ReadMessage(message))
                times[tab].push_back(t + recorded->TimeShift);
          recorded->RemoveMessagesReader(reader);
        }
        break;
      }
      case csSourceCalculated: {
        auto* input = static_cast<TcsData*>(rate->Item);
        if (input != &signal && input->OnCollectTimeArray) input->OnCollectTimeArray(input, times);
        break;
      }
      default:
        break;
    }
    return;
  }
  if (signal.Rate <= 0) return;
  // One array per tab of the loaded recordings (one without any), each over
  // the longest source in that tab.
  size_t tabs = 1;
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i)
      if (const TyvdRoot* file = yvd_->GetFile(i)) tabs = std::max(tabs, file->tabs.size());
  bool reported = false;
  for (size_t tab = 0; tab < tabs; ++tab) {
    const double duration = SourceDuration(int(tab));
    // A count past what a sample count holds (a source whose times are
    // nanoseconds read as seconds) gives that tab no times.
    const double count = std::ceil(duration * 1000.0 / signal.Rate) + 1;
    std::vector<double> fixed;
    if (count <= double(INT32_MAX)) {
      const auto n = int32_t(count);
      fixed.reserve(size_t(n));
      for (int32_t i = 0; i < n; ++i) fixed.push_back(double(i) * signal.Rate / 1000.0);
    } else if (!reported) {
      reported = true;
      nxUtils.ShowError(FileMessage(signal.SourceFile(), "Calculated signal \"" + signal.Name + "\": a fixed rate of " +
                                                             IntToStr(signal.Rate) + " ms over " +
                                                             FloatToStr(duration) +
                                                             " s gives more evaluation times than can be held."));
    }
    times.push_back(std::move(fixed));
  }
}
