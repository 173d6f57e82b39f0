#include "tools/CsvFile.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/CUnitNXPointReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "tools/ImportPinTarget.h"
#include "tools/RowTextPipeline.h"

namespace {

bool IsPairItem(const TyddRoot& root) { return root.TwoColumn && !root.RawValues; }

std::vector<std::string> SplitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(separator, start);
    fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return fields;
}

double NumberOrZero(const std::string& text) { return StrToFloatDef(Trim(text), 0); }

bool ReadDigits(const std::string& text, size_t& at, size_t minCount, size_t maxCount, int& value) {
  size_t n = 0;
  value = 0;
  while (at < text.size() && n < maxCount && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    ++at;
    ++n;
  }
  return n >= minCount;
}

// The lines of a file: CR and LF characters are passed over (blank lines
// too), then the characters up to the next CR or LF are the line, so files
// with CR LF, LF or CR line ends read alike.
class TCsvLines {
 public:
  explicit TCsvLines(TnxCacheFileProcessor& file) : file_(file) {}
  // False at the end of the file, with an empty line.
  bool Next(std::string& line) {
    line.clear();
    Ended = false;
    int32_t start = 0;
    char c;
    while (file_.Read(&c, 1) == 1) {
      if (c == '\r' || c == '\n') {
        // CR LF ends one line, as CR or LF alone does.
        if (!(c == '\n' && afterCr_)) ++breaks_;
        afterCr_ = c == '\r';
        if (line.empty()) continue;
        Ended = true;
        break;
      }
      afterCr_ = false;
      if (line.empty()) start = breaks_ + 1;
      line.push_back(c);
    }
    Number = line.empty() ? Number + 1 : start;
    return !line.empty();
  }
  // The line read had its line end (a last line without one may be cut).
  bool Ended = true;
  // The file's line number of the line read; for none, the one after the last.
  int32_t Number = 0;

 private:
  TnxCacheFileProcessor& file_;
  int32_t breaks_ = 0;
  bool afterCr_ = false;
};

// A time in seconds: a plain finite number within a span that any
// recording's times can take (about 31,700 years either side of zero).
bool ReadSeconds(const std::string& text, double& seconds) {
  constexpr double kLimit = 1e12;
  return TryStrToFloat(Trim(text), seconds) && std::isfinite(seconds) && std::fabs(seconds) <= kLimit;
}

bool Expect(const std::string& text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::string CsvFieldText(const std::string& text) {
  std::string out = text;
  // Line ends would cut the row short just as "," would split it.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == ',' || c == '\r' || c == '\n'; }, '_');
  return out;
}

std::string BuildCsvHeader(const TyddSignalSet& set, TDateTime startDate, const TClock& clock) {
  const TDateTime created = std::isnan(startDate) ? (clock ? clock() : Now()) : startDate;
  std::string text = "Creation Time : " + FormatDateTime("dd/mm/yy", created);
  if (created != std::floor(created)) text += " " + FormatDateTime("hh:mm", created);
  std::string names = "Time", empty, units = "sec";
  for (const auto& root : set.Roots) {
    if (IsPairItem(*root)) {
      names += ",GPS Latitude,GPS Longitude";
      empty += ",,";
      units += ",Degrees,Degrees";
    } else {
      names += "," + CsvFieldText(root->Name);
      empty += ",";
      units += "," + CsvFieldText(root->Units);
    }
  }
  return text + "\r\n" + names + "\r\n" + empty + "\r\n" + empty + "\r\n" + units + "\r\n";
}

uint8_t WriteCsvFile(const std::string& fileName, TnxMultiCacheWriter& out, TyddSignalSet& set, TnxPointReader& reader,
                     TDateTime startDate, bool fullTimeAxis, const TClock& clock,
                     const std::function<void(int32_t)>& progress) {
  if (!out.ReplaceFile(fileName)) {
    nxUtils.ShowError(WithOpenFailure("File cannot be created.", fileName));
    return 0;
  }
  try {
    // Dates are counted from the output's start date; an output without one
    // (live channels) keeps its times in seconds even with the full axis.
    if (fullTimeAxis) reader.StartDateTime = startDate;
    // Integer channels are written with every digit, also those a double cannot hold.
    reader.WholeNumbers = true;
    for (auto& root : set.Roots) reader.AddItem(root.get());
    out.WriteString(BuildCsvHeader(set, startDate, clock));
    reader.Start();
    TRowTextPipeline rows(reader, TRowTextPipeline::DefaultHelpers(),
                          [&out](std::string_view text) { out.Write(text.data(), int32_t(text.size())); });
    TValueList values;
    const int32_t items = reader.GetCount();
    // The caller hears of a row when its percentage moves on, and at least
    // every so many rows so that its window still repaints where the
    // percentage stands still (sources that state no progress): told every
    // row, a progress window cost about as much as the walk itself.
    constexpr uint32_t kRowsPerReport = 1024;
    int32_t reported = -1;
    uint32_t unreported = 0;
    for (bool finished = false; !finished;) {
      double fraction = 0;
      // Runs of rows whose items all lie at the same times (channels of one
      // source) go over as whole arrays; any other row through NextRow.
      size_t made = reader.NextRun(fraction);
      if (made > 0) {
        rows.AddRun(reader, made);
      } else {
        finished = reader.NextRow(values, fraction);
        if (std::isnan(reader.Settings.RowTime)) continue;
        rows.AddRow(reader.Settings.RowTime, values);
        made = 1;
      }
      if (!progress) continue;
      const auto percent = int32_t(std::trunc(items > 0 ? 100 * fraction / items : fraction));
      unreported += uint32_t(made);
      if (percent == reported && unreported < kRowsPerReport) continue;
      reported = percent;
      unreported = 0;
      progress(percent);
    }
    rows.Finish();
  } catch (...) {
    out.Discard();
    throw;
  }
  // Rows up to a failed read (the source reported it) are not the export.
  if (reader.ReadFailed()) {
    out.Discard();
    return 0;
  }
  if (!out.Close()) {
    nxUtils.ShowError(WithWriteFailureCause("File " + fileName + " cannot be written completely."));
    return 0;
  }
  return 1;
}

bool TryParseCsvDateTime(const std::string& text, int64_t& ms) {
  const std::string t = Trim(text);
  size_t at = 0;
  int day, month, year, hour, minute, second, milli = 0;
  if (!ReadDigits(t, at, 1, 2, day) || !Expect(t, at, '/') || !ReadDigits(t, at, 1, 2, month) || !Expect(t, at, '/') ||
      !ReadDigits(t, at, 4, 4, year) || !Expect(t, at, ' '))
    return false;
  if (!ReadDigits(t, at, 1, 2, hour) || !Expect(t, at, ':') || !ReadDigits(t, at, 2, 2, minute) ||
      !Expect(t, at, ':') || !ReadDigits(t, at, 2, 2, second))
    return false;
  if (at < t.size()) {
    const size_t from = at + 1;
    if (!Expect(t, at, '.') || !ReadDigits(t, at, 1, 3, milli)) return false;
    for (size_t digits = at - from; digits < 3; ++digits) milli *= 10;
  }
  if (at != t.size()) return false;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, milli, time)) return false;
  ms = int64_t(std::llround(date)) * 86400000 + ((hour * 60 + minute) * 60 + second) * 1000 + milli;
  return true;
}

uint8_t ImportCsvFile(const std::string& fileName, TImportPinTarget& target, std::string& conversionError) {
  TFileMessageScope fileMessages(fileName);
  conversionError.clear();
  TnxCacheFileProcessor file;
  file.SetCacheSize(ImportCacheSize(fileName, csvImportCacheSize));
  if (!file.OpenForReading(fileName)) return 0;
  if (file.FileSize() == 0) {
    nxUtils.ShowError("File " + fileName + " is empty.");
    return 0;
  }
  // A file whose header lines hold bytes other than text is no CSV file. The
  // rows are read by their fields: a control byte in a value makes it no
  // number (0), and a row that cannot be read (a tail a power loss left
  // zero-filled) ends the rows as any other.
  TCsvLines lines(file);
  auto textLine = [&](const std::string& text) {
    for (char c : text)
      if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) {
        nxUtils.ShowError("File " + fileName + " is not a CSV text file: line " + std::to_string(lines.Number) +
                          " holds binary bytes.");
        return false;
      }
    return true;
  };

  std::string line;
  lines.Next(line);
  if (!textLine(line)) return 0;
  // A header the file ends in (names, minima, maxima, units) may be cut:
  // what it gives is taken, and the warning says where it ends.
  static const char* const kHeaderLines[4] = {"names", "minimum", "maximum", "units"};
  std::string cutHeader;
  std::vector<std::string> header[4];
  size_t fields = SIZE_MAX;
  // A read that fails is no end of the file: the warning says so.
  auto cut = [&](int32_t number, const std::string& where, size_t k) {
    const std::string at = "File " + fileName + ", line " + std::to_string(number) + ": ";
    if (file.ReadFailed())
      return at +
             WithReadFailureCause("the file cannot be read from its " + std::string(kHeaderLines[k]) + " line on.");
    return at + "the file ends " + where + " its " + kHeaderLines[k] + " line (the file may be cut).";
  };
  for (size_t k = 0; k < 4; ++k) {
    if (cutHeader.empty() && !lines.Ended) cutHeader = cut(lines.Number + 1, "before", k);
    lines.Next(line);
    if (!textLine(line)) return 0;
    if (cutHeader.empty() && !lines.Ended) cutHeader = cut(lines.Number, "inside", k);
    header[k] = SplitFields(line, ',');
    fields = std::min(fields, header[k].size());
  }
  if (!cutHeader.empty()) nxUtils.ShowWarning(cutHeader);
  const size_t columns = fields > 0 ? fields - 1 : 0;

  // The samples are gathered first and reach the pins only when the whole
  // file has read: a refused file adds nothing, and each column costs memory
  // for the samples it really has.
  std::vector<TPinSamples> samples(columns);
  bool first = true, dateTimes = false;
  int64_t origin = 0;
  double previous = 0;
  size_t rows = 0;
  // The first row that cannot be read as it stands ends the rows: what came
  // before it is kept, and the warning says the import is partial.
  std::string stop;
  while (cutHeader.empty() && lines.Next(line)) {
    const std::string where = "File " + fileName + ", line " + std::to_string(lines.Number) + ": ";
    const std::vector<std::string> row = SplitFields(line, ',');
    // A row the reading failed in is not read, whatever it holds.
    if (!lines.Ended && file.ReadFailed()) {
      stop = where + WithReadFailureCause("the file cannot be read from this row on.");
      break;
    }
    // A last row without its line end is whole when all its fields are there.
    if (!lines.Ended && row.size() < header[0].size()) {
      stop = where + "the file ends inside this row, which is not read (the file may be cut).";
      break;
    }
    const std::string& timeField = row.empty() ? line : row[0];
    double time = 0;
    int64_t ms = 0;
    if (first) {
      dateTimes = TryParseCsvDateTime(timeField, ms);
      origin = ms;
    }
    if (dateTimes) {
      if (!TryParseCsvDateTime(timeField, ms)) {
        conversionError = "'" + timeField + "' is not a valid date and time";
        break;
      }
      time = double(ms - origin) / 1000.0;
    } else if (!ReadSeconds(timeField, time)) {
      stop = where + "the time '" + Trim(timeField) + "' is not a number of seconds that a recording can hold.";
      break;
    }
    if (!first && time < previous) {
      stop = where + "the time " + FloatToStr(time) + " goes back from " + FloatToStr(previous) + " on the row before.";
      break;
    }
    first = false;
    previous = time;
    ++rows;
    for (size_t i = 1; i <= columns && i < row.size(); ++i)
      if (!row[i].empty()) samples[i - 1].push_back({time, NumberOrZero(row[i])});
  }
  if (stop.empty() && conversionError.empty() && cutHeader.empty() && file.ReadFailed())
    stop = "File " + fileName + ", line " + std::to_string(lines.Number) + ": " +
           WithReadFailureCause("the file cannot be read from this row on.");
  file.Close();
  if (!stop.empty()) {
    if (rows == 0) {
      nxUtils.ShowError(stop + " No row is read.");
      return 0;
    }
    nxUtils.ShowWarning(stop + " The import is partial: it holds the " + std::to_string(rows) +
                        " rows before this line.");
  }

  for (size_t i = 1; i <= columns; ++i) {
    std::vector<std::string> parts = SplitFields(header[0][i], ';');
    if (parts.empty()) parts.emplace_back();
    TMorlenBaseOutputPin& pin = target.NewPin();
    pin.SetItemLabel(parts[0]);
    pin.Handle = parts.size() > 1 ? StrToIntDef(Trim(parts[1]), 0) : 0;
    pin.TypeTag = uint16_t(parts.size() > 2 ? StrToIntDef(Trim(parts[2]), 0) : 0);
    pin.SetItemUnits(header[3][i]);
    pin.SetMinimum(NumberOrZero(header[1][i]));
    pin.SetMaximum(NumberOrZero(header[2][i]));
    pin.SetFromFile(fileName);
    // Each pin holds exactly its column's samples: a new pin's room for a
    // thousand samples, kept by every column of a file of many columns that
    // hold few or none, would cost far more than the file.
    TPinSamples& own = samples[i - 1];
    if (!own.empty()) {
      pin.LastSampleTime = own.back().Time;
      pin.SampleCount = int32_t(own.size());
    }
    own.shrink_to_fit();
    pin.Samples = std::move(own);
  }
  return 1;
}
