/*
 * Wraps the driver library's C functions in methods that can be called in any state. bind() fills
 * a table of function pointers, each method calls through its own pointer, and a null pointer
 * yields CANDO_NOT_BOUND instead of a crash. The records are handed to the library by address, so
 * their byte layout is part of the interface and is pinned by packing and by the assertions below
 * them.
 */
#pragma once
// The CANdo driver library as this backend binds it: the device, status and
// receive-buffer records it passes, and its entry points by name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::cando {

constexpr int CANDO_SUCCESS = 0;
constexpr int CANDO_NOT_BOUND = -1000;  // ours: the library or entry point is missing
constexpr int kBufferEntries = 2048;
constexpr uint8_t CANDO_STATUS_BUS_OFF = 0x20;
constexpr uint8_t CANDO_STATUS_IDLE = 11;

#pragma pack(push, 1)
struct CandoDevice {
  int32_t HardwareType;
  char Description[64];
  char SerialNumber[16];
  int32_t Handle;
};

// Packing leaves no hidden gaps, so the reserved bytes spell them out: Data fills offsets 9 to 16,
// Reserved2 17 to 19, and TimeStamp starts at 20. A TimeStamp difference of 10000 units is 256 ms.
struct CandoBufferEntry {
  uint8_t IDE;
  uint8_t Reserved1[3];
  uint32_t ID;
  uint8_t DLC;
  uint8_t Data[8];
  uint8_t Reserved2[3];
  uint32_t TimeStamp;  // units of 25.6 us
};

// The one-byte FullFlag ends the record without padding: 49152 bytes of entries, two indexes of 4
// and 1 make 49161, where default alignment would round up to 49164.
struct CandoBuffer {
  CandoBufferEntry Entries[kBufferEntries];
  int32_t WriteIndex;
  int32_t ReadIndex;
  uint8_t FullFlag;
};

struct CandoStatus {
  uint8_t HardwareVersion;
  uint8_t SoftwareVersion;
  uint8_t Status;
  uint8_t BusState;
  uint16_t TimeStamp;
  uint8_t NewFlag;
  uint8_t BusLoad;  // percent, after a bus-load request
};
#pragma pack(pop)
static_assert(sizeof(CandoBufferEntry) == 24);
static_assert(offsetof(CandoBufferEntry, ID) == 4);
static_assert(offsetof(CandoBufferEntry, DLC) == 8);
static_assert(offsetof(CandoBufferEntry, Data) == 9);
static_assert(offsetof(CandoBufferEntry, TimeStamp) == 20);
static_assert(sizeof(CandoBuffer) == 2048 * 24 + 9);

extern "C" {
// These signatures are applied by a cast to symbols found by name, so the compiler can't check
// them against the library. A wrong parameter here still builds and only fails when called.
typedef int (*CANdoOpen_t)(CandoDevice* device);
typedef int (*CANdoDevice_t)(CandoDevice* device);
typedef int (*CANdoSetBaudRate_t)(CandoDevice* device, uint8_t sjw, uint8_t brp, uint8_t phase1, uint8_t phase2,
                                  uint8_t propagation, uint8_t sampling);
typedef int (*CANdoSetValue_t)(CandoDevice* device, uint8_t value);
typedef int (*CANdoSetFilters_t)(CandoDevice* device, uint32_t mask1, uint8_t enable1, uint32_t mask2, uint8_t enable2);
typedef int (*CANdoReceive_t)(CandoDevice* device, CandoBuffer* buffer, CandoStatus* status);
typedef int (*CANdoTransmit_t)(CandoDevice* device, uint8_t extended, uint32_t id, uint8_t remote, uint8_t dlc,
                               const uint8_t* data);
typedef int (*CANdoGetVersion_t)(uint32_t* apiVersion, uint32_t* dllVersion, uint32_t* driverVersion);
}

class CandoDriver {
 public:
  enum class Bind { Bound, NoLibrary, MissingEntry };
  // Loads and binds; the library is let go again when it lacks a required entry point.
  Bind bind(const std::string& programFolder);
  void unbind();
  // An open library implies that all required entries are set, because bind() closes it when one
  // is missing. The optional ones may still be null.
  bool bound() const { return library_.isOpen(); }

  int open(CandoDevice& d) { return e_.open ? e_.open(&d) : CANDO_NOT_BOUND; }
  int close(CandoDevice& d) { return e_.close ? e_.close(&d) : CANDO_NOT_BOUND; }
  int flushBuffers(CandoDevice& d) { return e_.flush ? e_.flush(&d) : CANDO_NOT_BOUND; }
  // Only the prescaler and the two phases vary. Propagation is fixed at 2, so the phases for a bit
  // rate have to be worked out with that value.
  int setBaudRate(CandoDevice& d, uint8_t brp, uint8_t phase1, uint8_t phase2) {
    return e_.baud ? e_.baud(&d, 0, brp, phase1, phase2, 2, 0) : CANDO_NOT_BOUND;
  }
  int setMode(CandoDevice& d, uint8_t mode) { return e_.mode ? e_.mode(&d, mode) : CANDO_NOT_BOUND; }
  // Both filters are enabled with a mask of 0, so no identifier bit is compared.
  int setFiltersAll(CandoDevice& d) { return e_.filters ? e_.filters(&d, 0, 1, 0, 1) : CANDO_NOT_BOUND; }
  int setState(CandoDevice& d, uint8_t state) { return e_.state ? e_.state(&d, state) : CANDO_NOT_BOUND; }
  int receive(CandoDevice& d, CandoBuffer& b, CandoStatus& s) {
    return e_.receive ? e_.receive(&d, &b, &s) : CANDO_NOT_BOUND;
  }
  // The length is fixed at 8, so data must point to eight readable bytes even for a shorter
  // message.
  int transmit(CandoDevice& d, bool extended, uint32_t id, const uint8_t* data) {
    return e_.transmit ? e_.transmit(&d, extended ? 1 : 0, id, 0, 8, data) : CANDO_NOT_BOUND;
  }
  int requestStatus(CandoDevice& d) { return e_.requestStatus ? e_.requestStatus(&d) : CANDO_NOT_BOUND; }
  // Lets a caller tell an absent optional entry from a request that failed.
  bool hasBusLoadRequest() const { return e_.requestBusLoad != nullptr; }
  int requestBusLoad(CandoDevice& d) { return e_.requestBusLoad ? e_.requestBusLoad(&d) : CANDO_NOT_BOUND; }
  // The outputs are zeroed before the call, so they read 0 when the entry is missing.
  int getVersion(uint32_t& api, uint32_t& dll, uint32_t& driver) {
    api = dll = driver = 0;
    return e_.version ? e_.version(&api, &dll, &driver) : CANDO_NOT_BOUND;
  }

 private:
  VendorLibrary library_;
  struct Entries {
    CANdoOpen_t open = nullptr;
    CANdoDevice_t close = nullptr;
    CANdoDevice_t flush = nullptr;
    CANdoSetBaudRate_t baud = nullptr;
    CANdoSetValue_t mode = nullptr;
    CANdoSetFilters_t filters = nullptr;
    CANdoSetValue_t state = nullptr;
    CANdoReceive_t receive = nullptr;
    CANdoTransmit_t transmit = nullptr;
    CANdoDevice_t requestStatus = nullptr;
    CANdoOpen_t openDevice = nullptr;
    CANdoDevice_t requestBusLoad = nullptr;
    CANdoDevice_t getDevices = nullptr;
    CANdoGetVersion_t version = nullptr;
  };
  Entries e_;
};

}  // namespace tessbus::cando
