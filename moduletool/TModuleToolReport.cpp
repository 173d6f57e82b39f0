// The calibration report written after the calibration table was saved.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include "foundation/CommonFunc.h"
#include "moduletool/ReportProp.h"
#include "moduletool/TModuleTool.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/TextEncoding.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

namespace {

// Indexed by TcTypeIndex. The report prints only what stands between the parentheses, without
// "degC", so an entry needs that form to show a range; the empty last entry shows none.
const char* const kTcTypeItems[8] = {
    "K-type (-200 +1300 degC)", "T-type (-200 +400 degC)",  "J-type  (-200 +1200 degC)", "R-type (-50 +1750 degC)",
    "N-type (-200 +1300 degC)", "E-type (-200 +1000 degC)", "B-type (+50 +1800 degC)",   ""};
// The degree sign in UTF-8: two bytes, but one character for the column arithmetic of fillTo.
const char* const kDeg = "\xC2\xB0";

// Pads with blanks up to a column counted in characters, not bytes. A line already that long is
// left alone, so an overlong value pushes the rest to the right and is not cut.
void fillTo(std::string& line, size_t column) {
  const size_t n = Utf8Length(line);
  if (n < column) line.append(column - n, ' ');
}

std::string padRight(std::string s, size_t width) {
  fillTo(s, width);
  return s;
}

// The report counts passed channels by comparing with the text "Pass", so that wording must change
// in both places.
std::string statusText(uint8_t status) {
  switch (status) {
    case 1:
      return "Pass";
    case 2:
      return "Fail (tolerance)";
    case 3:
      return "Fail (old calibration)";
    case 4:
      return "Fail (incomplete)";
    default:
      return "Fail (no calibration)";
  }
}

// The report date plus the months, the day clamped to the last day of a
// shorter month; false when the due date's year lies outside 1 to 9999.
bool addMonths(TDateTime date, int months, TDateTime& due, int64_t& dueYear) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  // Counts in whole months with January as 0. For 31 January 2024 plus one month the total is
  // 24289, which gives year 2024 and month 1, February; the day is then clamped to 29.
  const int64_t total = int64_t{y} * 12 + (m - 1) + months;
  int64_t year = total / 12, month = total % 12;
  // Division in C++ truncates toward zero, so a negative total leaves a negative remainder. A
  // total of -1 gives year 0 and month -1, corrected to year -1 and month 11.
  if (month < 0) {
    month += 12;
    --year;
  }
  // Set before the range test, so the caller can name the year in its message even when no due
  // date is returned.
  dueYear = year;
  if (year < 1 || year > 9999) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int last = days[month] + (month == 1 && leap ? 1 : 0);
  due = EncodeDate(static_cast<int>(year), static_cast<int>(month) + 1, std::min(d, last));
  return true;
}

}  // namespace

// Builds the text of a channel's software range from the page indexes, as "-40V +40V  Range 1".
// The value tables and the offset match those in SoftwareRangeItems, and the two must be changed
// together.
std::string TModuleTool::SoftwareRangeText(int channel) const {
  const int number = Calibration.HwVersionNumber();
  const int values303[4] = {150, 75, 38, 19}, values402[4] = {72, 36, 18, 9}, other[4] = {80, 40, 20, 10};
  const int* v = number == 303 ? values303 : number == 402 ? values402 : other;
  // Hardware range index 1 moves the choice one step up the table. With the default values, range
  // 1 is 40 V without the offset and 80 V with it.
  const int offset = Pages.HwRangeIndex == 1 ? 1 : 0;
  const int i = Pages.SwRangeIndex[static_cast<size_t>(channel)] + 1;
  // An index of -1, meaning no choice, gives i = 0, and with the offset -1; the clamp keeps that
  // inside the table.
  const int value = v[std::clamp(i - offset, 0, 3)];
  std::string text = "-" + IntToStr(value) + "V +" + IntToStr(value) + "V";
  fillTo(text, 11);
  return text + "Range " + IntToStr(i);
}

// Runs the report steps to the end and returns the file name, or an empty text when no report was
// written.
std::string TModuleTool::WriteCalibrationReport() {
  std::string written;
  CalibrationReportSteps(&written).RunToEnd(Sleep);
  return written;
}

// Chooses the file name, checks the due date, builds all lines in memory, and only then writes
// them on another thread. The string behind written is filled only on success and must live until
// the steps have ended.
TSteps TModuleTool::CalibrationReportSteps(std::string* written) {
  if (FClosing) co_return;
  // Comes before the tables, which look up each point by its ReportOrder.
  Calibration.NumberPointsForReport();
  // Taken once, so that the file name, the printed date and time and the due date all rest on the
  // same moment.
  FLogTime = Clock ? Clock() : Now();
  const std::string serial = Trim(Pages.SerialNumber);
  const std::string folder = IncludeTrailingPathDelimiter(LogFolder) + "Calibration/";
  ForceDirectories(folder);
  // Serial 1234 on 5 March 2024 gives Calibration_Report_SN_1234_05-03-24.txt. The name holds no
  // time of day, so a second report for that serial on that day proposes the same name.
  std::string file = folder + "Calibration_Report_" + (serial.empty() ? "" : "SN_" + serial + "_") +
                     FormatDateTime("dd-mm-yy", FLogTime) + ".txt";
  // The hook may replace the proposed name. An empty answer ends the report without a message,
  // with nothing written and the number unchanged.
  if (ChooseReportFile) file = ChooseReportFile(file);
  if (file.empty()) co_return;

  const std::string reportsIni = IncludeTrailingPathDelimiter(IniFolder) + "reports.ini";
  TReportSettings settings;
  settings.Read(reportsIni);
  const int number = settings.ReportNumber;
  TDateTime dueDate = 0;
  // Checked before any line is built, so a refusal leaves neither a file nor a used report number
  // behind.
  if (int64_t dueYear = 0; !addMonths(FLogTime, settings.ReportNext, dueDate, dueYear)) {
    status_.AddStatusMessage(file, "", smError,
                             "The calibration due date (year " + std::to_string(dueYear) +
                                 ") lies outside the years 1 to 9999; no report was written.");
    co_return;
  }

  std::vector<std::string> lines;
  auto add = [&](const std::string& l) { lines.push_back(l); };
  add("\t\t\tQ-Dek Calibration report");
  add("\t\t\tReport number: " + IntToStr(number));
  add("");
  add("Serial Number    : 0x" + Pages.SerialNumber);
  add("Revision Number  : " + Calibration.HwVersion());
  add("Firmware Version : " + Pages.FirmwareVersion);
  add("Date / Time      : " + FormatDateTime("dd-mm-yyyy", FLogTime) + " / " + FormatDateTime("hh:nn:ss", FLogTime));
  add("");
  add("");
  add("\t\t\tCalibration data");
  add("");
  add("");

  // Shared by both calls of tables, which add up the passed channels of the analog and the
  // thermocouple part.
  int passes = 0;
  // Prints the points and then the range and status for one kind: 0 covers channels 0 to 7 in
  // volts, 1 covers channels 8 to 15 in degrees.
  auto tables = [&](uint8_t kind) {
    const bool analog = kind == 0;
    const int maxPoints = analog ? Calibration.MaxAdcPoints : Calibration.MaxTcPoints;
    // A block has room for two points per channel, so more than two points need a second block.
    const int blocks = maxPoints <= 2 ? 1 : 2;
    const std::string unit = analog ? std::string("  [V]") : std::string(" [") + kDeg + "C]";
    const std::string noiseUnit = analog ? std::string("[mV]") : std::string("[") + kDeg + "C]";
    for (int b = 1; b <= blocks; ++b) {
      const std::string half = "Nominal" + unit + " Measured" + (analog ? "  [V]" : unit) + " Noise " + noiseUnit;
      add("Ch   " + half + "      " + half);
      // The dashes set the columns that the fillTo calls below rely on: the left half starts at 5,
      // 18 and 32, the right half at 48, 61 and 75.
      add("---- ------------ ------------- --------------- ------------ ------------- ---------------");
      for (int ch = analog ? 0 : 8; ch < (analog ? 8 : 16); ++ch) {
        const auto& c = Calibration.Channel(ch);
        std::string line = padRight(c.Name, 4);
        fillTo(line, 5);
        // Block 1 shows ranks 1 and 2, block 2 shows ranks 3 and 4; the even rank goes into the
        // right half.
        for (int rank : {2 * b - 1, 2 * b}) {
          if (rank == 2 * b) fillTo(line, 48);
          // Stays -1 when no used point has this rank. Should two points share a rank, the later
          // one is printed.
          int k = -1;
          for (int i = 0; i < 9; ++i)
            if (c.Points[static_cast<size_t>(i)].Column != 0 && c.Points[static_cast<size_t>(i)].ReportOrder == rank)
              k = i;
          // A missing point is filled with blanks up to the same columns, so the right half stays
          // aligned.
          if (k < 0) {
            line += std::string(13, ' ');
            fillTo(line, rank == 2 * b ? 61 : 18);
            line += std::string(13, ' ');
            fillTo(line, rank == 2 * b ? 75 : 32);
            continue;
          }
          const auto& p = c.Points[static_cast<size_t>(k)];
          std::string nominal = FloatToSignedStr(Calibration.GetNominal(ch, k));
          // Right-aligns the nominal value in its 12 characters.
          if (nominal.size() < 12) nominal.insert(0, 12 - nominal.size(), ' ');
          line += nominal + " ";
          fillTo(line, rank == 2 * b ? 61 : 18);
          // Analog values that came from the module are divided by 1000 for the column in volts,
          // so 5000 prints as 5. Other values are printed as they are.
          const double value = analog && p.FromModule ? p.Value / 1000.0 : p.Value;
          line += padRight(FloatToSignedStr(value), 13);
          fillTo(line, rank == 2 * b ? 75 : 32);
          // Points from the module get a blank instead of a noise figure. A long figure is cut to
          // 10 characters so that the class after it keeps its place.
          std::string noise = padRight(p.FromModule ? std::string() : FloatToStr(p.Spread), 10).substr(0, 10);
          line += noise + (p.Class <= 1 ? "  Low" : p.Class == 2 ? "  Med" : " High");
        }
        add(line);
      }
      add("");
    }
    add(std::string("Ch   Range ") + (analog ? " [V] " : std::string("[") + kDeg + "C] ") + "Calibration");
    add("---- ---------- ----------------------");
    for (int ch = analog ? 0 : 8; ch < (analog ? 8 : 16); ++ch) {
      const auto& c = Calibration.Channel(ch);
      std::string line = padRight(c.Name, 4);
      fillTo(line, 5);
      // The range as the Analog Channels page's combos show it.
      std::string range;
      if (analog) {
        range = ComboText ? ComboText("ecbSR_ADC_" + IntToStr(ch)) : SoftwareRangeText(ch);
        // Keeps only the voltages: "-40V +40V  Range 1" becomes "-40 +40" once the letters V and
        // the trailing blanks are gone.
        range = range.substr(0, range.find("Range"));
        range.erase(std::remove_if(range.begin(), range.end(), [](char x) { return x == 'V' || x == 'v'; }),
                    range.end());
        range = TrimRight(range);
      } else {
        // No type chosen (the module's 0) shows no text.
        if (ComboText)
          range = ComboText("ecbTCType");
        else if (Pages.TcTypeIndex >= 0 && Pages.TcTypeIndex < 8)
          range = kTcTypeItems[Pages.TcTypeIndex];
        // Takes what follows the last parenthesis: "K-type (-200 +1300 degC)" is reduced to -200
        // +1300. A text without a parenthesis gives an empty range.
        const auto open = range.rfind('(');
        range = open == std::string::npos ? std::string() : range.substr(open + 1);
        if (auto at = range.find(')'); at != std::string::npos) range.erase(at, 1);
        if (auto at = range.find("degC"); at != std::string::npos) range.erase(at, 4);
      }
      line += padRight(range, 10);
      fillTo(line, 16);
      const std::string st = statusText(c.Status);
      if (st == "Pass") ++passes;
      add(line + st);
    }
    add("");
    add("");
  };

  add("\t\t\tAnalog inputs");
  add("");
  add("Noise Level [mV] :\tLow < " + FloatToStr(Calibration.AdcLowTolerance) + "\tMed < " +
      FloatToStr(Calibration.AdcMedTolerance));
  add("");
  tables(0);
  add("\t\t\tTermo Couples");
  add("");
  add(std::string("Noise Level [") + kDeg + "C] :\tLow < " + FloatToStr(Calibration.TcLowTolerance) + "\tMed < " +
      FloatToStr(Calibration.TcMedTolerance));
  add("");
  tables(1);
  // Eight analog and eight thermocouple channels: the sentence appears only if every one of them
  // passed.
  if (passes == 16) {
    add("\t\tAll channels have passed the manufacturing tolerances");
    add("");
    add("");
  }
  add("\t\t\tCalibrator information");
  add("");
  add("\t\t\tTesting equipement Analog inputs");
  add("");
  add("Name          : " + settings.AdcName);
  add("Model         : " + settings.AdcModel);
  add("Serial Number : " + settings.AdcSerial);
  add("");
  add("\t\t\tTesting equipement Termo couples");
  add("");
  add("Name          : " + settings.TcName);
  add("Model         : " + settings.TcModel);
  add("Serial Number : " + settings.TcSerial);
  add("");
  add("\t\t\tCalibration due date: " + FormatDateTime("dd-mm-yyyy", dueDate));
  add("");
  add("");
  add("User      : " + settings.User);
  add("Signature :");

  // The number belongs to a report that exists: it advances only once the
  // file is written. The writes, each flushed to the disk before it replaces
  // a file, run on a thread of their own while the window goes on.
  // One byte per character in the code page: "°" and "ü" alike.
  for (auto& l : lines) l = Utf8ToWindows1252(l);
  // Written by the saving thread and read here only after saved.get(), which makes the access
  // ordered without a lock.
  std::string numberFailure;
  // The thread uses file, lines, reportsIni and numberFailure by reference. They are declared
  // before the future, so they are destroyed after it, and the destructor of a future from
  // std::async waits for the thread. Declaring one of them later would break this.
  std::future<bool> saved = std::async(std::launch::async, [&file, &lines, &reportsIni, number, &numberFailure] {
    if (!SaveTextLines(file, lines)) return false;
    TMemIniFile ini(reportsIni);
    ini.WriteInteger("GENERAL", "REPORT NUMBER", number + 1);
    if (!ini.UpdateFile()) numberFailure = UpdateFailureText(ini);
    return true;
  });
  while (saved.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_yield -AsideWaitMs;
  if (!saved.get()) {
    status_.AddStatusMessage(file, "", smError, "The calibration report could not be written.");
    co_return;
  }
  // The next report would take this one's number again.
  if (!numberFailure.empty()) status_.AddStatusMessage("", "", smError, numberFailure);
  // Reached also when only the report number could not be saved, since the report itself exists.
  LastReportFile = file;
  if (written) *written = file;
  if (OpenDocument) OpenDocument(file);
}

}  // namespace qdek::moduletool
