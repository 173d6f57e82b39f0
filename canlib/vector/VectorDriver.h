/*
 * Wraps a C interface loaded at run time in a class whose methods forward to a function pointer,
 * or return a fixed value when that pointer is null. bind() has to succeed before calls reach the
 * driver; unbind() puts them back to the fixed answers, so callers need no null check of their
 * own. The wrappers also pin the arguments this backend does not vary, and the packed structures
 * fix the byte layout shared with the driver.
 */
#pragma once
// The Vector CAN Driver Library (ncd functions) as this backend binds it:
// all 36 entry points are required; each call is checked against a missing one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::vector {

constexpr int16_t VCAN_SUCCESS = 0;
// Differs from VCAN_SUCCESS, so a caller that tests for success treats an unbound library like any
// refused call.
constexpr int16_t VCAN_NOT_BOUND = -1000;  // ours
constexpr uint8_t V_RECEIVE_MSG = 1;
constexpr uint8_t V_TRANSMIT_MSG = 10;
// Combined with an identifier to mark it extended: 0x18FEF100 travels as 0x98FEF100.
constexpr uint32_t VCAN_EXT_MSG_ID = 0x80000000u;
constexpr uint8_t VCAN_MSG_FLAG_ERROR_FRAME = 1;

#pragma pack(push, 1)
// The driver fills arrays of these, so size and offsets must match its own. The fields add up to 4
// + 4 + 4 + 2 + 8 = 22 bytes; without the packing the compiler would round the size to 24 and
// elements after the first would be misread.
struct NcdEvent {
  uint8_t Tag;
  uint8_t ChanIndex;
  uint8_t TransId;
  uint8_t PortHandle;
  // At 10 us a tick the 32-bit value wraps after about 11.9 hours.
  uint32_t TimeStamp;  // units of 10 us
  uint32_t Id;         // bit 31: extended identifier
  uint8_t Flags;
  uint8_t Dlc;
  uint8_t Data[8];
};
struct NcdAcceptance {
  uint32_t Code;
  uint32_t Mask;
};
#pragma pack(pop)
static_assert(sizeof(NcdEvent) == 22);
static_assert(offsetof(NcdEvent, Id) == 8);
static_assert(offsetof(NcdEvent, Data) == 14);

extern "C" {
typedef int16_t (*ncdVoid_t)(void);
typedef uint32_t (*ncdGetChannelMask_t)(int32_t hwType, int32_t hwIndex, int32_t hwChannel);
typedef int16_t (*ncdOpenPort_t)(int32_t* port, const char* userName, uint32_t accessMask, uint32_t initMask,
                                 uint32_t* permissionMask, int32_t rxQueueSize);
typedef int16_t (*ncdPortMaskValue_t)(int32_t port, uint32_t mask, uint32_t value);
typedef int16_t (*ncdSetChannelMode_t)(int32_t port, uint32_t mask, int32_t tx, int32_t txrq);
typedef int16_t (*ncdSetReceiveMode_t)(int32_t port, uint8_t errorFrame, uint8_t chipState);
typedef int16_t (*ncdSetChannelAcceptance_t)(int32_t port, uint32_t mask, const NcdAcceptance* acceptance);
typedef int16_t (*ncdPortMask_t)(int32_t port, uint32_t mask);
typedef int16_t (*ncdPort_t)(int32_t port);
typedef int16_t (*ncdTransmit_t)(int32_t port, uint32_t mask, NcdEvent* event);
typedef int16_t (*ncdReceive_t)(int32_t port, int32_t receiveMode, uint32_t waitHandle, uint32_t* count,
                                NcdEvent* events);
}

class VectorDriver {
 public:
  // 0 bound; 255 the library could not be loaded or lacks an entry point (libraryMissing tells which).
  int bind(const std::string& programFolder, bool& libraryMissing);
  void unbind();
  bool bound() const { return library_.isOpen(); }

  int16_t openDriver() { return e_.openDriver ? e_.openDriver() : VCAN_NOT_BOUND; }
  int16_t closeDriver() { return e_.closeDriver ? e_.closeDriver() : VCAN_NOT_BOUND; }
  // Unbound gives 0, an empty mask, since this call returns no status.
  uint32_t getChannelMask(int32_t channel) { return e_.getChannelMask ? e_.getChannelMask(2, -1, channel) : 0; }
  // The same mask asks for access and for the right to initialise; the driver writes the handle
  // and the granted permission through the two references.
  int16_t openPort(int32_t& port, uint32_t mask, uint32_t& permission) {
    return e_.openPort ? e_.openPort(&port, "QorvDll", mask, mask, &permission, 128) : VCAN_NOT_BOUND;
  }
  int16_t setChannelBitrate(int32_t port, uint32_t permission, uint32_t rate) {
    return e_.setBitrate ? e_.setBitrate(port, permission, rate) : VCAN_NOT_BOUND;
  }
  int16_t setChannelMode(int32_t port, uint32_t mask) {
    return e_.setMode ? e_.setMode(port, mask, 0, 0) : VCAN_NOT_BOUND;
  }
  int16_t setReceiveMode(int32_t port) { return e_.setReceiveMode ? e_.setReceiveMode(port, 0, 0) : VCAN_NOT_BOUND; }
  int16_t resetAcceptance(int32_t port, uint32_t mask, uint32_t range) {
    return e_.resetAcceptance ? e_.resetAcceptance(port, mask, range) : VCAN_NOT_BOUND;
  }
  int16_t setChannelAcceptance(int32_t port, uint32_t mask, const NcdAcceptance& a) {
    return e_.setAcceptance ? e_.setAcceptance(port, mask, &a) : VCAN_NOT_BOUND;
  }
  int16_t activateChannel(int32_t port, uint32_t mask) {
    return e_.activate ? e_.activate(port, mask) : VCAN_NOT_BOUND;
  }
  int16_t deactivateChannel(int32_t port, uint32_t mask) {
    return e_.deactivate ? e_.deactivate(port, mask) : VCAN_NOT_BOUND;
  }
  int16_t resetClock(int32_t port) { return e_.resetClock ? e_.resetClock(port) : VCAN_NOT_BOUND; }
  int16_t flushTransmitQueue(int32_t port, uint32_t mask) {
    return e_.flushTx ? e_.flushTx(port, mask) : VCAN_NOT_BOUND;
  }
  int16_t flushReceiveQueue(int32_t port) { return e_.flushRx ? e_.flushRx(port) : VCAN_NOT_BOUND; }
  int16_t transmit(int32_t port, uint32_t mask, NcdEvent& ev) {
    return e_.transmit ? e_.transmit(port, mask, &ev) : VCAN_NOT_BOUND;
  }
  // count goes in as the room in events and comes out as the number to read. A failure makes it 0
  // and a count above the request is cut back, so asking for 1024 and being told 2000 yields 1024;
  // a caller can loop up to count without looking at the status.
  int16_t receive(int32_t port, uint32_t& count, NcdEvent* events) {
    if (!e_.receive) {
      count = 0;
      return VCAN_NOT_BOUND;
    }
    const uint32_t asked = count;
    int16_t status = e_.receive(port, 1, 0, &count, events);
    if (status != VCAN_SUCCESS || count > asked) count = status == VCAN_SUCCESS ? asked : 0;
    return status;
  }
  int16_t closePort(int32_t port) { return e_.closePort ? e_.closePort(port) : VCAN_NOT_BOUND; }

 private:
  VendorLibrary library_;
  // The null defaults are what the wrappers test, and assigning Entries{} restores them.
  struct Entries {
    ncdVoid_t openDriver = nullptr, closeDriver = nullptr;
    ncdGetChannelMask_t getChannelMask = nullptr;
    ncdOpenPort_t openPort = nullptr;
    ncdPortMaskValue_t setBitrate = nullptr, resetAcceptance = nullptr;
    ncdSetChannelMode_t setMode = nullptr;
    ncdSetReceiveMode_t setReceiveMode = nullptr;
    ncdSetChannelAcceptance_t setAcceptance = nullptr;
    ncdPortMask_t activate = nullptr, deactivate = nullptr, flushTx = nullptr;
    ncdPort_t resetClock = nullptr, flushRx = nullptr, closePort = nullptr;
    ncdTransmit_t transmit = nullptr;
    ncdReceive_t receive = nullptr;
  };
  Entries e_;
};

// Every entry point the backend binds, used or not.
extern const char* const kNcdEntryPoints[36];

}  // namespace tessbus::vector
