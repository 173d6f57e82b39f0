// Placeholders of the CSV, filter-file, import, MAT, text-table and KML
// operations until their writers land; every one answers failure.
#include "CUnitNXRecordingConverter.h"

// Defines the same members as RecordingConverterExports.cpp, so a program can link only one of the
// two. The set is not touched.
uint8_t TRecordingConverter::ExportCsv(TyddSignalSet&, double) { return rcrFailed; }
uint8_t TRecordingConverter::WriteCsv(TyddSignalSet&, bool, bool, double) { return rcrFailed; }
// Clears the text so that a header from an earlier call is not taken for a new one.
void TRecordingConverter::BuildCsvHeader(TyddSignalSet&, std::string& text, double) { text.clear(); }
bool TRecordingConverter::ImportCsv(const std::string&, IConverterScope&) { return false; }
bool TRecordingConverter::LoadFilterFile(const std::string&, std::vector<std::string>& names) {
  // Names already in the caller's list are dropped, as they did not come from this file.
  names.clear();
  return false;
}
// Returns nothing, so the caller gets no sign of failure: no dialog, no message and no file.
void TRecordingConverter::SaveFilterFile(const std::string&, const std::vector<std::string>&) {}

// Leaves the scope as it is, its points setting included.
bool TRecordingConverter::ImportFiles(IConverterScope&) { return false; }
bool TRecordingConverter::ImportMat(const std::string&, IConverterScope&) { return false; }
bool TRecordingConverter::CheckMatHeader(TnxCacheFileProcessor&) { return false; }

bool TRecordingConverter::ExportMatMatrices(const std::string&, TyddSignalSet&) { return false; }
bool TRecordingConverter::ExportMatStructure(const std::string&, TyddSignalSet&) { return false; }
bool TRecordingConverter::ExportMatStructureExt(const std::string&, TyddSignalSet&) { return false; }
bool TRecordingConverter::WriteMatFileHeader() { return false; }
std::string TRecordingConverter::MakeMatlabName(const std::string&) { return {}; }
// 0 is also what the working method gives for an unknown precision.
uint32_t TRecordingConverter::GetMatValueSize() const { return 0; }

void TRecordingConverter::ExportMdfTextTable(const std::string&, TmdfSignalSet*) {}
void TRecordingConverter::ExportRecordingTextTable(const std::string&, TyvdMessagesReader*, int64_t) {}
void TRecordingConverter::ExportPinTextTable(const std::string&, TPinChannel*) {}
// The width is ignored: a column asked to be 8 wide comes back with no characters.
std::string TRecordingConverter::FormatNumberColumn(double, int32_t, int32_t) { return {}; }
std::string TRecordingConverter::FormatIntColumn(int64_t, int32_t, bool) { return {}; }
std::string TRecordingConverter::PadTextColumn(const std::string&, int32_t, bool) { return {}; }

// Answers before any file name is asked for.
bool TRecordingConverter::ExportGPSRoute(const std::string&, TyvdRoot*) { return false; }
