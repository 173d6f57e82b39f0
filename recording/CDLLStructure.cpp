/*
 * Cleans up the texts of logged items, finds the items that are requested together with a given
 * one, and packs a monitor list into a byte image. The image is built by appending to one string:
 * a list head, then each message followed at once by its items. Small helpers write single values
 * byte by byte, so padding and byte order of the machine have no influence. The order of the
 * append calls is the file layout; moving, adding or dropping one shifts what follows and breaks
 * the size constants in the header.
 */
#include "recording/CDLLStructure.h"

#include <cstring>

// Built on the first call and shared by everyone afterwards. Its fields have their declared
// starting values, and some of those are not zero.
const Ttarget_vehicle_struct& EmptyTargetVehicle() {
  static const Ttarget_vehicle_struct empty{};
  return empty;
}

// The casts matter where char is signed: a letter with a code above 127 would otherwise be
// negative, compare as below 32 and be cut off. Zero bytes are trimmed as well, and a text of
// nothing but blanks gives an empty string.
std::string TrimYvsText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// A continuation is assumed only if the trimmed name still fills all 35 characters and the raw
// units begin with a zero byte. Units of zero, "_Rear", zero, "bar" add "_Rear" to the name and
// leave "bar" as units.
void ItemDisplayName(const Tdata_item_info_struct& info, std::string& name, std::string& units) {
  name = TrimYvsText(info.name);
  units = TrimYvsText(info.units);
  if (name.size() != 35 || info.units.empty() || info.units[0] != 0) return;
  // Names longer than the 35-character field continue in the units field
  // behind a zero byte; a second zero byte separates the real units.
  std::string more = info.units.substr(1, 13);
  size_t zero = more.find('\0');
  if (zero != std::string::npos) {
    name += more.substr(0, zero);
    units = TrimYvsText(more.substr(zero + 1));
  } else {
    name += TrimYvsText(more);
    units.clear();
  }
}

namespace {

// The search does not stop at the first hit, so with a handle that occurs twice the last entry
// wins. Without a hit, found keeps its old value.
template <class Entry>
bool MatchEntries(const std::vector<Entry>& entries, uint16_t handle, const Entry*& found) {
  bool any = false;
  for (const auto& e : entries)
    for (const auto& item : e.items)
      if (item.handle == handle) {
        found = &e;
        any = true;
      }
  return any;
}

}  // namespace

// An address entry takes precedence over a ccp entry, even one found in an earlier module. Among
// address entries the last module with a match wins, among ccp entries the first. The result is
// false both for an unknown handle and for an item that is alone in its entry.
bool FindSiblingHandles(const Ttarget_vehicle_struct& structure, uint16_t handle, std::vector<uint16_t>& handles) {
  handles.clear();
  const Tcore_Address_struct* address = nullptr;
  const Tcore_ccp_struct* ccp = nullptr;
  for (const auto& m : structure.modules) {
    const Tcore_Address_struct* a = nullptr;
    if (MatchEntries(m.daq.daq_in.diag_monitor.address_list.entries, handle, a)) {
      address = a;
      ccp = nullptr;
    }
    if (!address && !ccp) {
      const Tcore_ccp_struct* c = nullptr;
      if (MatchEntries(m.daq.daq_in.ccp_monitor.ccp_list.entries, handle, c)) ccp = c;
    }
  }
  const TDaqItems* items = address ? &address->items : ccp ? &ccp->items : nullptr;
  if (!items) return false;
  for (const auto& item : *items)
    if (item.handle != handle) handles.push_back(item.handle);
  return !handles.empty();
}

namespace ysd {
namespace {

// Machine order of the original images is little-endian.
void U8(std::string& o, uint8_t v) { o.push_back(static_cast<char>(v)); }
// Low byte first, by arithmetic and not by copying memory: 0x1234 becomes 34 12.
void U16(std::string& o, uint16_t v) {
  U8(o, v & 0xFF);
  U8(o, v >> 8);
}
void U32(std::string& o, uint32_t v) {
  U16(o, v & 0xFFFF);
  U16(o, v >> 16);
}
// Copies the bit pattern without converting the number, so 1.0 is written as 00 00 80 3F.
void F32(std::string& o, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  U32(o, v);
}
// Stands in the place of a text or list field and keeps the fields behind it at their fixed
// offsets.
void Reference(std::string& o) { U32(o, 0); }
template <size_t N>
void Bytes(std::string& o, const std::array<uint8_t, N>& a) {
  for (uint8_t b : a) U8(o, b);
}

// Writes exactly kItemInfoSize bytes: 17 up to the third reference, 24 for six floats, 25 for the
// small fields and 16 for the last four floats, 82 together.
void AppendInfo(std::string& o, const Tdata_item_info_struct& i) {
  U8(o, i.opaque_byte_1);
  U8(o, i.version);
  U8(o, i.name_length);
  Reference(o);
  U8(o, i.units_length);
  Reference(o);
  U8(o, i.extra_length);
  Reference(o);
  F32(o, i.num_factor);
  F32(o, i.num_offset);
  F32(o, i.den_factor);
  F32(o, i.den_offset);
  F32(o, i.maximum);
  F32(o, i.minimum);
  U8(o, i.format_code);
  U8(o, i.value_type);
  U8(o, i.source_kind);
  U8(o, i.start_bit);
  U8(o, i.bit_length);
  U8(o, i.bit_flags);
  U16(o, i.opaque_word_1);
  U8(o, i.opaque_byte_3);
  U8(o, i.ext_marker);
  U8(o, i.ext_version);
  Bytes(o, i.ext_bytes);
  U16(o, i.opaque_word_2);
  U8(o, i.opaque_byte_4);
  U8(o, i.option_flag);
  Bytes(o, i.option_bytes);
  U8(o, i.opaque_byte_5);
  U8(o, i.lookup_table_id);
  U8(o, i.conv2_marker);
  U8(o, i.opaque_byte_6);
  F32(o, i.conv2_1);
  F32(o, i.conv2_2);
  F32(o, i.conv2_3);
  F32(o, i.conv2_4);
}

void AppendFlexray(std::string& o, const Tflexray_box_struct& f) {
  U8(o, f.marker);
  U8(o, f.opaque_byte_1);
  U8(o, f.opaque_byte_2);
  U16(o, f.opaque_word_1);
  U16(o, f.opaque_word_2);
  U8(o, f.opaque_byte_3);
  U8(o, f.payload_words);
  U8(o, f.opaque_byte_4);
  U8(o, f.text_length);
  Reference(o);
}

}  // namespace

void AppendMonitorList(std::string& o, const Tmonitor_remote_list_struct& l) {
  U8(o, l.opaque_byte_1);
  U8(o, l.version);
  U16(o, l.opaque_word_1);
  U16(o, l.opaque_word_2);
  U8(o, l.count);
  Reference(o);
  Bytes(o, l.tail);
}

// The 24 bytes before the flexray box match kMonitorFlexrayOffset. message_name is not written, so
// it is lost when a preset is stored.
void AppendMonitor(std::string& o, const Tcore_monitor_struct& m) {
  U8(o, m.opaque_byte_1);
  U8(o, m.version);
  U8(o, m.frame_kind);
  U8(o, m.opaque_byte_2);
  U8(o, m.opaque_byte_3);
  U8(o, m.opaque_byte_4);
  U32(o, m.can_value);
  U32(o, m.can_id);
  U8(o, m.opaque_byte_5);
  Bytes(o, m.can_bytes);
  U8(o, m.frame_flags);
  AppendFlexray(o, m.flexray);
  U8(o, m.opaque_byte_6);
  U8(o, m.opaque_byte_7);
  U8(o, m.opaque_byte_8);
  U32(o, m.opaque_long_1);
  U32(o, m.opaque_long_2);
  U8(o, m.opaque_byte_9);
  Bytes(o, m.bytes_2);
  U8(o, m.opaque_byte_10);
  U32(o, m.aux_id);
  U32(o, m.identifier);
  U8(o, m.opaque_byte_11);
  Bytes(o, m.bytes_3);
  U16(o, m.handle);
  U8(o, m.rate_code);
  U8(o, m.opaque_byte_12);
  U8(o, m.opaque_byte_13);
  U8(o, m.item_count);
  Reference(o);
}

void AppendItem(std::string& o, const Tcore_daq_item_struct& i) {
  U8(o, i.opaque_byte_1);
  U8(o, i.version);
  U16(o, i.handle);
  U32(o, i.opaque_long_1);
  U8(o, i.data_length);
  U8(o, i.opaque_byte_2);
  U8(o, i.selector_mode);
  U32(o, i.value_mask);
  U16(o, i.shift_left);
  U16(o, i.shift_right);
  U8(o, i.multiplex_mark);
  U8(o, i.comment_length);
  Reference(o);
  AppendInfo(o, i.info);
}

// Counts are written as the records hold them and are not taken from the vectors, so count and
// item_count must already agree with the entries. One message with two items gives 15 + 87 + 2 *
// 107 = 316 bytes.
std::string BuildPreset(const Tmonitor_remote_list_struct& list) {
  std::string out;
  AppendMonitorList(out, list);
  for (const auto& m : list.entries) {
    AppendMonitor(out, m);
    for (const auto& item : m.items) AppendItem(out, item);
  }
  return out;
}

}  // namespace ysd
