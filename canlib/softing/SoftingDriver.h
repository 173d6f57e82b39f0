#pragma once
// The CAN interface libraries of the Softing adapters: the USB library with
// plain names (type 8) and the card library with decorated names (type 9,
// whose names ending in 2 drive the second channel). Missing entry points are
// counted; every call checks its own.
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::softing {

constexpr int SOFTING_NOT_BOUND = -1000;  // ours
constexpr int kEventStandard = 1;
constexpr int kEventExtended = 9;
constexpr int kEventTrace = 10;

#pragma pack(push, 1)
struct BoardParameters {
  uint16_t Mode;  // 0xFFFF: the first board found
  uint8_t Reserved[10];
  uint32_t Board;
  uint8_t Reserved2[16];
};
struct ParameterBlock {
  uint32_t Ident;
  int32_t DataLength;
  uint8_t Data[8];
  uint32_t Time;    // microseconds
  uint8_t Channel;  // 1 or 2
};
#pragma pack(pop)
static_assert(sizeof(BoardParameters) == 32);

class SoftingDriver {
 public:
  bool load(int deviceType, const std::string& programFolder);
  void unload();
  bool loaded() const { return library_.isOpen(); }
  int missing() const { return missing_; }

  int initializeBoard(BoardParameters& p) { return call1<int, void*>("INIPC_initialize_board", 4, &p); }
  int closeBoard() { return call0("INIPC_close_board", 0); }
  int resetBoard() { return call0("CANPC_reset_board", 0); }
  int resetChip() { return call0("CANPC_reset_chip", 0); }
  int getSerialNumber(uint32_t& serial) { return call1<int, uint32_t*>("CANPC_get_serial_number", 4, &serial); }
  int getVersion(uint32_t v[5]);
  int initializeChip(int channel, int presc, int sjw, int tseg1, int tseg2, int sam);
  int setAcceptance(int channel);
  int setMode(int channel);
  int setOutputControl(int channel);
  int enableFifo() { return call0("CANPC_enable_fifo", 0); }
  int enableTimestamps() { return call0("CANPC_enable_timestamps", 0); }
  int enableFifoTransmitAck() { return call0("CANPC_enable_fifo_transmit_ack", 0); }
  int startChip() { return call0("CANPC_start_chip", 0); }
  // The kind of the next event (0 = none) with its parameter block.
  int readAc(ParameterBlock& p);
  int sendData(int channel, uint32_t id, bool extended, const uint8_t* data);
  uint32_t getTime();
  int readRcvFifoLevel() { return call0("CANPC_read_rcv_fifo_level", 0); }
  int resetRcvFifo() { return call0("CANPC_reset_rcv_fifo", 0); }
  int getBusState(int channel) { return call1<int, int>("CANPC_get_bus_state", 4, channel); }

 private:
  std::string name(const char* plain, int argBytes) const;
  void* entry(const char* plain, int argBytes) const;
  int call0(const char* plain, int argBytes);
  template <typename R, typename A>
  R call1(const char* plain, int argBytes, A a) {
    auto f = reinterpret_cast<R (*)(A)>(entry(plain, argBytes));
    return f ? f(a) : R(SOFTING_NOT_BOUND);
  }

  VendorLibrary library_;
  int type_ = 8;
  int missing_ = 0;
};

}  // namespace tessbus::softing
