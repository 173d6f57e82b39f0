// qdek-probe yvs FILE and yvd-headers FILE: a recording's configuration
// structure and header tables as readable text.
#include <cmath>
#include <iostream>
#include <ostream>

#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "recording/TyvdRoot.h"
#include "recording/YvdHelpers.h"

namespace {

// Reader reports go to standard error while a command runs, naming the file;
// an error the reader reported makes what was printed partial, and the exit
// code says so.
struct StderrReports {
  // The previous handlers are saved in the initialiser list, before the body replaces them.
  StderrReports() : savedError(nxUtils.OnError), savedWarning(nxUtils.OnWarning) {
    // The handler captures this object's address, so the object must stay in place while it is
    // installed; the commands keep it as a local variable.
    nxUtils.OnError = [this](const std::string& t) {
      std::cerr << "error: " << t << "\n";
      ++errors;
    };
    // Warnings are printed but not counted, so they leave the exit code at 0.
    nxUtils.OnWarning = [](const std::string& t) { std::cerr << "warning: " << t << "\n"; };
  }
  // Puts the earlier handlers back, also when a command ends by an exception. Otherwise the global
  // error handler would keep pointing at a destroyed object.
  ~StderrReports() {
    nxUtils.OnError = savedError;
    nxUtils.OnWarning = savedWarning;
  }
  TnxMessageEvent savedError, savedWarning;
  // Both commands return 1 when this is not zero, even though their text has been printed.
  int errors = 0;
};

// Trimming works on the raw bytes, and the result is converted to UTF-8 afterwards.
std::string Text(const std::string& raw) { return Windows1252ToUtf8(TrimYvsText(raw)); }
// Accepts the fixed-size character fields of the structure and passes them on to the overload
// above.
template <size_t N>
std::string Text(const TChars<N>& c) {
  return Text(CharsToString(c));
}
std::string Hex(uint64_t v, int digits) { return "0x" + IntToHex(v, digits); }
std::string Num(double v) { return FloatToStr(v); }

// Shared by both commands: accepts exactly one file and no unknown options, and checks that it is
// readable before any reader object is created.
std::string FileArgument(const std::vector<std::string>& args) {
  probe::Args a(args);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one FILE"};
  probe::requireReadable(files[0]);
  return files[0];
}

// Prints one line per item, with the optional parts added only when the item has them. The caller
// chooses the indentation, so the same function serves messages, channels, entry lists and event
// lists.
void PrintItems(std::ostream& out, const TDaqItems& items, const std::string& indent) {
  for (const auto& it : items) {
    std::string name, units;
    ItemDisplayName(it.info, name, units);
    const auto& i = it.info;
    // The conversion is a quotient of two linear terms. With numerator 0.5x + -40 and denominator
    // 0x + 1, a raw 100 becomes 10. "bits 8+16" means start bit 8 and length 16. The small fields
    // are cast to int because a stream would print a byte as a character.
    out << indent << "item " << Hex(it.handle, 4) << " \"" << Windows1252ToUtf8(name) << "\" ["
        << Windows1252ToUtf8(units) << "] y = (" << Num(i.num_factor) << "x + " << Num(i.num_offset) << ") / ("
        << Num(i.den_factor) << "x + " << Num(i.den_offset) << ") type " << int(i.value_type) << " kind "
        << int(i.source_kind) << " bits " << int(i.start_bit) << "+" << int(i.bit_length) << " flags "
        << Hex(i.bit_flags, 2) << " mask " << Hex(it.value_mask, 8) << " shifts " << it.shift_left << "/"
        << it.shift_right << " length " << int(it.data_length);
    // Table id 0 means that the item has no lookup table.
    if (i.lookup_table_id) out << " table " << int(i.lookup_table_id);
    // 0x0A marks an optional part as present; the same test guards the other optional parts below.
    // The four numbers are printed only then.
    if (i.conv2_marker == 0x0A)
      out << " stage2 " << Num(i.conv2_1) << " " << Num(i.conv2_2) << " " << Num(i.conv2_3) << " " << Num(i.conv2_4);
    if (it.multiplex_mark) out << " multiplex " << Hex(it.multiplex_mark, 2);
    out << " range " << Num(i.minimum) << ".." << Num(i.maximum) << "\n";
  }
}

// Serves both the CAN and the LIN lists, which share one structure; the caller's word tells them
// apart in the output.
void PrintMessages(std::ostream& out, const char* what, const Tmonitor_remote_list_struct& l) {
  for (const auto& m : l.entries) {
    out << "    " << what << " message " << Hex(m.identifier, 8) << " handle " << Hex(m.handle, 4) << " rate "
        << int(m.rate_code);
    if (m.flexray.marker == 0x0A) out << " flexray \"" << Text(m.flexray.frame_text) << "\"";
    out << "\n";
    PrintItems(out, m.items, "      ");
  }
}

// Instrumentation, GPS and digital channels share this form as well, again told apart by the
// caller's word.
void PrintChannels(std::ostream& out, const char* what, const std::vector<Tcore_channel_struct>& list) {
  for (const auto& c : list) {
    out << "    " << what << " channel " << int(c.channel_id) << "\n";
    PrintItems(out, c.items, "      ");
  }
}

// Expects a structure that has been read and parsed, and walks it from the vehicle through buses,
// modules and events to the lookup tables. Besides the plain data it asks yvs for bus types and
// trigger texts, which is why it takes the object and not just the structure.
void PrintStructure(std::ostream& out, TyvdYVS& yvs) {
  const auto& s = yvs.Structure();
  const auto& v = s.vehicle_info;
  out << "structure version " << int(s.structure_version) << ", software revision " << s.software_version << ", block "
      << Hex(s.block_id, 2) << ", length " << s.block_length << ", checksum " << Hex(s.checksum, 8) << "\n";
  out << "vehicle\n  id";
  // The id is shown as bytes. The cast to an unsigned byte comes first because a char may be
  // signed, and 0xE9 would otherwise widen to a negative number.
  for (char c : s.vehicle_id) out << " " << IntToHex(static_cast<uint8_t>(c), 2);
  std::string date = CharsToString(v.creation_date);
  // Six characters are taken as three pairs, the last being the year within 2000: "150324" prints
  // as 15/03/2024. Text of another length is printed as it stands.
  if (date.size() == 6) date = date.substr(0, 2) + "/" + date.substr(2, 2) + "/20" + date.substr(4, 2);
  out << "\n  name \"" << Text(v.vehicle_name) << "\"\n  date " << date << "\n  author \"" << Text(v.author)
      << "\"\n  vin \"" << Text(v.vin) << "\"\n  calibration \"" << Text(v.calibration_id) << "\"\n  software \""
      << Text(v.software_id) << "\"\n";
  if (!v.note.empty()) out << "  note \"" << Text(v.note) << "\"\n";
  if (!v.long_note.empty()) out << "  long note \"" << Text(v.long_note) << "\"\n";
  out << "buses " << s.bus_header.buses.size() << "\n";
  for (const auto& b : s.bus_header.buses)
    out << "  bus " << int(b.bus_id) << ": " << TyvdYVS::GetBusTypeText(b.bus_type) << " (type " << int(b.bus_type)
        << ")\n";
  out << "modules " << s.modules.size() << "\n";
  for (const auto& m : s.modules) {
    const auto& p = m.daq.protocols;
    const auto& in = m.daq.daq_in;
    out << "  module " << Hex(m.module_id, 2) << " \"" << Text(m.module_name) << "\" on bus " << int(m.bus_number)
        << " (" << TyvdYVS::GetBusTypeText(yvs.GetBusType(m.bus_number)) << ")\n";
    // The markers decide only whether the protocol names are shown. The monitor lists further down
    // are walked regardless, and an empty one prints nothing.
    if (p.diag.marker == 0x0A) out << "    diagnostic \"" << Text(p.diag.name) << "\"\n";
    if (p.ccp.marker == 0x0A) {
      out << "    ccp \"" << Text(p.ccp.name) << "\"\n";
      for (const auto& d : p.ccp.daq_lists)
        out << "      daq list \"" << Text(d.name) << "\" block " << int(d.block_start) << "+" << int(d.block_size)
            << "\n";
    }
    if (p.protocol_3_marker == 0x0A) out << "    monitor protocol \"" << Text(p.protocol_3_name) << "\"\n";
    for (const auto& e : in.diag_monitor.pid_list.entries) {
      out << "    pid entry rate " << int(e.rate_code) << "\n";
      PrintItems(out, e.items, "      ");
    }
    for (const auto& e : in.diag_monitor.address_list.entries) {
      out << "    address entry rate " << int(e.rate_code) << "\n";
      PrintItems(out, e.items, "      ");
    }
    for (const auto& e : in.ccp_monitor.ccp_list.entries) {
      out << "    ccp entry rate " << int(e.rate_code) << "\n";
      PrintItems(out, e.items, "      ");
    }
    PrintMessages(out, "can", in.can_monitor.message_list);
    PrintMessages(out, "lin", in.lin_monitor.message_list);
    PrintChannels(out, "instrumentation", in.inst_monitor.channel_list.entries);
    PrintChannels(out, "gps", in.gps_monitor.gps_list.entries);
    PrintChannels(out, "digital", in.dig_monitor.channel_list.entries);
    // An event list holds address entries and PID entries; their items are printed one after the
    // other under the same heading.
    for (const auto& e : in.event_lists) {
      out << "    event list " << int(e.list_id) << " \"" << Text(e.name) << "\" mode " << int(e.mode) << " period "
          << e.period << " ms\n";
      for (const auto& a : e.addresses) PrintItems(out, a.items, "      ");
      for (const auto& pd : e.pids) PrintItems(out, pd.items, "      ");
    }
  }
  out << "events " << s.logger_header.events.size() << "\n";
  for (const auto& e : s.logger_header.events) {
    // Supplies the readable texts for the event's codes. The number is always printed and the text
    // only when there is one, so a code without a text still shows up.
    TyvsTriggerFields f;
    yvs.GetTriggerFields(e.event_id, f);
    out << "  event " << int(e.event_id) << " \"" << Text(e.name) << "\": action " << int(e.action);
    if (!f.Action.empty()) out << " (" << f.Action << ")";
    out << ", sample method " << int(e.sample_method);
    if (!f.SampleMethod.empty()) out << " (" << Windows1252ToUtf8(f.SampleMethod) << ")";
    out << ", options " << int(e.options);
    if (!f.Options.empty()) out << " (" << f.Options << ")";
    out << ", time index " << e.time_index << ", post log " << e.post_log_time << " s\n";
  }
  const auto& li = s.logger_info;
  // Indexed by the logger type. The tests in the output line below must match the lengths of these
  // two arrays: a type of 3 or a mode of 2 prints its number with empty brackets.
  static const char* const types[] = {"Standard - Fast Sampling Rates Only", "Complex - Fast And Slow Sampling Rates",
                                      "Compact - Only Events And Trends In Area"};
  static const char* const modes[] = {"Standard - All CAN Messages", "Compressed Mode"};
  const auto& h = s.logger_header;
  out << "logger type " << int(h.logger_type) << " (" << (h.logger_type < 3 ? types[h.logger_type] : "") << "), mode "
      << int(h.logger_mode) << " (" << (h.logger_mode < 2 ? modes[h.logger_mode] : "") << ")\n";
  // Prints an alarm only when its marker is set and its second byte is not zero. Bytes 2 to 4 are
  // the date and 6 to 8 the time; byte 5 is not shown. Only the year is padded: 5, 3, 7 and 9, 5,
  // 0 print as 2005-3-7 9:5:0.
  auto alarm = [&](const char* name, uint8_t marker, const std::array<uint8_t, 9>& a) {
    if (marker != 0x0A || a[1] == 0) return;
    out << "  " << name << " 20" << (a[2] < 10 ? "0" : "") << int(a[2]) << "-" << int(a[3]) << "-" << int(a[4]) << " "
        << int(a[6]) << ":" << int(a[7]) << ":" << int(a[8]) << "\n";
  };
  alarm("alarm 1", li.alarm_1_marker, li.alarm_1);
  alarm("alarm 2", li.alarm_2_marker, li.alarm_2);
  out << "lookup tables " << li.lookup_tables.tables.size() << "\n";
  for (const auto& t : li.lookup_tables.tables) {
    out << "  table " << int(t.table_id) << " \"" << Text(t.name) << "\" mode " << int(t.lookup_mode) << " input \""
        << Text(t.input_units) << "\":";
    // The point count sets how many pairs are printed, each taking x and y from the same index.
    for (size_t i = 0; i < t.point_count; ++i) out << " (" << Num(t.x_values[i]) << ", " << Num(t.y_values[i]) << ")";
    out << "\n";
  }
}

int RunYvs(const std::vector<std::string>& args, std::ostream& out) {
  std::string file = FileArgument(args);
  // Installed before the file is opened, so that errors reported while opening, reading or parsing
  // are printed and counted.
  StderrReports reports;
  TFileMessageScope fileMessages(file);
  TyvdDataChannel channel;
  if (!channel.Open(file)) throw probe::UsageError{"cannot open " + file};
  TyvdYVS yvs(&channel, nullptr);
  // Read fetches the block and Parse then interprets it, so the order matters. Each has its own
  // message, which tells a block that could not be fetched from one with unusable content.
  if (!yvs.Read()) throw probe::UsageError{file + ": Vehicle structure block cannot be read."};
  if (!yvs.Parse())
    throw probe::UsageError{file + ": Vehicle structure is incorrect, incomplete or corrupted and cannot be loaded."};
  PrintStructure(out, yvs);
  // Parsing can succeed although errors were reported on the way; the structure is then printed
  // and the exit code is 1.
  return reports.errors ? 1 : 0;
}

int RunHeaders(const std::vector<std::string>& args, std::ostream& out) {
  std::string file = FileArgument(args);
  StderrReports reports;
  TFileMessageScope fileMessages(file);
  TyvdRoot root(nullptr);
  // The channel belongs to root, which reads its header blocks through it, so the file has to be
  // opened on this one first.
  TyvdDataChannel& channel = root.Channel();
  if (!channel.Open(file)) throw probe::UsageError{"cannot open " + file};
  // The file given is never changed: rings are shown as stored.
  if (!root.ReadHeaderBlocks(false)) throw probe::UsageError{file + ": header blocks cannot be read"};
  root.yvs->Parse();  // for event names; the tables are shown either way
  const auto& daq = *root.daq;
  // A header length of 0 is shown as the "fixed" form, which has no block type to print.
  out << "daq " << (daq.headerLength ? "with header, type " + std::to_string(daq.blockType) : std::string("fixed"))
      << ", length " << daq.blockLength << ", entries " << daq.entries.size() << ", highest item handle "
      << Hex(daq.highestHandle, 4) << "\n";
  // The entries are kept in packed form, and the static functions of TyvdDAQ pick out the single
  // fields.
  for (const auto& e : daq.entries)
    out << "  item " << Hex(TyvdDAQ::ItemHandle(e), 4) << " message " << Hex(TyvdDAQ::MessageHandle(e), 4)
        << " position " << int(TyvdDAQ::Position(e)) << " tag " << Hex(TyvdDAQ::Tag(e), 8) << "\n";
  out << "broadcast tables " << root.broadcasts->tables.size() << "\n";
  for (const auto& t : root.broadcasts->tables) {
    out << "  table " << t->tableId << ", items " << t->items.size() << "\n";
    // An item is a row of bytes: 0 to 3 are the identifier and 4 to 5 the handle, both big-endian,
    // and 6 is the tag. The bytes 00 00 07 E8 print as 0x000007E8.
    for (const auto& i : t->items)
      out << "    identifier " << Hex(yvd::GetBE32(i.data()), 8) << " handle " << Hex(yvd::GetBE16(i.data() + 4), 4)
          << " tag " << int(i[6]) << "\n";
  }
  out << "event tables " << root.events->tables.size() << ", fill " << root.events->fillLength << "\n";
  for (const auto& t : root.events->tables) {
    out << "  table " << t->tableId << " version " << int(t->version) << ", length " << t->lengthRead << ", items "
        << t->items.size() << "\n";
    for (const auto& i : t->items) {
      // The event tables store only the id; the name comes from the configuration structure parsed
      // above.
      out << "    event " << int(i.event_id) << " \"" << Windows1252ToUtf8(root.yvs->GetEventName(i.event_id))
          << "\" at " << i.time << " ms";
      // NaN as latitude means that the event has no position, so the longitude is left out with
      // it.
      if (!std::isnan(i.latitude)) out << " position " << Num(i.latitude) << ", " << Num(i.longitude);
      out << "\n";
    }
  }
  const auto& p = *root.preTrigger;
  // A length of 0 means that no pre-trigger block was read, and a single line says so.
  if (p.LengthRead()) {
    out << "pre-trigger version " << int(p.version) << (p.rotated ? ", rotated" : ", not rotated") << ", rings "
        << p.items.size() << "\n";
    for (const auto& r : p.items)
      out << "  ring sectors " << r.first_sector << ".." << r.last_sector << " wrap " << r.wrap_sector << "\n";
  } else {
    out << "pre-trigger none\n";
  }
  const auto& h = *root.header;
  out << "datalog header length " << h.length << ", version " << h.version << ", flags " << Hex(h.flags, 8);
  if (!h.firmware.empty()) out << ", firmware \"" << Windows1252ToUtf8(h.firmware) << "\"";
  out << "\ndata offset " << root.GetDataOffset() << ", file size " << channel.FileSize() << "\n";
  // Repeated at the end because the individual errors may have appeared long before the last
  // table.
  if (reports.errors) std::cerr << "warning: " << file << ": the tables above are partial\n";
  return reports.errors ? 1 : 0;
}

probe::ProbeRegistration yvsCommand({"yvs", "yvs FILE",
                                     "the recording's configuration structure: vehicle, buses, modules, items, "
                                     "events, logger settings",
                                     RunYvs});
probe::ProbeRegistration headersCommand({"yvd-headers", "yvd-headers FILE",
                                         "the recording's DAQ entries, broadcast and event tables, pre-trigger rings "
                                         "and datalog header",
                                         RunHeaders});

}  // namespace
