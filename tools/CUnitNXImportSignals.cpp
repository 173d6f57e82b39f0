/*
 * Keeps two trees, Source and Target, whose items refer to a loaded DBC file by Tag, an index into
 * DbcProcesses. FillTree makes Source anew and has to run after LoadDbc and before ApplyFilters,
 * which sets the Hidden flags that Insert tests. The insertions copy texts into Target without
 * linking the two trees, so Target outlives the next FillTree. BuildMonitorList goes the other
 * way: it finds the DBC signal again from a Target leaf's texts and Tag and fills the records that
 * SavePreset lays out as bytes.
 */
#include "tools/CUnitNXImportSignals.h"

#include <algorithm>
#include <cstring>

#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"
#include "recording/CDLLStructure.h"
#include "recording/TyvdBroadcastStructure.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdYVS.h"
#include "tools/DBCProcess.h"
#include "viewer/TnxScopeImports.h"

namespace {

// The caller passes text already in lower case. A blank filter lets everything through; otherwise
// a match anywhere in the text is enough.
bool Occurs(const std::string& lowerText, const std::string& filter) {
  const std::string f = LowerCase(Trim(filter));
  return f.empty() || lowerText.find(f) != std::string::npos;
}

// Message texts begin with an identifier of eight hex digits, so sorting by text also orders them
// by identifier. Pointers are moved, not items, so a TImportItem* held elsewhere stays valid.
void SortItems(TImportItem& item) {
  std::sort(item.Children.begin(), item.Children.end(), [](const auto& a, const auto& b) { return a->Text < b->Text; });
  for (auto& child : item.Children) SortItems(*child);
}

// Copies in the machine's byte order to an offset that need not be aligned. The type of the
// argument decides how many bytes are written, and nothing checks the vector's end, so offset plus
// size must lie within it.
template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof(T));
}

}  // namespace

// A child takes its parent's Tag, which is how a file's index reaches its messages and signals.
// The returned pointer stays valid while more children are added, since the vector holds pointers.
// Parent is a plain pointer, so an item with children must not be moved to another address.
TImportItem* TImportItem::Add(int32_t level, const std::string& text) {
  auto item = std::make_unique<TImportItem>();
  item->Level = level;
  item->Text = text;
  item->LowerText = LowerCase(text);
  item->Parent = this;
  item->Tag = Tag;
  Children.push_back(std::move(item));
  return Children.back().get();
}

TImportItem* TImportItem::FindChild(const std::string& text) const {
  for (const auto& child : Children)
    if (child->Text == text) return child.get();
  return nullptr;
}

// Defined here together with the destructor because the vector of unique_ptr needs the full
// TDBCProcess to destroy its elements, and the header only declares that class.
TnxImportSignals::TnxImportSignals() = default;

TnxImportSignals::~TnxImportSignals() = default;

bool TnxImportSignals::IsLoaded(const std::string& fileName) const {
  for (const auto& process : DbcProcesses)
    if (process->GetProjectCount() > 0 && process->GetProject(0)->FileName == fileName) return true;
  return false;
}

bool TnxImportSignals::LoadDbc(const std::string& fileName) {
  if (IsLoaded(fileName)) return true;
  auto process = std::make_unique<TDBCProcess>();
  if (!process->LoadFromFile(fileName, -1) || process->GetProjectCount() == 0) return false;
  DbcProcesses.push_back(std::move(process));
  return true;
}

// Tags are places in DbcProcesses, so filling a gap means renumbering. With three processes and
// tag 0, file 0 leaves both trees, process 2 moves to place 0 and items tagged 2 become 0. The
// removal must come before the renumbering, or the moved file's items would carry the removed tag
// and be erased too.
void TnxImportSignals::RemoveDbc(int32_t tag) {
  if (tag < 0 || size_t(tag) >= DbcProcesses.size()) return;
  const int32_t last = int32_t(DbcProcesses.size()) - 1;
  for (TImportItem* root : {&Source, &Target})
    root->Children.erase(std::remove_if(root->Children.begin(), root->Children.end(),
                                        [tag](const auto& file) { return file->Tag == tag; }),
                         root->Children.end());
  // The last process takes the freed place; its items follow it.
  DbcProcesses[size_t(tag)] = std::move(DbcProcesses[size_t(last)]);
  DbcProcesses.pop_back();
  const auto retag = [&](TImportItem& item, auto&& self) -> void {
    if (item.Tag == last) item.Tag = tag;
    for (auto& child : item.Children) self(*child, self);
  };
  for (auto& file : Source.Children) retag(*file, retag);
  for (auto& file : Target.Children) retag(*file, retag);
}

bool TnxImportSignals::RecordingHas(uint32_t identifier) const {
  if (!Recording) return true;
  const auto& ids = Recording->identifierList;
  if (std::find(ids.begin(), ids.end(), identifier) != ids.end()) return true;
  TyvdBroadcastTable* table = Recording->broadcasts ? Recording->broadcasts->FindTable(0) : nullptr;
  // The table holds its identifiers big-endian, as the file stores them.
  return table && table->FindItem(identifier, true);
}

// Ticks and Hidden flags of the old source items are lost and pointers to them become invalid, so
// the filters have to be applied again afterwards.
void TnxImportSignals::FillTree() {
  Source.Children.clear();
  for (size_t i = 0; i < DbcProcesses.size(); ++i) {
    TDBCProject* project = DbcProcesses[i]->GetProject(0);
    if (!project) continue;
    Source.Tag = int32_t(i);
    TImportItem* file = Source.Add(0, ChangeFileExt(ExtractFileName(project->FileName), ""));
    for (int m = 0; m < project->GetMessageCount(); ++m) {
      const TCANMessage* message = project->GetMessage(m);
      if (!RecordingHas(message->ID)) continue;
      // ApplyFilters and FindSignal read this layout by position: in "[0x00000123] Engine" the
      // digits stand at 3 to 10 and the name starts at 13. A change of format has to change those
      // numbers too.
      TImportItem* item = file->Add(1, "[0x" + IntToHex(message->ID, 8) + "] " + message->Name);
      for (int s = 0; s < message->GetSignalCount(); ++s) {
        const TCANSignal* signal = message->GetSignal(s);
        TImportItem* leaf = item->Add(2, std::string(signal->Name));
        leaf->Units = signal->Unit;
        leaf->Transmitter = message->Transmitter;
        leaf->LowerUnits = LowerCase(std::string(signal->Unit));
        leaf->LowerTransmitter = LowerCase(message->Transmitter);
      }
    }
    if (file->Children.empty()) Source.Children.pop_back();
  }
  Source.Tag = -1;
  SortItems(Source);
}

void TnxImportSignals::ApplyFilters() {
  // The filter is compared from the first digit on: "18F" keeps 18FEF100 and drops 0CF00400.
  // Characters after the eighth are ignored.
  std::string ident =
      IdentFilter.size() >= 2 && IdentFilter.compare(0, 2, "0x") == 0 ? IdentFilter.substr(2) : IdentFilter;
  ident = UpperCase(ident);
  std::vector<std::string> names;
  for (const std::string& n : FilterNames) names.push_back(LowerCase(n));
  for (auto& file : Source.Children) {
    for (auto& message : file->Children) {
      bool hidden = false;
      // Blanks in the identifier filter stand for any digit.
      for (size_t c = 0; c < ident.size() && c < 8 && !hidden; ++c)
        if (ident[c] != ' ' && (message->Text.size() <= 3 + c || message->Text[3 + c] != ident[c])) hidden = true;
      if (!hidden && !Trim(MessageFilter).empty())
        hidden = message->LowerText.size() < 13 || !Occurs(message->LowerText.substr(13), MessageFilter);
      bool anyShown = false;
      for (auto& signal : message->Children) {
        bool out = false;
        // The name list asks for the whole name, while the filters below accept a part of it. An
        // empty list excludes nothing.
        if (!names.empty()) out = std::find(names.begin(), names.end(), signal->LowerText) == names.end();
        out = out || !Occurs(signal->LowerText, SignalFilter) || !Occurs(signal->LowerUnits, UnitsFilter) ||
              !Occurs(signal->LowerTransmitter, TransmitterFilter);
        signal->Hidden = out;
        anyShown = anyShown || !out;
      }
      message->Hidden = hidden || !anyShown;
    }
    file->Hidden = std::all_of(file->Children.begin(), file->Children.end(), [](const auto& m) { return m->Hidden; });
  }
}

void TnxImportSignals::SetState(TImportItem& item, uint8_t state) {
  item.State = state;
  for (auto& child : item.Children) SetState(*child, state);
}

// Climbs to the file level and takes each state from the direct children, so the lower level must
// be right first. Children 1, 1 and 0 give 2, as does a single mixed child. An item without
// children keeps its state.
void TnxImportSignals::Summarise(TImportItem* item) {
  for (; item && item != &Source && item != &Target; item = item->Parent) {
    uint8_t state = item->Children.empty() ? item->State : item->Children.front()->State;
    for (const auto& child : item->Children)
      if (child->State == 2 || child->State != state) state = 2;
    item->State = state;
  }
}

// The clicked item decides the new state; the other selected items take it instead of toggling on
// their own. Being of one level, none of them lies below another, so their order does not matter.
void TnxImportSignals::ClickCheck(TImportItem& item) {
  const uint8_t state = item.State == 0 ? 1 : item.State == 1 ? 0 : 1;
  std::vector<TImportItem*> items{&item};
  if (item.Selected) {
    // Every selected item of the same level follows.
    const auto collect = [&](TImportItem& node, auto&& self) -> void {
      if (node.Selected && node.Level == item.Level && &node != &item) items.push_back(&node);
      for (auto& child : node.Children) self(*child, self);
    };
    for (auto& file : Source.Children) collect(*file, collect);
  }
  for (TImportItem* target : items) {
    SetState(*target, state);
    Summarise(target->Parent);
  }
}

void TnxImportSignals::SetAll(uint8_t state) {
  for (auto& file : Source.Children) SetState(*file, state);
}

TImportItem* TnxImportSignals::TargetFile(int32_t tag) const {
  for (const auto& file : Target.Children)
    if (file->Tag == tag) return file.get();
  return nullptr;
}

// Adds the item with the ancestors it needs and skips what is there already, so repeated
// insertions make no duplicates. With `all` the visible items below come whatever their tick;
// without it clear ones are passed over. The item itself is not tested, which is left to the
// callers.
void TnxImportSignals::Insert(const TImportItem& item, bool all) {
  const auto qualifies = [all](const TImportItem& i) { return !i.Hidden && (all || i.State != 0); };
  if (item.Level == 0) {
    TImportItem* file = TargetFile(item.Tag);
    if (!file) {
      // Target lends its Tag for the moment of Add, so that the new file item carries the index of
      // the source file.
      Target.Tag = item.Tag;
      file = Target.Add(0, item.Text);
      Target.Tag = -1;
    }
    for (const auto& message : item.Children)
      if (qualifies(*message)) Insert(*message, all);
    return;
  }
  if (item.Level == 1) {
    TImportItem* file = TargetFile(item.Tag);
    // Inserting the parent creates the file in Target and then comes back to this message as one
    // of the qualifying ones.
    if (!file) return Insert(*item.Parent, all);
    TImportItem* message = file->FindChild(item.Text);
    if (!message) message = file->Add(1, item.Text);
    for (const auto& signal : item.Children)
      if (qualifies(*signal) && !message->FindChild(signal->Text)) {
        TImportItem* leaf = message->Add(2, signal->Text);
        leaf->Units = signal->Units;
        leaf->Transmitter = signal->Transmitter;
      }
    return;
  }
  TImportItem* file = TargetFile(item.Tag);
  if (!file) {
    Target.Tag = item.Tag;
    file = Target.Add(0, item.Parent->Parent->Text);
    Target.Tag = -1;
  }
  TImportItem* message = file->FindChild(item.Parent->Text);
  if (!message) message = file->Add(1, item.Parent->Text);
  if (!message->FindChild(item.Text)) {
    TImportItem* leaf = message->Add(2, item.Text);
    leaf->Units = item.Units;
    leaf->Transmitter = item.Transmitter;
  }
}

void TnxImportSignals::InsertChecked() {
  // Descends through mixed items as well, since a ticked signal may sit below a mixed message.
  // Below a ticked item it meets signals that are already inserted, which Insert leaves alone.
  const auto walk = [&](const TImportItem& item, auto&& self) -> void {
    // A ticked file or message comes with what is ticked below it, a
    // message without signals too.
    if (!item.Hidden && item.State == 1) Insert(item, false);
    for (const auto& child : item.Children) self(*child, self);
  };
  for (const auto& file : Source.Children) walk(*file, walk);
  SortItems(Target);
}

void TnxImportSignals::InsertAll() {
  for (const auto& file : Source.Children)
    if (!file->Hidden) Insert(*file, true);
  SortItems(Target);
}

void TnxImportSignals::RemoveSelected() {
  const auto prune = [](TImportItem& item, auto&& self) -> void {
    auto& c = item.Children;
    c.erase(std::remove_if(c.begin(), c.end(), [](const auto& child) { return child->Selected; }), c.end());
    // A message or file left without children goes too; a message inserted
    // without signals stays.
    for (size_t i = 0; i < c.size();) {
      // Looks before the recursion, which may empty the item: a message whose two signals are both
      // selected goes, one that had none from the start stays. After an erase the index stands
      // still, because the next child has moved into the freed place.
      const bool had = !c[i]->Children.empty();
      self(*c[i], self);
      if (had && c[i]->Children.empty())
        c.erase(c.begin() + std::ptrdiff_t(i));
      else
        ++i;
    }
  };
  prune(Target, prune);
}

std::vector<std::string> TnxImportSignals::SelectedSignalNames() const {
  std::vector<std::string> names;
  for (const auto& file : Target.Children)
    for (const auto& message : file->Children)
      for (const auto& signal : message->Children) names.push_back(signal->Text);
  return names;
}

// Looks the signal up by message and signal name in the process that Tag points to. An item that
// is no leaf, a tag out of range or a text too short for a name gives null, and BuildMonitorList
// skips it.
TCANSignal* TnxImportSignals::FindSignal(const TImportItem& signal) const {
  const TImportItem* message = signal.Parent;
  const TImportItem* file = message ? message->Parent : nullptr;
  if (!file || file->Tag < 0 || size_t(file->Tag) >= DbcProcesses.size() || message->Text.size() < 13) return nullptr;
  return DbcProcesses[size_t(file->Tag)]->FindSignal(message->Text.substr(13), signal.Text, 0);
}

// LeftOut counts signals beyond the limits of 255, while those whose numbers do not fit an item go
// to leftOut and into the warning. SavePreset calls this too, so saving can show the warning and
// sets LeftOut anew.
std::unique_ptr<Tmonitor_remote_list_struct> TnxImportSignals::BuildMonitorList() {
  auto list = std::make_unique<Tmonitor_remote_list_struct>();
  LeftOut = 0;
  TyvdBroadcastTable* table = Recording && Recording->broadcasts ? Recording->broadcasts->FindTable(0) : nullptr;
  // The DBC message of each entry, in entry order.
  std::vector<const TCANMessage*> messages;
  // Signals an item cannot hold, each once, with what it cannot hold.
  std::string named;
  std::vector<const TCANSignal*> leftOut;
  // Why an item cannot hold the signal; empty when it can.
  const auto unheld = [](const TCANSignal& signal) -> std::string {
    // The item stores these numbers in single bytes, where a start bit of 300 would turn into 44,
    // so the signal is refused and the text explains why.
    if (signal.StartBit < 0 || signal.StartBit > UINT8_MAX) return IntToStr(signal.StartBit);
    if (signal.Length < 0 || signal.Length > UINT8_MAX) return "length " + IntToStr(signal.Length);
    if (!MuxMarkHolds(signal.MuxKind, signal.MuxValue)) return "multiplexer value " + IntToStr(signal.MuxValue);
    return {};
  };
  // The checks come before the entry is made, so a refused signal leaves no empty message in the
  // list.
  auto add = [&](const TCANSignal* signal) {
    std::string why = unheld(*signal);
    // A multiplexed signal without its switch would read every frame.
    if (why.empty() && signal->MuxKind == 2 && signal->Message)
      for (const auto& s : signal->Message->Signals)
        if (s.Object && s.Object->MuxKind == 1) {
          if (!unheld(*s.Object).empty()) why = "switch " + std::string(s.Object->Name);
          break;
        }
    if (!why.empty()) {
      if (std::find(leftOut.begin(), leftOut.end(), signal) == leftOut.end()) {
        named += (leftOut.empty() ? "" : ", ") + std::string(signal->Name) + ": " + why;
        leftOut.push_back(signal);
      }
      return;
    }
    // Grouping goes by identifier, so the same message taken from two DBC files ends in one entry,
    // named after the first.
    auto entry = std::find_if(list->entries.begin(), list->entries.end(),
                              [&](const Tcore_monitor_struct& e) { return e.identifier == signal->MessageID; });
    if (entry == list->entries.end()) {
      // The list stores its count in a byte, in which 256 would become 0; the signals of a message
      // have the same limit.
      if (list->entries.size() >= size_t(kMaxEntries)) {
        ++LeftOut;
        return;
      }
      Tcore_monitor_struct added;
      added.identifier = signal->MessageID;
      // Without a broadcast item the handle is the low 16 bits of the identifier: 0x18FEF100 gives
      // 0xF100.
      added.handle = uint16_t(signal->MessageID);
      if (signal->Message) added.message_name = signal->Message->Name;
      if (table)
        if (const TyvdBroadcastItem* item = table->FindItem(signal->MessageID, true)) {
          const uint16_t stored = TyvdBroadcastTable::StoredHandle(*item);
          // Swaps the two bytes of the stored handle: 0x3412 becomes 0x1234.
          added.handle = uint16_t((stored >> 8) | (stored << 8));
        }
      list->entries.push_back(added);
      // Has to grow together with the entries, because the search for switches below uses one
      // index for both.
      messages.push_back(signal->Message);
      // push_back may have moved the entries, so the iterator is taken again.
      entry = list->entries.end() - 1;
    }
    if (entry->items.size() >= size_t(kMaxEntries)) {
      ++LeftOut;
      return;
    }
    Tcore_daq_item_struct item;
    item.data_length = 8;
    item.info.name = signal->Name;
    item.info.units = signal->Unit;
    item.info.name_length = uint8_t(std::min<size_t>(255, signal->Name.size()));
    item.info.units_length = uint8_t(std::min<size_t>(255, signal->Unit.size()));
    item.info.num_factor = float(signal->Factor);
    item.info.num_offset = float(signal->Offset);
    // These two, like data_length 8 and source_kind 4, are the same for each signal. SavePreset
    // writes its own literals for them, so a change has to be made in both places.
    item.info.den_factor = 0.0f;
    item.info.den_offset = 1.0f;
    item.info.maximum = float(signal->Maximum);
    item.info.minimum = float(signal->Minimum);
    item.info.value_type = signal->ValueType;
    item.info.source_kind = 4;
    item.info.start_bit = uint8_t(signal->StartBit);
    item.info.bit_length = uint8_t(signal->Length);
    // The place of the start bit after it within its byte: the low three bits
    // of StartBit + 1.
    const uint8_t place = uint8_t((signal->StartBit + 1) & 7);
    // Bit 0 is set for ByteOrder 0, and the place sits in bits 1 to 3. Start bit 10 has place 3,
    // which gives 6, or 7 with ByteOrder 0.
    item.info.bit_flags = uint8_t((signal->ByteOrder == 0 ? 1 : 0) | (place << 1));
    // A multiplexed signal takes only the frames whose switch holds its value.
    item.multiplex_mark = MuxMarkOf(signal->MuxKind, signal->MuxValue);
    entry->items.push_back(std::move(item));
    entry->item_count = uint8_t(entry->items.size());
  };
  for (const auto& file : Target.Children)
    for (const auto& message : file->Children)
      for (const auto& leaf : message->Children)
        if (const TCANSignal* signal = FindSignal(*leaf)) add(signal);
  // A multiplexed signal needs its message's switch to tell its frames from
  // the others: the switch comes along when it was not picked.
  for (size_t e = 0; e < list->entries.size() && e < messages.size(); ++e) {
    // A mark with bit 0x80 set belongs to a multiplexed signal, and mark 1 to a switch. If the
    // message holds 255 items already, the switch is counted in LeftOut instead of being added.
    const std::vector<Tcore_daq_item_struct>& items = list->entries[e].items;
    const bool multiplexed =
        std::any_of(items.begin(), items.end(), [](const auto& i) { return (i.multiplex_mark & 0x80) != 0; });
    const bool haveSwitch =
        std::any_of(items.begin(), items.end(), [](const auto& i) { return i.multiplex_mark == 1; });
    if (!multiplexed || haveSwitch || !messages[e]) continue;
    for (const auto& s : messages[e]->Signals)
      if (s.Object && s.Object->MuxKind == 1) {
        add(s.Object.get());
        break;
      }
  }
  if (!leftOut.empty())
    nxUtils.ShowWarning(IntToStr(int64_t(leftOut.size())) +
                        " signal(s) were left out: a list item holds start bits and lengths up to 255 and "
                        "multiplexer values up to 127, and a multiplexed signal needs its switch (" +
                        named + ").");
  list->count = uint8_t(list->entries.size());
  return list;
}

// A header of 15 bytes is followed, for each message, by a record of 87 bytes and then 107 bytes
// per signal. One message with two signals takes 15 + 87 + 2 * 107 = 316 bytes. Bytes that are not
// set by offset stay 0.
bool TnxImportSignals::SavePreset(const std::string& fileName) {
  const auto list = BuildMonitorList();
  // Records as they are stored: references carry zeros, since no reader
  // could make sense of a memory address.
  std::vector<uint8_t> bytes(15, 0);
  bytes[6] = list->count;
  for (const Tcore_monitor_struct& entry : list->entries) {
    std::vector<uint8_t> record(87, 0);
    Put(record, 64, entry.identifier);
    Put(record, 77, entry.handle);
    record[82] = entry.item_count;
    bytes.insert(bytes.end(), record.begin(), record.end());
    for (const Tcore_daq_item_struct& item : entry.items) {
      std::vector<uint8_t> r(107, 0);
      r[8] = 8;
      Put(r, 42, item.info.num_factor);
      Put(r, 46, item.info.num_offset);
      Put(r, 50, 0.0f);
      Put(r, 54, 1.0f);
      Put(r, 58, item.info.maximum);
      Put(r, 62, item.info.minimum);
      r[67] = item.info.value_type;
      r[68] = 4;
      r[69] = item.info.start_bit;
      r[70] = item.info.bit_length;
      r[71] = item.info.bit_flags;
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
  }
  // The bytes go to a temporary file first, so that an existing preset stays whole until the
  // rename.
  const std::string temporary = fileName + ".tmp";
  TPosixFile file;
  if (!file.Open(temporary, TPosixFile::fmCreate)) return false;
  const bool written = file.Write(bytes.data(), bytes.size()) == int64_t(bytes.size());
  // Close stands first so that the file is closed even after a short write, before it is renamed
  // or deleted. Its result counts because a write error may not show until then.
  if (!file.Close() || !written || !RenameFile(temporary, fileName)) {
    DeleteFile(temporary);
    return false;
  }
  return true;
}

std::string TnxImportSignals::DefaultPresetName() const {
  if (!Recording || !Recording->yvs) return std::string();
  return CharsToString(Recording->yvs->Structure().vehicle_info.vehicle_name);
}

// Ten entries come back whatever the settings hold, with empty strings for missing keys;
// PutRecentFirst relies on that size.
std::vector<std::string> TnxImportSignals::RecentFiles(const TMemIniFile& settings) {
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) files.push_back(settings.ReadString(kRecentSection, "DBCFile" + IntToStr(i), ""));
  return files;
}

// Closes the gap the file leaves, then shifts the list by one and puts the file in front. With the
// file at index 2, entries 3 to 9 move down and back up, while 0 and 1 become 1 and 2. The search
// stops before index 9, as the shift drops that entry anyway.
void TnxImportSignals::PutRecentFirst(TMemIniFile& settings, const std::string& fileName) {
  std::vector<std::string> files = RecentFiles(settings);
  for (size_t i = 0; i < 9; ++i)
    if (SameText(files[i], fileName)) {
      for (size_t j = i; j < 9; ++j) files[j] = files[j + 1];
      break;
    }
  for (size_t i = 9; i > 0; --i) files[i] = files[i - 1];
  files[0] = fileName;
  for (int i = 0; i < 10; ++i) settings.WriteString(kRecentSection, "DBCFile" + IntToStr(i), files[size_t(i)]);
  if (!settings.UpdateFile()) nxUtils.ShowError(UpdateFailureText(settings));
}
