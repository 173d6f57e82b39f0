#pragma once
// Parser of the logger configuration structure (the YVS block at the head of
// every recording): summed CRC check, revision gate, version-dependent grammar.
#include <cstdint>
#include <string>

#include "recording/CDLLStructure.h"

class TYVSFunctions {
 public:
  TYVSFunctions() = default;
  virtual ~TYVSFunctions() = default;

  // Decodes one whole block, identification byte to last checksum byte.
  // True when it is undamaged, understood and consumed exactly.
  bool Parse(Ttarget_vehicle_struct& structure, const std::string& block);

  // Sum over the bytes of the per-byte CRC-32 register values.
  static uint32_t ByteCheckValue(uint8_t b);
  static uint32_t BlockChecksum(const uint8_t* bytes, size_t count);

 protected:
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadLong();
  std::string ReadText(size_t n);

 private:
  struct Overrun {};
  void Need(size_t n) const;
  float ReadFloat();
  std::string ReadRaw(size_t n);
  template <size_t N>
  void ReadChars(TChars<N>& field);
  template <size_t N>
  void ReadBytes(std::array<uint8_t, N>& field, size_t count = N);
  bool Marker(uint8_t& field);
  void Skip(size_t n);

  bool Header(Ttarget_vehicle_struct& s);
  void BusList(Tbus_hdr_struct& h);
  void Module(Tmodule_struct& m);
  void DiagComm(Tdiag_comm_struct& d);
  void Diag7DF(Tdiag_7DF_struct& d);
  void CcpComm(Tccp_comm_struct& c);
  void Protocol(uint8_t& version, TChars<35>& name, std::array<uint8_t, 4>& settings);
  void CanIds(Tdiag_comm_CAN_struct& can);
  void DiagSet4(Tdiag_comm_struct& d);
  void Item(Tcore_daq_item_struct& item);
  // The item count, then the items of a request, message or channel entry.
  template <class Entry>
  void Items(Entry& e);
  template <class Entry>
  void ItemsWithSharedMask(Entry& e);
  template <class List>
  void ListHead(List& l);
  // `count` entries, each read by `entry`, then the list's tail.
  template <class List, class ReadEntry>
  void ListEntries(List& l, size_t count, ReadEntry entry);
  template <class Entry>
  void RequestHead(Entry& e);
  void PidHead(Tcore_pid_struct& e);
  void DiagMonitor(Tdiag_daq_monitor_struct& d);
  void CcpMonitor(Tccp_daq_monitor_struct& c);
  void MessageList(Tmonitor_remote_list_struct& l);
  void Message(Tcore_monitor_struct& m);
  void ChannelEntry(Tcore_channel_struct& e);
  void ChannelList(Tinst_daq_monitor_struct& m);
  void GpsList(TGPS_daq_monitor_struct& g);
  void EventList(Taddress_remote_list_event_daq_struct& e);
  void LoggerHeader(Tlogger_hdr_struct& h);
  void LoggerSettings(Tsorva_info_struct& s);
  void PeriodicGroup(Tdiag_usr_periodic_msg_groups_structure& g);

  std::string block_;
  size_t position_ = 0;
};
