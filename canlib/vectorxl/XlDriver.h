/*
 * Declares the driver's constants, its event and configuration records and its function
 * signatures, and a class that wraps each bound function in a method. The usual path is bind,
 * openDriver, openPort, channel setup, activate, then transmit and receive, with closePort,
 * closeDriver and unbind at the end. A wrapper tests its own pointer first, so a call before bind
 * or after unbind returns a fixed answer instead of jumping through null. Nothing here locks:
 * unbind must not run while another thread is inside a wrapper.
 */
#pragma once
// The Vector XL Driver Library as this backend binds it: 81 entry points are
// required; those the backend calls are checked against a missing one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::vectorxl {

constexpr int16_t XL_SUCCESS = 0;
// Differs from XL_SUCCESS, so a caller that only tests for success treats an unbound driver as a
// failed call.
constexpr int16_t XL_NOT_BOUND = -1000;  // ours
// Goes in XlEvent::Tag. The receive queue also carries other kinds of event, so test the tag
// before reading Id, Dlc or Data.
constexpr uint8_t XL_RECEIVE_MSG = 1;
constexpr uint8_t XL_TRANSMIT_MSG = 10;
// Set in Id beside the identifier itself: extended 0x18FF0000 is held as 0x98FF0000. Mask the bit
// off before comparing or showing an identifier.
constexpr uint32_t XL_CAN_EXT_MSG_ID = 0x80000000u;
constexpr uint16_t XL_CAN_MSG_FLAG_ERROR_FRAME = 1;
constexpr uint16_t XL_CAN_MSG_FLAG_OVERRUN = 0x100;
constexpr uint32_t XL_BUS_COMPATIBLE_CAN = 0x10000;
constexpr int kXlChannels = 64;

#pragma pack(push, 1)
// Shared with the driver byte for byte, so fields may not be reordered, resized or dropped, the
// reserved ones included.
struct XlEvent {
  uint8_t Tag;
  uint8_t ChanIndex;
  uint16_t TransId;
  uint16_t PortHandle;
  uint8_t Flags;
  uint8_t Reserved;
  uint64_t TimeStamp;  // nanoseconds
  uint32_t Id;         // bit 31: extended identifier
  uint16_t MsgFlags;
  // Sixteen bits wide, while Data holds 8 bytes: limit a copy to 8 whatever this says.
  uint16_t Dlc;
  uint8_t Reserved1[8];
  uint8_t Data[8];
  uint8_t Reserved2[8];
};
struct XlChannelConfig {
  uint64_t ChannelMask;
  uint32_t BusCapabilities;
};
struct XlDriverConfig {
  uint32_t ChannelCount;
  XlChannelConfig Channel[kXlChannels];
};
#pragma pack(pop)
// Stops the build when the layout shifts. The first six fields and Reserved take 8 bytes,
// TimeStamp runs to 16, Id to 20, MsgFlags and Dlc to 24, Reserved1 to 32, Data to 40 and
// Reserved2 to 48.
static_assert(sizeof(XlEvent) == 48);
static_assert(offsetof(XlEvent, TimeStamp) == 8);
static_assert(offsetof(XlEvent, Id) == 16);
static_assert(offsetof(XlEvent, Data) == 32);

extern "C" {
// These signatures are taken on trust by the cast in bind: a wrong width or order of parameters
// compiles and shows up only as a bad call. Functions of the same shape share one type, as
// openDriver and closeDriver do here.
typedef int16_t (*xlVoid_t)(void);
typedef int16_t (*xlGetDriverConfig_t)(XlDriverConfig* config);
typedef int16_t (*xlSetApplConfig_t)(const char* name, uint32_t appChannel, uint32_t hwType, uint32_t hwIndex,
                                     uint32_t hwChannel, uint32_t busType);
typedef int32_t (*xlGetChannelIndex_t)(int32_t hwType, int32_t hwIndex, int32_t hwChannel);
typedef int16_t (*xlOpenPort_t)(int32_t* port, const char* user, uint64_t accessMask, uint64_t* permissionMask,
                                uint32_t rxQueueSize, uint32_t interfaceVersion, uint32_t busType);
typedef int16_t (*xlPortMask_t)(int32_t port, uint64_t mask);
typedef int16_t (*xlSetNotification_t)(int32_t port, void** handle, int32_t queueLevel);
typedef int16_t (*xlPortMaskValue_t)(int32_t port, uint64_t mask, uint32_t value);
typedef int16_t (*xlCanSetChannelMode_t)(int32_t port, uint64_t mask, int32_t tx, int32_t txrq);
typedef int16_t (*xlCanSetReceiveMode_t)(int32_t port, uint8_t errorFrame, uint8_t chipState);
typedef int16_t (*xlCanSetChannelAcceptance_t)(int32_t port, uint64_t mask, uint32_t code, uint32_t accMask,
                                               uint32_t idRange);
typedef int16_t (*xlActivateChannel_t)(int32_t port, uint64_t mask, uint32_t busType, uint32_t flags);
typedef int16_t (*xlPortValue_t)(int32_t port, uint32_t value);
typedef int16_t (*xlPort_t)(int32_t port);
typedef int16_t (*xlGetReceiveQueueLevel_t)(int32_t port, int32_t* level);
typedef int16_t (*xlCanTransmit_t)(int32_t port, uint64_t mask, uint32_t* count, XlEvent* events);
typedef int16_t (*xlReceive_t)(int32_t port, uint32_t* count, XlEvent* events);
}

class XlDriver {
 public:
  // 0 when bound; 201 without the library, 255 without an entry point.
  int bind(const std::string& programFolder);
  void unbind();
  // Asks the library handle, not the slots; bind and unbind keep the two in step.
  bool bound() const { return library_.isOpen(); }

  int16_t openDriver() { return e_.openDriver ? e_.openDriver() : XL_NOT_BOUND; }
  int16_t closeDriver() { return e_.closeDriver ? e_.closeDriver() : XL_NOT_BOUND; }
  int16_t getDriverConfig(XlDriverConfig& c) { return e_.getDriverConfig ? e_.getDriverConfig(&c) : XL_NOT_BOUND; }
  int16_t setApplConfig() { return e_.setApplConfig ? e_.setApplConfig("Dastrel", 0, 15, 0, 0, 0) : XL_NOT_BOUND; }
  // Returns an index and not a status, so an unbound driver gives -1 here. Test for a negative
  // result before shifting a bit by it to make a channel mask.
  int32_t getChannelIndex() { return e_.getChannelIndex ? e_.getChannelIndex(15, 0, 1) : -1; }
  // The driver reads and writes permission: set it to the wanted mask before the call and look at
  // what was granted after it. When unbound, port and permission are left as they were, so check
  // the result before using either.
  int16_t openPort(int32_t& port, uint64_t mask, uint64_t& permission) {
    return e_.openPort ? e_.openPort(&port, "Dastrel", mask, &permission, 1024, 3, 1) : XL_NOT_BOUND;
  }
  int16_t generateSyncPulse(int32_t port, uint64_t mask) { return e_.sync ? e_.sync(port, mask) : XL_NOT_BOUND; }
  int16_t setNotification(int32_t port) {
    void* handle = nullptr;
    return e_.notification ? e_.notification(port, &handle, 1) : XL_NOT_BOUND;
  }
  int16_t setBitrate(int32_t port, uint64_t mask, uint32_t rate) {
    return e_.bitrate ? e_.bitrate(port, mask, rate) : XL_NOT_BOUND;
  }
  int16_t setChannelMode(int32_t port, uint64_t mask) { return e_.mode ? e_.mode(port, mask, 0, 0) : XL_NOT_BOUND; }
  int16_t setReceiveMode(int32_t port) { return e_.receiveMode ? e_.receiveMode(port, 0, 0) : XL_NOT_BOUND; }
  int16_t resetAcceptance(uint64_t mask, uint32_t range) {
    return e_.resetAcceptance ? e_.resetAcceptance(0, mask, range) : XL_NOT_BOUND;
  }
  int16_t setAcceptance(uint64_t mask, uint32_t code, uint32_t accMask, uint32_t range) {
    return e_.acceptance ? e_.acceptance(0, mask, code, accMask, range) : XL_NOT_BOUND;
  }
  int16_t activate(int32_t port, uint64_t mask) { return e_.activate ? e_.activate(port, mask, 1, 8) : XL_NOT_BOUND; }
  int16_t deactivate(int32_t port, uint64_t mask) { return e_.deactivate ? e_.deactivate(port, mask) : XL_NOT_BOUND; }
  int16_t setTimerRate(int32_t port) { return e_.timerRate ? e_.timerRate(port, 10) : XL_NOT_BOUND; }
  int16_t resetClock(int32_t port) { return e_.resetClock ? e_.resetClock(port) : XL_NOT_BOUND; }
  int16_t flushReceiveQueue(int32_t port) { return e_.flush ? e_.flush(port) : XL_NOT_BOUND; }
  int32_t receiveQueueLevel(int32_t port) {
    int32_t level = 0;
    // An unbound driver, a failed call and an empty queue all read as 0.
    if (!e_.level || e_.level(port, &level) != XL_SUCCESS) return 0;
    return level;
  }
  int16_t transmit(int32_t port, uint64_t mask, XlEvent& ev) {
    // The driver takes the count by pointer and may write it back; that number is dropped, and the
    // status alone tells the outcome.
    uint32_t count = 1;
    return e_.transmit ? e_.transmit(port, mask, &count, &ev) : XL_NOT_BOUND;
  }
  // The array must have room for `asked` events. Returns how many were filled in, with 0 for an
  // empty queue as well as for a failure, and does not filter them by tag.
  uint32_t receive(int32_t port, XlEvent* events, uint32_t asked) {
    uint32_t count = asked;
    if (!e_.receive || e_.receive(port, &count, events) != XL_SUCCESS) return 0;
    // Keeps a caller's loop inside its array: asked for 16 and told 20, it returns 16.
    return count > asked ? asked : count;
  }
  int16_t closePort(int32_t port) { return e_.closePort ? e_.closePort(port) : XL_NOT_BOUND; }

 private:
  VendorLibrary library_;
  // The null defaults are what the wrappers test, and assigning a fresh Entries is how unbind
  // resets every slot at once; a new slot needs the same default and a line in bind.
  struct Entries {
    xlVoid_t openDriver = nullptr, closeDriver = nullptr;
    xlGetDriverConfig_t getDriverConfig = nullptr;
    xlSetApplConfig_t setApplConfig = nullptr;
    xlGetChannelIndex_t getChannelIndex = nullptr;
    xlOpenPort_t openPort = nullptr;
    xlPortMask_t sync = nullptr, deactivate = nullptr;
    xlSetNotification_t notification = nullptr;
    xlPortMaskValue_t bitrate = nullptr, resetAcceptance = nullptr;
    xlCanSetChannelMode_t mode = nullptr;
    xlCanSetReceiveMode_t receiveMode = nullptr;
    xlCanSetChannelAcceptance_t acceptance = nullptr;
    xlActivateChannel_t activate = nullptr;
    xlPortValue_t timerRate = nullptr;
    xlPort_t resetClock = nullptr, flush = nullptr, closePort = nullptr;
    xlGetReceiveQueueLevel_t level = nullptr;
    xlCanTransmit_t transmit = nullptr;
    xlReceive_t receive = nullptr;
  };
  Entries e_;
};

extern const char* const kXlEntryPoints[81];

}  // namespace tessbus::vectorxl
