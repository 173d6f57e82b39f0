// The scope's calculated-signal commands: a new signal from the editor,
// containers loaded in place of the shown signals, and clearing them.
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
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

bool TnxScope::LoadCalculatedSignals(const std::string& file) {
  if (!readers_.Ccs || !cs_) return false;
  cs_->Clear();
  readers_.Ccs->SelectAll(false);
  TcsRoot* root = readers_.Ccs->FindRootByFileName(file);
  if (!root && readers_.Ccs->LoadFromFile(file)) root = readers_.Ccs->FindRootByFileName(file);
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
