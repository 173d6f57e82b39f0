/*
 * Holds a logger's configuration as plain nested records, with Ttarget_vehicle_struct at the root,
 * modules below it, and request lists that lead down to single logged items. Counts and lengths
 * are fields of their own beside the vectors and strings; nothing here ties them together, so code
 * that changes a list or text must set the matching count too. Members start with declared values
 * that are not zero throughout, which is why a record is reset by assignment and not by clearing
 * memory. The functions at the end work on parts of this tree, and the constants there fix the
 * layout of the packed images.
 */
#pragma once
// The logger configuration structure as one tree of records. Integers are held
// in the machine's order (the block stores them big-endian; the parser
// converts). Fixed character fields keep the logger's raw single-byte text,
// padding included; `text` fields are std::string, lists std::vector, so
// copying a record copies the whole subtree and both copies stay valid.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The length is part of the type, so fields of different sizes cannot be assigned to each other by
// mistake. A full field has no closing zero, and data() must not be passed on as a C string.
template <size_t N>
using TChars = std::array<char, N>;

// Fixed character field as text: the bytes up to the first zero byte.
template <size_t N>
std::string CharsToString(const TChars<N>& c) {
  // The bound is tested before the byte is read, so a field filled to its last place gives all N
  // characters.
  size_t n = 0;
  while (n < N && c[n] != 0) ++n;
  return std::string(c.data(), n);
}
template <size_t N>
void StringToChars(const std::string& s, TChars<N>& c) {
  // Clearing first removes the rest of a longer old text: "AB" written over "WXYZ" must not leave
  // "ABYZ". A text longer than N is cut without notice, and one of exactly N leaves no zero byte.
  c.fill(0);
  for (size_t i = 0; i < N && i < s.size(); ++i) c[i] = s[i];
}

// The values are given by position, from 0 for yvdbtCanHS to 14 for yvdbtDBC. A new entry belongs
// at the end, since one in the middle would renumber those behind it. The digits in the names are
// not the values: yvdbtCAN3 is 11.
enum TyvdBusType : uint8_t {
  yvdbtCanHS,
  yvdbtCanInst,
  yvdbtCanMS,
  yvdbtKLin,
  yvdbtLin,
  yvdbtGeneric,
  yvdbtInstr,
  yvdbtGps,
  yvdbtDigital,
  yvdbtFlexRay,
  yvdbtLAN,
  yvdbtCAN3,
  yvdbtCAN4,
  yvdbtCAN5,
  yvdbtDBC
};

struct Tvehicle_info_struct {
  uint8_t marker = 0;
  uint8_t version = 0;
  TChars<6> creation_date{};
  TChars<25> author{};
  TChars<35> vehicle_name{};
  TChars<17> vin{};
  TChars<20> calibration_id{};
  TChars<20> software_id{};
  TChars<10> opaque_text_1{};
  // One byte, so it can express at most 255 characters, while long_note_length reaches 65535. A
  // longer note would need its length limited before it is set.
  uint8_t note_length = 0;
  std::string note;
  uint16_t long_note_length = 0;
  std::string long_note;
};

// The five texts have no length fields beside them, unlike those in Tccp_comm_lan_struct, so their
// size is known only from the strings.
struct TLAN_config_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  std::string lan_text_1, lan_text_2, lan_text_3;
  uint8_t opaque_byte_4 = 0;
  std::string lan_text_4, lan_text_5;
};

// One bus with its groups of settings. Because it contains strings through lan, it cannot be
// copied or cleared as raw memory.
struct Tbus_struct {
  uint8_t opaque_byte_1 = 0;
  uint8_t version = 0;
  // Kept as a plain byte and not as TyvdBusType, so a code outside that list is preserved; a
  // switch over it needs a default branch.
  uint8_t bus_type = 0;
  uint8_t set_1_marker = 0, set_1_version = 0;
  std::array<uint32_t, 20> set_1_values{};
  uint8_t set_2_marker = 0, set_2_version = 0;
  std::array<uint8_t, 5> set_2_bytes{};
  uint16_t set_2_word = 0;
  uint8_t set_2_byte = 0;
  uint8_t set_3_marker = 0, set_3_version = 0;
  std::array<uint8_t, 2> set_3_bytes{};
  std::array<uint16_t, 3> set_3_words{};
  uint8_t set_4_marker = 0, set_4_version = 0;
  std::array<uint8_t, 2> set_4_bytes{};
  uint16_t set_4_word = 0;
  uint8_t set_4_byte = 0;
  // Starts at 2, as set_6_byte below starts at 3, so a new bus record is not all zeros.
  uint8_t set_4_byte_2 = 2;
  uint8_t set_5_marker = 0;
  std::array<uint8_t, 2> set_5_bytes{};
  uint8_t set_6_marker = 0, set_6_version = 0;
  uint16_t set_6_word = 0;
  uint8_t set_6_byte = 3;
  TLAN_config_struct lan;
  uint8_t set_7_marker = 0, set_7_byte = 0;
  std::array<uint8_t, 5> flat_bytes_1{};
  uint16_t flat_word_1 = 0;
  std::array<uint8_t, 2> flat_bytes_2{};
  std::array<uint16_t, 3> flat_words{};
  std::array<uint8_t, 2> flat_bytes_3{};
  uint16_t flat_word_2 = 0;
  uint8_t flat_byte_1 = 0;
  uint8_t flat_byte_2 = 0;
  std::array<uint8_t, 19> flat_bytes{};
  uint8_t opaque_byte_2 = 0;
  uint8_t bus_id = 0;
  uint16_t opaque_word_1 = 0;
};

struct Tbus_hdr_struct {
  uint8_t marker = 0;
  uint8_t version = 0;
  // One byte limits the header to 255 buses, although the vector itself would accept more.
  uint8_t bus_count = 0;
  std::vector<Tbus_struct> buses;
};

struct Tdiag_comm_LAN_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0;
  std::string lan_text_1, lan_text_2, lan_text_3;
};

// A fixed-size entry of plain numbers; Tdiag_7DF_struct holds a list of these.
struct Tdiag_7DF_entry {
  uint8_t opaque_byte_1 = 0;
  uint8_t opaque_byte_2 = 0;
  uint16_t opaque_word_1 = 0;
  std::array<uint8_t, 5> bytes{};
};

struct Tdiag_7DF_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0;
  uint8_t entry_count = 0;
  std::vector<Tdiag_7DF_entry> entries;
};

struct Tdiag_comm_CAN_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0;
  uint32_t id_1 = 0, id_2 = 0, id_3 = 0;
  Tdiag_7DF_struct diag_7df;
  uint8_t opaque_byte_2 = 0;
  uint32_t opaque_long_1 = 0;
  // Number of ids in the vector below. The three single ids above are separate fields and are not
  // part of this list.
  uint8_t id_count = 0;
  std::vector<uint32_t> ids;
  std::array<uint8_t, 3> bytes_a{};
  std::array<uint8_t, 3> bytes_b{};
  uint8_t opaque_byte_3 = 0;
};

// Gathers the diagnostic settings, with separate sub-records for LAN and CAN. Both are present at
// all times, whichever one is in use.
struct Tdiag_comm_struct {
  uint8_t marker = 0;
  uint8_t version = 0;
  TChars<35> name{};
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t set_1_marker = 0;
  std::array<uint8_t, 3> set_1_bytes{};
  uint16_t set_1_word = 0;
  std::array<uint8_t, 2> set_1_bytes_2{};
  uint8_t set_2_marker = 0;
  std::array<uint8_t, 10> set_2_bytes{};
  Tdiag_comm_LAN_struct lan;
  uint8_t set_3_marker = 0, set_3_byte = 0;
  std::array<uint32_t, 3> set_3_values{};
  uint8_t set_4_marker = 0, set_4_byte = 0;
  std::array<uint16_t, 5> set_4_words{};
  uint8_t set_4_byte_2 = 0;
  uint8_t set_5_marker = 0;
  std::array<uint8_t, 5> set_5_bytes{};
  Tdiag_comm_CAN_struct can;
  TChars<35> name_2{};
  uint8_t opaque_byte_4 = 0;
};

struct Tccp_flexray_entry {
  uint8_t opaque_byte_1 = 0;
  uint8_t opaque_byte_2 = 0;
  uint16_t opaque_word_1 = 0;
  std::array<uint8_t, 10> bytes{};
};

struct Tccp_comm_flexray_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t opaque_byte_4 = 0, opaque_byte_5 = 0, opaque_byte_6 = 0, opaque_byte_7 = 0;
  uint32_t opaque_long_1 = 0;
  // Goes with entries below; each entry carries ten raw bytes besides its numbers.
  uint8_t entry_count = 0;
  std::vector<Tccp_flexray_entry> entries;
};

struct Tccp_comm_lan_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0;
  // Length of the text that follows it. The second text has its own length, and the two are
  // separated by a number, so the order of the members matters to code that reads them in
  // sequence.
  uint8_t text_1_length = 0;
  std::string opaque_text_1;
  uint16_t opaque_word_1 = 0;
  uint8_t text_2_length = 0;
  std::string opaque_text_2;
  uint16_t opaque_word_2 = 0;
  uint8_t opaque_byte_2 = 0;
};

struct Tccp_daq_list_entry {
  uint8_t opaque_byte_1 = 0;
  uint8_t version = 0;
  TChars<35> name{};
  uint8_t opaque_byte_2 = 0, opaque_byte_3 = 0, opaque_byte_4 = 0;
  uint32_t value = 0;
  // A single byte like its neighbour block_start, so adding the two needs a wider type: 200 + 100
  // would come back as 44 if stored in a byte again.
  uint8_t block_size = 0;
  uint8_t block_start = 0;
  uint8_t opaque_byte_5 = 0;
};

struct Tccp_comm_struct {
  uint8_t marker = 0;
  uint8_t version = 0;
  TChars<35> name{};
  uint16_t opaque_word_1 = 0, opaque_word_2 = 0;
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint8_t set_1_marker = 0, set_1_byte = 0;
  uint32_t value_a = 0, value_b = 0;
  Tccp_comm_flexray_struct flexray;
  Tccp_comm_lan_struct lan;
  uint8_t daq_list_count = 0;
  std::vector<Tccp_daq_list_entry> daq_lists;
  uint8_t opaque_byte_4 = 0, opaque_byte_5 = 0;
  uint8_t opaque_byte_6 = 0;
  // This value and several below start with something other than zero: 500 here, then 256, 1 and
  // 0xEE. Building the record by assigning zeros would lose them.
  uint16_t opaque_word_3 = 500;
  uint32_t opaque_long_1 = 256;
  uint8_t opaque_byte_7 = 0;
  TChars<35> opaque_text_1{};
  uint8_t opaque_byte_8 = 0, opaque_byte_9 = 1, opaque_byte_10 = 0, opaque_byte_11 = 0;
  uint32_t opaque_long_2 = 0;
  uint8_t opaque_byte_12 = 0xEE;
  TChars<35> opaque_text_2{};
  uint8_t ext_marker_1 = 0;
  std::array<uint8_t, 4> ext_bytes_1{};
  uint8_t ext_marker_2 = 0;
  std::array<uint8_t, 6> ext_bytes_2{};
  uint8_t opaque_byte_13 = 0, opaque_byte_14 = 0;
  // Can hold up to 255 while the array below has 51 places, so a loop that takes its limit from
  // this byte has to be bounded by the array size as well.
  uint8_t ext_length = 0;
  std::array<uint8_t, 51> ext_bytes_3{};
};

// The first two protocols have full records of their own; numbers 3 to 7 are stored flat, with
// similar fields but not the same ones. Only 3 and 7 have extra bytes between name and settings.
struct Tcomm_protocols_struct {
  uint8_t marker = 0;
  uint8_t version = 0;
  Tdiag_comm_struct diag;
  Tccp_comm_struct ccp;
  uint8_t protocol_3_marker = 0, protocol_3_version = 0;
  TChars<35> protocol_3_name{};
  uint8_t protocol_3_byte_a = 0, protocol_3_byte_b = 0;
  std::array<uint8_t, 4> protocol_3_settings{};
  uint8_t protocol_4_marker = 0, protocol_4_version = 0;
  TChars<35> protocol_4_name{};
  std::array<uint8_t, 4> protocol_4_settings{};
  uint8_t protocol_5_marker = 0, protocol_5_version = 0;
  TChars<35> protocol_5_name{};
  std::array<uint8_t, 4> protocol_5_settings{};
  uint8_t protocol_6_marker = 0, protocol_6_version = 0;
  TChars<35> protocol_6_name{};
  std::array<uint8_t, 4> protocol_6_settings{};
  uint8_t protocol_7_marker = 0, protocol_7_version = 0;
  TChars<35> protocol_7_name{};
  uint8_t protocol_7_byte = 0;
  std::array<uint8_t, 4> protocol_7_settings{};
};

// Value description of a logged item.
struct Tdata_item_info_struct {
  uint8_t opaque_byte_1 = 0;
  uint8_t version = 0;
  // Written to the preset image as it stands, although the text itself is not, so it has no
  // influence on the size of the image.
  uint8_t name_length = 0;
  std::string name;
  uint8_t units_length = 0;
  // May contain zero bytes with text behind them, so it must be copied with its full size. Going
  // through a C string would cut off the continued name that ItemDisplayName looks for.
  std::string units;
  uint8_t extra_length = 0;
  std::string extra_text;
  // The image holds these four in this order, followed by maximum and then minimum. The pair below
  // has the larger limit first, which is easily swapped when values are filled in by position.
  float num_factor = 0, num_offset = 0, den_factor = 0, den_offset = 0;
  float maximum = 0, minimum = 0;
  uint8_t format_code = 0;
  uint8_t value_type = 0;
  uint8_t source_kind = 0;
  uint8_t start_bit = 0;
  uint8_t bit_length = 0;
  uint8_t bit_flags = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t opaque_byte_3 = 0;
  uint8_t ext_marker = 0;
  uint8_t ext_version = 0;
  std::array<uint8_t, 3> ext_bytes{};
  uint16_t opaque_word_2 = 0;
  uint8_t opaque_byte_4 = 0;
  uint8_t option_flag = 0;
  std::array<uint8_t, 3> option_bytes{};
  uint8_t opaque_byte_5 = 0;
  uint8_t lookup_table_id = 0;
  // Starts at 14 and not at zero; AppendInfo writes it in front of opaque_byte_6 and the four
  // conv2 values.
  uint8_t conv2_marker = 14;
  uint8_t opaque_byte_6 = 0;
  float conv2_1 = 0, conv2_2 = 0, conv2_3 = 0, conv2_4 = 0;
};

// One logged item; it becomes one signal.
struct Tcore_daq_item_struct {
  uint8_t opaque_byte_1 = 0;
  uint8_t version = 0;
  // Used by FindSiblingHandles to recognise an item. With the same handle in two entries, that
  // search settles on only one of them.
  uint16_t handle = 0;
  uint32_t opaque_long_1 = 0;
  uint8_t data_length = 0;
  uint8_t opaque_byte_2 = 0;
  uint8_t selector_mode = 0;
  // Four bytes in the image, followed by two bytes for each shift. The shifts are therefore stored
  // wider than a shift within 32 bits would need, and values of 32 or more have to be caught
  // before use.
  uint32_t value_mask = 0;
  uint16_t shift_left = 0;
  uint16_t shift_right = 0;
  uint8_t multiplex_mark = 0;
  // Kept in the image even though the comment is not: the four bytes behind it are zero, so the
  // length there says nothing about text that could be read back.
  uint8_t comment_length = 0;
  std::string comment;
  Tdata_item_info_struct info;
};

using TDaqItems = std::vector<Tcore_daq_item_struct>;

// Entries of this kind are not searched by FindSiblingHandles, so a handle that occurs only here
// has no siblings as far as that function is concerned.
struct Tcore_pid_struct {
  uint8_t opaque_byte_1 = 0, version = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint16_t opaque_word_1 = 0, opaque_word_2 = 0;
  uint8_t rate_code = 0, opaque_byte_4 = 0, opaque_byte_5 = 0;
  uint8_t item_count = 0;
  TDaqItems items;
};

// The items have the same type as in Tcore_ccp_struct, which lets FindSiblingHandles go on with
// one pointer after it has found either kind.
struct Tcore_Address_struct {
  uint8_t opaque_byte_1 = 0, version = 0, opaque_byte_2 = 0;
  uint32_t opaque_long_1 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t rate_code = 0, opaque_byte_3 = 0, opaque_byte_4 = 0;
  uint8_t item_count = 0;
  TDaqItems items;
};

// Has no fields between rate_code and item_count, where the address entry has two bytes; the two
// records are similar but cannot stand in for each other.
struct Tcore_ccp_struct {
  uint8_t opaque_byte_1 = 0, version = 0, opaque_byte_2 = 0;
  uint32_t opaque_long_1 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t rate_code = 0;
  uint8_t item_count = 0;
  TDaqItems items;
};

// Takes 15 bytes when packed, whatever the length of frame_text, because only text_length and four
// zero bytes represent the text.
struct Tflexray_box_struct {
  uint8_t marker = 0;
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0;
  uint16_t opaque_word_1 = 0, opaque_word_2 = 0;
  uint8_t opaque_byte_3 = 0;
  uint8_t payload_words = 0;
  uint8_t opaque_byte_4 = 0;
  uint8_t text_length = 0;
  std::string frame_text;
};

// One monitored bus message.
struct Tcore_monitor_struct {
  uint8_t opaque_byte_1 = 0, version = 0;
  // One byte that goes into the image before the CAN fields and the flexray box. Both of these are
  // written for each message, whatever this value is, which keeps the record at a fixed size.
  uint8_t frame_kind = 0;
  uint8_t opaque_byte_2 = 0, opaque_byte_3 = 0, opaque_byte_4 = 0;
  uint32_t can_value = 0, can_id = 0;
  uint8_t opaque_byte_5 = 0;
  std::array<uint8_t, 8> can_bytes{};
  uint8_t frame_flags = 0;
  Tflexray_box_struct flexray;
  uint8_t opaque_byte_6 = 0, opaque_byte_7 = 0, opaque_byte_8 = 0;
  uint32_t opaque_long_1 = 0, opaque_long_2 = 0;
  uint8_t opaque_byte_9 = 0;
  std::array<uint8_t, 8> bytes_2{};
  uint8_t opaque_byte_10 = 0;
  uint32_t aux_id = 0;
  uint32_t identifier = 0;
  uint8_t opaque_byte_11 = 0;
  std::array<uint8_t, 8> bytes_3{};
  // The message has a handle of its own besides those of its items. FindSiblingHandles compares
  // item handles only and does not look at monitors.
  uint16_t handle = 0;
  uint8_t rate_code = 0;
  // The first of these starts at 1, so a new message differs from one filled with zeros.
  uint8_t opaque_byte_12 = 1, opaque_byte_13 = 0;
  // Tells how many item records follow this message in the image. If it differs from items.size(),
  // a reader that counts by it takes an item for the next message or the other way round.
  uint8_t item_count = 0;
  TDaqItems items;
  // The bus database's name of the message, for signals imported from one;
  // the logger's structure holds none, and no record image carries it.
  std::string message_name;
};

// Instrumentation, GPS and digital channel entries share one shape.
struct Tcore_channel_struct {
  // Identifies the channel in one byte. As the three names below are aliases of this record, a
  // function cannot be overloaded to tell them apart.
  uint8_t channel_id = 0, opaque_byte_1 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t item_count = 0;
  TDaqItems items;
};
using Tcore_inst_struct = Tcore_channel_struct;
using Tcore_gps_struct = Tcore_channel_struct;
using Tcore_dig_struct = Tcore_channel_struct;

// Head, entries and tail of every request list; `Count` is as wide as the
// list's entry count.
template <class Entry, class Count = uint8_t>
struct TRemoteList {
  uint8_t opaque_byte_1 = 0, version = 0;
  uint16_t opaque_word_1 = 0, opaque_word_2 = 0;
  // With the default type the largest count is 255 and the next one wraps to 0; with uint16_t the
  // limit is 65535. As uint8_t it prints as a character unless it is converted to int.
  Count count = 0;
  std::vector<Entry> entries;
  std::array<uint8_t, 4> tail{};
};

// A type of its own that adds nothing, so lists of different kinds stay distinct to the compiler.
struct Tpid_remote_list_struct : TRemoteList<Tcore_pid_struct> {};

// Uses the wide count and carries two further byte blocks, which come after the common tail
// because base members stand before derived ones.
struct TAddress_remote_list_struct : TRemoteList<Tcore_Address_struct, uint16_t> {
  std::array<uint8_t, 4> bytes_1{};
  std::array<uint8_t, 5> bytes_2{};
};

struct Tccp_remote_list_struct : TRemoteList<Tcore_ccp_struct, uint16_t> {};

// The input of ysd::BuildPreset. Its count is one byte wide, both here and in the image, so a
// preset can declare at most 255 messages.
struct Tmonitor_remote_list_struct : TRemoteList<Tcore_monitor_struct> {};

struct Tchannel_remote_list_struct : TRemoteList<Tcore_channel_struct> {};
using Tinst_remote_list_struct = Tchannel_remote_list_struct;
using Tdig_remote_list_struct = Tchannel_remote_list_struct;

// Cannot be an alias of the channel list like its two neighbours, since it has three more bytes.
// They start at 255, 255 and 1.
struct Tgps_remote_list_struct : TRemoteList<Tcore_gps_struct> {
  uint8_t opaque_byte_2 = 255, opaque_byte_3 = 255, opaque_byte_4 = 1;
};

// Holds two independent lists; FindSiblingHandles goes through address_list and leaves pid_list
// aside.
struct Tdiag_daq_monitor_struct {
  uint8_t marker = 0, version = 0;
  Tpid_remote_list_struct pid_list;
  TAddress_remote_list_struct address_list;
};
struct Tccp_daq_monitor_struct {
  uint8_t marker = 0, version = 0;
  Tccp_remote_list_struct ccp_list;
};
// Also used for LIN through the alias below, so passing the LIN monitor where the CAN one is meant
// compiles without complaint.
struct Tcan_mon_daq_monitor_struct {
  uint8_t marker = 0, version = 0;
  Tmonitor_remote_list_struct message_list;
};
using Tlin_mon_daq_monitor_struct = Tcan_mon_daq_monitor_struct;
struct Tinst_daq_monitor_struct {
  uint8_t marker = 0, version = 0;
  Tinst_remote_list_struct channel_list;
};
using Tdig_daq_monitor_struct = Tinst_daq_monitor_struct;
struct TGPS_daq_monitor_struct {
  uint8_t marker = 0, version = 0;
  Tgps_remote_list_struct gps_list;
};

// An event-triggered one-shot request list.
struct Taddress_remote_list_event_daq_struct {
  uint8_t opaque_byte_1 = 0, version = 0;
  TChars<35> name{};
  uint8_t list_id = 0;
  // The first byte starts at 0xEE and not at zero.
  uint8_t opaque_byte_2 = 0xEE, opaque_byte_3 = 0;
  uint8_t mode = 0;
  uint32_t period = 0;
  uint8_t opaque_byte_4 = 0;
  // Addresses and pids are counted separately, each in one byte, and the same entry types are used
  // as in the regular request lists.
  uint8_t address_count = 0;
  std::vector<Tcore_Address_struct> addresses;
  uint8_t pid_count = 0;
  std::vector<Tcore_pid_struct> pids;
};

// Collects what one module records, one sub-record per kind of source. The event lists come last
// with their own count, and FindSiblingHandles does not search them.
struct Tdaq_in_struct {
  uint8_t marker = 0, version = 0;
  Tdiag_daq_monitor_struct diag_monitor;
  Tccp_daq_monitor_struct ccp_monitor;
  Tcan_mon_daq_monitor_struct can_monitor;
  Tinst_daq_monitor_struct inst_monitor;
  TGPS_daq_monitor_struct gps_monitor;
  Tdig_daq_monitor_struct dig_monitor;
  Tlin_mon_daq_monitor_struct lin_monitor;
  uint8_t event_list_count = 0;
  std::vector<Taddress_remote_list_event_daq_struct> event_lists;
};

struct Tdaq_out_entry {
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint32_t opaque_long_1 = 0;
  uint8_t opaque_byte_4 = 0;
};
struct Tdaq_out_pair {
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
};
// Two lists of different entry types, each with its count directly in front. opaque_byte_1 starts
// at 1.
struct Tdaq_out_struct {
  uint8_t marker = 0, version = 0;
  uint8_t opaque_byte_1 = 1;
  uint8_t output_count = 0;
  std::vector<Tdaq_out_entry> outputs;
  uint8_t pair_count = 0;
  std::vector<Tdaq_out_pair> pairs;
};

struct Tdaq_struct {
  uint8_t marker = 0, version = 0;
  Tcomm_protocols_struct protocols;
  Tdaq_in_struct daq_in;
  Tdaq_out_struct daq_out;
};

// Contains a complete set of protocols, requests and outputs, so copying a module copies its item
// lists as well. Loops over modules should take it by reference.
struct Tmodule_struct {
  uint8_t module_id = 0;
  uint8_t opaque_byte_1 = 0;
  TChars<35> module_name{};
  Tdaq_struct daq;
  uint8_t bus_number = 0;
};

// The text field here has 70 places, twice the usual 35, so a helper written for the short fields
// has to take the size from the type.
struct Tlogger_hdr_entry {
  uint8_t opaque_byte_1 = 0, version = 0;
  TChars<70> opaque_text_1{};
  uint8_t opaque_byte_2 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t opaque_byte_3 = 0;
  uint32_t opaque_long_1 = 0, opaque_long_2 = 0, opaque_long_3 = 0;
  uint8_t opaque_byte_4 = 0, opaque_byte_5 = 0, opaque_byte_6 = 0;
  uint32_t opaque_long_4 = 0;
  uint8_t opaque_byte_7 = 0;
  std::array<uint8_t, 8> bytes{};
};

struct Tlogger_event_struct {
  uint8_t opaque_byte_1 = 0, version = 0;
  TChars<35> name{};
  uint8_t event_id = 0;
  uint8_t opaque_byte_2 = 0, opaque_byte_3 = 0, opaque_byte_4 = 0;
  uint8_t action = 0;
  uint8_t opaque_byte_5 = 0, opaque_byte_6 = 0;
  uint8_t options = 0;
  uint16_t opaque_word_1 = 0;
  // This and post_log_time are two bytes wide while the codes around them have one, so narrowing
  // them to a byte would cut values above 255.
  uint16_t time_index = 0;
  uint16_t post_log_time = 0;
  uint8_t opaque_byte_7 = 0, opaque_byte_8 = 0;
  uint8_t sample_method = 0;
  uint8_t opaque_byte_9 = 0, opaque_byte_10 = 0;
};

// Entries and events are separate lists with separate counts; the tail is a fixed block of eight
// bytes behind both.
struct Tlogger_hdr_struct {
  uint8_t marker = 0, version = 0;
  uint8_t entry_count = 0;
  std::vector<Tlogger_hdr_entry> entries;
  uint8_t event_count = 0;
  std::vector<Tlogger_event_struct> events;
  uint8_t logger_type = 0;
  uint8_t logger_mode = 0;
  std::array<uint8_t, 8> tail{};
};

struct Tlookup_table_struct {
  uint8_t opaque_byte_1 = 0, version = 0;
  TChars<35> name{};
  uint8_t lookup_mode = 0;
  TChars<35> opaque_text_1{};
  TChars<35> input_units{};
  TChars<35> opaque_text_3{};
  TChars<35> opaque_text_4{};
  uint8_t table_id = 0;
  // One count for two vectors: x_values and y_values belong together by index, so a point is added
  // to or removed from both, and at most 255 can be counted.
  uint8_t point_count = 0;
  std::vector<float> x_values;
  std::vector<float> y_values;
  std::array<uint8_t, 2> tail{};
};

// Has a two-byte tail of its own in addition to the one each table carries.
struct Tlookup_table_hdr_struct {
  uint8_t marker = 0, version = 0;
  uint8_t table_count = 0;
  std::vector<Tlookup_table_struct> tables;
  std::array<uint8_t, 2> tail{};
};

// Embeds the lookup tables in the middle of its plain fields, so the fields behind them have no
// fixed distance from the start once the tables are written out.
struct Tsorva_info_struct {
  uint8_t marker = 0, version = 0;
  uint8_t opaque_byte_1 = 0;
  uint16_t opaque_word_1 = 0;
  uint8_t alarm_1_marker = 0;
  std::array<uint8_t, 9> alarm_1{};
  uint8_t alarm_2_marker = 0;
  std::array<uint8_t, 9> alarm_2{};
  Tlookup_table_hdr_struct lookup_tables;
  uint8_t opaque_byte_2 = 0;
  uint16_t opaque_word_2 = 0;
  uint8_t opaque_byte_3 = 0;
  uint16_t opaque_word_3 = 0, opaque_word_4 = 0;
  uint32_t opaque_long_1 = 0, opaque_long_2 = 0;
  std::array<uint8_t, 7> tail{};
};

struct Tdiag_usr_msg_timer_structure {
  uint8_t opaque_byte_1 = 0, version = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint32_t opaque_long_1 = 0, opaque_long_2 = 0;
  uint16_t opaque_word_1 = 0, opaque_word_2 = 0;
  // Limits a message to 255 data bytes; data may be empty, in which case this is 0.
  uint8_t data_length = 0;
  std::vector<uint8_t> data;
  uint8_t opaque_byte_4 = 1;
};

// One group with its messages. Each message owns its data vector, so groups can be copied freely
// without sharing bytes.
struct Tdiag_usr_periodic_msg_groups_structure {
  uint8_t opaque_byte_1 = 0, version = 0, opaque_byte_2 = 0, opaque_byte_3 = 0, opaque_byte_4 = 0;
  uint32_t opaque_long_1 = 0;
  uint8_t opaque_byte_5 = 0, opaque_byte_6 = 0;
  uint32_t opaque_long_2 = 0, opaque_long_3 = 0;
  uint8_t message_count = 0;
  std::vector<Tdiag_usr_msg_timer_structure> messages;
  std::array<uint8_t, 4> tail{};
};

// Owns everything below it by value, with no pointers between the parts. Addresses of entries,
// such as those FindSiblingHandles keeps while it runs, become invalid when one of the vectors
// grows, so they should not be stored.
struct Ttarget_vehicle_struct {
  uint8_t block_id = 0;
  // Four bytes wide and held as a plain value; adding modules or items does not change it.
  uint32_t block_length = 0;
  uint8_t structure_version = 0;
  TChars<10> vehicle_id{};
  TChars<6> opaque_text_1{};
  TChars<6> opaque_text_2{};
  uint16_t software_version = 0;
  Tvehicle_info_struct vehicle_info;
  Tbus_hdr_struct bus_header;
  uint8_t module_count = 0;
  std::vector<Tmodule_struct> modules;
  Tlogger_hdr_struct logger_header;
  Tsorva_info_struct logger_info;
  uint8_t periodic_group_count = 0;
  std::vector<Tdiag_usr_periodic_msg_groups_structure> periodic_groups;
  uint8_t opaque_byte_1 = 0, opaque_byte_2 = 0, opaque_byte_3 = 0;
  uint8_t opaque_byte_4 = 0;
  // Starts at 3, followed by 1616 and 1 in the next two fields. Assigning EmptyTargetVehicle()
  // brings these values back.
  uint8_t opaque_byte_5 = 3;
  uint32_t opaque_long_1 = 1616;
  uint32_t opaque_long_2 = 1;
  uint8_t opaque_byte_6 = 0;
  // Does not follow changes in the tree, so after an edit it still describes the earlier content
  // until it is set again.
  uint32_t checksum = 0;
};

// The program-wide empty structure; assigning it clears a structure.
const Ttarget_vehicle_struct& EmptyTargetVehicle();

// Display name and units of an item, with the long-name continuation that the
// logger stores in the units field behind a zero byte.
void ItemDisplayName(const Tdata_item_info_struct& info, std::string& name, std::string& units);

// Handles of the other items of the request entry that holds `handle`.
bool FindSiblingHandles(const Ttarget_vehicle_struct& structure, uint16_t handle, std::vector<uint16_t>& handles);

// Text trimmed of leading and trailing characters with codes up to 32.
std::string TrimYvsText(const std::string& s);

// Packed ".ysd" images of the signal-definition preset. Text and list fields
// occupy four bytes each and are written as zeros: they held in-memory
// addresses in the original images and carry nothing in a file.
namespace ysd {
// Six bytes of head, one for the count, four for the reference and four for the tail.
constexpr size_t kMonitorListSize = 15;
// 24 bytes before the flexray box, 15 for the box and 48 behind it; the last four of these are the
// reference to the items.
constexpr size_t kMonitorSize = 87;
constexpr size_t kFlexrayBoxSize = 15;
// The item's own 25 bytes plus kItemInfoSize, 25 + 82 = 107. A change in AppendItem or AppendInfo
// has to be carried over here.
constexpr size_t kItemSize = 107;
constexpr size_t kItemInfoSize = 82;
// 21 bytes of plain fields and the four-byte comment reference come before the value description.
constexpr size_t kItemInfoOffset = 25;
// Six single bytes, two four-byte values, one byte, eight CAN bytes and the flags: 6 + 8 + 1 + 8 +
// 1 = 24.
constexpr size_t kMonitorFlexrayOffset = 24;

// These three add to the end of out and do not clear it, so the caller decides the order. The
// monitor call writes no items; they have to be appended separately right after it.
void AppendMonitorList(std::string& out, const Tmonitor_remote_list_struct& list);
void AppendMonitor(std::string& out, const Tcore_monitor_struct& monitor);
void AppendItem(std::string& out, const Tcore_daq_item_struct& item);
// Whole preset: the list, then each message followed by its items.
std::string BuildPreset(const Tmonitor_remote_list_struct& list);
}  // namespace ysd
