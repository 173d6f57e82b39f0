/*
 * Turns the samples of one signal into a fixed-width text table under a heading and a dashed rule.
 * WriteTable holds the shared frame: it opens the output, gives the caller's function an `emit`
 * that writes one line and moves the progress, then closes the file or discards it. The three
 * table functions supply just the walk over their source: they build each line from the column
 * helpers and call `emit` once it is complete. The walk runs while the file is open, so an
 * exception in it ends in WriteTable's cleanup.
 */
#include "tools/TextTableWriter.h"

#include <cmath>

#include "formats/MdfBlocks.h"
#include "formats/MdfBufferValues.h"
#include "formats/MdfNumberText.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/FileLimits.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdSignal.h"
#include "tools/ConverterServices.h"

namespace {

// Stands in the place of a value that cannot be converted, so the sample still gets its line.
const char* const kCannotRead = "   Data cannot be read";

// The columns follow the widths the lines are built with: 10 for the record, 12 for the time, 20
// each for raw and physical, with two blanks between.
const char* const kPlainHeading = " Record    | Time        | Raw                 | Physical            | Notes";
const char* const kRecordingHeading =
    " Record    | Time        | Raw                 | Physical            | Message                 | Notes";

// The frame every table shares: heading, progress, one line per call of
// `lines`, close. A file that cannot be finished is removed.
template <class Lines>
bool WriteTable(const std::string& fileName, TnxMultiCacheWriter& out, const char* heading, int32_t rule,
                int64_t maximum, IConverterProgress* progress, Lines&& lines) {
  // Nothing has been started yet when this fails, so the progress needs no Finish on this way out.
  if (!out.ReplaceFile(fileName)) {
    nxUtils.ShowError(WithOpenFailure("File cannot be created.", fileName));
    return false;
  }
  try {
    out.WriteString(std::string(heading) + "\r\n" + std::string(size_t(rule), '-') + "\r\n");
    // The progress counts in 32 bits; a longer table is announced as INT32_MAX steps.
    if (progress) progress->Start("Exporting to TEXT file...", int32_t(std::min<int64_t>(maximum, INT32_MAX)));
    lines([&](const std::string& line) {
      out.WriteString(line + "\r\n");
      if (progress) progress->Step();
    });
  } catch (...) {
    // The partial file is dropped and the progress ended before the exception goes on to the
    // caller.
    out.Discard();
    if (progress) progress->Finish();
    throw;
  }
  if (progress) progress->Finish();
  // The single writes above are not checked; the answer of Close decides whether the table is
  // complete.
  if (!out.Close()) {
    nxUtils.ShowError(WithWriteFailureCause("File " + fileName + " cannot be written completely."));
    return false;
  }
  return true;
}

}  // namespace

std::string FormatNumberColumn(double value, int32_t width, int32_t point) {
  return AlignNumberColumn(FloatToStr(value), width, point);
}

// "12.5" with width 20 and point 10 has 2 characters before the dot, so 8 blanks go in front and 8
// behind. A negative `point` skips the alignment and only pads behind.
std::string AlignNumberColumn(std::string text, int32_t width, int32_t point) {
  if (point >= 0) {
    // Without a dot `find` gives npos, and the minimum turns that into the whole length: "7" gets
    // 9 blanks in front for point 10.
    const size_t before = std::min(text.find('.'), text.size());
    if (before < size_t(point)) text.insert(0, size_t(point) - before, ' ');
  }
  if (text.size() < size_t(std::max(width, 0))) text.append(size_t(width) - text.size(), ' ');
  return text;
}

std::string FormatIntColumn(int64_t number, int32_t width, bool left) {
  return PadTextColumn(std::to_string(number), width, left);
}

std::string PadTextColumn(const std::string& text, int32_t width, bool left) {
  if (text.size() >= size_t(std::max(width, 0))) return text;
  // The early return above also covers a negative width, so this subtraction cannot wrap around.
  const std::string blanks(size_t(width) - text.size(), ' ');
  return left ? text + blanks : blanks + text;
}

// The formatter takes days, hence the division; "nn" stands for minutes. 3661.5 seconds give
// 01:01:01.500.
std::string TableTimeText(double seconds) { return FormatDateTime("hh:nn:ss.zzz", seconds / 86400.0); }

bool WriteMdfTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TmdfSignalSet& set,
                       IConverterProgress* progress) {
  // Signal 0 is the time and signal 1 the item. With fewer than two the function returns before
  // the file is touched.
  if (set.GetCount() < 2) return false;
  TmdfCN* item = set.GetSignal(1);
  const TmdfCG* group = item->Group();
  const int64_t records = group ? group->recordCount : 0;
  // The numbers as the item data table shows them.
  const TmdfNumberText numberText(*item);
  return WriteTable(fileName, out, kPlainHeading, 100, records, progress, [&](auto&& emit) {
    // A buffer size of 0 still reads one record per window, so the loop can advance.
    const uint32_t window = std::max<uint32_t>(1, set.BufferSize);
    int64_t written = 0;
    while (written < records) {
      // Each window starts at the number of records already written. With 2500 records and full
      // windows of 1000 the reads start at 0, 1000 and 2000.
      set.ReadData(-1, double(written), double(window));
      TmdfBufferValues* times = set.GetValues(0);
      TmdfBufferValues* values = set.GetValues(1);
      // A window without records would never reach the record count.
      if (!values || values->count <= 0) break;
      for (int32_t i = 0; i < values->count && written < records; ++i) {
        // The time channel may be missing or shorter than the values; such a line gets NaN as its
        // time.
        const double time = times && i < times->count ? times->Value(i) : std::nan("");
        std::string line = FormatIntColumn(written + 1, 10, false) + "  " + TableTimeText(time) + "  ";
        if (values->HasRawNumbers())
          line += AlignNumberColumn(numberText.Raw(values->GetRawValue(i)), 20, 10);
        else if (values->HasRawTexts())
          line += values->GetRawString(i);
        line += "  ";
        // Numbers are aligned at the dot, texts go in at their own length. A kind none of the
        // branches takes leaves the column empty, but the line is still written.
        if (values->physicalKind == mdfPhysNumber)
          line += AlignNumberColumn(numberText.Physical(values->GetPhysValue(i)), 20, 10);
        else if (values->physicalKind == mdfPhysTime)
          line += FormatNumberColumn(values->times[size_t(i)], 20, 10);
        else if (values->physicalKind == mdfPhysText && values->HasRawTexts())
          line += values->GetRawText(i);
        else if (values->physicalKind == mdfPhysText && size_t(i) < values->physTexts.size())
          line += values->physTexts[size_t(i)];  // the text its text or range table gives
        std::string note;
        item->GetNote(time, note);
        line += "  " + note;
        ++written;
        emit(line);
      }
    }
  });
}

bool WriteRecordingTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TyvdMessagesReader& reader,
                             int64_t count, IConverterProgress* progress) {
  TyvdSignal* signal = reader.Signal();
  if (!signal) return false;
  return WriteTable(fileName, out, kRecordingHeading, 126, count, progress, [&](auto&& emit) {
    if (!reader.First()) return;
    TByteDynArray raw;
    const uint8_t* message = nullptr;
    double time = 0;
    // `line` counts written lines, not messages read: a message skipped below uses up neither a
    // record number nor a place in `count`.
    for (int64_t line = 0; line < count && reader.Next(message, time);) {
      if (!signal->ReadMessage(message) || !signal->GetRawValue(raw)) continue;
      std::string text = FormatIntColumn(line + 1, 10, false) + "  " + TableTimeText(time) + "  ";
      if (signal->numeric) {
        double number;
        text += signal->GetRawNumber(raw, number) ? FormatNumberColumn(number, 20, 10) : kCannotRead;
        text += "  ";
        double value;
        // A signal without a physical value repeats its raw number here, without column alignment.
        if (signal->hasPhysicalValue)
          text += signal->GetValue(raw, value) ? FormatNumberColumn(value, 20, 10) : kCannotRead;
        else
          text += signal->GetRawNumber(raw, value) ? FloatToStr(value) : kCannotRead;
        text += "  ";
      } else {
        // A text signal has one value, which takes the place of both number columns.
        std::string value;
        text += signal->GetStringValue(raw, value) ? value : kCannotRead;
        text += "  ";
      }
      text += "   " + signal->GetRawText(1) + "   " + signal->GetNote(reader.Tab(), time);
      ++line;
      emit(text);
    }
  });
}

bool WritePinTextTable(const std::string& fileName, TnxMultiCacheWriter& out, TPinChannel& channel,
                       IConverterProgress* progress) {
  return WriteTable(fileName, out, kPlainHeading, 100, channel.SampleCount, progress, [&](auto&& emit) {
    // Without a data file the table ends after its heading, and the frame closes it as usual.
    if (!channel.OpenDataFile()) return;
    double time, value;
    const uint8_t* raw = nullptr;
    // SampleCount only sets the length of the progress; the loop ends when the channel gives no
    // further sample.
    for (int64_t record = 1; channel.ReadNextSampleAndRaw(time, value, raw); ++record) {
      std::string hex = "0x";
      // The bytes appear in their stored order, 0A then FF as "0x0AFF". Without raw data the
      // column shows just "0x".
      for (uint8_t i = 0; raw && i < channel.RawSize; ++i) hex += IntToHex(raw[i], 2);
      const std::string line = FormatIntColumn(record, 10, false) + "  " + TableTimeText(time) + "  " +
                               PadTextColumn(hex, 20, true) + "  " + FormatNumberColumn(value, 20, 10) + "  " +
                               channel.GetNote(time);
      emit(line);
    }
  });
}
