#pragma once
// Saving what a scope shows through the recording converter, as the user
// drives it: the save box with the five export formats, the format from the
// chosen filter entry, the options of the format, the export and the message
// at its end.
#include <cstdint>
#include <string>

#include "tools/ConverterServices.h"

class TRecordingConverter;
class TnxGlobal;

extern const char* const kScopeExportFilter;
extern const char* const kTextScopeEmpty;
extern const char* const kTextUnsupportedFormat;

// The export format of the 1-based filter entry (0 for none) and the
// precision of the values that goes with it.
uint8_t FormatFromFilter(const std::string& filter, int32_t filterIndex, int32_t& valuePrecision);

// The save box's file name for a scope export: "Q-Dek_Scope_" and the date
// "dd-mm-yy", cleaned of characters that file names cannot hold.
std::string DefaultScopeExportName(double now);

// The message at the end of an export that returned `result` into `file`:
// an error for a failure, else the outcome with the readers' and writers'
// warnings (a warning box when there are any). True when a file was written.
bool ReportExportResult(const TRecordingConverter& converter, uint8_t result, const std::string& file);

// Runs the whole export of the scope's items: true when a file was written.
// The dialog comes prepared (title, filter, index, name); every question and
// message goes through the program's services.
bool ExportScopeData(TRecordingConverter& converter, IConverterScope& scope, ISaveDialog& dialog);

// The converter's settings as the viewer state holds them: the hide-chart
// rule, the MATLAB volumes, the CSV date/time axis (section nxOscilloscope of
// the variant's settings file), the variant's name and the program's version.
TConverterSettings ConverterSettingsOf(const TnxGlobal& global);
