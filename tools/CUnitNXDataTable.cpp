/*
 * Shows a window of consecutive samples of one item as rows of text and moves it over the whole
 * item. LoadTable runs first and sets up the columns, the sample count and the reading objects for
 * the kind held in Item; later moves go through SetPosition, which clamps Position and calls
 * FillRows. FillRows returns at once when position and row count match the last fill, so a change
 * of content needs ForceRefill or a reset of LastPosition. Recordings are read by a forward walk
 * whose place is kept in consumed_, while MDF and pin items are read from the wanted sample
 * directly. Calculated items get blank rows and a message.
 */
#include "tools/CUnitNXDataTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "formats/MdfBlocks.h"
#include "formats/MdfBufferValues.h"
#include "formats/MdfNumberText.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "tools/TextTableWriter.h"

namespace {

// The low 64 bits of a value's whole part, a negative one in two's
// complement, for any finite value however large; 0 for one that is no
// number or infinite (the cells then read as for 0).
uint64_t LowBitsOfWholePart(long double value) {
  if (!std::isfinite(value)) return 0;
  constexpr long double kWord = 0x1p64L;
  long double low = std::fmod(std::trunc(value), kWord);
  // With a wide enough long double, -1 becomes 2^64 - 1, which has all 64 bits set.
  if (low < 0) low += kWord;
  // Where a long double is no wider than a double, the sum may round up to
  // the whole word.
  return low < kWord ? uint64_t(low) : 0;
}

// The last byte comes first: the bytes 34 12 give "0x1234". No bytes give a bare "0x".
std::string HexOfBytesReversed(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (size_t i = count; i-- > 0;) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The bytes of a HexOfBytesReversed text; false for any other text.
bool BytesOfReversedHex(const std::string& hex, std::vector<uint8_t>& bytes) {
  if (hex.size() < 4 || hex.size() % 2 != 0 || hex.compare(0, 2, "0x") != 0) return false;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  bytes.assign((hex.size() - 2) / 2, 0);
  // Reads digit pairs from the end of the text, so "0x1234" gives the bytes 34 12 again. After a
  // wrong digit the vector is left partly filled.
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(hex[hex.size() - 2 * i - 2]), low = digit(hex[hex.size() - 2 * i - 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = uint8_t(high << 4 | low);
  }
  return true;
}

std::string ReplaceItem(const std::string& caption, const std::string& text) {
  std::string result = caption;
  const size_t at = result.find("%1");
  if (at != std::string::npos) result.replace(at, 2, text);
  return result;
}

bool IsMdfText(const TmdfCN& channel) { return channel.dataType == mdfString || channel.dataType == mdfByteArray; }

}  // namespace

// Takes the three low bytes of the value and combines them in two byte orders. 328450 is 0x050302,
// so b0 = 2, b1 = 3 and b2 = 5: V1 = 2 * 2048 + 3 * 8 + 5 = 4125 and V2 = 3 * 2048 + 2 * 8 + 5 =
// 6165. VP is V1 without the bits above the low 15, here 4125 too.
TDm1SpnReadings DecodeDm1Spn(double physical) {
  const auto code = uint32_t(LowBitsOfWholePart(physical));
  const uint32_t b0 = code & 0xFF, b1 = (code >> 8) & 0xFF, b2 = (code >> 16) & 0xFF;
  TDm1SpnReadings r;
  r.V1 = b0 * 2048 + b1 * 8 + (b2 & 7);
  r.V2 = b1 * 2048 + b0 * 8 + (b2 & 7);
  r.VP = r.V1 & 0x7FFF;
  return r;
}

// Only remembers the item and its recording; nothing is read before LoadTable.
TnxDataTable::TnxDataTable(TDataTableItem item) : Item(item) {
  Widths.fill(kDefaultWidth);
  if (auto* s = std::get_if<TyvdSignal*>(&Item); s && *s) RecordingIndex = (*s)->recordingIndex;
}

// The messages reader goes back to the signal that gave it, so the signal must still exist when
// the table is destroyed.
TnxDataTable::~TnxDataTable() {
  if (auto* s = std::get_if<TyvdSignal*>(&Item); s && *s && messages_) (*s)->RemoveMessagesReader(messages_);
}

// May be called again for the same item: headers, widths and position start over, the MDF set is
// kept, and the messages reader is replaced.
void TnxDataTable::LoadTable() {
  Headers = {"ID",     "Time(sec)", ShowHex ? "Hex" : "Raw", "Physical", "SPN v1", "SPN v2",
             "SPN v4", "SPN vP",    "CAN message",           "Notes"};
  Widths.fill(kDefaultWidth);
  // The SPN columns stay hidden unless the item turns out to carry an SPN.
  for (int c = dtcSpnV1; c <= dtcSpnVP; ++c) Widths[size_t(c)] = kHidden;
  Numeric = true;
  dm1Spn_ = spnItem_ = false;
  const std::string form = "Data table [%1]";

  if (auto* m = std::get_if<TmdfCN*>(&Item); m && *m) {
    TmdfCN& channel = **m;
    ItemText = channel.shortName;
    Caption = ReplaceItem(form, ItemText);
    TmdfCG* group = channel.Group();
    SampleCount = group ? group->recordCount : 0;
    // The set is created once and holds this one channel; Export writes from the same set.
    if (!mdfSet_ && channel.reader) {
      mdfSet_ = channel.reader->CreateSignalSet();
      mdfSet_->ReadMethod = mdfrmBuffers;
      mdfSet_->OnReadData = nullptr;
      mdfSet_->Add(&channel);
    }
    if (ItemText == "SG_DM1_SPN") {
      dm1Spn_ = true;
      // The physical column already shows the v4 reading here, so the separate v4 column remains
      // hidden and only the other three are opened.
      Headers[dtcPhysical] = "SPN v4 (default)";
      Widths[dtcSpnV1] = Widths[dtcSpnV2] = Widths[dtcSpnVP] = 120;
    }
    Widths[dtcMessage] = kHidden;
  } else if (auto* s = std::get_if<TyvdSignal*>(&Item); s && *s) {
    TyvdSignal& signal = **s;
    if (auto* monitor = dynamic_cast<TyvdSignalCanMonitor*>(&signal)) {
      if (monitor->IsDm1Spn()) {
        dm1Spn_ = true;
        Headers[dtcPhysical] = "SPN v4 (default)";
        Widths[dtcSpnV1] = Widths[dtcSpnV2] = Widths[dtcSpnVP] = 120;
      } else if (monitor->spn) {
        spnItem_ = true;
        // All four readings are computed from the value for this kind, so the v4 column is opened
        // as well.
        for (int c = dtcSpnV1; c <= dtcSpnVP; ++c) Widths[size_t(c)] = 120;
      }
    }
    // RecordingIndex may have changed since the last load, so the old reader is returned before
    // one for the current recording is taken.
    if (messages_) signal.RemoveMessagesReader(messages_);
    messages_ = signal.AddMessagesReader(RecordingIndex);
    // No walk has begun in the new reader; -1 makes the next fill start one.
    consumed_ = -1;
    Numeric = signal.numeric;
    // The bracket stays open so that the caption can put the start time in front of the closing
    // one, while ItemText closes it directly.
    const std::string recording = " [Recording " + IntToStr(RecordingIndex + 1);
    ItemText = signal.Name + recording + "]";
    TyvdRoot* root = signal.root;
    // Guards the index into the recordings; an unknown recording gets no start time and a sample
    // count of 0.
    const bool known = root && RecordingIndex >= 0 && size_t(RecordingIndex) < root->tabs.size();
    std::string start;
    if (known) start = " at " + FormatDateTime(nxDateTimeFormat, root->tabs[size_t(RecordingIndex)].start);
    Caption = ReplaceItem(form, signal.Name + recording + start + "]");
    // The sample count comes from the statistics, so they are built first if there are none yet.
    if (root && signal.statistics.empty()) root->BuildTabPointInfo();
    SampleCount = known && size_t(RecordingIndex) < signal.statistics.size()
                      ? signal.statistics[size_t(RecordingIndex)].samples
                      : 0;
  } else if (auto* c = std::get_if<TcsData*>(&Item); c && *c) {
    ItemText = (*c)->Name;
    Caption = ReplaceItem(form, ItemText);
    Widths[dtcMessage] = kHidden;
    SampleCount = 0;
  } else if (auto* p = std::get_if<TPinChannel*>(&Item); p && *p) {
    ItemText = (*p)->Name;
    Caption = ReplaceItem(form, ItemText);
    Widths[dtcMessage] = kHidden;
    SampleCount = (*p)->SampleCount;
  }
  // Items that are not numbers show their text in the raw column and have nothing for the physical
  // one.
  if (!Numeric) Widths[dtcPhysical] = kHidden;
  if (Widths[dtcMessage] != kHidden) Widths[dtcMessage] = 170;
  Position = 0;
  // No real position or row count is -1, so the fill that follows is not skipped.
  LastPosition = LastRowCount = -1;
  if (IsCalculated()) {
    // The first fill tells the user once; later fills stay quiet.
    Rows.assign(size_t(std::max(0, RowCount - 1)), TDataTableRow{});
    if (RowCount > 1) MessageDlg(kNotImplemented, mtInformation, {mbOK});
    LastPosition = Position;
    LastRowCount = RowCount;
    return;
  }
  FillRows();
}

// RowCount includes the header row, so Rows holds one less. More visible rows lower the highest
// position, so Position is clamped again before the fill.
void TnxDataTable::SetRowCount(int32_t rowCount) {
  RowCount = std::max(0, rowCount);
  Position = int32_t(std::clamp<int64_t>(Position, 0, MaxPosition()));
  FillRows();
}

// The highest position puts the last sample in the last row. With 100 samples and a RowCount of 11
// there are 10 data rows, and 100 - 11 + 1 = 90 shows samples 90 to 99. An item that fits
// completely gives 0.
int32_t TnxDataTable::MaxPosition() const { return int32_t(std::max<int64_t>(0, SampleCount - RowCount + 1)); }

// Any number is accepted and clamped. The result tells whether the table moved; the fill is asked
// for in either case, since LastPosition may have been reset.
bool TnxDataTable::SetPosition(int64_t position) {
  const auto clamped = int32_t(std::clamp<int64_t>(position, 0, MaxPosition()));
  const bool moved = clamped != Position;
  Position = clamped;
  FillRows();
  return moved;
}

// For changes that leave position and row count as they were, such as hex display or a new note.
void TnxDataTable::ForceRefill() {
  LastPosition = LastRowCount = -1;
  FillRows();
}

void TnxDataTable::SetShowHex(bool value) {
  ShowHex = value;
  Headers[dtcRaw] = ShowHex ? "Hex" : "Raw";
  ForceRefill();
}

void TnxDataTable::FillRows() {
  if (std::holds_alternative<std::monostate>(Item)) return;
  if (Position == LastPosition && RowCount == LastRowCount) return;
  LastPosition = Position;
  LastRowCount = RowCount;
  Rows.assign(size_t(std::max(0, RowCount - 1)), TDataTableRow{});
  // NaN marks a row without a raw number, so that LocatorSample never sees one left over from an
  // earlier page.
  rowRaw_.assign(Rows.size(), std::numeric_limits<double>::quiet_NaN());
  if (Rows.empty()) return;
  if (std::holds_alternative<TmdfCN*>(Item))
    FillMdf();
  else if (std::holds_alternative<TyvdSignal*>(Item))
    FillRecording();
  else if (std::holds_alternative<TPinChannel*>(Item))
    FillPin();
  else if (IsCalculated())
    MessageDlg(kNotImplemented, mtInformation, {mbOK});
}

void TnxDataTable::EmptyRows(size_t from) {
  for (size_t q = from; q < Rows.size(); ++q) Rows[q] = TDataTableRow{};
}

void TnxDataTable::FillSpn(TDataTableRow& row, double physical) const {
  if (dm1Spn_) {
    const TDm1SpnReadings r = DecodeDm1Spn(physical);
    row[dtcSpnV1] = IntToStr(r.V1);
    row[dtcSpnV2] = IntToStr(r.V2);
    row[dtcSpnVP] = IntToStr(r.VP);
  } else if (spnItem_) {
    // The shift puts the low 19 bits of the value at the top of the 32-bit word, and higher bits
    // fall out. The bytes are then taken lowest first: 190 becomes 0x17C000, which gives 00 C0 17
    // 00.
    const uint32_t code = uint32_t(LowBitsOfWholePart(physical)) << 13;
    const uint8_t bytes[4] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)};
    row[dtcSpnV1] = IntToStr(TyvdSignalCanMonitor::DecodeSpnV1(bytes));
    row[dtcSpnV2] = IntToStr(TyvdSignalCanMonitor::DecodeSpnV2(bytes));
    row[dtcSpnV4] = IntToStr(TyvdSignalCanMonitor::DecodeSpnV4(bytes));
    row[dtcSpnVP] = IntToStr(TyvdSignalCanMonitor::DecodeSpnVP(bytes));
  }
}

void TnxDataTable::FillMdf() {
  TmdfCN& channel = *std::get<TmdfCN*>(Item);
  TmdfCG* group = channel.Group();
  if (!mdfSet_ || !group) return EmptyRows(0);
  // Limits the page to the samples left: at position 95 of 100 with 10 rows, 5 are read.
  const int64_t count = std::min<int64_t>(int64_t(Rows.size()), std::max<int64_t>(0, SampleCount - Position));
  if (count <= 0) return EmptyRows(0);
  mdfSet_->ReadData(-1, double(Position), double(count));
  const TmdfBufferValues* values = mdfSet_->FindValues(&channel);
  const TmdfBufferValues* times = mdfSet_->FindValues(group->timeChannel);
  // The set may deliver fewer values than asked for, or none; `values` is used only inside the
  // loop, which does not run when it is null.
  const int32_t filled = values ? int32_t(std::min<int64_t>(values->count, count)) : 0;
  const bool text = IsMdfText(channel);
  const TmdfNumberText numberText(channel);
  for (int32_t q = 0; q < filled; ++q) {
    TDataTableRow& row = Rows[size_t(q)];
    const int64_t sample = int64_t(Position) + q;
    row[dtcID] = IntToStr(sample);
    // The time channel's own values come first; a row they do not cover takes the time stored with
    // the value.
    const double time = times && q < times->count ? times->GetTime(q) : values->GetTime(q);
    row[dtcTime] = FloatToStr(time);
    if (text) {
      row[dtcRaw] = values->HasRawTexts() ? values->GetRawText(q) : std::string();
    } else if (values->HasRawNumbers()) {
      const long double rawValue = values->GetRawValue(q);
      // Kept beside the text because a hex cell no longer tells the sign, which LocatorSample
      // needs.
      rowRaw_[size_t(q)] = double(rawValue);
      if (ShowHex) {
        // The whole number as stored: a 64-bit unsigned one may lie above
        // the signed range, and a Double would lose its low bits.
        const uint64_t bits = LowBitsOfWholePart(rawValue);
        // The mask cuts a negative number to the channel's width: -1 in one byte gives "0xFF".
        // Eight bytes need a case of their own, because shifting a 64-bit number by 64 is
        // undefined.
        row[dtcRaw] = "0x" + IntToHex(bits & (channel.byteCount >= 8 ? ~0ULL : ((1ULL << (8 * channel.byteCount)) - 1)),
                                      2 * std::max<int>(1, channel.byteCount));
      } else {
        row[dtcRaw] = numberText.Raw(rawValue);
      }
    }
    // A physical value that is text has no number behind it, so the SPN columns stay empty.
    if (values->physicalKind == mdfPhysText) {
      row[dtcPhysical] = size_t(q) < values->physTexts.size() ? values->physTexts[size_t(q)] : std::string();
    } else if (!text) {
      const double physical = values->Value(q);
      row[dtcPhysical] =
          size_t(q) < values->physNumbers.size() ? numberText.Physical(values->GetPhysValue(q)) : FloatToStr(physical);
      FillSpn(row, physical);
    }
    channel.GetNote(time, row[dtcNotes]);
  }
  EmptyRows(size_t(filled));
}

// On failure consumed_ stays -1, so the next fill tries to start again.
bool TnxDataTable::RestartRecording() {
  consumed_ = -1;
  if (!messages_ || !messages_->First()) return false;
  consumed_ = 0;
  return true;
}

// Leaves the signal holding the message it returns, which the raw value and text calls afterwards
// depend on. Messages that the signal does not accept are passed over without being counted, so
// consumed_ counts the signal's own messages and not those of the reader.
bool TnxDataTable::NextRecordingMessage(double& time) {
  TyvdSignal& signal = *std::get<TyvdSignal*>(Item);
  const uint8_t* message = nullptr;
  while (messages_->Next(message, time)) {
    if (!signal.ReadMessage(message)) continue;
    ++consumed_;
    return true;
  }
  return false;
}

bool TnxDataTable::SkipRecordingMessages(int64_t count) {
  double time = 0;
  for (int64_t i = 0; i < count; ++i)
    if (!NextRecordingMessage(time)) return false;
  return true;
}

void TnxDataTable::FillRecording() {
  TyvdSignal& signal = *std::get<TyvdSignal*>(Item);
  if (!messages_) return EmptyRows(0);
  // Pages further on continue the walk; only a page behind it starts over.
  if (consumed_ < 0 || consumed_ > Position) {
    if (!RestartRecording()) return EmptyRows(0);
  }
  // A first page of 10 full rows leaves consumed_ at 10 if each message gave a row: position 10
  // then skips nothing and position 25 skips 15, while position 5 has started over and skips 5.
  if (!SkipRecordingMessages(Position - consumed_)) return EmptyRows(0);
  size_t q = 0;
  double time = 0;
  while (q < Rows.size() && NextRecordingMessage(time)) {
    if (!signal.GetRawValue(raw_)) continue;
    TDataTableRow& row = Rows[q];
    row[dtcID] = IntToStr(int64_t(Position) + int64_t(q));
    row[dtcTime] = FloatToStr(time);
    if (Numeric) {
      std::string text;
      if (ShowHex)
        row[dtcRaw] = HexOfBytesReversed(raw_.data(), raw_.size());
      else
        row[dtcRaw] = signal.GetRawNumberText(raw_, text) ? text : "Data cannot be read";
      double physical = 0;
      // A signal without a physical value shows its raw number in the physical column, and the SPN
      // readings are then left out.
      const bool decoded =
          signal.hasPhysicalValue ? signal.GetValue(raw_, physical) : signal.GetRawNumber(raw_, physical);
      if (decoded) {
        row[dtcPhysical] = FloatToStr(physical);
        if (signal.hasPhysicalValue) FillSpn(row, physical);
      } else {
        row[dtcPhysical] = "Data cannot be read";
      }
    } else {
      std::string text;
      row[dtcRaw] = signal.GetStringValue(raw_, text) ? text : "Data cannot be read";
    }
    row[dtcMessage] = signal.GetRawText(1);
    row[dtcNotes] = signal.GetNote(RecordingIndex, time);
    ++q;
  }
  EmptyRows(q);
}

void TnxDataTable::FillPin() {
  TPinChannel& channel = *std::get<TPinChannel*>(Item);
  size_t q = 0;
  // Seeks on each fill, so it does not matter where an export or an earlier page left the
  // channel's reading. If the seek fails, all rows are blanked.
  if (channel.SeekSample(Position)) {
    double time = 0, value = 0;
    const uint8_t* raw = nullptr;
    while (q < Rows.size() && channel.ReadNextSampleAndRaw(time, value, raw)) {
      TDataTableRow& row = Rows[q];
      row[dtcID] = IntToStr(int64_t(Position) + int64_t(q));
      row[dtcTime] = FloatToStr(time);
      row[dtcRaw] = raw ? HexOfBytesReversed(raw, channel.RawSize) : std::string();
      row[dtcPhysical] = FloatToStr(value);
      row[dtcNotes] = channel.GetNote(time);
      ++q;
    }
  }
  EmptyRows(q);
}

// Like the other moves below, returns true only if the table really moved.
bool TnxDataTable::LineUp() { return Position > 0 && SetPosition(int64_t(Position) - 1); }

bool TnxDataTable::LineDown() { return Position < MaxPosition() && SetPosition(int64_t(Position) + 1); }

bool TnxDataTable::PageUp() { return Position > PageSize() && SetPosition(int64_t(Position) - PageSize()); }

// A page is turned only if the whole step ends before the highest position; otherwise the table
// stays where it is.
bool TnxDataTable::PageDown() {
  return Position < SampleCount - RowCount - PageSize() + 1 && SetPosition(int64_t(Position) + PageSize());
}

bool TnxDataTable::GoToFirstPoint() { return Position > 0 && SetPosition(0); }

bool TnxDataTable::GoToLastPoint() { return Position < MaxPosition() && SetPosition(MaxPosition()); }

void TnxDataTable::GoToTime(double time) {
  if (IsCalculated()) {
    MessageDlg(kNotImplemented, mtInformation, {mbOK});
    return;
  }
  // NaN compares false with everything and cannot be converted to a position, so the table stays
  // where it is.
  if (std::isnan(time)) return;
  if (auto* m = std::get_if<TmdfCN*>(&Item); m && *m) {
    TmdfCN& channel = **m;
    // With a period the time is divided by it: 2.35 s at 0.1 s per sample gives floor(23.5) = 23.
    // With neither a period nor a group to search, the position stays 0.
    int64_t position = 0;
    TmdfCG* group = channel.Group();
    // A channel without a sampling period is found by its times.
    if (channel.samplingRate > 0)
      // Taken within the samples before it becomes a position: a time far
      // past the end (or a tiny period) is the end.
      position = int64_t(std::clamp(std::floor(time / channel.samplingRate), 0.0, double(SampleCount)));
    else if (group && channel.reader)
      position = channel.reader->FindRecordByTime(*group, Position, time);
    SetPosition(std::max<int64_t>(0, position));
  } else if (std::holds_alternative<TyvdSignal*>(Item)) {
    // The walk has to begin at the first message, since it only runs forward and the wanted time
    // may lie behind it.
    if (!RestartRecording()) return;
    double t = 0;
    while (NextRecordingMessage(t))
      if (t >= time) break;
    // The count includes the message that ended the loop, so count - 2 is the sample before it.
    // With messages at 0, 1, 2 and 3 s, a time of 2 stops at count 3 and gives position 1, with
    // the wanted sample in the second row.
    const int64_t count = consumed_;
    // The search has moved the walk and the signal's current message, so the page is read again
    // even if the position turns out the same.
    LastPosition = -1;
    SetPosition(std::max<int64_t>(0, count - 2));
  } else if (auto* p = std::get_if<TPinChannel*>(&Item); p && *p) {
    // A time past what the channel's milliseconds reach is its end.
    const double ms = std::clamp(std::trunc(time * 1000), 0.0, double(std::numeric_limits<uint32_t>::max()));
    // The time is cut to whole milliseconds, 1.2349 s to 1234. As for recordings, the table starts
    // one sample before the one found.
    const int32_t index = (*p)->FindSampleIndex(uint32_t(ms));
    SetPosition(std::max<int64_t>(0, int64_t(index) - 1));
  }
}

// An MDF channel is written from the set that LoadTable made, so it can be exported only after
// loading. False means that nothing was written or that the writer reported failure.
bool TnxDataTable::Export(const std::string& fileName, IConverterProgress* progress) {
  TnxMultiCacheWriter out;
  if (auto* m = std::get_if<TmdfCN*>(&Item); m && *m && mdfSet_)
    return WriteMdfTextTable(fileName, out, *mdfSet_, progress);
  if (auto* s = std::get_if<TyvdSignal*>(&Item); s && *s) {
    // A separate reader leaves messages_ and consumed_ where the table's pages need them. It is
    // returned to the signal whether or not the writing succeeds.
    TyvdMessagesReader* reader = (*s)->AddMessagesReader(RecordingIndex);
    if (!reader) return false;
    const bool written = WriteRecordingTextTable(fileName, out, *reader, SampleCount, progress);
    (*s)->RemoveMessagesReader(reader);
    return written;
  }
  if (auto* p = std::get_if<TPinChannel*>(&Item); p && *p) {
    // The table's pages move the channel's reading; the export starts at the first sample.
    (*p)->SeekSample(0);
    const bool written = WritePinTextTable(fileName, out, **p, progress);
    // The writer has moved the channel's reading, so the next fill must not be skipped.
    LastPosition = -1;
    return written;
  }
  MessageDlg(kNotImplemented, mtInformation, {mbOK});
  return false;
}

bool TnxDataTable::BelongsTo(const void* file) const {
  // Without this test a null file would match an item whose own file pointer is null.
  if (!file) return false;
  if (auto* m = std::get_if<TmdfCN*>(&Item); m && *m) return (*m)->root == file;
  if (auto* s = std::get_if<TyvdSignal*>(&Item); s && *s) return (*s)->root == file;
  if (auto* c = std::get_if<TcsData*>(&Item); c && *c) return (*c)->Root == file;
  if (auto* p = std::get_if<TPinChannel*>(&Item); p && *p) return (*p)->Root == file;
  return false;
}

// Compares the address with the held item, whatever its kind. A recorded signal must match in the
// recording too, because the same signal object serves several recordings. Returns true if the
// page was filled again.
bool TnxDataTable::NoteRead(const void* item, uint16_t recording) {
  if (!item) return false;
  const bool mine = std::visit(
      [item](const auto& object) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(object)>>)
          return static_cast<const void*>(object) == item;
        else
          return false;
      },
      Item);
  if (!mine || (std::holds_alternative<TyvdSignal*>(Item) && int32_t(recording) != RecordingIndex)) return false;
  ForceRefill();
  return true;
}

void* TnxDataTable::ItemObject() const {
  if (auto* c = std::get_if<TmdfCN*>(&Item)) return *c;
  if (auto* s = std::get_if<TyvdSignal*>(&Item)) return *s;
  if (auto* d = std::get_if<TcsData*>(&Item)) return *d;
  if (auto* p = std::get_if<TPinChannel*>(&Item)) return *p;
  return nullptr;
}

// Reads the numbers back from the cells, so they are as exact as the shown text. Blank rows and
// text items give false; a cell that cannot be read as a number still gives true, with NaN as its
// value.
bool TnxDataTable::LocatorSample(int32_t row, uint8_t displayMode, double& time, double& value, int32_t& digits) const {
  if (row < 0 || size_t(row) >= Rows.size()) return false;
  const TDataTableRow& cells = Rows[size_t(row)];
  if (cells[dtcTime].empty() || cells[dtcPhysical].empty()) return false;
  // Values that are text have no place on a value axis.
  int32_t bytes = 8;
  if (auto* c = std::get_if<TmdfCN*>(&Item)) {
    if ((*c)->dataType == mdfString || (*c)->dataType == mdfByteArray) return false;
    // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2.
    bytes = int32_t(((*c)->bitCount + 7) / 8);
  } else if (auto* s = std::get_if<TyvdSignal*>(&Item)) {
    if (!(*s)->numeric) return false;
    bytes = (*s)->byteCount;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  time = StrToFloatDef(cells[dtcTime], nan);
  if (displayMode == 2) {
    value = StrToFloatDef(cells[dtcPhysical], nan);
  } else if (ShowHex) {
    // Stays NaN for items without a branch below, as their hex text is not decoded here.
    value = nan;
    if (std::holds_alternative<TmdfCN*>(Item)) {
      // The raw value of the record itself, signed or not.
      if (size_t(row) < rowRaw_.size()) value = rowRaw_[size_t(row)];
    } else if (auto* s = std::get_if<TyvdSignal*>(&Item)) {
      // The hex cell holds the raw bytes, last byte first: the item decodes them.
      std::vector<uint8_t> raw;
      double number = 0;
      if (BytesOfReversedHex(cells[dtcRaw], raw) && (*s)->GetRawNumber(raw, number)) value = number;
    }
  } else {
    value = StrToFloatDef(cells[dtcRaw], nan);
  }
  // Mode 0 asks for two hex digits per byte, so 2 bytes give 4; -1 stands for no fixed number of
  // digits.
  digits = displayMode == 0 ? 2 * bytes : -1;
  return true;
}
