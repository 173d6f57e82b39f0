#pragma once
// The Komodo interface through the vendor's published C binding, as this
// backend uses it: the library is loaded on the first call, its version
// checked, and each function looked up by name when first called. A missing
// library, an incompatible one or a missing function gives a negative code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::komodo {

constexpr int KM_UNABLE_TO_LOAD_LIBRARY = -1;
constexpr int KM_UNABLE_TO_LOAD_FUNCTION = -3;
constexpr int KM_INCOMPATIBLE_LIBRARY = -4;
constexpr int KM_CAN_SEND_FAIL = -102;
constexpr uint32_t KM_READ_ERR_FRAME = 0x100;  // status bit: an error frame was seen
constexpr uint32_t KM_READ_FAILED_MASK = 0x80000000u | 0x40000000u | 0x20000000u;
constexpr uint32_t KM_MIN_LIBRARY_VERSION = 0x0100;

#pragma pack(push, 1)
struct KmVersion {
  uint16_t Software;
  uint16_t Firmware;
  uint16_t Hardware;
};
struct KmCanInfo {
  uint64_t Timestamp;  // sample ticks
  uint32_t Status;
  uint32_t Events;
  uint8_t Channel;
};
struct KmCanPacket {
  uint8_t RemoteReq;
  uint8_t ExtendAddr;
  uint8_t Dlc;
  uint32_t Id;
};
#pragma pack(pop)

class KomodoDriver {
 public:
  void unload();

  int open(int port);
  int close(int handle);
  int version(int handle, KmVersion& v);
  int acquire(int handle, uint32_t features);
  int timeout(int handle, uint32_t ms);
  int queryBusState(int handle, int channel, uint8_t& state, uint8_t& rxErrors, uint8_t& txErrors);
  int latency(int handle, uint32_t ms);
  int canBitrate(int handle, int channel, uint32_t bitRate);
  int sampleRate(int handle);
  int enable(int handle);
  int disable(int handle);
  // Bytes read (0 or more) or a negative code; data holds 8 bytes.
  int canRead(int handle, KmCanInfo& info, KmCanPacket& packet, uint8_t data[8]);
  int asyncSubmit(int handle, int channel, uint8_t flags, const KmCanPacket& packet, const uint8_t data[8]);
  int asyncCollect(int handle, uint32_t ms, uint32_t& arbitrationCount);
  int canWrite(int handle, int channel, uint8_t flags, const KmCanPacket& packet, const uint8_t data[8]);

 private:
  // The entry point of `name`, or a negative code in `error`.
  void* entry(const char* name, int& error);

  VendorLibrary library_;
  bool tried_ = false;
  int loadError_ = 0;
};

}  // namespace tessbus::komodo
