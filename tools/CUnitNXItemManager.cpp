#include "tools/CUnitNXItemManager.h"

#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

namespace {

void SortByText(std::vector<TManagerEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TManagerEntry& a, const TManagerEntry& b) { return a.Text < b.Text; });
}

std::string ChannelName(const TmdfCN& channel) { return channel.name.empty() ? channel.shortName : channel.name; }

}  // namespace

TnxItemManager::TnxItemManager(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd) : cs_(cs), mdf_(mdf), yvd_(yvd) {}

void TnxItemManager::Refresh() {
  Files.clear();
  Items.clear();
  if (cs_)
    for (int32_t i = 0; i < cs_->GetRootCount(); ++i) {
      TcsRoot* root = cs_->GetRoot(i);
      // The built-in container is offered only while it holds signals.
      if (root == cs_->GetDefaultRoot() && root->Signals.empty()) continue;
      const std::string name = root == cs_->GetDefaultRoot() ? root->DisplayName : ExtractFileName(root->FileName);
      Files.push_back({name, mkCalculated, root});
    }
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      Files.push_back({ExtractFileName(mdf_->GetFile(i)->fileNameGiven), mkMdf, mdf_->GetFile(i)});
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i)
      Files.push_back({ExtractFileName(yvd_->GetFile(i)->fileName), mkRecording, yvd_->GetFile(i)});
  LastFileIndex = -1;
  FileIndex = -1;
  int32_t chosen = Files.empty() ? -1 : 0;
  for (size_t i = 0; i < Files.size(); ++i)
    if (!PreselectFile.empty() && Files[i].Text == PreselectFile) chosen = int32_t(i);
  ChooseFile(chosen);
}

void TnxItemManager::ChooseFile(int32_t index) {
  if (index == LastFileIndex) return;
  LastFileIndex = FileIndex = index;
  Items.clear();
  if (index < 0 || size_t(index) >= Files.size()) return;
  const TManagerEntry& file = Files[size_t(index)];
  if (file.Kind == mkCalculated) {
    for (const auto& signal : static_cast<TcsRoot*>(file.Object)->Signals)
      Items.push_back({signal->Name, mkCalculated, signal.get(), signal->Name, signal->Resolved});
  } else if (file.Kind == mkMdf) {
    auto* root = static_cast<TmdfRoot*>(file.Object);
    for (TmdfCN* channel : root->channels) {
      // Time channels and the GPS position are no inputs of their own.
      if (channel->kind != 0) continue;
      const std::string name = ChannelName(*channel);
      Items.push_back({name, mkMdf, channel, root->fileNameGiven + "|" + name, true});
    }
  } else {
    auto* root = static_cast<TyvdRoot*>(file.Object);
    for (const auto& signal : root->signals)
      Items.push_back({signal->Name, mkRecording, signal.get(),
                       root->fileName + "|" + IntToHex(signal->itemHandle, 4) + "|" + signal->Name, true});
  }
  SortByText(Items);
}

std::vector<std::string> TnxItemManager::Information(int32_t item) const {
  if (item < 0 || size_t(item) >= Items.size()) return std::vector<std::string>(5);
  const TManagerEntry& entry = Items[size_t(item)];
  if (entry.Kind == mkCalculated) {
    const auto* signal = static_cast<const TcsData*>(entry.Object);
    const std::string rate = signal->Rate < 0 ? signal->RateItem : IntToStr(signal->Rate) + " ms";
    return {signal->GetDataTypeName(), "", signal->Name, signal->Description, rate};
  }
  if (entry.Kind == mkMdf) {
    const auto* channel = static_cast<const TmdfCN*>(entry.Object);
    const TmdfCG* group = channel->Group();
    return {channel->GetDataTypeText(), group ? IntToStr(group->recordCount) : "", channel->displayNameText,
            channel->description, FloatToStr(channel->samplingRate)};
  }
  const auto* signal = static_cast<const TyvdSignal*>(entry.Object);
  uint64_t samples = 0;
  for (const auto& tab : signal->statistics) samples += tab.samples;
  return {signal->GetValueTypeText(), IntToStr(int64_t(samples)), signal->Name, signal->Path,
          signal->GetSamplingText()};
}
