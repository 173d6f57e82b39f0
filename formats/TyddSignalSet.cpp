/*
 * Builds the point caches of an export and looks after the files its roots own. Recording signals
 * are extracted per recording and tab, and each writer handed back for a signal becomes the cache
 * of a new root. Calculated signals come after that, because they take their time range or their
 * sample times from the recording roots already in Roots. A cache passes from writing to reading
 * through FinishCaches, which drops one that could not be written. Files live as long as their
 * root: destroying it closes and deletes them.
 */
#include "formats/TyddSignalSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/MdfBlocks.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXSystem.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdExtract.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kRecordBytes = 16;

// PIN data kinds whose values are raw bytes rather than numbers.
constexpr uint8_t kPinByteArray = 1;
constexpr uint8_t kPinString = 2;

std::unique_ptr<TnxCacheFileProcessor> NewBufferedFile() {
  auto file = std::make_unique<TnxCacheFileProcessor>();
  file->SetCacheSize(yddCacheSize);
  return file;
}

bool CreateTempFile(TnxCacheFileProcessor& file, const std::string& extension) {
  const std::string name = nxUtils.GetTempFileName(extension);
  if (name.empty() || !file.CreateFile(name)) {
    nxUtils.ShowError("Temporary file " + name + " cannot be created.");
    return false;
  }
  return true;
}

// Writes what is pending and opens the file again for reading under its name;
// False (reported) when any byte of it could not be written.
bool CloseAndReopen(TnxCacheFileProcessor& file) {
  const std::string name = file.FileName();
  bool ok = true;
  if (file.Mode() == cfpWriting) ok = file.Flush();
  ok = file.Close() && ok;
  if (!ok) nxUtils.ShowError(WithWriteFailureCause("File " + name + " cannot be written completely."));
  // Opening comes before the test of ok, so the file is opened again even after a failed write.
  // The result is then still False, and the caller decides whether to keep the file.
  return file.OpenForReading(name) && ok;
}

void CloseAndDeleteFile(std::unique_ptr<TnxCacheFileProcessor>& file) {
  if (!file) return;
  const std::string name = file->FileName();
  // CloseAndDelete may fail, so the name saved beforehand gives a second way to remove the file.
  // The pointer ends up null either way, which lets callers run this twice.
  if (!file->CloseAndDelete() && !name.empty()) DeleteFile(name);
  file.reset();
}

}  // namespace

// ---------------------------------------------------------------------------

TyddRoot::TyddRoot(TyddSourceItem sourceItem) : SourceItem(sourceItem), MinValue(kNaN), MaxValue(kNaN) {
  DescribeSource();
}

TyddRoot::~TyddRoot() { Close(); }

// Derives the describing fields from whichever pointer the variant holds. Each branch also tests
// the pointer itself, so a null one falls through and leaves ydkNone with empty texts.
void TyddRoot::DescribeSource() {
  SourceKind = ydkNone;
  Name.clear();
  Units.clear();
  TwoColumn = RawValues = false;
  if (auto* recording = std::get_if<TyvdSignal*>(&SourceItem); recording && *recording) {
    const TyvdSignal& s = **recording;
    SourceKind = ydkRecording;
    Name = s.Name;
    Units = s.Units;
    TwoColumn = s.IsGpsPosition();
    RawValues = s.valueType == 1 || s.valueType == 2;
  } else if (auto* pin = std::get_if<TPinChannel*>(&SourceItem); pin && *pin) {
    SourceKind = ydkPin;
    Name = (*pin)->Name;
    Units = (*pin)->Units;
    RawValues = (*pin)->DataKind == kPinByteArray || (*pin)->DataKind == kPinString;
  } else if (auto* mdf = std::get_if<TmdfCN*>(&SourceItem); mdf && *mdf) {
    SourceKind = ydkMdf;
    Name = (*mdf)->name;
    Units = (*mdf)->units;
    TwoColumn = (*mdf)->kind == 2;
    RawValues = (*mdf)->dataType == mdfString || (*mdf)->dataType == mdfByteArray;
  } else if (auto* calculated = std::get_if<TcsData*>(&SourceItem); calculated && *calculated) {
    SourceKind = ydkCalculated;
    Name = (*calculated)->Name;
    Units = (*calculated)->Units;
  }
  MinValue = MaxValue = kNaN;
  GroupKey = 0;
}

void TyddRoot::Close() {
  CloseAndDeleteFile(Cache);
  CloseAndDeleteFile(TempFile1);
  CloseAndDeleteFile(TempFile2);
}

// ---------------------------------------------------------------------------

TyddSignalSet::~TyddSignalSet() { Clear(); }

void TyddSignalSet::Clear() { Roots.clear(); }

// Finishes the cache at once, so one handed in while still being written is readable on return. If
// finishing fails, the root stays in Roots with a null Cache. The returned pointer survives later
// growth of Roots, since the vector moves only the owning pointers.
TyddRoot* TyddSignalSet::AddRoot(TyddSourceItem sourceItem, std::unique_ptr<TnxCacheFileProcessor> cache) {
  auto root = std::make_unique<TyddRoot>(sourceItem);
  root->Cache = std::move(cache);
  TyddRoot* added = root.get();
  Roots.push_back(std::move(root));
  FinishCaches();
  // The key joins two numbers in one: message handle 5 with multiplex mark 2 gives 5 + 2 * 65536 =
  // 131077.
  if (auto* recording = std::get_if<TyvdSignal*>(&sourceItem); recording && *recording)
    added->GroupKey = uint32_t((*recording)->messageHandle) + 65536u * (*recording)->multiplexMark;
  return added;
}

bool TyddSignalSet::FinishCaches() {
  bool ok = true;
  for (auto& root : Roots) {
    if (!root->Cache || root->Cache->Mode() != cfpWriting) continue;
    if (!CloseAndReopen(*root->Cache)) {
      // An incomplete cache would pass for the signal's samples: drop it.
      CloseAndDeleteFile(root->Cache);
      ok = false;
    }
  }
  return ok;
}

// Finishes pending caches before looking at sizes, because samples may still sit in a write
// buffer. A root without a cache counts as empty, and so does a set without recording roots.
bool TyddSignalSet::RecordingCachesEmpty() {
  for (auto& root : Roots)
    if (root->SourceKind == ydkRecording && root->Cache && root->Cache->Mode() == cfpWriting) {
      FinishCaches();
      break;
    }
  for (auto& root : Roots)
    if (root->SourceKind == ydkRecording && root->Cache && root->Cache->FileSize() > 0) return false;
  return true;
}

bool TyddSignalSet::CreateTempFiles() {
  bool ok = true;
  for (auto& root : Roots) {
    for (auto* slot : {&root->TempFile1, &root->TempFile2}) {
      CloseAndDeleteFile(*slot);
      *slot = NewBufferedFile();
      (*slot)->GpsPosition = root->TwoColumn;
      (*slot)->RawValues = root->RawValues;
      ok = CreateTempFile(**slot, ".ymd") && ok;
    }
  }
  return ok;
}

// Deletes the temporary files and creates new ones under the same file objects, so pointers to the
// objects stay valid and their flags are not set again. Empty slots are skipped.
bool TyddSignalSet::RecreateTempFiles() {
  bool ok = true;
  for (auto& root : Roots) {
    for (auto* file : {root->TempFile1.get(), root->TempFile2.get()}) {
      if (!file) continue;
      const std::string name = file->FileName();
      if (!file->CloseAndDelete() && !name.empty()) DeleteFile(name);
      ok = CreateTempFile(*file, ".ymd") && ok;
    }
  }
  return ok;
}

// True needs both: every file reopened, and at least one TempFile2 holding data. False therefore
// stands for a failed file as well as for no data at all.
bool TyddSignalSet::ReopenTempFiles() {
  bool failed = false;
  for (auto& root : Roots)
    for (auto* file : {root->TempFile1.get(), root->TempFile2.get()})
      if (file && !CloseAndReopen(*file)) failed = true;
  // The data written is incomplete: there is nothing sound to read back.
  if (failed) return false;
  for (auto& root : Roots)
    if (root->TempFile2 && root->TempFile2->FileSize() > 0) return true;
  return false;
}

int32_t TyddSignalSet::CountColumns(int32_t twoColumnWidth) {
  for (auto& root : Roots)
    if (root->SourceKind == ydkRecording && root->TempFile1 && root->TempFile1->Mode() == cfpWriting) {
      FinishCaches();
      break;
    }
  int32_t columns = 0;
  // A root counts only when its first temporary file holds data. With twoColumnWidth 2, one
  // two-column root and three plain ones make 2 + 3 = 5 columns.
  for (auto& root : Roots)
    if (root->TempFile1 && root->TempFile1->FileSize() > 0) columns += root->TwoColumn ? twoColumnWidth : 1;
  return columns;
}

int32_t TyddSignalSet::GetSourceTypes() const {
  int32_t kinds = 0;
  for (const auto& root : Roots) kinds |= root->SourceKind;
  return kinds;
}

void TyddSignalSet::RemoveRawRoots() {
  std::erase_if(Roots, [](const std::unique_ptr<TyddRoot>& root) { return root->RawValues; });
}

// Matches by item handle alone and returns the first hit in the order of Roots. With withCache, a
// hit without a cache is passed over and the search goes on.
TyddRoot* TyddSignalSet::FindRecordingRoot(uint16_t itemHandle, bool withCache) const {
  for (const auto& root : Roots) {
    auto* recording = std::get_if<TyvdSignal*>(&root->SourceItem);
    if (!recording || !*recording || (*recording)->itemHandle != itemHandle) continue;
    if (withCache && !root->Cache) continue;
    return root.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

bool TyddSignalSet::ExtractRecordingSignals(TyvdSignalSet* set, double startTime, double endTime) {
  if (!set) return true;
  // A signal without a tab stops nothing.
  for (int i = 0; i < set->GetCount(); ++i)
    if (set->GetTabRange(i)->tab == -1) return true;
  // Each recording's signals.
  bool ok = true;
  for (TyvdRoot* recording : set->Files()) {
    if (!recording) continue;
    const TyvdRoot::THold hold(*recording);
    for (size_t tab = 0; tab < recording->tabs.size(); ++tab) {
      std::vector<uint16_t> handles;
      for (int i = 0; i < set->GetCount(); ++i) {
        const TyvdSignal* s = set->GetSignal(i);
        if (s && s->root == recording && set->GetTabRange(i)->tab == int32_t(tab)) handles.push_back(s->itemHandle);
      }
      // Signals on tabs 0, 0 and 2 lead to two extractions, one for tab 0 with two handles and one
      // for tab 2. The call stands before && ok so that a failed tab does not skip the next.
      if (!handles.empty()) ok = ExtractRecordingGroup(*recording, int32_t(tab), handles, startTime, endTime) && ok;
    }
  }
  // The caches finished.
  return FinishCaches() && ok;
}

bool TyddSignalSet::ExtractRecordingGroup(TyvdRoot& recording, int32_t tab, const std::vector<uint16_t>& itemHandles,
                                          double startTime, double endTime) {
  // The extraction settings.
  TnxExtractSettings settings;
  settings.tab = tab;
  settings.startTime = startTime;
  settings.endTime = endTime;
  settings.keepNeighbours = KeepNeighbours;
  settings.handles = itemHandles;
  settings.gap = 0;
  settings.minimumSamples = MinSamples;
  // 2. One writer per signal found, in the order the extraction takes them:
  // handle 0 is the GPS position signal, each signal once, unknown handles left out.
  TnxCacheFileProcessorCollection writers;
  // The signals are read after the walk: a close asked during it waits.
  const TyvdRoot::THold hold(recording);
  if (!ExtractSignals(recording, settings, writers)) return false;
  std::vector<TyvdSignal*> found;
  // This list must match the writers by position. Handles 7, 0, 7 and 9, with 9 unknown, give two
  // entries: signal 7 for writer 0 and the GPS position for writer 1.
  for (uint16_t handle : itemHandles) {
    TyvdSignal* s = handle == 0 ? recording.GetGpsPositionSignal() : recording.FindSignalByHandle(handle);
    if (s && std::find(found.begin(), found.end(), s) == found.end()) found.push_back(s);
  }
  // 3. A root whose cache could not be finished has lost it.
  bool ok = true;
  for (size_t i = 0; i < writers.size(); ++i) {
    std::unique_ptr<TnxCacheFileProcessor> cache(writers[i]);
    if (i < found.size())
      ok = AddRoot(found[i], std::move(cache))->Cache != nullptr && ok;
    else
      CloseAndDeleteFile(cache);
  }
  // The caches finished.
  return FinishCaches() && ok;
}

bool TyddSignalSet::BuildCalculatedCaches(const TcsSignalSet* set, int32_t tab) {
  if (!set) return true;
  for (int32_t i = 0; i < set->GetCount(); ++i) {
    TcsData* signal = set->GetSignal(i);
    if (!signal) continue;
    // The input handlers read the recording index: evaluate at this tab.
    signal->RecordingIndex = uint16_t(std::max(tab, 0));
    // Rate selects the time base: -1 takes the times of another signal's samples, a positive rate
    // is a step in milliseconds. A rate that cannot be used is reported but does not fail the
    // call, so the next signals still get their turn.
    if (signal->Rate == -1) {
      if (!BuildRateItemCache(*signal)) return false;
    } else if (signal->Rate <= 0) {
      // A fixed step must advance; 0 or a negative rate would never end.
      nxUtils.ShowError(FileMessage(signal->SourceFile(), "Calculated signal " + signal->Name +
                                                              " has an invalid rate of " + IntToStr(signal->Rate) +
                                                              " ms; it is left out."));
    } else if (!BuildFixedRateCache(*signal, tab)) {
      return false;
    }
  }
  return true;
}

bool TyddSignalSet::BuildFixedRateCache(TcsData& signal, int32_t tab) {
  // An impossible range to begin with: start above end means that no signal has widened it yet,
  // which both later tests rely on.
  uint32_t start = 4294967295u, end = 0;
  auto widen = [&](const TyddRoot& root) {
    // std::get throws for another kind of source, so widen may be given recording roots only; both
    // callers make sure of that.
    const TyvdSignal* s = std::get<TyvdSignal*>(root.SourceItem);
    if (tab < 0 || size_t(tab) >= s->statistics.size()) return;
    start = std::min(start, s->statistics[size_t(tab)].firstTime);
    end = std::max(end, s->statistics[size_t(tab)].lastTime);
  };
  // The range spans all recording inputs found: 1000 to 5000 ms and 2000 to 8000 ms give 1000 to
  // 8000. Item 0, the GPS position, is left out.
  for (const TcsItemRecord* input : signal.InputItems()) {
    if (!input || input->Source != csSourceRecording || input->SignalId == 0) continue;
    if (const TyddRoot* root = FindRecordingRoot(input->SignalId, false)) widen(*root);
  }
  if (start > end) {
    for (const auto& root : Roots) {
      auto* recording = std::get_if<TyvdSignal*>(&root->SourceItem);
      if (recording && *recording && (*recording)->itemHandle != 0) widen(*root);
    }
  }
  if (start > end) return true;

  auto cache = NewBufferedFile();
  if (!CreateTempFile(*cache, ".ydd")) return false;
  // Counting in 64 bits keeps t + step from wrapping when end lies near the 32-bit limit, which
  // could make the loop endless.
  const uint64_t step = uint64_t(signal.Rate);
  bool ok = true;
  // The end is exclusive: 1000 to 1050 with a step of 20 gives records at 1000, 1020 and 1040.
  for (uint64_t t = start; t < end && ok; t += step) {
    signal.CurrentTime = double(t) / 1000.0;
    const double value = signal.Evaluator ? signal.Evaluator(signal, signal.RecordingIndex) : kNaN;
    const double record[2] = {signal.CurrentTime, value};
    ok = cache->Write(record, kRecordBytes);
  }
  if (!ok || !cache->Flush()) {
    nxUtils.ShowError("Point cache of " + signal.Name + " cannot be written.");
    CloseAndDeleteFile(cache);
    return false;
  }
  AddRoot(&signal, std::move(cache));
  return Roots.back()->Cache != nullptr;
}

// Copies the cache of the rate signal and replaces the value in each record, so the times stay
// exactly those of that signal. When the rate item does not lead to a recording root with a cache,
// the signal is left out and the result is still True; False is kept for a copy that failed while
// being read or rewritten.
bool TyddSignalSet::BuildRateItemCache(TcsData& signal) {
  TcsItemRecord rate;
  if (!TCCSReader::ParseItemReference(signal.RateItem, rate)) return true;
  if (rate.Source != csSourceRecording || rate.SignalId == 0) return true;
  TyddRoot* rateRoot = FindRecordingRoot(rate.SignalId, true);
  if (!rateRoot) return true;
  TnxCacheFileProcessor& source = *rateRoot->Cache;
  // Records of raw values are longer than a time and a Double: writing values
  // at 16-byte steps would corrupt them.
  if (source.RawValues) {
    nxUtils.ShowError(FileMessage(signal.SourceFile(), "Calculated signal " + signal.Name +
                                                           " cannot take its times from " + rateRoot->Name +
                                                           ", whose values are not numbers; it is left out."));
    return true;
  }
  // The copy is made from the file on disk, so the source cache must have been finished first;
  // AddRoot sees to that.
  const std::string copyName = nxUtils.GetTempFileName(".ydd");
  if (copyName.empty() || !CopyFileBuffered(source.FileName(), copyName)) {
    if (!copyName.empty()) DeleteFile(copyName);
    return true;
  }

  // One pass over the rate signal's samples, rewritten in place buffer by buffer.
  TPosixFile file;
  if (!file.Open(copyName, TPosixFile::fmOpenReadWrite)) {
    DeleteFile(copyName);
    return true;
  }
  // 327680 bytes hold exactly 20480 records of 16 bytes, so a full buffer never splits a record.
  std::vector<uint8_t> buffer(static_cast<size_t>(yddCacheSize));
  bool ok = true;
  for (int64_t offset = 0; ok;) {
    const int64_t got = file.ReadAt(buffer.data(), buffer.size(), offset);
    // Rounds down to whole records: 40 bytes read give 2 records, and the 8 bytes left are not
    // processed.
    const int64_t records = got > 0 ? got / kRecordBytes : 0;
    if (records == 0) break;
    for (int64_t r = 0; r < records; ++r) {
      uint8_t* record = buffer.data() + r * kRecordBytes;
      std::memcpy(&signal.CurrentTime, record, 8);
      const double value = signal.Evaluator ? signal.Evaluator(signal, signal.RecordingIndex) : kNaN;
      std::memcpy(record + 8, &value, 8);
    }
    const int64_t bytes = records * kRecordBytes;
    ok = file.WriteAt(buffer.data(), size_t(bytes), offset) == bytes;
    offset += bytes;
    if (got < int64_t(buffer.size())) break;
  }
  // Records after a failed read would keep the other signal's values.
  if (file.ReadFailed()) {
    file.Close();
    nxUtils.ShowError(ReadFailureMessage(copyName));
    DeleteFile(copyName);
    return false;
  }
  // Close runs first so that the file is closed even after a failed write, and its own failure
  // counts as well.
  ok = file.Close() && ok;
  if (!ok) {
    nxUtils.ShowError("Point cache of " + signal.Name + " cannot be written.");
    DeleteFile(copyName);
    return false;
  }
  auto cache = NewBufferedFile();
  if (!cache->OpenForReading(copyName)) {
    DeleteFile(copyName);
    return true;
  }
  AddRoot(&signal, std::move(cache));
  return true;
}
