/*
 * Lists the loaded files, the items of the chosen one and the items selected across files. The
 * selection itself lives as flags on the signals and channels, so Insert, Remove and their kin set
 * flags and then call RebuildSelected to make the lists agree. Entries hold plain pointers into
 * the readers' data, which is why closing a file has to end in Refresh. Refresh collects the files
 * and picks one through ChooseFile, which fills Items and Recordings. With mixed content off, the
 * insertions take recording signals from one file at a time.
 */
#include "tools/CUnitNXItemManager.h"

#include <algorithm>
#include <set>

#include "formats/MdfBlocks.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

namespace {

// The sort is stable, so entries with the same text keep the order in which they were collected.
void SortByText(std::vector<TManagerEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TManagerEntry& a, const TManagerEntry& b) { return a.Text < b.Text; });
}

std::string ChannelName(const TmdfCN& channel) { return channel.name.empty() ? channel.shortName : channel.name; }

// A number padded with leading zeros to the digits of `count`: 01 .. 12.
std::string Padded(int64_t number, size_t count) {
  std::string text = IntToStr(number);
  const size_t digits = IntToStr(int64_t(count)).size();
  // The comparison guards the subtraction: the sizes are unsigned, so a number longer than the
  // digits of count would wrap round to a huge padding.
  return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

// Texts and byte arrays are given in whole bytes, so 64 bits of text read "(8 characters)"; other
// types show their bit count. A physical kind other than the three tested adds nothing.
std::string MdfTypeText(const TmdfCN& channel) {
  std::string text;
  if (channel.dataType == mdfString)
    text = channel.GetDataTypeText() + " (" + IntToStr(channel.bitCount / 8) + " characters)";
  else if (channel.dataType == mdfByteArray)
    text = channel.GetDataTypeText() + " (" + IntToStr(channel.bitCount / 8) + " bytes)";
  else
    text = IntToStr(channel.bitCount) + "bit " + channel.GetDataTypeText();
  // What the channel's values become: numbers, texts or times.
  if (channel.physicalKind == mdfPhysNumber)
    text += " output as value";
  else if (channel.physicalKind == mdfPhysText)
    text += " output as string";
  else if (channel.physicalKind == mdfPhysTime)
    text += " output as time";
  return text;
}

bool RootHasSelection(const TyvdRoot& root) {
  return std::any_of(root.signals.begin(), root.signals.end(), [](const auto& s) { return s->selected; });
}

}  // namespace

// Each reader may be null, and its kind of file is then not listed. Code that has an entry of some
// kind can use that reader without a test, since it was the source of the entry.
TnxItemManager::TnxItemManager(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd) : cs_(cs), mdf_(mdf), yvd_(yvd) {}

// The old entries may point into files that are gone, so they are dropped first. The earlier
// choice is not kept: the first file in sorted order is taken unless PreselectFile names another.
void TnxItemManager::Refresh() {
  Files.clear();
  Items.clear();
  Recordings.clear();
  if (cs_)
    for (int32_t i = 0; i < cs_->GetRootCount(); ++i) {
      TcsRoot* root = cs_->GetRoot(i);
      // The built-in container is offered only while it holds signals.
      if (root == cs_->GetDefaultRoot() && root->Signals.empty()) continue;
      const std::string name = root == cs_->GetDefaultRoot() ? root->DisplayName : ExtractFileName(root->FileName);
      Files.push_back({name, mkCalculated, root, {}, true, false});
    }
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      Files.push_back({ExtractFileName(mdf_->GetFile(i)->fileNameGiven), mkMdf, mdf_->GetFile(i), {}, true, false});
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i)
      Files.push_back({ExtractFileName(yvd_->GetFile(i)->fileName), mkRecording, yvd_->GetFile(i), {}, true, false});
  SortByText(Files);
  // Without this reset ChooseFile would take an unchanged index for the same file and leave Items
  // empty. With no files it gets -1 and returns at once, the lists being clear already.
  LastFileIndex = -1;
  FileIndex = -1;
  int32_t chosen = Files.empty() ? -1 : 0;
  // The loop runs on after a hit, so of two files with the preselected name the later one is
  // chosen.
  for (size_t i = 0; i < Files.size(); ++i)
    if (!PreselectFile.empty() && Files[i].Text == PreselectFile) chosen = int32_t(i);
  ChooseFile(chosen);
  RebuildSelected();
}

const TManagerEntry* TnxItemManager::ChosenFile() const {
  return FileIndex >= 0 && size_t(FileIndex) < Files.size() ? &Files[size_t(FileIndex)] : nullptr;
}

// Choosing the same index again does nothing, so it does not pick up changes within the file;
// Refresh does. An index without a file empties both lists.
void TnxItemManager::ChooseFile(int32_t index) {
  if (index == LastFileIndex) return;
  LastFileIndex = FileIndex = index;
  Items.clear();
  Recordings.clear();
  const TManagerEntry* file = ChosenFile();
  if (!file) return;
  if (file->Kind == mkCalculated) {
    for (const auto& signal : static_cast<TcsRoot*>(file->Object)->Signals)
      Items.push_back({signal->Name, mkCalculated, signal.get(), signal->Name, signal->Resolved, signal->Selected});
  } else if (file->Kind == mkMdf) {
    auto* root = static_cast<TmdfRoot*>(file->Object);
    for (TmdfCN* channel : root->channels) {
      // Time channels and the GPS position are no items of their own.
      if (channel->kind != 0) continue;
      const std::string name = ChannelName(*channel);
      Items.push_back({name, mkMdf, channel, root->fileNameGiven + "|" + name, true, channel->selected});
    }
  } else {
    auto* root = static_cast<TyvdRoot*>(file->Object);
    for (const auto& signal : root->signals)
      Items.push_back({signal->Name, mkRecording, signal.get(),
                       root->fileName + "|" + IntToHex(signal->itemHandle, 4) + "|" + signal->Name, true,
                       signal->selected});
    const std::string format = FixedFormatSettings().ShortDateFormat + " " + FixedFormatSettings().LongTimeFormat;
    // Recordings keeps the order of the tabs while Items is sorted, because ChooseRecording uses a
    // place in this list as the tab index.
    for (size_t i = 0; i < root->tabs.size(); ++i)
      Recordings.push_back("Recording " + Padded(int64_t(i) + 1, root->tabs.size()) + " at " +
                           FormatDateTime(format, root->tabs[i].start));
  }
  SortByText(Items);
}

int32_t TnxItemManager::RecordingIndex() const {
  const TManagerEntry* file = ChosenFile();
  if (!file || file->Kind != mkRecording) return -1;
  return CurrentRecording(*static_cast<const TyvdRoot*>(file->Object));
}

// The stored index may lie outside the tabs: with three tabs, -1 gives 0 and 5 gives 2. A file
// without tabs gives -1, which callers have to expect.
int32_t TnxItemManager::CurrentRecording(const TyvdRoot& root) {
  if (root.tabs.empty()) return -1;
  return std::clamp<int32_t>(root.currentRecordingIndex, 0, int32_t(root.tabs.size()) - 1);
}

// The choice is stored in the recording file, so each file keeps its own. Signals inserted earlier
// keep the recording they were given.
void TnxItemManager::ChooseRecording(int32_t index) {
  const TManagerEntry* file = ChosenFile();
  if (!file || file->Kind != mkRecording || index < 0 || size_t(index) >= Recordings.size()) return;
  static_cast<TyvdRoot*>(file->Object)->currentRecordingIndex = index;
}

bool TnxItemManager::RecordingsShown() const {
  const TManagerEntry* file = ChosenFile();
  return mixed_ && !SingleMode && file && file->Kind == mkRecording;
}

// ---------------------------------------------------------------- information

std::vector<std::string> TnxItemManager::InformationOf(const TManagerEntry& entry, bool selectedList) const {
  // Each branch returns five texts in the same order: type, number of samples, name, description
  // and sampling. The callers return five empty ones for an invalid index.
  if (entry.Kind == mkCalculated) {
    const auto* signal = static_cast<const TcsData*>(entry.Object);
    const std::string rate = signal->RateItem.empty() ? IntToStr(signal->Rate) : "Source item";
    return {signal->GetItemTypeName(), "(unknown)", signal->Name, signal->Description, rate};
  }
  if (entry.Kind == mkMdf) {
    const auto* channel = static_cast<const TmdfCN*>(entry.Object);
    const TmdfCG* group = channel->Group();
    return {MdfTypeText(*channel), group ? IntToStr(group->recordCount) : "", channel->displayNameText,
            channel->commentText, FloatToStr(channel->samplingRate)};
  }
  const auto* signal = static_cast<const TyvdSignal*>(entry.Object);
  std::string samples;
  // With mixed content a file item counts in the recording chosen for its
  // file, a selected item in the recording its "[Rec NN]" names.
  int32_t tab = 0;
  if (mixed_ && selectedList && signal->recordingIndex >= 0)
    tab = signal->recordingIndex;
  else if (mixed_ && signal->root)
    tab = std::max(CurrentRecording(*signal->root), 0);
  // Without mixed content this is the count of recording 0. A recording without statistics leaves
  // the text blank.
  if (size_t(tab) < signal->statistics.size()) samples = IntToStr(int64_t(signal->statistics[size_t(tab)].samples));
  return {signal->GetValueTypeText(), samples, signal->Name, "(none)", signal->GetSamplingText()};
}

std::vector<std::string> TnxItemManager::Information(int32_t item) const {
  if (item < 0 || size_t(item) >= Items.size()) return std::vector<std::string>(5);
  return InformationOf(Items[size_t(item)], false);
}

std::vector<std::string> TnxItemManager::SelectedInformation(int32_t item) const {
  if (item < 0 || size_t(item) >= Selected.size()) return std::vector<std::string>(5);
  return InformationOf(Selected[size_t(item)], true);
}

// ---------------------------------------------------------------- selection

bool TnxItemManager::AnyRecordingSelected() const { return yvd_ && yvd_->HasSelectedSignals(); }

// With mixed content off, the first recording signal selected ties the selection to its file, and
// signals of another file are turned away until none of that file is selected.
bool TnxItemManager::RecordingInsertAllowed(const TyvdRoot* root) const {
  return mixed_ || RootHasSelection(*root) || !AnyRecordingSelected();
}

void TnxItemManager::Insert(const std::vector<int32_t>& items) {
  for (int32_t i : items) {
    if (i < 0 || size_t(i) >= Items.size()) continue;
    const TManagerEntry& entry = Items[size_t(i)];
    if (entry.Kind == mkCalculated) {
      static_cast<TcsData*>(entry.Object)->SetSelected(true);
    } else if (entry.Kind == mkMdf) {
      static_cast<TmdfCN*>(entry.Object)->SetSelected(true);
    } else {
      auto* signal = static_cast<TyvdSignal*>(entry.Object);
      // Items of a second recording file wait for mixed content, without a word.
      if (!RecordingInsertAllowed(signal->root)) continue;
      signal->SetSelected(true);
      // The recording is noted with mixed content off too, so that SetMixed finds it there when it
      // is turned on later.
      signal->SetRecordingIndex(RecordingIndex());
    }
  }
  RebuildSelected();
}

// Works on the file's root and not on Items, so the root decides what gets the flag.
// RebuildSelected then lists MDF channels of kind 0 alone.
void TnxItemManager::InsertAll() {
  const TManagerEntry* file = ChosenFile();
  if (!file) return;
  if (file->Kind == mkCalculated) {
    static_cast<TcsRoot*>(file->Object)->SelectAll(true);
  } else if (file->Kind == mkMdf) {
    static_cast<TmdfRoot*>(file->Object)->SetSelected(true);
  } else {
    auto* root = static_cast<TyvdRoot*>(file->Object);
    if (!RecordingInsertAllowed(root)) return;
    root->SelectAllSignals(true);
    root->SetSignalsRecording(RecordingIndex());
  }
  RebuildSelected();
}

// The indices are places in Selected, so the list is rebuilt after the loop; doing it inside would
// shift the entries still to come.
void TnxItemManager::Remove(const std::vector<int32_t>& selected) {
  for (int32_t i : selected) {
    if (i < 0 || size_t(i) >= Selected.size()) continue;
    const TManagerEntry& entry = Selected[size_t(i)];
    if (entry.Kind == mkCalculated)
      static_cast<TcsData*>(entry.Object)->SetSelected(false);
    else if (entry.Kind == mkMdf)
      static_cast<TmdfCN*>(entry.Object)->SetSelected(false);
    else
      static_cast<TyvdSignal*>(entry.Object)->SetSelected(false);
  }
  RebuildSelected();
}

void TnxItemManager::RemoveAll() {
  if (cs_) cs_->SelectAll(false);
  if (mdf_) mdf_->SetAllSelected(false);
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i) yvd_->GetFile(i)->SelectAllSignals(false);
  RebuildSelected();
}

// The index counts from 0 and the text from 1: index 1 of 12 recordings gives " [Rec 02]". The
// cast is unchecked, so the entry must be of kind mkRecording.
std::string TnxItemManager::SelectedRecordingText(const TManagerEntry& entry) const {
  const auto* signal = static_cast<const TyvdSignal*>(entry.Object);
  if (!mixed_ || signal->recordingIndex < 0) return signal->Name;
  return signal->Name + " [Rec " + Padded(signal->recordingIndex + 1, signal->root->tabs.size()) + "]";
}

void TnxItemManager::RebuildSelected() {
  Selected.clear();
  if (cs_)
    for (int32_t i = 0; i < cs_->GetRootCount(); ++i)
      for (const auto& signal : cs_->GetRoot(i)->Signals)
        if (signal->Selected)
          Selected.push_back({signal->Name, mkCalculated, signal.get(), signal->Name, signal->Resolved, true});
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      for (TmdfCN* channel : mdf_->GetFile(i)->channels)
        if (channel->kind == 0 && channel->selected)
          Selected.push_back({ChannelName(*channel), mkMdf, channel, "", true, true});
  std::set<const TyvdRoot*> files;
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i)
      for (const auto& signal : yvd_->GetFile(i)->signals)
        if (signal->selected) {
          TManagerEntry entry{signal->Name, mkRecording, signal.get(), "", true, true};
          entry.Text = SelectedRecordingText(entry);
          Selected.push_back(entry);
          files.insert(signal->root);
        }
  SortByText(Selected);
  // Mixed content can be turned off while the selection comes from at most one recording file,
  // which is the state RecordingInsertAllowed keeps up without it.
  mixedCanToggle_ = files.size() <= 1;
  // The file items show their new flags.
  for (TManagerEntry& item : Items) {
    if (item.Kind == mkCalculated)
      item.Selected = static_cast<TcsData*>(item.Object)->Selected;
    else if (item.Kind == mkMdf)
      item.Selected = static_cast<TmdfCN*>(item.Object)->selected;
    else
      item.Selected = static_cast<TyvdSignal*>(item.Object)->selected;
  }
}

// Refuses to turn off, and changes nothing, while signals of several recording files are selected.
// Otherwise signals without a recording get number 0 before the rebuild, so that their texts can
// name one; numbers set earlier stay.
bool TnxItemManager::SetMixed(bool on) {
  if (!on && mixed_ && !mixedCanToggle_) return false;
  mixed_ = on;
  for (const TManagerEntry& entry : Selected)
    if (entry.Kind == mkRecording) {
      auto* signal = static_cast<TyvdSignal*>(entry.Object);
      if (signal->recordingIndex < 0) signal->SetRecordingIndex(0);
    }
  RebuildSelected();
  return true;
}

// ---------------------------------------------------------------- files

bool TnxItemManager::ChosenHoldsUnsaved() const {
  // CloseChosenFile empties the built-in container without asking, so a caller that wants to ask
  // has to test this first.
  const TManagerEntry* file = ChosenFile();
  return file && file->Kind == mkCalculated && cs_ && file->Object == cs_->GetDefaultRoot() &&
         !static_cast<TcsRoot*>(file->Object)->Signals.empty();
}

void TnxItemManager::ResolveAgain() {
  if (!cs_) return;
  // Calculated signals may depend on a file that was just closed. They are resolved anew first,
  // and then the unresolved ones lose their selection, before Refresh collects the selected items.
  cs_->ResolveExternalSignals(false);
  cs_->DeselectUnresolved();
}

void TnxItemManager::CloseChosenFile() {
  const TManagerEntry* file = ChosenFile();
  if (!file) return;
  // The entry in Files stays readable until Refresh, but once the file is closed the entries of
  // Items and Selected may point to freed signals, so nothing may use them in between.
  void* object = file->Object;
  if (file->Kind == mkCalculated) {
    auto* root = static_cast<TcsRoot*>(object);
    // The built-in container stays; it only loses its signals (the scopes
    // that show them let go of them first).
    if (root == cs_->GetDefaultRoot())
      cs_->Empty(root);
    else
      cs_->Remove(root);
  } else if (file->Kind == mkMdf) {
    mdf_->CloseFile(static_cast<TmdfRoot*>(object));
  } else {
    yvd_->CloseFile(static_cast<TyvdRoot*>(object));
  }
  ResolveAgain();
  Refresh();
}

// Closes MDF files and recordings; the containers of calculated signals stay open.
void TnxItemManager::CloseAllFiles() {
  if (mdf_) mdf_->CloseAll();
  if (yvd_) yvd_->CloseAll();
  ResolveAgain();
  Refresh();
}

std::string TnxItemManager::DebugDumpProposal() const {
  const TManagerEntry* file = ChosenFile();
  // An empty proposal means that the chosen file is no recording, in which case SaveDebugDump
  // returns false as well.
  if (!file || file->Kind != mkRecording) return {};
  return ChangeFileExt(static_cast<const TyvdRoot*>(file->Object)->fileName, ".txt");
}

bool TnxItemManager::SaveDebugDump(const std::string& fileName) const {
  const TManagerEntry* file = ChosenFile();
  return file && file->Kind == mkRecording && static_cast<TyvdRoot*>(file->Object)->SaveDebugDump(fileName);
}
