#include "CUnitNXRecordingConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CUnitNXFileManipulator.h"
#include "CUnitNXPointReader.h"
#include "CUnitNXUtils.h"
#include "DateTime.h"
#include "Files.h"
#include "FixedFormats.h"
#include "MdfSignalSet.h"
#include "MdfWriter.h"
#include "TPinSignalSet.h"
#include "TamrixCS.h"
#include "TyddSignalSet.h"
#include "TyvdRoot.h"
#include "TyvdSignalSet.h"
#include "YvdHelpers.h"

const char* const rcTextEmptyAnalysis =
    "Export of empty analysis is not possible! Please load datalog file(s) and then choose item(s) to export.";
const char* const rcTextMixedFormats = "Export of items with different format is not allowed!";
const char* const rcTextWrongFormat = "Wrong output format!";
const char* const rcTextFileNotCreated = "Export process aborted. File cannot be created.";
const char* const rcTextExportRunning = "Another export is running. Please wait until it has finished.";
const char* const rcTextMdfCaption = "Exporting MDF file...";

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thrown out of the loops and writer events of an export the user stopped;
// the export catches it and removes what it wrote.
struct TExportCancelled {};

class TNoProgress final : public IConverterProgress {
 public:
  void Start(const std::string&, int32_t) override {}
  void StartDual(const std::string&, int32_t, int32_t) override {}
  void SetSimplePosition(int32_t) override {}
  void SetMainPosition(int32_t) override {}
  void Step() override {}
  void Finish() override {}
  bool Aborted() const override { return false; }
};

bool HasChannels(const TmdfSignalSet* set) { return set && set->GetCount() > 0; }
bool HasChannels(const TPinSignalSet* set) { return set && set->GetCount() > 0; }

// Replaces the first occurrence of a key, ignoring case.
void ReplaceOnce(std::string& text, const std::string& key, const std::string& value) {
  const std::string lower = LowerCase(text);
  size_t at = lower.find(LowerCase(key));
  if (at != std::string::npos) text.replace(at, key.size(), value);
}

}  // namespace

// ---------------------------------------------------------------- item sets

TExportItemSets::TExportItemSets() = default;
TExportItemSets::~TExportItemSets() = default;
TExportItemSets::TExportItemSets(TExportItemSets&&) noexcept = default;
TExportItemSets& TExportItemSets::operator=(TExportItemSets&&) noexcept = default;

void TExportItemSets::ReleaseOwned() {
  if (OwnedMdf && Mdf == OwnedMdf.get()) Mdf = nullptr;
  if (OwnedYvd && Yvd == OwnedYvd.get()) Yvd = nullptr;
  if (OwnedCs && Cs == OwnedCs.get()) Cs = nullptr;
  if (OwnedPin && Pin == OwnedPin.get()) Pin = nullptr;
  OwnedMdf.reset();
  OwnedYvd.reset();
  OwnedCs.reset();
  OwnedPin.reset();
}

// ---------------------------------------------------------------- object

TRecordingConverter::TRecordingConverter() : CacheWriter(std::make_unique<TnxMultiCacheWriter>()) {}

TRecordingConverter::~TRecordingConverter() = default;

TMDFWriter& TRecordingConverter::Writer() {
  if (MDFWriter) return *MDFWriter;
  if (!ownWriter_) ownWriter_ = std::make_unique<TMDFWriter>();
  return *ownWriter_;
}

std::unique_ptr<IConverterProgress> TRecordingConverter::NewProgress(bool ownedByMainForm) {
  std::unique_ptr<IConverterProgress> p;
  if (CreateProgress) p = CreateProgress(ownedByMainForm);
  if (!p) p = std::make_unique<TNoProgress>();
  return p;
}

std::string TRecordingConverter::GetFormatExtension(uint8_t format) {
  switch (format) {
    case rcfMdf:
      return ".dat";
    case rcfMat:
    case rcfMatStructure:
    case rcfMatStructureExt:
      return ".mat";
    case rcfCsv:
      return ".csv";
    default:
      return "";
  }
}

bool TRecordingConverter::AskFileName(std::string& fileName, const std::string& filter, bool noDialog) {
  fileName = Trim(fileName);
  if (noDialog) return !fileName.empty();
  if (!SaveRecording) return false;
  SaveRecording->Filter = filter;
  SaveRecording->DefaultExt = filter;
  SaveRecording->FilterIndex = 1;
  SaveRecording->FileName = fileName;
  if (!SaveRecording->Execute()) return false;
  fileName = SaveRecording->FileName;
  return true;
}

bool TRecordingConverter::CheckCancelled() {
  if (!cancelled_ && progress_ && progress_->Aborted()) cancelled_ = true;
  return cancelled_;
}

void TRecordingConverter::RememberOutputFile(const std::string& fileName) {
  if (std::find(outputFiles_.begin(), outputFiles_.end(), fileName) == outputFiles_.end())
    outputFiles_.push_back(fileName);
}

void TRecordingConverter::DiscardOutputFiles() {
  for (const auto& name : outputFiles_) DeleteFile(name);
  outputFiles_.clear();
}

std::string TRecordingConverter::ResultText(uint8_t result, bool cancelled, const std::string& fileName) {
  if (cancelled) return "Export process cancelled. File '" + fileName + "' has not been created.";
  if (result == rcrFailed) return "Export process failed! File '" + fileName + "' cannot be created.";
  return "Export process finished successfully. File '" + fileName + "' has been created.";
}

// ---------------------------------------------------------------- export options

bool TRecordingConverter::ExecuteExportOptions(uint8_t format, int32_t rate, uint8_t flags, uint8_t method,
                                               IConverterScope* scope, TExportItemSets& sets) {
  // 1.
  std::unique_ptr<IDataExportOptionsDialog> dialog;
  if (CreateExportOptionsDialog) dialog = CreateExportOptionsDialog();
  Processing.ProcessSamples = false;
  const uint8_t low = flags & 15;
  const bool alignFirst = low == 1 || low == 3;
  const bool alignLast = low == 2 || low == 3;
  switch (format) {
    case rcfMdf: {
      // 2.
      bool ok = false;
      if (dialog) {
        dialog->SetScope(scope);
        ok = dialog->ShowModal();
      }
      Processing.StartTime = ok ? dialog->GetStartTime() : kNaN;
      Processing.EndTime = ok ? dialog->GetEndTime() : kNaN;
      if (ok) sets = dialog->GetItemSets();
      return ok;
    }
    case rcfMat:
    case rcfMatStructureExt:
    case rcfCsv:
      // 3.
      Processing.ProcessSamples = format == rcfCsv ? rate != 0 : rate > 0;
      Processing.FixedRate = rate > 0;
      Processing.SamplingRate = std::max(0, rate);
      Processing.AlignBeginning = Processing.FixedRate && alignFirst;
      Processing.AlignEnd = Processing.FixedRate && alignLast;
      Processing.ConversionMethod = method;
      return true;
    case rcfMatStructure:
      Processing.ProcessSamples = true;
      Processing.FixedRate = true;
      Processing.SamplingRate = std::max(10, rate);
      Processing.AlignBeginning = alignFirst;
      Processing.AlignEnd = alignLast;
      Processing.ConversionMethod = method;
      return true;
    default:
      // 4.
      return true;
  }
}

// ---------------------------------------------------------------- dispatch

uint8_t TRecordingConverter::ExportRecording(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                             TyvdSignalSet* yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                             int32_t tabIndex) {
  // The converter holds one export's state: exports must not overlap.
  if (busy_) {
    MessageDlg(rcTextExportRunning, mtInformation, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  busy_ = true;
  cancelled_ = false;
  outputFiles_.clear();
  struct TBusy {
    TRecordingConverter& c;
    ~TBusy() {
      c.busy_ = false;
      c.progress_.reset();
    }
  } guard{*this};
  uint8_t result = rcrFailed;
  try {
    result = Dispatch(fileName, format, mdfSet, yvdSet, csSet, pinSet, tabIndex);
  } catch (const TExportCancelled&) {
    cancelled_ = true;
  } catch (...) {
    if (!cancelled_) throw;
  }
  if (cancelled_) {
    DiscardOutputFiles();
    return rcrFailed;
  }
  return result;
}

uint8_t TRecordingConverter::Dispatch(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                      TyvdSignalSet* yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                      int32_t tabIndex) {
  // 1.
  const bool hasMdf = HasChannels(mdfSet);
  const bool hasYvd = yvdSet && yvdSet->GetCount() > 0;
  const bool hasPin = HasChannels(pinSet);
  const int kinds = (hasMdf ? 1 : 0) | (hasYvd ? 2 : 0) | (hasPin ? 8 : 0);
  if (kinds == 0) {
    MessageDlg(rcTextEmptyAnalysis, mtError, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  // 2.
  if (SaveRecording) SaveRecording->FileName = fileName;
  saveFileName_ = fileName;
  OutputFormat = format;
  const int32_t minSamples = Settings.UseHidingChart ? Settings.ChartMinumumItemSamples : 0;
  switch (format) {
    case rcfMdf:
      // 3.
      if (kinds == 1) {
        SetOutputName(fileName, -1, -1);
        return ExportMdfToMdf(BuildOutputName(), *mdfSet);
      }
      if (kinds == 2) return RunPerTab(fileName, format, mdfSet, *yvdSet, csSet, pinSet, tabIndex, minSamples);
      if (kinds == 8) {
        SetOutputName(fileName, -1, -1);
        return ExportPinsToMdf(BuildOutputName(), *pinSet);
      }
      MessageDlg(rcTextMixedFormats, mtInformation, TMsgDlgButtons{mbOK});
      return rcrFailed;
    case rcfMat:
    case rcfMatStructure:
    case rcfMatStructureExt:
    case rcfCsv: {
      // 4.
      if (!hasYvd) {
        TyddSignalSet set;
        set.MinSamples = minSamples;
        SetOutputName(fileName, -1, -1);
        double startDate = kNaN;
        if (hasMdf && mdfSet->Roots.size() == 1) startDate = mdfSet->Roots.front()->RecordingTime();
        return WriteExtracted(format, set, mdfSet, pinSet, startDate);
      }
      return RunPerTab(fileName, format, mdfSet, *yvdSet, csSet, pinSet, tabIndex, minSamples);
    }
    default:
      // 5.
      MessageDlg(rcTextWrongFormat, mtError, TMsgDlgButtons{mbOK});
      return rcrFailed;
  }
}

namespace {

// True when any of the handles' items other than the GPS position item has
// data in the tab, with at least minSamples samples unless that is 0.
bool TabHasSignalData(const TyvdRoot& file, int32_t tab, int32_t minSamples, const std::vector<uint16_t>& handles) {
  for (const auto& s : file.signals) {
    if (s->IsGpsPosition()) continue;
    if (std::find(handles.begin(), handles.end(), s->itemHandle) == handles.end()) continue;
    if (tab < 0 || size_t(tab) >= s->statistics.size()) continue;
    const uint32_t samples = s->statistics[size_t(tab)].samples;
    if (samples > 0 && (minSamples <= 0 || samples >= uint32_t(minSamples))) return true;
  }
  return false;
}

}  // namespace

uint8_t TRecordingConverter::RunPerTab(const std::string& fileName, uint8_t format, TmdfSignalSet* mdfSet,
                                       TyvdSignalSet& yvdSet, TcsSignalSet* csSet, TPinSignalSet* pinSet,
                                       int32_t tabIndex, int32_t minSamples) {
  std::vector<uint16_t> handles = yvdSet.GetHandles();
  if (handles.empty() || yvdSet.Files().empty()) return rcrFailed;
  TyvdRoot& file = *yvdSet.Files().front();
  if (std::find(handles.begin(), handles.end(), uint16_t(0)) == handles.end() && file.GetGpsPositionSignal())
    handles.push_back(0);
  auto run = [&](int32_t tab, int32_t recIndex, int32_t recCount) -> uint8_t {
    SetOutputName(fileName, recIndex, recCount);
    if (format == rcfMdf) {
      yvdSet.SetTabForAll(tab);
      return ExportRecordingToMdf(BuildOutputName(), yvdSet);
    }
    return ExportTab(format, mdfSet, yvdSet, csSet, pinSet, tab, handles, minSamples);
  };
  if (tabIndex >= 0) return run(tabIndex, -1, -1);
  std::vector<int32_t> withData;
  for (int32_t t = 0; t < int32_t(file.tabs.size()); ++t)
    if (TabHasSignalData(file, t, minSamples, handles)) withData.push_back(t);
  uint8_t result = rcrWritten;
  uint8_t last = rcrNothingToWrite;
  for (int32_t t : withData) {
    last = run(t, t, int32_t(withData.size()));
    if (last != rcrWritten) result = last;
  }
  if (last != rcrWritten) result = last;
  return result;
}

uint8_t TRecordingConverter::ExportTab(uint8_t format, TmdfSignalSet* mdfSet, TyvdSignalSet& yvdSet,
                                       TcsSignalSet* csSet, TPinSignalSet* pinSet, int32_t tab,
                                       const std::vector<uint16_t>& handles, int32_t minSamples) {
  (void)handles;
  (void)csSet;
  (void)yvdSet;
  (void)tab;
  TyddSignalSet set;
  set.MinSamples = minSamples;
  double startDate = kNaN;
  if (HasChannels(mdfSet)) {
    if (mdfSet->Roots.size() == 1) startDate = mdfSet->Roots.front()->RecordingTime();
  } else if (!yvdSet.Files().empty() && tab >= 0 && size_t(tab) < yvdSet.Files().front()->tabs.size()) {
    startDate = yvdSet.Files().front()->tabs[size_t(tab)].start;
  }
  return WriteExtracted(format, set, mdfSet, pinSet, startDate);
}

uint8_t TRecordingConverter::WriteExtracted(uint8_t format, TyddSignalSet& set, TmdfSignalSet* mdfSet,
                                            TPinSignalSet* pinSet, double startDate) {
  struct TClearSet {
    TyddSignalSet& s;
    ~TClearSet() { s.Clear(); }
  } clear{set};
  // 1.
  const bool cachesEmpty = set.RecordingCachesEmpty();
  if (cachesEmpty && !HasChannels(mdfSet) && pinSet && !HasChannels(pinSet)) return rcrNothingToWrite;
  // 3.
  if (pinSet)
    for (int32_t i = 0; i < pinSet->GetCount(); ++i) {
      TPinChannel* channel = pinSet->GetSignal(i);
      if (channel && channel->LiveChannel) set.AddRoot(channel, nullptr);
    }
  // 4.
  set.CreateTempFiles();
  if (format != rcfCsv) set.RemoveRawRoots();
  // 5.
  if (format == rcfCsv) return ExportCsv(set, startDate);
  return ExtractItems(set);
}

// ---------------------------------------------------------------- output naming

void TRecordingConverter::SetOutputName(const std::string& fileName, int32_t recIndex, int32_t recCount) {
  OutputName.Path = ExtractFilePath(fileName);
  std::string base = ExtractFileName(fileName);
  const std::string ext = ExtractFileExt(fileName);
  OutputName.FileBase = base.substr(0, base.size() - ext.size());
  OutputName.Ext = ext;
  OutputName.RecIndex = recIndex;
  OutputName.RecCount = recCount;
  OutputName.VolIndex = 0;
  OutputName.VolText.clear();
  OutputName.RecText.clear();
  if (recCount >= 2) {
    std::string number = std::to_string(recIndex + 1);
    const size_t digits = std::to_string(recCount).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    OutputName.RecText = " [" + number + "]";
  }
}

std::string TRecordingConverter::BuildOutputName() {
  const bool split = Settings.UseMatlabSplit &&
                     (OutputFormat == rcfMat || OutputFormat == rcfMatStructure || OutputFormat == rcfMatStructureExt);
  OutputName.VolText = split ? " (Vol " + FormatFloat("000", OutputName.VolIndex + 1) + ")" : "";
  OutputName.RecText.clear();
  if (OutputName.RecCount >= 2) {
    std::string number = std::to_string(OutputName.RecIndex + 1);
    const size_t digits = std::to_string(OutputName.RecCount).size();
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    OutputName.RecText = " [" + number + "]";
  }
  std::string name = "%path%file%rec%vol%ext";
  ReplaceOnce(name, "%path", OutputName.Path);
  ReplaceOnce(name, "%file", OutputName.FileBase);
  ReplaceOnce(name, "%rec", OutputName.RecText);
  ReplaceOnce(name, "%vol", OutputName.VolText);
  ReplaceOnce(name, "%ext", OutputName.Ext);
  return name;
}

// ---------------------------------------------------------------- extraction and volumes

uint8_t TRecordingConverter::ExtractItems(TyddSignalSet& set) {
  (void)set;
  return rcrFailed;
}

bool TRecordingConverter::StoreSample(TyddRoot& item, const void* value, double time) {
  (void)item;
  (void)value;
  (void)time;
  return false;
}

uint8_t TRecordingConverter::WriteVolume(TyddSignalSet& set) {
  (void)set;
  return rcrFailed;
}

// ---------------------------------------------------------------- MDF exports

uint8_t TRecordingConverter::ExportRecordingToMdf(const std::string& fileName, TyvdSignalSet& yvdSet) {
  (void)fileName;
  (void)yvdSet;
  return rcrFailed;
}

uint8_t TRecordingConverter::ExportMdfToMdf(const std::string& fileName, TmdfSignalSet& mdfSet) {
  (void)fileName;
  (void)mdfSet;
  return rcrFailed;
}

uint8_t TRecordingConverter::ExportPinsToMdf(const std::string& fileName, TPinSignalSet& pinSet) {
  (void)fileName;
  (void)pinSet;
  return rcrFailed;
}

bool TRecordingConverter::ResolveDuplicateSignals(TmdfSignalSet& mdfSet) {
  (void)mdfSet;
  return false;
}

std::string TRecordingConverter::BuildEventStructure(TyvdRoot& file, int32_t tab) {
  (void)file;
  (void)tab;
  return {};
}

// ---------------------------------------------------------------- outside format libraries

bool TRecordingConverter::LoadNCodeLibrary(const std::string& libraryName) {
  (void)libraryName;
  return false;
}

bool TRecordingConverter::LoadTdmLibrary(const std::string& libraryName) {
  (void)libraryName;
  return false;
}
