/*
 * Takes the items of a scope through an export that the user steers. ExportScopeData collects the
 * item sets, asks for a file and format and hands them to the recording converter.
 * FormatFromFilter turns the chosen filter entry into a format code and a value precision, and
 * ReportExportResult turns the converter's outcome into a message and a success flag.
 * ConverterSettingsOf gathers converter settings from the viewer state and the settings file;
 * ExportScopeData does not call it.
 */
#include "tools/CUnitNXScopeExport.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "formats/MdfSignalSet.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "foundation/CUnitNXSystem.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "recording/TyvdSignalSet.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "viewer/CUnitNXGlobal.h"

// FormatFromFilter compares these entries letter for letter, so a text changed here has to change
// there too, spelling included.
const char* const kScopeExportFilter =
    "Comma delimited (*.csv)|*.csv|Vector MDF 3.2 files (*.dat)|*.dat|Matlab 5.0 files (*.mat)|*.mat|Matlab 5.0 "
    "Strucure files (*.mat)|*.mat|Matlab 5.0 Structure Extended files (*.mat)|*.mat";
const char* const kTextScopeEmpty = "Oscilloscope does not contain any data!";
const char* const kTextUnsupportedFormat = "Unsupported file format!";

namespace {

// A null set counts as empty, and one set with an item is enough.
bool HasItems(const TExportItemSets& sets) {
  return (sets.Mdf && sets.Mdf->GetCount() > 0) || (sets.Yvd && sets.Yvd->GetCount() > 0) ||
         (sets.Cs && sets.Cs->GetCount() > 0) || (sets.Pin && sets.Pin->GetCount() > 0);
}

}  // namespace

uint8_t FormatFromFilter(const std::string& filter, int32_t filterIndex, int32_t& valuePrecision) {
  // Set before any return, so an unknown entry also leaves the precision at double.
  valuePrecision = rcpDouble;
  const std::vector<TFileFilterEntry> entries = FileFilterEntries(filter);
  if (filterIndex < 1 || size_t(filterIndex) > entries.size()) return 0;
  const TFileFilterEntry& chosen = entries[size_t(filterIndex - 1)];
  // Four entries share the pattern *.mat or differ only in wording, so description and pattern are
  // compared together. Matching text instead of the index keeps the result right when entries are
  // reordered.
  const std::string entry = chosen.Description + "|" + chosen.Patterns;
  if (entry == "Vector MDF 3.2 files (*.dat)|*.dat") return rcfMdf;
  if (entry == "Matlab 5.0 files (*.mat)|*.mat") return rcfMat;
  if (entry == "Matlab 5.0 Strucure files (*.mat)|*.mat") {
    valuePrecision = rcpSingle;
    return rcfMatStructure;
  }
  if (entry == "Matlab 5.0 Structure Extended files (*.mat)|*.mat") return rcfMatStructureExt;
  if (entry == "Comma delimited (*.csv)|*.csv") return rcfCsv;
  return 0;
}

TConverterSettings ConverterSettingsOf(const TnxGlobal& global) {
  TConverterSettings s;
  s.UseHidingChart = global.UseHidingChart;
  s.ChartMinumumItemSamples = global.ChartMinItemSamples;
  s.UseMatlabSplit = global.UseMatlabSplit;
  // Clamping before the cast keeps it from wrapping: -5 becomes 0 and 3000000000 becomes
  // 2147483647.
  s.MatlabMaxPoints = int32_t(std::clamp<int64_t>(global.MatlabMaxPoints, 0, INT32_MAX));
  const TMemIniFile ini(global.GetSettingsFileName());
  s.FullTimeAxis = ini.ReadBool("nxOscilloscope", "FullTimeAxis", false);
  s.ApplicationName = global.VariantName;
  // An empty version leaves the default that TConverterSettings starts with.
  if (!global.FileVersion.empty()) s.FileVersion = global.FileVersion;
  s.ProgramBaseName = TnxGlobal::ExtractFileBaseName(ProgramFileName());
  return s;
}

std::string DefaultScopeExportName(double now) {
  return TnxGlobal::RemoveInvalidFileNameChars("Q-Dek_Scope_" + FormatDateTime("dd-mm-yy", now), "[]");
}

bool ExportScopeData(TRecordingConverter& converter, IConverterScope& scope, ISaveDialog& dialog) {
  // 1.
  TExportItemSets sets = scope.GetItemSets();
  // Tested before the save box opens, so nobody picks a name for an export without items.
  if (!HasItems(sets)) {
    MessageDlg(kTextScopeEmpty, mtWarning, {mbOK});
    return false;
  }
  // 2.
  if (!dialog.Execute()) return false;
  // 3.
  const uint8_t code = FormatFromFilter(dialog.Filter, dialog.FilterIndex, converter.ValuePrecision);
  converter.OutputFormat = code;
  if (code == 0) {
    MessageDlg(kTextUnsupportedFormat, mtWarning, {mbOK});
    return false;
  }
  // 4.
  const std::string file = ChangeFileExt(dialog.FileName, TRecordingConverter::GetFormatExtension(code));
  // 5.
  if (!converter.ExecuteExportOptions(code, 0, 0xF1, 2, &scope, sets)) return false;
  // 6.
  TyvdSignalSet noItems(nullptr);
  uint8_t result = rcrFailed;
  try {
    // A null Yvd set is replaced by the empty local one, while the other sets are passed on even
    // when null.
    result = converter.ExportRecording(file, code, sets.Mdf, sets.Yvd ? sets.Yvd : &noItems, sets.Cs, sets.Pin, -1);
  } catch (const std::exception&) {
    // An exception ends as an ordinary failure, so the release of the sets and the message below
    // still run.
    result = rcrFailed;
  }
  sets.ReleaseOwned();
  return ReportExportResult(converter, result, file);
}

bool ReportExportResult(const TRecordingConverter& converter, uint8_t result, const std::string& file) {
  // A cancelled export is reported as an outcome and not as an error, even when its result is
  // rcrFailed.
  const bool cancelled = converter.Cancelled();
  const std::string text = TRecordingConverter::ResultText(result, cancelled, file, converter.Warnings());
  // A failed export says why, with the words of the writer that failed.
  if (result == rcrFailed && !cancelled)
    MessageDlg(converter.LastError().empty() ? text : text + "\n\n" + converter.LastError(), mtError, {mbOK});
  else
    MessageDlg(text, converter.Warnings().empty() ? mtInformation : mtWarning, {mbOK});
  return result == rcrWritten;
}
