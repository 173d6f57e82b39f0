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
#include "MdfConversion.h"
#include "MdfSignalSet.h"
#include "MdfWriter.h"
#include "PinFileLayout.h"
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

void TRecordingConverter::SetupMdfWriter(const std::string& fileName, TMdfSource source) {
  TMDFWriter& w = Writer();
  const std::string base =
      ExtractFileName(fileName).substr(0, ExtractFileName(fileName).size() - ExtractFileExt(fileName).size());
  w.OnInitWritingDataGroup = nullptr;
  w.OnBeforeWriteData = nullptr;
  w.OnWriteData = nullptr;
  w.OnFinishWritingDataGroup = nullptr;
  w.OnProgressChange = [this](int progress) {
    if (CheckCancelled()) throw TExportCancelled{};
    if (progress_) {
      if (source_ == TMdfSource::Recording)
        progress_->SetMainPosition(progress);
      else
        progress_->SetSimplePosition(progress);
    }
  };
  source_ = source;
  w.SetSubject(base);
  w.SetProject(base);
  const std::string version = " v" + Settings.FileVersion;
  const double now = Now ? Now() : ::Now();
  // Every export describes its own file: nothing of an earlier export's
  // program block (the events of a recording) may reach the next file.
  w.ProgramData.clear();
  switch (source) {
    case TMdfSource::Recording:
      w.SetAuthor(Settings.ApplicationName + version);
      w.Comment = "User defined signals set - " + base;
      w.CombineSignals = mdfcsGroup;
      break;
    case TMdfSource::MdfSet:
      w.SetAuthor(Settings.ProgramBaseName + version);
      w.Comment = "User defined signals set";
      w.RecordingTime = now;
      w.CombineSignals = mdfcsLogic;
      break;
    case TMdfSource::Pins:
      w.SetAuthor(Settings.ProgramBaseName + version);
      w.Comment = "User defined signals set - " + base;
      w.RecordingTime = now;
      w.CombineSignals = mdfcsNone;
      break;
  }
}

bool TRecordingConverter::AcceptTime(double& time) const {
  const double start = Processing.StartTime, end = Processing.EndTime;
  if (std::isnan(start) || std::isnan(end)) return true;
  if (time < start || time > end) return false;
  time -= start;
  return true;
}

uint8_t TRecordingConverter::ExportMdfToMdf(const std::string& fileName, TmdfSignalSet& mdfSet) {
  // 1.
  OutputFormat = rcfMdf;
  if (!ResolveDuplicateSignals(mdfSet)) {
    // Ended by the user in a merge dialog: nothing was written.
    cancelled_ = true;
    return rcrFailed;
  }
  // 2.
  SetupMdfWriter(fileName, TMdfSource::MdfSet);
  progress_ = NewProgress(true);
  progress_->Start(rcTextMdfCaption, 100);
  // 3.
  const bool written = Writer().ExportSignalSet(fileName, mdfSet, Processing.StartTime, Processing.EndTime);
  progress_->Finish();
  Writer().OnProgressChange = nullptr;
  if (CheckCancelled()) return rcrFailed;
  // A file the writer could not create or finish is no success.
  return written ? rcrWritten : rcrFailed;
}

bool TRecordingConverter::ResolveDuplicateSignals(TmdfSignalSet& mdfSet) {
  // 1.
  mdfSet.ResetJoin();
  mdfSet.FindDuplicateNames();
  // 2.
  std::vector<std::string> names;
  for (const TmdfCN* c : mdfSet.DuplicateNames) names.push_back(c->name);
  for (const std::string& name : names) {
    if (mdfSet.CanJoin(name)) {
      mdfSet.UpdateJoinedRecordCount(name);
      mdfSet.AddFilesOfChannel(name);
      continue;
    }
    const int answer = MergeDialogs ? MergeDialogs->ShowDuplicateSignal(mdfSet, name) : 3;
    if (answer == 1)
      mdfSet.JoinChannelsByName(name);
    else if (answer == 3)
      return false;
    else
      mdfSet.RemoveByName(name);
  }
  // 3.
  if (mdfSet.JoinedFiles.size() > 1) {
    mdfSet.SortJoinedFilesByTime();
    if (!MergeDialogs || !MergeDialogs->ShowFileOrder(mdfSet)) return false;
    mdfSet.NumberJoinedFiles();
    mdfSet.ChainDuplicateChannels();
  }
  return true;
}

namespace {

// MDF data type (the writer's numbering) of a PIN channel's value type; 0 skips it.
uint8_t PinDataType(uint8_t dataKind) {
  switch (dataKind) {
    case pin_layout::pdkSigned:
      return 2;
    case pin_layout::pdkUnsigned:
      return 1;
    case pin_layout::pdkFloat4:
      return 3;
    case pin_layout::pdkFloat8:
      return 4;
    default:
      return 0;
  }
}

// The average sample period in seconds; 0 below two samples.
double PinAveragePeriod(const TPinChannel& c) {
  if (c.SampleCount < 2) return 0;
  return (double(c.LastTime) - double(c.FirstTime)) / 1000.0 / double(c.SampleCount - 1);
}

void AddRationalOrLinear(TmdfCC& cc, double a, double b, double c, double d) {
  if (c != 0)
    cc.SetRationalParameters(0, a, b, 0, c, d);
  else
    cc.SetLinearParameters(b / d, a / d);
}

}  // namespace

uint8_t TRecordingConverter::ExportPinsToMdf(const std::string& fileName, TPinSignalSet& pinSet) {
  // 1.
  OutputFormat = rcfMdf;
  TMDFWriter& w = Writer();
  SetupMdfWriter(fileName, TMdfSource::Pins);
  w.Clear();
  channelPins_.clear();
  w.OnInitWritingDataGroup = [this](TmdfDG* dg) { PinInit(*dg); };
  w.OnBeforeWriteData = [this](TmdfDG* dg, uint32_t, bool& stop) { PinBefore(*dg, stop); };
  w.OnWriteData = [this](TmdfCN* cn, uint32_t id, std::vector<uint8_t>& data) { PinData(*cn, id, data); };
  w.OnFinishWritingDataGroup = [this](TmdfDG* dg) { PinFinish(*dg); };
  progress_ = NewProgress(true);
  progress_->Start(rcTextMdfCaption, 100);
  struct TEnd {
    TRecordingConverter& c;
    ~TEnd() {
      c.progress_->Finish();
      c.channelPins_.clear();
      c.pinPass_ = {};
    }
  } end{*this};
  // 2.
  if (!w.CreateFile(fileName)) {
    MessageDlg(rcTextFileNotCreated, mtError, TMsgDlgButtons{mbOK});
    return rcrFailed;
  }
  // 3.
  for (int32_t i = 0; i < pinSet.GetCount(); ++i) {
    TPinChannel* c = pinSet.GetSignal(i);
    if (!c) continue;
    const uint8_t type = PinDataType(c->DataKind);
    if (type == 0) continue;
    TmdfCN* cn = w.AddSignal(c->Name, c->Name, c->Name, "", "", 0, 0, uint8_t(std::min(255, c->RawSize * 8)),
                             c->RawSize, type, PinAveragePeriod(*c), false, 0, 0, 0);
    channelPins_[cn] = c;
    const TPinConversion* conv = c->Conversion;
    if (!conv) continue;
    switch (conv->Kind) {
      case pckCoefficients: {
        // value = (A x + B) / (C x + D)
        auto k = [conv](size_t i) { return i < conv->Coefficients.size() ? conv->Coefficients[i] : 0.0; };
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, k(2) != 0 ? 6 : 0);
        AddRationalOrLinear(*cc, k(0), k(1), k(2), k(3));
        break;
      }
      case pckTable:
      case pckTableInterpolated: {
        const bool interpolated = conv->Kind == pckTableInterpolated;
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, interpolated ? 1 : 2);
        for (const auto& e : conv->Table) {
          if (interpolated)
            cc->AddInterpolationPoint({e.Input, e.Output});
          else
            cc->AddTablePoint({e.Input, e.Output});
        }
        break;
      }
      case pckValueToText: {
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, 8);
        for (const auto& e : conv->Texts) cc->AddTextTableEntry({e.Value, e.Text});
        break;
      }
      case pckRangeToText: {
        TmdfCC* cc = cn->CreateConversion(false, c->Units, 0, 0, 9);
        for (const auto& e : conv->Ranges) cc->AddTextRangeEntry({e.Low, e.High, e.Text, 0});
        break;
      }
      default:
        break;
    }
  }
  // 4.
  const bool written = w.WriteDataGroups();
  if (CheckCancelled()) return rcrFailed;
  return written ? rcrWritten : rcrFailed;
}

void TRecordingConverter::PinInit(TmdfDG& dg) {
  pinPass_ = {};
  TmdfCG& cg = *dg.groups.front();
  auto it = cg.channels.empty() ? channelPins_.end() : channelPins_.find(cg.channels.front().get());
  if (it == channelPins_.end()) return;
  pinPass_.channel = it->second;
  pinPass_.channel->OpenDataFile();
  progress_->Start("Writing " + pinPass_.channel->Name + " ...", int32_t(pinPass_.channel->SampleCount));
  MinTimeStep = LastTime = 0;
}

void TRecordingConverter::PinBefore(TmdfDG&, bool& stop) {
  if (CheckCancelled()) throw TExportCancelled{};
  TPinChannel* c = pinPass_.channel;
  pinPass_.ready = false;
  // Samples outside the export's time range give no record; the next one
  // inside is taken instead.
  while (c && !c->EndOfData()) {
    double time = 0;
    const uint8_t* raw = nullptr;
    if (!c->ReadNextRaw(time, raw) || !raw) break;
    if (!AcceptTime(time)) continue;
    pinPass_.time = time;
    pinPass_.raw.assign(raw, raw + c->RawSize);
    pinPass_.ready = true;
    break;
  }
  stop = !pinPass_.ready;
}

void TRecordingConverter::PinData(TmdfCN&, uint32_t id, std::vector<uint8_t>& data) {
  if (!pinPass_.ready) return;
  data.resize(8 + pinPass_.raw.size());
  std::memcpy(data.data(), &pinPass_.time, 8);
  std::memcpy(data.data() + 8, pinPass_.raw.data(), pinPass_.raw.size());
  progress_->SetSimplePosition(int32_t(id));
}

void TRecordingConverter::PinFinish(TmdfDG& dg) {
  if (pinPass_.channel) dg.groups.front()->period = PinAveragePeriod(*pinPass_.channel);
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
