#pragma once
// The converter's comma-separated text exchange format: the five header
// lines, the rows of a point reader, and the import of such a file into new
// output pins (name;handle;tag columns, minimum and maximum lines, times in
// seconds or as date-times).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/DateTime.h"

class TImportPinTarget;
class TnxMultiCacheWriter;
class TnxPointReader;
class TyddSignalSet;

// Files are imported through a buffer of this size.
constexpr int32_t csvImportCacheSize = 5242880;

// A name, unit or value as one field: "," would start a new column.
std::string CsvFieldText(const std::string& text);

// Creation time, names, two empty minimum/maximum lines and units, each ended by CR LF.
// A NaN start date stands for the clock's time.
std::string BuildCsvHeader(const TyddSignalSet& set, TDateTime startDate, const TClock& clock);

// Writes the header and one line per row of `reader` (its settings already
// made; every root of the set is added here). With a full time axis the rows
// carry date-times counted from startDate (seconds when it is NaN). `progress`
// hears the percentage as it moves. 0 when the file cannot be created or
// written completely (the file is then removed), else 1.
uint8_t WriteCsvFile(const std::string& fileName, TnxMultiCacheWriter& out, TyddSignalSet& set, TnxPointReader& reader,
                     TDateTime startDate, bool fullTimeAxis, const TClock& clock,
                     const std::function<void(int32_t percent)>& progress);

// "dd/mm/yyyy hh:mm:ss.zzz" (day, month and hour may have one digit, the
// milliseconds one to three) as milliseconds since 30/12/1899.
bool TryParseCsvDateTime(const std::string& text, int64_t& ms);

// 0 when the file is missing or cannot be opened, else 1. A row whose time is
// not a date-time in a file that started with one ends the import: the text of
// that conversion error is left in conversionError, the pins keep what was read.
uint8_t ImportCsvFile(const std::string& fileName, TImportPinTarget& target, std::string& conversionError);
