// The converter's CSV, filter-file, import, MAT, text-table and KML
// operations: each hands the work to the writer or reader of its format and
// supplies what the converter holds (output name, options, settings,
// progress window, the scope to import into).
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/CUnitNXPointReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/MorlenBasePin.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "platform/WriteFailures.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CsvFile.h"
#include "tools/FilterFile.h"
#include "tools/ImportPinTarget.h"
#include "tools/KmlRoute.h"
#include "tools/MatFileImport.h"
#include "tools/MatFileWriter.h"
#include "tools/TextTableWriter.h"

namespace {

// New pins of an import go straight to the scope, which owns them.
class TScopePinTarget : public TImportPinTarget {
 public:
  // Keeps a reference only, so the scope must outlive the target; both importers here make the
  // target on their own stack for one call.
  explicit TScopePinTarget(IConverterScope& scope) : scope_(scope) {}
  TMorlenBaseOutputPin& NewPin() override {
    auto pin = std::make_unique<TMorlenBaseOutputPin>(nullptr);
    // The reference is taken before the pointer is moved away. Moving a unique_ptr leaves the pin
    // itself where it is, so the importer can go on filling it while the scope owns it.
    TMorlenBaseOutputPin& made = *pin;
    scope_.AddImportedPin(std::move(pin));
    return made;
  }

 private:
  IConverterScope& scope_;
};

// Compares the whole value, so anything other than exactly one of the three kinds gets the general
// caption.
std::string ExtractionCaption(int32_t kinds) {
  switch (kinds) {
    case ydkRecording:
      return "Extracting YVD data...";
    case ydkMdf:
      return "Extracting MDF data...";
    case ydkPin:
      return "Extracting chart data...";
    default:
      return "Extracting data...";
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers

TMatFileWriter& TRecordingConverter::MatWriter() {
  // Made on first use and then kept, so that the names recorded by one call are still there for
  // the next. The writer holds a reference to the cache writer it was made with, so that object
  // must live as long as this one does.
  if (!matWriter_) matWriter_ = std::make_unique<TMatFileWriter>(*CacheWriter);
  // The options are copied again at every call, since the kept writer would otherwise go on with
  // those of its first use.
  matWriter_->ValuePrecision = ValuePrecision;
  matWriter_->SamplingRate = Processing.SamplingRate;
  matWriter_->ApplicationName = Settings.ApplicationName;
  matWriter_->FileVersion = Settings.FileVersion;
  // Inside the class, Now is the converter's own replaceable clock; the global ::Now is taken only
  // when none is set.
  matWriter_->Clock = Now ? TClock(Now) : TClock(::Now);
  return *matWriter_;
}

void TRecordingConverter::SetProcessingRates(TnxPointReader& reader) const {
  reader.Settings.ChangeRate = Processing.ProcessSamples;
  reader.Settings.FixedRate = Processing.FixedRate;
  // A negative rate becomes 0 before the cast: -5 would otherwise turn into 4294967291 ms.
  reader.Settings.RateMs = uint32_t(std::max(0, Processing.SamplingRate));
  reader.Settings.AlignFirst = Processing.AlignBeginning;
  reader.Settings.AlignLast = Processing.AlignEnd;
  reader.Settings.ConversionMethod = Processing.ConversionMethod;
  reader.Settings.RangeStart = Processing.StartTime;
  reader.Settings.RangeEnd = Processing.EndTime;
}

// Rates and range come from SetProcessingRates; this adds what a row-by-row export needs. The
// simulation export calls SetProcessingRates alone, because it sets a time compare of its own.
void TRecordingConverter::SetupPointReader(TnxPointReader& reader) const {
  SetProcessingRates(reader);
  reader.Settings.Step = Processing.Step;
  reader.Settings.RowTime = Processing.CurrentTime;
  reader.Channels.clear();
  // Rows are written with their times to the millisecond: samples whose times
  // read the same there (groups of one file whose times differ only in their
  // last bits) are one row, not two rows of the same time.
  reader.SetTimeCompare(1);
}

// ---------------------------------------------------------------- CSV, LAB and CFF files

uint8_t TRecordingConverter::ExportCsv(TyddSignalSet& set, double startDate) {
  // Does not force the full time axis, which leaves the choice to Settings.FullTimeAxis, and shows
  // progress.
  return WriteCsv(set, false, true, startDate);
}

// Returns the result code of WriteCsvFile. Without showProgress the progress pointer stays null,
// so every use of it below is guarded.
uint8_t TRecordingConverter::WriteCsv(TyddSignalSet& set, bool forceFullTimeAxis, bool showProgress, double startDate) {
  const std::string name = BuildOutputName();
  const bool fullTimeAxis = forceFullTimeAxis || Settings.FullTimeAxis;
  std::unique_ptr<IConverterProgress> progress;
  if (showProgress) {
    progress = NewProgress(true);
    progress->Start(ExtractionCaption(set.GetSourceTypes()), 100);
  }
  TnxPointReader reader;
  SetupPointReader(reader);
  const TClock clock = Now ? TClock(Now) : TClock(::Now);
  uint8_t result = rcrFailed;
  try {
    result = WriteCsvFile(name, *CacheWriter, set, reader, startDate, fullTimeAxis, clock, [&](int32_t percent) {
      if (progress) progress->SetSimplePosition(percent);
    });
  } catch (...) {
    // The progress is finished on the failing path too, before the exception goes on to the
    // caller.
    if (progress) progress->Finish();
    throw;
  }
  if (progress) progress->Finish();
  return result;
}

void TRecordingConverter::BuildCsvHeader(TyddSignalSet& set, std::string& text, double startDate) {
  // The leading :: is needed: inside the class the plain name finds this method and hides the free
  // function of the same name.
  text = ::BuildCsvHeader(set, startDate, Now ? TClock(Now) : TClock(::Now));
}

// Pins reach the scope as soon as the importer asks for them, not at the end. An import that stops
// halfway can therefore have added pins already, which is why the scope is refreshed on every way
// out.
bool TRecordingConverter::ImportCsv(const std::string& fileName, IConverterScope& scope) {
  TScopePinTarget target(scope);
  std::string conversionError;
  uint8_t result = rcrFailed;
  try {
    result = ImportCsvFile(fileName, target, conversionError);
  } catch (...) {
    scope.RefreshAfterImport();
    throw;
  }
  // Must come before the throw below, so that pins added ahead of the bad row are shown even
  // though the import ends in an exception.
  scope.RefreshAfterImport();
  // A file that began with date-times holds a row that is none: the import
  // ends there, and the caller reports it.
  if (!conversionError.empty()) throw EConvertError(conversionError);
  return result != rcrFailed;
}

bool TRecordingConverter::LoadFilterFile(const std::string& fileName, std::vector<std::string>& names) {
  return ::LoadFilterFile(fileName, names);
}

// With a dialog set, the user's choice replaces the given name and cancelling writes nothing;
// without one the given name is used as it is. A failed write is shown as a message, since there
// is no result to return.
void TRecordingConverter::SaveFilterFile(const std::string& fileName, const std::vector<std::string>& names) {
  std::string chosen = fileName;
  if (FilterFileDialog) {
    FilterFileDialog->Title = "Save filter file";
    FilterFileDialog->Filter = "LAB filter files (*.lab)|*.lab|CFF filter files (*.cff)|*.cff";
    FilterFileDialog->DefaultExt = "LAB filter files (*.lab)|*.lab";
    FilterFileDialog->FilterIndex = 1;
    FilterFileDialog->FileName = fileName;
    if (!FilterFileDialog->Execute()) return;
    chosen = FilterFileDialog->FileName;
  }
  // Trim serves only to detect a blank name; the file is written under the name as chosen, spaces
  // included.
  if (Trim(chosen).empty()) return;
  if (!WriteFilterFile(chosen, names)) nxUtils.ShowError(CannotWriteText(chosen, ""));
}

// ---------------------------------------------------------------- MAT and CSV import

bool TRecordingConverter::ImportFiles(IConverterScope& scope) {
  TFailureScope failure(lastFailure_);
  const TClock clock = Now ? TClock(Now) : TClock(::Now);
  bool result = true;
  const bool showPoints = scope.GetShowPoints();
  // Points are off while samples come in; finish decides whether they return, and runs on the
  // exception path as well.
  scope.SetShowPoints(false);
  const TDateTime started = clock();
  // Points come back only after a short import: a long one means many
  // samples, and drawing every point of them would slow the scope down.
  auto finish = [&] {
    scope.RefreshAfterImport();
    // A TDateTime counts days, and a day has 86400000 ms. An elapsed 0.00002 is 1728 ms, so the
    // earlier setting returns; 0.00003 is 2592 ms, so points stay off.
    const double elapsedMs = (clock() - started) * 86400000.0;
    scope.SetShowPoints(elapsedMs < 2000 ? showPoints : false);
  };
  try {
    for (const std::string& fileName : scope.GetImportFiles()) {
      // Lower-cased so that .MAT and .Csv match too. A file with any other extension is passed
      // over and does not turn the result false.
      const std::string ext = LowerCase(ExtractFileExt(fileName));
      if (ext == ".mat") {
        // A file that answers false does not stop the loop: the later ones are still imported and
        // the result stays false. An exception, such as the conversion error of ImportCsv, does
        // end it, and the remaining files are not read.
        if (!ImportMat(fileName, scope)) result = false;
      } else if (ext == ".csv") {
        if (!ImportCsv(fileName, scope)) result = false;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return result;
}

// Refreshes the scope on both ways out, for the same reason as ImportCsv.
bool TRecordingConverter::ImportMat(const std::string& fileName, IConverterScope& scope) {
  TScopePinTarget target(scope);
  bool result = false;
  try {
    result = ImportMatFile(fileName, target);
  } catch (...) {
    scope.RefreshAfterImport();
    throw;
  }
  scope.RefreshAfterImport();
  return result;
}

bool TRecordingConverter::CheckMatHeader(TnxCacheFileProcessor& file) { return ::CheckMatHeader(file); }

// ---------------------------------------------------------------- MAT writers

bool TRecordingConverter::ExportMatMatrices(const std::string& fileName, TyddSignalSet& set) {
  // Each of these calls goes through MatWriter(), which is what brings the current precision,
  // sampling rate and version texts into the writer.
  return MatWriter().ExportMatMatrices(fileName, set);
}

bool TRecordingConverter::ExportMatStructure(const std::string& fileName, TyddSignalSet& set) {
  return MatWriter().ExportMatStructure(fileName, set);
}

bool TRecordingConverter::ExportMatStructureExt(const std::string& fileName, TyddSignalSet& set) {
  return MatWriter().ExportMatStructureExt(fileName, set);
}

bool TRecordingConverter::WriteMatFileHeader() { return MatWriter().WriteMatFileHeader(); }

std::string TRecordingConverter::MakeMatlabName(const std::string& text) { return MatWriter().MakeMatlabName(text); }

uint32_t TRecordingConverter::GetMatValueSize() const {
  // Bytes per value: 4 for Single, 8 for Double, and 0 for any other precision, which callers must
  // not take for a usable size.
  return ValuePrecision == rcpSingle ? 4 : ValuePrecision == rcpDouble ? 8 : 0;
}

// ---------------------------------------------------------------- text tables

void TRecordingConverter::ExportMdfTextTable(const std::string& fileName, TmdfSignalSet* set) {
  // A null source is quietly ignored, before any progress is made; the other two text tables do
  // the same.
  if (!set) return;
  auto progress = NewProgress(true);
  // Only a plain pointer is lent out: the progress belongs to this function and ends with it.
  WriteMdfTextTable(fileName, *CacheWriter, *set, progress.get());
}

void TRecordingConverter::ExportRecordingTextTable(const std::string& fileName, TyvdMessagesReader* reader,
                                                   int64_t count) {
  if (!reader) return;
  auto progress = NewProgress(true);
  WriteRecordingTextTable(fileName, *CacheWriter, *reader, count, progress.get());
}

void TRecordingConverter::ExportPinTextTable(const std::string& fileName, TPinChannel* channel) {
  if (!channel) return;
  auto progress = NewProgress(true);
  WritePinTextTable(fileName, *CacheWriter, *channel, progress.get());
}

std::string TRecordingConverter::FormatNumberColumn(double value, int32_t width, int32_t point) {
  return ::FormatNumberColumn(value, width, point);
}

std::string TRecordingConverter::FormatIntColumn(int64_t number, int32_t width, bool left) {
  return ::FormatIntColumn(number, width, left);
}

std::string TRecordingConverter::PadTextColumn(const std::string& text, int32_t width, bool left) {
  return ::PadTextColumn(text, width, left);
}

// ---------------------------------------------------------------- KML route

bool TRecordingConverter::ExportGPSRoute(const std::string& defaultFileName, TyvdRoot* file) {
  std::string fileName = Trim(defaultFileName);
  // When AskFileName answers false, nothing is written.
  if (!AskFileName(fileName, "Google Earth (*.kml)|*.kml", false)) return false;
  // A file with an open reader becomes a single route read from that reader. Otherwise the
  // document writer gets a list holding the file, or an empty list when file is null.
  if (file && file->reader)
    return WriteKmlRoute(fileName, *file->reader, {file->fileName}, Settings.ApplicationName, Settings.FileVersion);
  std::vector<TyvdRoot*> files;
  if (file) files.push_back(file);
  return WriteKmlDocument(fileName, files, Settings.ApplicationName, Settings.FileVersion);
}

// ---------------------------------------------------------------- logger data simulation

bool TRecordingConverter::ExportSimulationFile(const std::string& fileName, TyvdSignalSet& yvdSet, int32_t tab,
                                               const TdsHeader& header, const std::string& rawMessagesFile) {
  TFailureScope failure(lastFailure_);
  // Only the first file of the set is simulated, and without messages there would be nothing to
  // build.
  if (yvdSet.Files().empty() || Simulation.Messages.empty()) return false;
  // The raw messages to merge in, when there are any.
  TnxCacheFileProcessor raw;
  if (!rawMessagesFile.empty() && !raw.OpenForReading(rawMessagesFile)) return false;
  TdsMessageRecord pending{};
  // One raw record is always held ahead, so that its time can be compared before it is written. A
  // short read ends the raw records, so an incomplete one at the end is dropped.
  bool havePending = !rawMessagesFile.empty() && raw.Read(&pending, int32_t(sizeof pending)) == int32_t(sizeof pending);
  // The items' values of the tab, walked in time.
  TyddSignalSet set;
  // Extraction comes before the output file is created, so a failure here leaves no new file
  // behind.
  if (!set.ExtractRecordingGroup(*yvdSet.Files().front(), tab, yvdSet.GetHandles(), Processing.StartTime,
                                 Processing.EndTime))
    return false;
  TdsFileWriter writer;
  if (!writer.CreateFile(fileName, header)) return false;
  auto progress = NewProgress(false);
  progress->Start("Extracting YVD data...", 100);
  struct TEnd {
    IConverterProgress& p;
    // Finishes the progress on every exit, exceptions included. Declared after progress, so it is
    // destroyed first and its reference is still good.
    ~TEnd() { p.Finish(); }
  } end{*progress};
  TnxPointReader reader;
  SetProcessingRates(reader);
  reader.SetTimeCompare(0);
  for (auto& root : set.Roots) reader.AddItem(root.get());
  reader.Start();
  const size_t count = set.Roots.size();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values(count, kNaN);
  TValueList row;
  // Raw records up to a time in milliseconds (all that are left for none).
  auto mergeUpTo = [&](int64_t timeMs) {
    // Raw records at the same time are written ahead of the built one: with raw times 10, 20 and
    // 30 and a record at 20, the first two go out and 30 stays pending.
    while (havePending && (timeMs < 0 || int64_t(pending.TimeMs) <= timeMs)) {
      writer.WriteRecord(pending);
      havePending = raw.Read(&pending, int32_t(sizeof pending)) == int32_t(sizeof pending);
    }
  };
  for (;;) {
    double fraction = 0;
    const bool finished = reader.NextRow(row, fraction);
    const double time = reader.Settings.RowTime;
    // No row time means no row, but the finished flag is still looked at below. It is tested last
    // because the final call can bring a row too.
    if (!std::isnan(time)) {
      for (size_t i = 0; i < count; ++i) {
        // Reset for each row, so an item without a value here counts as missing and does not keep
        // its previous one.
        values[i] = kNaN;
        // Eight bytes are copied as one Double, which excludes items with two columns or raw
        // values; those stay NaN for the message builder.
        if (i < row.size() && row[i] && !set.Roots[i]->TwoColumn && !set.Roots[i]->RawValues)
          std::memcpy(&values[i], row[i], sizeof(double));
      }
      for (const TdsConfigurationMesage& message : Simulation.Messages) {
        uint64_t word = 0;
        // A message whose data word cannot be built from this row is left out, and the next one is
        // tried.
        if (!TdsBuildDataWord(message, values, word)) continue;
        const TdsMessageRecord record = TdsMakeRecord(message, time, word);
        mergeUpTo(record.TimeMs);
        writer.WriteRecord(record);
      }
      // The fraction is divided by the number of items: 1.5 over 3 items gives 50. The test on
      // count avoids dividing by zero.
      progress->SetSimplePosition(int32_t(100 * (count ? fraction / double(count) : fraction)));
    }
    if (finished) break;
  }
  // A negative time stands for no limit, so the raw records later than the last built one are
  // written here.
  mergeUpTo(-1);
  raw.Close();
  set.Clear();
  return writer.Close();
}
