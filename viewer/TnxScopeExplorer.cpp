/*
 * Lists the recordings that share the loaded one's structure and puts a chosen one in its place in
 * the scope. Fill takes a snapshot of folder and names, and row indexes refer to it until the next
 * Fill, while the loaded recording is looked up afresh on each query. SwitchTo opens a row's file
 * and passes its root to SwitchRecording, which rebuilds the signal set from the handles now
 * shown.
 */
#include "viewer/TnxScopeExplorer.h"

#include <map>

#include "formats/MdfSignalSet.h"
#include "platform/Files.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScope.h"

TyvdRoot* TnxScopeExplorer::LoadedRecording() const {
  const TmdfSignalSet* mdf = scope_.MdfSet();
  const TyvdSignalSet* yvd = scope_.YvdSet();
  if (!yvd || !scope_.Readers().Yvd || (mdf && !mdf->Roots.empty())) return nullptr;
  return yvd->Files().size() == 1 ? yvd->Files().front() : nullptr;
}

bool TnxScopeExplorer::Fill() {
  files_.clear();
  folder_.clear();
  TyvdRoot* root = LoadedRecording();
  if (!root) return false;
  std::vector<std::string> names = scope_.Readers().Yvd->FindFilesWithSameStructure(root);
  TnxGlobal::SortStrings(names, 0, int(names.size()) - 1);
  // The recording itself is listed too: alone in its folder, it is the list.
  if (names.empty()) return false;
  // PathOf joins folder and name with nothing between them, so the folder has to keep its trailing
  // separator.
  folder_ = ExtractFilePath(root->fileName);
  files_ = std::move(names);
  return true;
}

std::vector<std::string> TnxScopeExplorer::RowTexts() const {
  std::vector<std::string> texts;
  texts.reserve(files_.size());
  for (const std::string& f : files_) texts.push_back(TnxGlobal::ExtractFileBaseName(f));
  return texts;
}

bool TnxScopeExplorer::IsLoaded(size_t index) const {
  const TyvdRoot* root = LoadedRecording();
  // The comparison is exact, letter case included, so a path spelled otherwise than the root's
  // does not count as loaded.
  return root && index < files_.size() && PathOf(index) == root->fileName;
}

int TnxScopeExplorer::LoadedIndex() const {
  for (size_t i = 0; i < files_.size(); ++i)
    if (IsLoaded(i)) return int(i);
  return -1;
}

std::string TnxScopeExplorer::PathOf(size_t index) const {
  return index < files_.size() ? folder_ + files_[index] : std::string();
}

TyvdRoot* TnxScopeExplorer::OpenListed(size_t index) {
  TYVDReader* reader = scope_.Readers().Yvd;
  const std::string path = PathOf(index);
  if (!reader || path.empty()) return nullptr;
  // The list names files as the folder spells them, so the name is opened as
  // listed (a recording's extension may be in capitals).
  TyvdRoot* root = reader->FindFile(path);
  if (!root && reader->OpenFile(path)) root = reader->FindFile(path);
  return root;
}

TnxScopeExplorer::TSwitch TnxScopeExplorer::SwitchTo(size_t index) {
  TyvdRoot* root = OpenListed(index);
  if (!root) return TSwitch::NotLoaded;
  if (root == LoadedRecording()) return TSwitch::SameFile;
  scope_.SwitchRecording(root);
  return TSwitch::Switched;
}

void TnxScope::SwitchRecording(TyvdRoot* recording) {
  if (!recording || !readers_.Yvd || !yvd_) return;
  // Keyed by item handle, since the signals themselves are replaced below; of several signals with
  // one handle the last one's state counts.
  std::map<uint16_t, bool> visible;
  for (int i = 0; i < yvd_->GetCount(); ++i)
    if (const TScopeCustomData* d = FindItemData(yvd_->GetSignal(i)))
      visible[yvd_->GetSignal(i)->itemHandle] = d->Visible;
  // The handles come from the old set, so this has to run before SetYVDSignalSet replaces it.
  std::unique_ptr<TyvdSignalSet> set = readers_.Yvd->CreateSignalSetForHandles(recording, yvd_->GetHandles());
  // Taken off for the exchange, so that a scope passing through empty does not call it. A
  // moved-from std::function has no specified content, hence the explicit null.
  auto onEmpty = std::move(OnEmptyScope);
  OnEmptyScope = nullptr;
  SetYVDSignalSet(std::move(set));
  firstRefreshDone_ = false;
  yvd_->SetTabForAll(-1);
  tabModeRoot_ = nullptr;
  ShowTimeRange(true, 0, -1);
  for (int i = 0; i < yvd_->GetCount(); ++i) {
    TyvdSignal* s = yvd_->GetSignal(i);
    TScopeCustomData* d = FindItemData(s);
    if (auto it = visible.find(s->itemHandle); d && it != visible.end()) ApplyItemVisibility(*d, it->second);
  }
  FillItemGrid();
  OnEmptyScope = std::move(onEmpty);
  Changed();
}
