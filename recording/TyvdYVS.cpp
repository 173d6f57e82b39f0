/*
 * Loads the block at the start of a recording into memory, turns it into a structure and answers
 * questions about events, triggers, buses, lists and tables from it. Read fetches the raw bytes
 * and Parse builds the structure from them, so both must succeed, in that order, before the
 * lookups reflect the file. The lookups are linear searches that stop at the first match and have
 * a fixed answer for a miss. Trigger texts go from an event id through its index to
 * DescribeTrigger, which turns the stored code numbers into words.
 */
#include "recording/TyvdYVS.h"

#include "recording/TyvdDataChannel.h"
#include "recording/YvdHelpers.h"
#include "recording/YvdReport.h"

// The id and length are read from the reader's current position but the block itself from offset
// 0, so the reader must stand at the start of the file when this is called.
bool TyvdYVS::Read() {
  if (!reader_) return false;
  uint8_t id = 0;
  if (reader_->Read(&id, 1) != 1 || (id != 0x0A && id != 0x0B)) {
    yvd::ReportError("Invalid YVD identification block.");
    return false;
  }
  uint32_t width = id == 0x0B ? 4 : 2;
  uint8_t raw[4] = {};
  if (reader_->Read(raw, width) != width) {
    yvd::ReportError("YVS: Length of structure is larger than availible bytes in block.");
    return false;
  }
  // The length is big-endian and counts the id and the length field too, so the least accepted is
  // 3 for id 0x0A and 5 for 0x0B. The bytes 0A 01 00 give a block of 256 bytes, those three
  // included.
  blockLength_ = width == 4 ? yvd::GetBE32(raw) : yvd::GetBE16(raw);
  // A length that the file cannot hold is refused before anything is allocated.
  if (blockLength_ < 1 + width || int64_t(blockLength_) > reader_->FileSize()) {
    yvd::ReportError("YVS: Length of structure is larger than availible bytes in block.");
    return false;
  }
  block_.assign(blockLength_, '\0');
  if (reader_->ReadAt(block_.data(), blockLength_, 0) != blockLength_) {
    yvd::ReportError("Unexpected error occurred while reading YVS structure.");
    return false;
  }
  return true;
}

bool TyvdYVS::Parse() { return TYVSFunctions::Parse(structure_, block_); }

std::string TyvdYVS::GetEventName(uint8_t eventId) const {
  int i = IndexOfEvent(eventId);
  std::string name;
  if (i >= 0) name = CharsToString(structure_.logger_header.events[i].name);
  // Reached both by an id without an event and by an event with an empty name: id 7 then shows as
  // "Event 7".
  if (name.empty()) name = "Event " + std::to_string(eventId);
  return name;
}

int TyvdYVS::IndexOfEvent(uint8_t eventId) const {
  const auto& events = structure_.logger_header.events;
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].event_id == eventId) return static_cast<int>(i);
  return -1;
}

// The fields are reset before the search, so on false the caller holds empty texts and -1 values,
// not those of an earlier call.
bool TyvdYVS::GetTriggerFields(uint8_t eventId, TyvsTriggerFields& fields) const {
  fields = TyvsTriggerFields{};
  int i = IndexOfEvent(eventId);
  if (i < 0) return false;
  const auto& ev = structure_.logger_header.events[i];
  DescribeTrigger(ev.action, ev.sample_method, ev.options, ev.time_index, ev.post_log_time, fields);
  // Set after DescribeTrigger, which resets the whole record and would wipe a name stored earlier.
  fields.TriggerName = CharsToString(ev.name);
  return true;
}

void TyvdYVS::DescribeTrigger(uint8_t action, uint8_t sampleMethod, uint8_t options, uint16_t timeIndex,
                              uint16_t postLogTime, TyvsTriggerFields& f) const {
  f = TyvsTriggerFields{};
  // Action 255 leaves every field at its default.
  if (action == 255) return;
  static const char* const actions[] = {"Stop",         "Start",         "Stop and sample", "Start and sample",
                                        "Run DAQ list", "Fast sampling", "Slow sampling",   "Sample"};
  f.Action = action < 8 ? actions[action] : "Unknown";
  if (action == 2 || action == 3 || action == 4 || action == 7) {
    static const char* const methods[] = {
        "Mark Event", "Reinitialize Triggers", "Read module emissions related DTC's", "Read module advanced DTC's",
        "Read OBD",   "Read monitored status"};
    if (sampleMethod <= 5) {
      f.SampleMethod = methods[sampleMethod];
    } else if (sampleMethod <= 20) {
      // Methods 6 to 20 stand for event lists 1 to 15: method 7 takes the name of list 2. A list
      // that is not found leaves the text empty.
      if (const auto* list = FindEventList(static_cast<uint8_t>(sampleMethod - 5)))
        f.SampleMethod = yvd::BufferToTrimmedString(list->name.data(), list->name.size());
    } else if (sampleMethod <= 24) {
      static const char* const custom[] = {"Custom A", "Custom B", "Custom C", "Custom D"};
      f.SampleMethod = custom[sampleMethod - 21];
    } else {
      f.SampleMethod = "Unknown";
    }
  }
  // Actions 3 and 4 get an options text only with methods 6 to 14, that is, event lists 1 to 9;
  // actions 1, 5 and 6 get one whatever the method.
  if (action == 1 || action == 5 || action == 6 ||
      ((action == 3 || action == 4) && sampleMethod >= 6 && sampleMethod <= 14)) {
    static const char* const texts[] = {"Continuous", "after all events log for the defined time",
                                        "after first event log for the defined time",
                                        "whilst conditions are satisfied"};
    f.Options = options < 4 ? texts[options] : "Unknown";
  }
  // The index counts from 1, so 3 gives 30; 0 or anything above 6 leaves TimeWindow at -1.
  if ((action == 1 || action == 3) && timeIndex >= 1 && timeIndex <= 6) {
    static const int windows[] = {3, 10, 30, 60, 120, 300};
    f.TimeWindow = windows[timeIndex - 1];
  }
  // Depends on the options code alone, not on whether an options text was set above. Code 0,
  // "Continuous", leaves PostLogTime at -1.
  if (options >= 1 && options <= 3) f.PostLogTime = postLogTime;
}

bool TyvdYVS::HasStartEvents() const {
  for (const auto& ev : structure_.logger_header.events)
    if (ev.action == 1 || ev.action == 3) return true;
  return false;
}

std::string TyvdYVS::GetBusTypeText(uint8_t busType) {
  static const char* const texts[] = {"CAN 0 (High Speed)",
                                      "CAN 2 (Instrumentation)",
                                      "CAN 1 (Medium Speed)",
                                      "K-Line Bus",
                                      "LIN Bus",
                                      "Generic Bus",
                                      "Instrumentation Bus",
                                      "GPS Bus",
                                      "Digital Bus",
                                      "FlexRay Bus",
                                      "LAN Bus",
                                      "CAN 3",
                                      "CAN 4",
                                      "CAN 5",
                                      "DBC Signals"};
  return busType <= 14 ? texts[busType] : "";
}

// A bus id without an entry gives 0, the same number GetBusTypeText shows as "CAN 0 (High Speed)".
uint8_t TyvdYVS::GetBusType(uint8_t busId) const {
  for (const auto& b : structure_.bus_header.buses)
    if (b.bus_id == busId) return b.bus_type;
  return 0;
}

// The result points into structure_, so it must not be kept across a new Parse or a change to the
// modules.
const Taddress_remote_list_event_daq_struct* TyvdYVS::FindEventList(uint8_t listId) const {
  for (const auto& m : structure_.modules)
    for (const auto& l : m.daq.daq_in.event_lists)
      if (l.list_id == listId) return &l;
  return nullptr;
}

const Tlookup_table_struct* TyvdYVS::FindLookupTable(uint8_t tableId) const {
  // Id 0 means no table, so it is answered before the search and never matches an entry.
  if (tableId == 0) return nullptr;
  for (const auto& t : structure_.logger_info.lookup_tables.tables)
    if (t.table_id == tableId) return &t;
  return nullptr;
}

// Finds the module with id 0xE0 or appends a zeroed one, so repeated calls give the same module.
// Appending may move the other modules, and module_count is updated along with the list to keep
// the two in step.
Tmodule_struct& TyvdYVS::GetVirtualModule() {
  for (auto& m : structure_.modules)
    if (m.module_id == 0xE0) return m;
  Tmodule_struct m{};
  m.module_id = 0xE0;
  StringToChars("Virtual", m.module_name);
  structure_.modules.push_back(m);
  structure_.module_count = static_cast<uint8_t>(structure_.modules.size());
  return structure_.modules.back();
}
