/*
 * Turns recorded messages, each a handle, a time stamp and eight data bytes, into values of single
 * signals. The LoadItem methods pick an item's record and pass it to LoadItemCommon, which sets
 * the message handle, decoder, assembly rule and conversion and enters the signal in the DAQ's
 * lists. After that, ReadMessage is fed messages in recording order, since frames of longer values
 * build up in assembly between calls; once it returns true, GetRawValue and the conversion give
 * the value. CAN monitor signals add FlexRay groups and long frames to this path. GPS signals are
 * set up by SetGpsValue instead and decode their bytes themselves.
 */
#include "recording/TyvdSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "platform/DateTime.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdMessagesReader.h"
#include "recording/TyvdReaderLinks.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"

// The links may be null. Notes then raise no events, and ReadCursorValue leaves NaN.
TyvdSignal::TyvdSignal(const TyvdReaderLinks* readerLinks, TyvdRoot* r)
    : TyvdChannel(readerLinks),
      root(r),
      events_(readerLinks ? readerLinks->events : nullptr),
      blocks_(readerLinks ? readerLinks->blocks : nullptr) {}

// Defined here, where TyvdMessagesReader is a complete type, as destroying the owned readers
// requires.
TyvdSignal::~TyvdSignal() = default;

// The signal owns the reader. The returned pointer holds until RemoveMessagesReader is called with
// it or the signal is destroyed.
TyvdMessagesReader* TyvdSignal::AddMessagesReader(int tab) {
  messagesReaders_.push_back(std::make_unique<TyvdMessagesReader>(this, tab));
  return messagesReaders_.back().get();
}

// Key under which notes are stored and found again, so a change of format would cut off notes
// already saved. Tabs count from 1 and are padded to five digits: handle 0x0123 in tab 0 gives
// "ItemHandle: 0123 RecordingNr: 00001".
std::string TyvdSignal::NotesSection(int tab) const {
  std::string number = std::to_string(tab + 1);
  if (number.size() < 5) number.insert(0, 5 - number.size(), '0');
  return "ItemHandle: " + IntToHex(itemHandle, 4) + " RecordingNr: " + number;
}

std::string TyvdSignal::GetNote(int tab, double time) const { return root->notes.Read(NotesSection(tab), time); }

// The event goes out whether or not the note could be saved; the result tells about the saving
// alone.
bool TyvdSignal::WriteNote(int tab, const std::string& note, double time) {
  // Notes of a temporary copy live only while it is loaded.
  const bool saved = root->notes.Write(NotesSection(tab), time, note, !root->IsTemporaryCopy());
  if (events_ && events_->OnYvdNoteRead) events_->OnYvdNoteRead(this, static_cast<uint16_t>(tab), time, note);
  return saved;
}

// Replays the stored notes of a tab through the same event that WriteNote raises. Without a
// handler the store is not walked.
void TyvdSignal::ReadNotes(int tab) {
  if (!events_ || !events_->OnYvdNoteRead) return;
  root->notes.ForEach(NotesSection(tab), [&](double time, const std::string& note) {
    events_->OnYvdNoteRead(this, static_cast<uint16_t>(tab), time, note);
  });
}

// Leaves the signal's value at cursorTime in cursorValue, or NaN when there is none. With convert
// it is the physical value, otherwise the raw number; held keeps the last value up to the next one
// instead of drawing a line between them. The walk runs through ReadMessage and so overwrites the
// signal's assembly.
void TyvdSignal::ReadCursorValue(int tab, bool convert, bool held) {
  cursorValue = std::numeric_limits<double>::quiet_NaN();
  if (tab < 0 || size_t(tab) >= root->tabs.size() || !blocks_) return;
  const TyvdTab& t = root->tabs[tab];
  // Starting earlier by the largest gap between values lets the walk meet the value before the
  // cursor: at 12.0 s with a gap of 0.5 s it starts from 11.5 s. TimeShift is taken off because
  // the cursor lies on the shifted time axis and the blocks do not.
  const double margin = size_t(tab) < statistics.size() ? statistics[tab].largestInterval : 0;
  const double start = std::max(cursorTime - margin - TimeShift, 0.0);
  // Ten further blocks back give room for values whose first frames lie earlier, but the walk does
  // not leave the tab.
  const int64_t first =
      std::max<int64_t>(t.firstBlock, blocks_->FindBlockByTime(root, uint16_t(tab), -1, -1, start) - 10);
  if (first > t.lastBlock) return;
  bool haveBefore = false, haveAfter = false, exact = false;
  double timeBefore = 0, valueBefore = 0, timeAfter = 0, valueAfter = 0;
  TByteDynArray raw;
  // A walk a failed read ended gives no value.
  const bool walked = root->WalkCachedBlocks(first, t.lastBlock, [&](const uint8_t* m) {
    if (yvd::GetLE16(m) == 0 || !ReadMessage(m)) return true;
    // The signed reading turns a stamp before the tab's first into a negative time, which is
    // skipped: 990 against 1000 gives -10 rather than a huge unsigned number.
    const int32_t inTab = static_cast<int32_t>(yvd::GetBE32(m + 2) - t.firstTimeStamp);
    if (inTab < 0) return true;
    const double time = inTab / 1000.0 + TimeShift;
    double v;
    const bool decoded = GetRawValue(raw) && (convert ? GetValue(raw, v) : GetRawNumber(raw, v));
    // A value that cannot be decoded is passed over, except one exactly at the cursor with nothing
    // before it: that ends the walk and leaves NaN, so no later value stands in for it.
    if (!decoded) return !(time == cursorTime && !haveBefore);
    if (time < cursorTime) {
      haveBefore = true;
      timeBefore = time;
      valueBefore = v;
      return true;
    }
    if (time == cursorTime) {
      exact = true;
      valueBefore = v;
      return false;
    }
    // A later value counts only together with an earlier one. When the cursor lies before the
    // first value, the result stays NaN.
    haveAfter = haveBefore;
    timeAfter = time;
    valueAfter = v;
    return false;
  });
  if (!walked) return;
  // An exact hit, a held signal or a cursor past the last value takes the earlier value as it is.
  // Otherwise it is interpolated: 100 at 10 s and 200 at 12 s give 125 at 10.5 s. The divisor is
  // above zero, as the two times lie on either side of the cursor.
  if (exact || (haveBefore && (held || !haveAfter)))
    cursorValue = valueBefore;
  else if (haveAfter)
    cursorValue = valueBefore + (valueAfter - valueBefore) * (cursorTime - timeBefore) / (timeAfter - timeBefore);
}

// Destroys the reader, so the caller's pointer is dead afterwards. A pointer this signal does not
// own is ignored.
void TyvdSignal::RemoveMessagesReader(TyvdMessagesReader* messagesReader) {
  for (auto it = messagesReaders_.begin(); it != messagesReaders_.end(); ++it)
    if (it->get() == messagesReader) {
      messagesReaders_.erase(it);
      return;
    }
}

// Tells null from non-null and does not look at the signal's class.
bool IsYvdSignal(const TyvdSignal* signal) { return signal != nullptr; }

// The path stays empty until bus, module and protocol are all set. Each setter calls this, so they
// may come in any order.
void TyvdSignal::UpdatePath() {
  Path = (!Bus.empty() && !Module.empty() && !Protocol.empty()) ? Bus + " \\ " + Module + " \\ " + Protocol : "";
}
void TyvdSignal::SetBus(const std::string& text) {
  Bus = Trim(text);
  UpdatePath();
}
void TyvdSignal::SetModule(const std::string& text) {
  Module = text;
  UpdatePath();
}
void TyvdSignal::SetProtocol(const std::string& text) {
  Protocol = text;
  UpdatePath();
}

// Bits 8 to 11 of a handle are the frame number of values spread over several frames: 0x23F1 gives
// frameBase 3 and baseHandle 0x20F1. Single-frame rules compare the whole handle instead.
void TyvdSignal::SetMessageHandle(uint16_t handle) {
  messageHandle = handle;
  frameBase = (handle >> 8) & 0x0F;
  baseHandle = handle & 0xF0FF;
}

// Source kinds 1 and 4 count their periods by another table than the rest: kind 5 means 0.25 there
// and 0.05 elsewhere. A kind of 15 or more, such as 255, gives 0.1. sourceKind must be set first,
// which is why the LoadItem methods call this after LoadItemCommon.
void TyvdSignal::SetSamplingKind(uint8_t kind) {
  samplingKind = kind;
  static const double slowKinds[] = {0, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 0.1, 0.1};
  static const double otherKinds[] = {0, 0, 0, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60};
  const bool first = sourceKind == 1 || sourceKind == 4;
  samplingPeriod = kind < 15 ? (first ? slowKinds[kind] : otherKinds[kind]) : 0.1;
}

// Kinds whose table entry is 0 have no period to show and get a name instead: kind 0 for source
// kinds 1 and 4, kinds 0 to 2 for the others.
std::string TyvdSignal::GetSamplingText() const {
  if (sourceKind == 6) return "GPS mode";
  const bool first = sourceKind == 1 || sourceKind == 4;
  if (first && samplingKind == 0) return "Polling Mode";
  if (!first && samplingKind <= 2) {
    static const char* const texts[] = {"Slow", "Medium", "Fast"};
    return texts[samplingKind];
  }
  return FloatToStr(samplingPeriod);
}

// A tab's duration is divided by 1000 here. An index outside the list, or a tab without a
// duration, leaves 0.
void TyvdSignal::SetRecordingIndex(int tab) {
  recordingIndex = tab;
  tabDuration = 0;
  if (tab >= 0 && size_t(tab) < root->tabs.size() && root->tabs[tab].duration != 0)
    tabDuration = root->tabs[tab].duration / 1000.0;
}

// Keeps the root's hasSelection in step. Selecting settles it at once, while deselecting has to
// look through the signals for another selected one.
void TyvdSignal::SetSelected(bool value) {
  selected = value;
  if (value) {
    root->hasSelection = true;
    return;
  }
  bool any = false;
  for (const auto& s : root->signals) any = any || s->selected;
  root->hasSelection = any;
}

// A CAN monitor signal takes its length from the record once one is loaded; for other items the
// value type fixes it. 0 means a type without a fixed width.
uint8_t TyvdSignal::GetBitCount() const {
  if (itemType == yvditCanMonitor) return info ? info->bit_length : bitLength;
  switch (valueType) {
    case 3:
      return 1;
    case 4:
    case 5:
      return 8;
    case 6:
    case 7:
    case 12:
      return 16;
    case 8:
    case 9:
    case 10:
      return 32;
    case 11:
      return 64;
    default:
      return 0;
  }
}

// Brings the two numberings of value types to one: 4 is a bit, 3 unsigned, 2 signed, 1 floating
// point and 0 not a number.
uint8_t TyvdSignal::GetNumericKind() const {
  if (itemType == yvditCanMonitor) {
    switch (canValueKind) {
      case 1:
        return 3;
      case 2:
        return 2;
      case 3:
        return 1;
      default:
        return 0;
    }
  }
  switch (valueType) {
    case 3:
      return 4;
    case 4:
    case 6:
    case 8:
      return 3;
    case 5:
    case 7:
    case 9:
      return 2;
    case 10:
    case 11:
    case 12:
      return 1;
    default:
      return 0;
  }
}

std::string TyvdSignal::GetValueTypeText() const {
  if (sourceKind == 6) return "64bit GPS";
  // The byte-order flag marks a little-endian CAN monitor value, and the
  // bytes of any other item stored big-endian.
  const bool littleEndian = sourceKind == 4 ? byteOrderFlag : !byteOrderFlag;
  const std::string suffix = littleEndian ? " (Little Endian)" : " (Big Endian)";
  if (itemType == yvditCanMonitor) {
    const std::string bits = std::to_string(bitLength);
    switch (canValueKind) {
      case 1:
        return bits + " bit Unsigned Integer" + suffix;
      case 2:
        return bits + " Signed Integer" + suffix;
      case 3:
        return bits + " IEEE 754" + suffix;
      default:
        return "Unknown";
    }
  }
  static const char* const texts[] = {"",
                                      "Raw data",
                                      "String value",
                                      "Bit field",
                                      "8bit Unsigned Integer",
                                      "8bit Signed Integer",
                                      "16bit Unsigned Integer",
                                      "16bit Signed Integer",
                                      "32bit Unsigned Integer",
                                      "32bit Signed Integer",
                                      "32bit IEEE 754 - Single",
                                      "64bit IEEE 754 - Double",
                                      "16bit IEEE 754 - Half"};
  // Types below 4 are raw data, text and bits and get no byte-order suffix; a type outside the
  // table gives an empty text.
  if (valueType == 0 || valueType > 12) return "";
  return std::string(texts[valueType]) + (valueType >= 4 ? suffix : "");
}

bool TyvdSignal::IsGpsPosition() const {
  auto* gps = dynamic_cast<const TyvdSignalGPS*>(this);
  return gps && gps->gpsValue == yvdgvLatLng;
}

// True for a signal whose value comes whole from one eight-byte CAN frame through the plain CAN
// decoder. Each condition excludes a path that needs more than that, such as a window, a group or
// several frames.
bool TyvdSignal::ReadsSingleCanFrames() const {
  if (rule != Rule::Single && rule != Rule::Multiplexed) return false;
  // The exact class is asked for, since a derived one could override the reading; it also makes
  // the cast below valid.
  if (typeid(*this) != typeid(TyvdSignalCanMonitor)) return false;
  const auto& can = static_cast<const TyvdSignalCanMonitor&>(*this);
  if (!can.flexrayGroup.empty() || can.flexray || can.longFrame || (can.activeMember && can.activeMember != &can))
    return false;
  return sourceKind == 4 && rawRoutine == RawRoutine::Can && decoder == Decoder::Can && hasPhysicalValue &&
         assembly.size() == 8;
}

// Shared part of the LoadItem methods; itemType and, for CAN monitor signals, the flexray and
// longFrame flags must be set before the call. The signal keeps pointers into the record, so the
// record has to stay in place as long as the signal uses it; ImportDbcSignals sets them again
// after its list has grown.
void TyvdSignal::LoadItemCommon(const Tcore_daq_item_struct& it, bool flexrayItem) {
  item = &it;
  info = &it.info;
  SetSourceKind(it.info.source_kind);
  ItemDisplayName(it.info, Name, Units);
  itemHandle = it.handle;
  auto* can = dynamic_cast<TyvdSignalCanMonitor*>(this);
  // FlexRay signals of the same name form a group under the first one found, the head, which then
  // reads for all of them. The search goes by Name, so that is set above. The group's order
  // matters, because ReadMessage takes the first member whose selector fits.
  if (can && can->flexray) {
    for (const auto& other : root->signals) {
      auto* head = dynamic_cast<TyvdSignalCanMonitor*>(other.get());
      if (!head || !head->flexray || head->Name != Name) continue;
      if (head->flexrayGroup.empty()) head->flexrayGroup.push_back(head);
      // The first joiner goes before the head; later ones after.
      if (head->flexrayGroup.size() == 1)
        head->flexrayGroup.insert(head->flexrayGroup.begin(), can);
      else
        head->flexrayGroup.push_back(can);
      can->groupHead = head;
      break;
    }
  }

  TyvdDAQ& daq = *root->daq;
  // An index set beforehand wins, as AddSourceAddressCopy relies on. Otherwise the item's own
  // handle is looked up, and for anything but FlexRay a sibling's entry will do when the item has
  // none.
  int e = daqEntryIndex >= 0 ? daqEntryIndex : daq.IndexOfHandle(itemHandle);
  if (e < 0 && !flexrayItem) {
    std::vector<uint16_t> siblings;
    if (FindSiblingHandles(root->yvs->Structure(), itemHandle, siblings))
      for (uint16_t h : siblings)
        if ((e = daq.IndexOfHandle(h)) >= 0) break;
  }
  daqEntryIndex = e;
  // A DAQ entry replaces the message handle the caller may have set; without one that handle
  // stands. For FlexRay the frame number is cleared, so that frameBase becomes 0, where assembly
  // starts.
  if (e >= 0) {
    uint16_t handle = TyvdDAQ::MessageHandle(daq.entries[e]);
    if (flexrayItem) handle &= 0xF0FF;
    SetMessageHandle(handle);
    // Three bits hold offsets 0 to 7; TyvdSignalCanMonitor::LoadItem puts the full offset of
    // longer values in place afterwards.
    byteOffset = daq.entries[e][5] & 0x07;
  } else if (itemType == yvditCanMonitor) {
    byteOffset = it.info.start_bit / 8;
  }

  SetupDecoder(it.info.value_type, it.info.start_bit, (it.info.bit_flags & 1) != 0, it.value_mask, it.multiplex_mark,
               static_cast<uint8_t>(it.shift_right & 0xFF), static_cast<uint8_t>(it.shift_left & 0xFF),
               it.info.bit_length);

  // Values over eight bytes, FlexRay payloads and long frames are built from several messages; the
  // rest keep the rule they have. Items other than CAN monitor signals number their frames from
  // frameBase, FlexRay numbers run in a cycle, and long frames state their length in the first
  // frame.
  if (assembly.size() > 8 || (can && (can->flexray || can->longFrame))) {
    if (!can)
      rule = Rule::OrderedFrames;
    else if (can->longFrame)
      rule = can->sourceAddress ? Rule::LengthLedSourceAddress : Rule::LengthLed;
    else
      rule = Rule::CyclicFrames;
    if (rule == Rule::OrderedFrames) assemblyFill = 0;
    // A member of a FlexRay group is left out, because its head is listed and reads for it.
    if (!(can && can->groupHead)) daq.wideSignals.push_back(this);
  } else {
    // Entered under the handle as it stands now; a later SetMessageHandle does not move the entry.
    daq.signalsByHandle[messageHandle].push_back(this);
  }
  // Keeps as many low bits as the value has: one bit gives 255 >> 7 = 1.
  if (valueType == 3 && sourceKind == 1) bitMask = static_cast<uint8_t>(255u >> (8 - GetBitCount()));

  // A lookup table with points comes before any formula. Without one, the marker 0x0A selects the
  // two-stage formula, and other items get the plain rational one.
  const Tlookup_table_struct* table = root->yvs->FindLookupTable(it.info.lookup_table_id);
  if (table && table->point_count > 0) {
    tableX = table->x_values;
    tableY = table->y_values;
    SetTableConversion(table->lookup_mode != 1);
    if ((sourceKind == 4 || sourceKind == 5) && CharsToString(table->input_units) == "mVolts")
      RescaleTableX(it.info.num_factor, it.info.num_offset);
  } else if (it.info.conv2_marker == 0x0A) {
    SetRationalTwoStage(it.info.num_factor, it.info.num_offset, it.info.den_factor, it.info.den_offset, it.info.conv2_1,
                        it.info.conv2_2, it.info.conv2_3, it.info.conv2_4);
  } else {
    SetRational(it.info.num_factor, it.info.num_offset, it.info.den_factor, it.info.den_offset);
  }
}

// From here on the handle alone is not enough: MatchesMessage also compares the data bytes with
// multiplexMask and multiplexValue.
void TyvdSignal::AssignMultiplexer(TyvdChannel& multiplexer) {
  TyvdChannel::AssignMultiplexer(multiplexer);
  rule = Rule::Multiplexed;
}

// Tells whether a message belongs to this signal without changing any state. A match does not yet
// mean a value, since ReadMessage may need more frames.
bool TyvdSignal::MatchesMessage(const uint8_t* m) {
  const uint16_t h = yvd::GetLE16(m);
  switch (rule) {
    case Rule::Single:
      return h == messageHandle;
    case Rule::Multiplexed:
      if (h != messageHandle) return false;
      // Data bytes start at 6. With mask 0xFF and value 0x05 for the first one, frames beginning
      // with 5 pass; bytes with mask 0 and value 0 do not matter.
      for (int i = 0; i < 8; ++i)
        if ((m[6 + i] & multiplexMask[i]) != multiplexValue[i]) return false;
      return true;
    case Rule::OrderedFrames: {
      if ((h & 0xF0FF) != baseHandle) return false;
      const int f = (h >> 8) & 0x0F;
      // A frame counts if it fits whole into the assembly: 16 bytes from frameBase 2 take frames 2
      // and 3, while frame 4 would need 24.
      return f >= frameBase && size_t(8) * (f - frameBase + 1) <= assembly.size();
    }
    // The other rules take any frame number here and leave its order to ReadMessage.
    default:
      return (h & 0xF0FF) == baseHandle;
  }
}

// Lists the handles this signal may read. A value in several frames gives 16 of them: base 0x20F1
// runs from 0x20F1 to 0x2FF1.
void TyvdSignal::AddHandlesRead(std::vector<uint16_t>& handles) const {
  if (rule == Rule::Single || rule == Rule::Multiplexed) {
    handles.push_back(messageHandle);
  } else if ((baseHandle & 0x0F00) == 0) {
    // The base with any frame number in bits 8 to 11.
    for (uint16_t f = 0; f < 16; ++f) handles.push_back(uint16_t(baseHandle | f << 8));
  }
}

std::string TyvdSignal::GetRawText(int layout) const { return yvd::FramesToHex(assembly, layout); }

// A frame that would reach past the end of the assembly is refused whole, with nothing copied.
bool TyvdSignal::CopyFrame(const uint8_t* data, size_t at) {
  if (at + 8 > assembly.size()) return false;
  std::memcpy(assembly.data() + at, data, 8);
  return true;
}

// Takes one message and returns true when it completes a value in assembly. Messages of other
// signals leave the state alone, but the signal's own frames must come in recording order.
bool TyvdSignal::ReadMessage(const uint8_t* m) {
  // The signal's own rule: a FlexRay group head answers for its whole group
  // in MatchesMessage, but assembles only its own frames.
  if (!TyvdSignal::MatchesMessage(m)) return false;
  const uint8_t* data = m + 6;
  // The frame number lies in bits 8 to 11 of the handle, which is the low nibble of the message's
  // second byte.
  const int f = (m[1]) & 0x0F;
  switch (rule) {
    case Rule::Single:
    case Rule::Multiplexed:
      std::memcpy(assembly.data(), data, std::min<size_t>(8, assembly.size()));
      return true;
    case Rule::OrderedFrames: {
      // The fill level says which frame is due: with frameBase 2, frame 4 is taken when 16 bytes
      // are there. A repeated or skipped frame drops the value until the first frame comes again.
      if (f == frameBase) {
        assemblyFill = 0;
      } else if (assemblyFill != 8 * (f - frameBase)) {
        assemblyFill = 0;
        return false;
      }
      CopyFrame(data, size_t(8) * (f - frameBase));
      assemblyFill = 8 * (f - frameBase + 1);
      return size_t(assemblyFill) >= assembly.size();
    }
    case Rule::CyclicFrames:
    case Rule::LengthLed:
    case Rule::LengthLedSourceAddress: {
      if (f == frameBase) {
        // Cleared before the checks below, so that after a refused first frame the frames that
        // follow are not taken for its continuation.
        assemblyFill = 0;
        if (frameBase != 0) return false;
        if (rule != Rule::CyclicFrames) {
          // The first frame of a long message gives the data length in its last byte. A message
          // too short to reach the value is passed over: offset 10 with 2 bytes needs 12, so a
          // length of 11 is refused.
          const uint8_t d = data[7];
          if (d < uint32_t(byteOffset) + byteCount) return false;
          // Byte 3 of the first frame is the sender's address and must equal the one in the DAQ
          // entry. Without an entry any sender is taken.
          if (rule == Rule::LengthLedSourceAddress && daqEntryIndex >= 0 &&
              data[3] != root->daq->entries[daqEntryIndex][12])
            return false;
          // Room for the first frame and the data rounded up to whole frames: a length of 20 gives
          // 24 + 8 = 32 bytes. Refilling with zeros removes what an earlier message left.
          assembly.assign(((d + 7) / 8) * 8 + 8, 0);
          rawLength_ = d;
        }
        CopyFrame(data, 0);
        assemblyFill = 8;
        expectedFrame_ = 1;
      } else if (assemblyFill > 0 && size_t(assemblyFill) < assembly.size() && f == expectedFrame_) {
        CopyFrame(data, assemblyFill);
        assemblyFill += 8;
        // Numbers go on from 1 after 15, since 0 marks the first frame.
        expectedFrame_ = expectedFrame_ == 15 ? 1 : expectedFrame_ + 1;
      } else {
        // An unexpected frame drops a half-built value. A complete one stays, so it can still be
        // read until the next first frame.
        if (size_t(assemblyFill) < assembly.size()) assemblyFill = 0;
        return false;
      }
      return size_t(assemblyFill) >= assembly.size();
    }
  }
  return false;
}

// ---- item classes ----

namespace {

// Null when either index is out of range. The result points into the list and holds while the list
// keeps its items in place.
template <class Entry>
const Tcore_daq_item_struct* ItemAt(const std::vector<Entry>& entries, int entry, int index) {
  if (entry < 0 || size_t(entry) >= entries.size()) return nullptr;
  const auto& items = entries[entry].items;
  if (index < 0 || size_t(index) >= items.size()) return nullptr;
  return &items[index];
}

}  // namespace

// itemType is set first because LoadItemCommon reads it. With an index out of range the signal
// keeps the type and stays otherwise unloaded; the LoadItem methods below do the same.
void TyvdSignalDiagnosticPID::LoadItem(const Tpid_remote_list_struct& list, int entry, int index) {
  itemType = yvditDiagnosticPID;
  if (auto* it = ItemAt(list.entries, entry, index)) {
    LoadItemCommon(*it);
    SetSamplingKind(list.entries[entry].rate_code);
  }
}

void TyvdSignalDiagnosticAddress::LoadItem(const TAddress_remote_list_struct& list, int entry, int index) {
  itemType = yvditDiagnosticAddress;
  if (auto* it = ItemAt(list.entries, entry, index)) {
    LoadItemCommon(*it);
    SetSamplingKind(list.entries[entry].rate_code);
  }
}

void TyvdSignalCCP::LoadItem(const Tccp_remote_list_struct& list, int entry, int index) {
  itemType = yvditCCP;
  if (auto* it = ItemAt(list.entries, entry, index)) {
    LoadItemCommon(*it);
    SetSamplingKind(list.entries[entry].rate_code);
  }
}

// Takes the list as changeable because the shift is cleared in the record itself, before
// LoadItemCommon hands it to the decoder. Kind 255 lies past the tables and gives a period of 0.1.
void TyvdSignalInstrumentation::LoadItem(Tinst_remote_list_struct& list, int entry, int index) {
  itemType = yvditInstrumentation;
  if (entry < 0 || size_t(entry) >= list.entries.size()) return;
  auto& items = list.entries[entry].items;
  if (index < 0 || size_t(index) >= items.size()) return;
  // No shift applies to instrumentation values.
  items[index].shift_left = 0;
  items[index].info.opaque_word_2 = 0;
  LoadItemCommon(items[index]);
  SetSamplingKind(255);
}

void TyvdSignalDigitalMonitor::LoadItem(const Tdig_remote_list_struct& list, int entry, int index) {
  itemType = yvditDigitalMonitor;
  if (auto* it = ItemAt(list.entries, entry, index)) {
    LoadItemCommon(*it);
    SetSamplingKind(255);
  }
}

// isPidEntry must be set before the call: it decides whether entry and index count in the PID or
// in the address list. Both kinds get the address item type.
void TyvdSignalEventList::LoadItem(const Taddress_remote_list_event_daq_struct& list, int entry, int index) {
  itemType = yvditDiagnosticAddress;
  const Tcore_daq_item_struct* it = isPidEntry ? ItemAt(list.pids, entry, index) : ItemAt(list.addresses, entry, index);
  if (!it) return;
  LoadItemCommon(*it);
  SetSamplingKind(isPidEntry ? list.pids[entry].rate_code : list.addresses[entry].rate_code);
  listName = TrimYvsText(CharsToString(list.name));
}

std::string TyvdSignalCanMonitor::MessageName() const {
  if (!entry) return {};
  return TrimYvsText(flexray ? entry->flexray.frame_text : entry->message_name);
}

// The order matters: LoadItemCommon reads the flexray, longFrame and sourceAddress flags for
// grouping and for its choice of rule, so they are set before it.
void TyvdSignalCanMonitor::LoadItem(const Tmonitor_remote_list_struct& list, int entryIndex, int index) {
  itemType = yvditCanMonitor;
  const Tcore_daq_item_struct* it = ItemAt(list.entries, entryIndex, index);
  if (!it) return;
  entry = &list.entries[entryIndex];
  monitorList = &list;
  monitorEntryIndex = entryIndex;
  monitorItemIndex = index;
  flexray = entry->flexray.marker == 0x0A;
  spn = it->info.format_code == 6;
  // Identifiers of 11 bits end at 2047, so long frames need an extended one, and besides that
  // either more than eight data bytes or both bits of 0x81. The sender is checked when the flags
  // are exactly 0x81; 0x83 gives a long frame from any sender.
  longFrame = entry->can_id >= 2048 && (it->data_length > 8 || (entry->frame_flags & 0x81) == 0x81);
  sourceAddress = longFrame && entry->frame_flags == 0x81;
  if (flexray) {
    payloadLength = static_cast<uint8_t>(entry->flexray.payload_words * 2);
    windowBitOffset = it->shift_left;
    // The selector is stored as a bit number in the payload: 19 gives byte 2 and mask 8. The 255
    // set otherwise cannot be a single-bit mask and tells CutWindow to take each payload.
    if (it->selector_mode == 1 && it->shift_right != 0xFFFF) {
      selectorByte = static_cast<uint8_t>(it->shift_right / 8);
      selectorBit = static_cast<uint8_t>(1u << (it->shift_right % 8));
    } else {
      selectorBit = 255;
    }
    window.assign(it->data_length, 0);
    valueLength = payloadLength;
  } else {
    // Long frames need eight more bytes, as their first frame holds the length and sender in front
    // of the data.
    valueLength = it->data_length + (longFrame ? 8u : 0u);
  }
  if (valueLength == 0) valueLength = 8;
  if (longFrame) window.assign(valueLength, 0);
  LoadItemCommon(*it, flexray);
  SetSamplingKind(entry->rate_code);
  // Runs after LoadItemCommon to replace the offset of the DAQ entry, whose three bits end at 7:
  // start bit 80 gives byte 10.
  if (flexray || it->data_length > 8) byteOffset = it->info.start_bit / 8;
  // A handle with a low byte of 1 to 15 holds its identifier within itself, so only other
  // single-frame messages need registering.
  const uint8_t low = messageHandle & 0xFF;
  if (!flexray && !longFrame && !(low >= 0x01 && low <= 0x0F))
    root->AddIdentifier(messageHandle, entry->identifier, busType);
}

// Copies the signal's part of a FlexRay payload to window, starting at any bit. Returns false,
// with the window unchanged, when the selector bit is not set or lies outside the payload.
bool TyvdSignalCanMonitor::CutWindow() {
  if (selectorBit != 255 && (selectorByte >= assembly.size() || (assembly[selectorByte] & selectorBit) != selectorBit))
    return false;
  const size_t p = windowBitOffset / 8, s = windowBitOffset % 8;
  for (size_t i = 0; i < window.size(); ++i) {
    // Each output byte joins the end of one payload byte to the start of the next: at bit offset
    // 12, bytes 1 and 2 with 3A B7 give AB. Positions past the payload read as zero.
    uint8_t a = p + i < assembly.size() ? assembly[p + i] : 0;
    uint8_t b = p + i + 1 < assembly.size() ? assembly[p + i + 1] : 0;
    window[i] = s == 0 ? a : static_cast<uint8_t>((a << s) | (b >> (8 - s)));
  }
  return true;
}

// The head is itself in the group, so the base method is named outright; the virtual call would
// come back here without end.
bool TyvdSignalCanMonitor::MatchesMessage(const uint8_t* message) {
  if (flexrayGroup.empty()) return TyvdSignal::MatchesMessage(message);
  for (auto* member : flexrayGroup)
    if (member->TyvdSignal::MatchesMessage(message)) return true;
  return false;
}

// A handle shared by several members is listed once for each of them.
void TyvdSignalCanMonitor::AddHandlesRead(std::vector<uint16_t>& handles) const {
  if (flexrayGroup.empty()) return TyvdSignal::AddHandlesRead(handles);
  for (const auto* member : flexrayGroup) member->TyvdSignal::AddHandlesRead(handles);
}

bool TyvdSignalCanMonitor::ReadMessage(const uint8_t* message) {
  if (flexrayGroup.empty()) {
    if (!TyvdSignal::ReadMessage(message)) return false;
    return flexray ? CutWindow() : true;
  }
  // Every member that takes the message assembles it; the first whose
  // selector matches gives the value.
  for (auto* member : flexrayGroup) {
    if (!member->TyvdSignal::ReadMessage(message)) continue;
    if (!member->flexray || member->CutWindow()) {
      // Remembered so that GetRawValue and GetRawText read the member that gave the value, not the
      // head.
      activeMember = member;
      return true;
    }
  }
  return false;
}

// The chosen member extracts with its own window and bit layout.
bool TyvdSignalCanMonitor::GetRawValue(TByteDynArray& raw) {
  if (activeMember && activeMember != this) return activeMember->OwnRawValue(raw);
  return OwnRawValue(raw);
}

// Cuts the raw value from where this kind of message keeps it: the window for FlexRay, the bytes
// after the first frame for long frames, and the assembly for plain ones.
bool TyvdSignalCanMonitor::OwnRawValue(TByteDynArray& raw) {
  if (flexray) return CanExtract(window.data(), window.size(), raw);
  if (longFrame) {
    size_t n = std::min(window.size(), assembly.size() > 8 ? assembly.size() - 8 : 0);
    // Cleared first, because a message shorter than the window would otherwise leave bytes of the
    // one before behind its own.
    std::fill(window.begin(), window.end(), 0);
    std::memcpy(window.data(), assembly.data() + 8, n);
    return CanExtract(window.data(), window.size(), raw);
  }
  return TyvdChannel::GetRawValue(raw);
}

// The window of a long frame is filled by OwnRawValue, so GetRawValue has to run first for the
// text to show the current message.
std::string TyvdSignalCanMonitor::GetRawText(int layout) const {
  const TyvdSignalCanMonitor* s = activeMember ? activeMember : this;
  return yvd::BytesToHexByLayout(s->flexray || s->longFrame ? s->window : s->assembly, layout);
}

// Makes a second signal for the same item that follows another DAQ entry and thus another sender.
// Returns null when this signal was not loaded or the entry does not exist; otherwise the root
// owns the copy.
TyvdSignalCanMonitor* TyvdSignalCanMonitor::AddSourceAddressCopy(int daqEntry) {
  if (!monitorList || daqEntry < 0 || size_t(daqEntry) >= root->daq->entries.size()) return nullptr;
  auto copy = std::make_unique<TyvdSignalCanMonitor>(links_, root);
  copy->busType = busType;
  copy->SetBus(Bus);
  copy->SetModule(Module);
  copy->SetProtocol(Protocol);
  // Set before LoadItem, so that LoadItemCommon uses this entry instead of looking one up by the
  // item's handle.
  copy->daqEntryIndex = daqEntry;
  copy->LoadItem(*monitorList, monitorEntryIndex, monitorItemIndex);
  // Name and handle are changed after LoadItem, which writes both from the shared record. Address
  // 0x21 adds " [SA21]".
  copy->Name += " [SA" + IntToHex(root->daq->entries[daqEntry][12], 2) + "]";
  copy->itemHandle = root->daq->NextHandle();
  // Copies form a chain, and the new one goes to its end whichever signal of the chain was asked.
  TyvdSignalCanMonitor* last = this;
  while (last->nextSourceAddressCopy) last = last->nextSourceAddressCopy;
  last->nextSourceAddressCopy = copy.get();
  root->signals.push_back(std::move(copy));
  return last->nextSourceAddressCopy;
}

bool TyvdSignalCanMonitor::IsDm1Spn() const {
  return entry && entry->aux_id == 2 && entry->identifier == 2 && Name == "SG_DM1_SPN";
}

// The number has 19 bits: three from the top of r[1], then r[2], then r[3] as the highest. The
// bytes 20 02 01 in r[1] to r[3] give 1 + 16 + 2048 = 2065.
uint32_t TyvdSignalCanMonitor::DecodeSpnV1(const uint8_t r[4]) {
  return (r[1] >> 5) | ((uint32_t(r[2]) << 3) & 0x7FF) | ((uint32_t(r[3]) << 11) & 0x7FFFF);
}
// Here r[3] is the middle and r[2] the highest byte, so the same 20 02 01 give 1 + 8 + 4096 =
// 4105.
uint32_t TyvdSignalCanMonitor::DecodeSpnV2(const uint8_t r[4]) {
  return (r[1] >> 5) | ((uint32_t(r[3]) << 3) & 0x7FF) | ((uint32_t(r[2]) << 11) & 0x7FFFF);
}
// The highest three bits come from r[1] and the lowest byte from r[3]: 20 02 01 give 65536 + 512 +
// 1 = 66049.
uint32_t TyvdSignalCanMonitor::DecodeSpnV4(const uint8_t r[4]) {
  return r[3] | (uint32_t(r[2]) << 8) | (uint32_t(r[1] >> 5) << 16);
}
// Laid out as in DecodeSpnV1 but cut to 15 bits, so only the low four bits of r[3] count.
uint32_t TyvdSignalCanMonitor::DecodeSpnVP(const uint8_t r[4]) {
  return (r[1] >> 5) | ((uint32_t(r[2]) << 3) & 0x7FF) | ((uint32_t(r[3]) << 11) & 0x7FFF);
}

// ---- GPS ----

void TyvdSignalGPS::SetGpsValue(TyvdGpsValue value, uint16_t positionHandle, uint16_t freeHandle) {
  // Indexed by the enum value, so the rows must keep the enum's order. The last column selects one
  // of four GPS messages through bits 8 and 9 of the handle.
  static const struct {
    const char* name;
    const char* units;
    uint16_t sub;
  } table[14] = {{"Sorva GPS", "Lat/Lng", 0},         {"GPS UTC Time", "time", 0x100},
                 {"GPS Satellites", "count", 0x100},  {"GPS Position Fix", "", 0x100},
                 {"GPS Altitude", "meters", 0x100},   {"GPS GeoId", "meters", 0x100},
                 {"GPS UTC Date", "Date", 0x200},     {"GPS Speed", "km/h", 0x200},
                 {"GPS Course", "Degrees", 0x200},    {"GPS Temperature", "Degrees C", 0x200},
                 {"GPS Direction", "Degrees", 0x300}, {"GPS Acceleration X", "G", 0x300},
                 {"GPS Acceleration Y", "G", 0x300},  {"GPS Acceleration Z", "G", 0x300}};
  gpsValue = value;
  hasPhysicalValue = true;
  byteCount = 8;
  rawRoutine = RawRoutine::Copy8;
  decoder = Decoder::Custom;
  identityConversion = true;
  sourceKind = 6;
  itemHandle = freeHandle;
  Name = table[value].name;
  Units = table[value].units;
  SetMessageHandle(static_cast<uint16_t>(positionHandle | table[value].sub));
  // A position is a pair of coordinates rather than one number, so it has no physical value and
  // does not use the free handle.
  if (value == yvdgvLatLng) {
    hasPhysicalValue = false;
    itemHandle = 0;
  }
  // The logger records the speed in knots: its raw value, turned into km/h
  // by the conversion.
  if (value == yvdgvSpeedOverGround) {
    identityConversion = false;
    SetRational(1.852f, 0, 0, 1);
  }
  // Follows SetMessageHandle, since the list is keyed by the finished handle.
  root->daq->signalsByHandle[messageHandle].push_back(this);
}

namespace {

// These bytes hold a sign in the top bit and a magnitude below it, not two's complement: 0x85
// means -5.
double Sign(uint8_t b) { return (b & 0x80) ? -1.0 : 1.0; }
uint8_t Hi(uint8_t b) { return b >> 4; }
uint8_t Lo(uint8_t b) { return b & 0x0F; }

}  // namespace

// Fields are checked for the whole group of values sharing a message, whichever one is asked for,
// so a damaged altitude also rejects the time beside it. On false there is no value.
bool TyvdSignalGPS::DecodeCustom(const TByteDynArray& raw, double& number) const {
  if (raw.size() < 8) return false;
  const uint8_t* b = raw.data();
  switch (gpsValue) {
    case yvdgvLatLng:
      // The eight bytes travel as the bit pattern of a double and have no meaning as a number.
      std::memcpy(&number, b, 8);
      return true;
    case yvdgvUTCTime:
    case yvdgvSatellitesUsed:
    case yvdgvPossitionFixIndicator:
    case yvdgvAltitude:
    case yvdgvGeoIdSeparation: {
      // The fields run across byte borders, lowest bits first: AD F5 19 give hour 13, minute 5 +
      // 40 = 45, second 30 and 25 hundredths.
      const int hour = b[0] & 0x1F, minute = (b[0] >> 5) | ((b[1] & 7) << 3);
      const int second = (b[1] >> 3) | ((b[2] >> 7) << 5), hundredths = b[2] & 0x7F;
      const int fix = b[3] & 0x0F;
      if (hour > 23 || minute >= 60 || second >= 60 || hundredths >= 100 || fix > 6) return false;
      if ((b[4] & 0x7F) >= 100 || (b[5] & 0x7F) >= 100 || (b[6] & 0x0F) > 9 || b[6] >= 160) return false;
      switch (gpsValue) {
        case yvdgvUTCTime:
          number = EncodeTime(hour, minute, second, hundredths * 10);
          break;
        case yvdgvSatellitesUsed:
          number = b[3] >> 4;
          break;
        case yvdgvPossitionFixIndicator:
          number = fix;
          break;
        case yvdgvAltitude:
          // Hundreds, units and tenths lie in separate bytes: 01 17 and a low nibble of 4 give 100
          // + 23 + 0.4 = 123.4, and 81 in front makes it negative. The high nibble of byte 6
          // belongs to the GeoId value.
          number = Sign(b[4]) * ((b[4] & 0x7F) * 100 + (b[5] & 0x7F) + (b[6] & 0x0F) / 10.0);
          break;
        default:
          number = Sign(b[7]) * ((b[7] & 0x7F) + (b[6] >> 4) / 10.0);
          break;
      }
      return true;
    }
    case yvdgvUTCDate:
    case yvdgvSpeedOverGround:
    case yvdgvCourseOverGround:
    case yvdgvTemperature: {
      // Packed like the time, with the month's fourth bit in the second byte: 8F 98 give day 15,
      // month 4 + 8 = 12 and year 24.
      const int day = b[0] & 0x1F, month = (b[0] >> 5) | ((b[1] >> 7) << 3), year = b[1] & 0x7F;
      if (month < 1 || month > 12 || year >= 100) return false;
      // Bytes 2 to 6 hold decimal digits, one to a nibble, so a nibble above 9 marks bad data.
      for (int i = 2; i <= 6; ++i)
        if (b[i] >= 160 || Lo(b[i]) > 9) return false;
      switch (gpsValue) {
        case yvdgvUTCDate: {
          // The logger writes a two-digit year; as in the tab header and the
          // alarms, it counts from 2000.
          TDateTime d;
          // Catches days the month does not have, such as 30 February, which pass the range tests
          // above.
          if (!TryEncodeDate(2000 + year, month, day, d)) return false;
          number = d;
          break;
        }
        case yvdgvSpeedOverGround:
          // Speed and course share byte 4, its low nibble ending the speed and its high nibble
          // starting the course: 01 23 15 80 25 give a speed of 12.35 and a course of 180.25.
          number = Hi(b[2]) * 100 + Lo(b[2]) * 10 + Hi(b[3]) + Lo(b[3]) / 10.0 + Lo(b[4]) / 100.0;
          break;
        case yvdgvCourseOverGround:
          number = Hi(b[4]) * 100 + Hi(b[5]) * 10 + Lo(b[5]) + Hi(b[6]) / 10.0 + Lo(b[6]) / 100.0;
          break;
        default:
          number = std::floor(Sign(b[7]) * (b[7] & 0x7F));
          break;
      }
      return true;
    }
    default: {
      double x, y, z, range;
      // A first byte of 255 marks the layout with 16-bit values and a range. It cannot be mistaken
      // for the digit layout below, where its low nibble of 15 would be no digit.
      if (b[0] == 255) {
        if (gpsValue == yvdgvDirection) return false;
        range = b[1];
        int16_t v[3];
        std::memcpy(v, b + 2, 6);
        x = v[0];
        y = v[1];
        z = v[2];
        const double w = gpsValue == yvdgvAccelerationX ? x : gpsValue == yvdgvAccelerationY ? y : z;
        // Maps -32768 to 32767 onto minus range to plus range: with range 2 the ends give -2 and
        // 2.
        number = (w + 32768) * 2 * range / 65535 - range;
        return true;
      }
      // The hundreds digit has just two bits, and the units share a byte with the x value: 27 05
      // give 200 + 70 + 5 = 275.
      const int direction = ((b[0] >> 4) & 3) * 100 + Lo(b[0]) * 10 + Lo(b[1]);
      if (Lo(b[0]) > 9 || Lo(b[1]) > 9 || direction >= 360) return false;
      if (((b[1] >> 4) & 7) >= 6 || ((b[3] >> 4) & 7) >= 6 || ((b[4] >> 4) & 7) >= 6) return false;
      for (uint8_t nib : {Hi(b[2]), Lo(b[2]), Lo(b[3]), Lo(b[4]), Hi(b[5]), Lo(b[5])})
        if (nib > 9) return false;
      // Each axis has its sign and hundreds in one byte and two more digits beside them: A5 56
      // give x = -256, while the 5 in A5 is the direction's units digit.
      x = std::floor(Sign(b[1]) * (((b[1] >> 4) & 7) * 100 + Hi(b[2]) * 10 + Lo(b[2])));
      y = std::floor(Sign(b[3]) * (((b[3] >> 4) & 7) * 100 + Lo(b[3]) * 10 + Lo(b[4])));
      z = std::floor(Sign(b[4]) * (((b[4] >> 4) & 7) * 100 + Hi(b[5]) * 10 + Lo(b[5])));
      // Three digits can reach 599, but the values stand for a 10-bit range.
      for (double v : {x, y, z})
        if (v < -512 || v > 511) return false;
      if (gpsValue == yvdgvDirection) {
        number = direction;
        return true;
      }
      const double w = gpsValue == yvdgvAccelerationX ? x : gpsValue == yvdgvAccelerationY ? y : z;
      // Maps -512 to 511 onto -2 to 2: -256 gives 1024 / 1023 - 2, about -0.999.
      number = (w + 512) * 4 / 1023 - 2;
      return true;
    }
  }
}
