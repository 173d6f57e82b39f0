// The scope's calculated-signal commands: a new signal from the editor,
// containers loaded in place of the shown signals, and clearing them.
#include <algorithm>
#include <functional>
#include <set>

#include "formats/MdfBlocks.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsCalculation.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"

bool TnxScope::AddCalculatedSignal(std::unique_ptr<TcsData> signal) {
  if (!signal || !readers_.Ccs || !cs_) return false;
  TcsRoot* root = readers_.Ccs->GetDefaultRoot();
  if (!root) return false;
  TcsData* added = signal.get();
  if (!root->AddSignal(signal)) return false;
  const bool wasEmpty = IsRecordingEmpty();
  auto set = readers_.Ccs->CreateSignalSet();
  set->Add(added);
  AddCSItems(std::move(set));
  if (wasEmpty) {
    firstRefreshDone_ = false;
    ShowTimeRange(true, 0, -1);
  } else {
    ShowTimeRange(false, chart_.Time0(), chart_.Time1());
  }
  FillItemGrid();
  Changed();
  return true;
}

bool TnxScope::LoadCalculatedSignals(const std::string& file, std::string& error) {
  error.clear();
  if (!readers_.Ccs || !cs_) return false;
  cs_->Clear();
  readers_.Ccs->SelectAll(false);
  TcsRoot* root = readers_.Ccs->FindRootByFileName(file);
  if (!root) {
    // What the reader says of a file it cannot read reaches the user, as for
    // a file opened in the scope.
    TnxMessageCapture messages;
    if (readers_.Ccs->LoadFromFile(file)) root = readers_.Ccs->FindRootByFileName(file);
    if (!root)
      error = messages.Text().empty() ? "The calculated-signal file \"" + file + "\" cannot be read." : messages.Text();
  }
  if (root) {
    auto set = readers_.Ccs->CreateSignalSet();
    for (const auto& s : root->Signals) set->Add(s.get());
    BulkChange = true;
    AddCSItems(std::move(set));
  }
  BulkChange = false;
  ShowTimeRange(false, 0, -1);
  FillItemGrid();
  Changed();
  return root != nullptr;
}

void TnxScope::ClearCalculatedSignals() {
  if (!cs_ || cs_->GetCount() == 0) return;
  chart_.SetRepaintEnabled(false);
  cs_->Clear();
  FillItemGrid();
  // The XY view needs an X item and at least one other.
  if (plotMode_ && rows_.size() < 2) LeaveXYView();
  chart_.SetRepaintEnabled(true);
  CheckEmpty();
  Changed();
}

namespace {

bool SameSourceFile(const std::string& loaded, const std::string& referenced) {
  return SameText(loaded, referenced) || SameText(ExtractFileName(loaded), ExtractFileName(referenced));
}

}  // namespace

void TnxScope::ResolveCalculatedReferences() {
  if (!cs_) return;
  auto resolve = [this](TcsData& owner, TcsItemRecord& item) {
    item.Item = nullptr;
    switch (item.Source) {
      case csSourceMdf:
        // The channel of that name in the referenced file (by its path or its
        // name) when that file is shown, so that a same-named channel of
        // another file does not stand in for it; else the channel of that name.
        for (int i = 0; mdf_ && i < mdf_->GetCount() && !item.Item; ++i) {
          TmdfCN* c = mdf_->GetSignal(i);
          if (c && c->kind != 1 && !IsTimeChannel(c) && c->name == item.SignalName && c->root &&
              (SameSourceFile(c->root->fileNameGiven, item.FileName) ||
               SameSourceFile(c->root->fileNameRead, item.FileName)))
            item.Item = c;
        }
        if (!item.Item && mdf_) item.Item = mdf_->FindByName(item.SignalName);
        break;
      case csSourceRecording: {
        for (int i = 0; yvd_ && i < yvd_->GetCount() && !item.Item; ++i) {
          TyvdSignal* s = yvd_->GetSignal(i);
          if (s && s->itemHandle == item.SignalId && s->root && SameSourceFile(s->root->fileName, item.FileName))
            item.Item = s;
        }
        if (!item.Item && tabModeRoot_ && yvd_ && yvd_->GetCount() > 0)
          item.Item = tabModeRoot_->FindSignalByHandle(item.SignalId);
        break;
      }
      case csSourceCalculated:
        // Only a calculated signal the scope shows: one of the container left
        // out of the scope gives no data here.
        item.Item = cs_->FindByName(item.SignalName);
        break;
      case csSourcePin:
        // A channel of a loaded PIN file, when the scope shows it.
        if (calc_ && calc_->ResolveItem(owner.Root, &item) &&
            !(pin_ && pin_->Contains(static_cast<TPinChannel*>(item.Item))))
          item.Item = nullptr;
        break;
      default:
        break;
    }
    return item.Item != nullptr;
  };
  for (int i = 0; i < cs_->GetCount(); ++i) {
    TcsData* s = cs_->GetSignal(i);
    bool found = true;
    for (TcsItemRecord* item : s->InputItems()) found = item && resolve(*s, *item) && found;
    s->Resolved = found;
  }
  // An input chain that leads back to where it started would never end.
  std::function<bool(TcsData*, std::set<TcsData*>&)> cyclic = [&](TcsData* s, std::set<TcsData*>& path) {
    if (!path.insert(s).second) return true;
    for (TcsItemRecord* item : s->InputItems())
      if (item && item->Source == csSourceCalculated && item->Item && cyclic(static_cast<TcsData*>(item->Item), path))
        return true;
    path.erase(s);
    return false;
  };
  for (int i = 0; i < cs_->GetCount(); ++i) {
    std::set<TcsData*> path;
    if (cyclic(cs_->GetSignal(i), path)) cs_->GetSignal(i)->Resolved = false;
  }
}
