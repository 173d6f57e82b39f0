/*
 * Describes the binary interface of a PassThru driver and the object that calls it. The constants,
 * the packed message and the function types must agree with the driver, since the library is bound
 * at run time and the compiler cannot compare the two sides. PassThruDriver owns the loaded
 * library and a table of pointers into it, filled by bind() and emptied by unbind(). Required
 * entry points report through missing(), the FlexRay ones through the has...() queries.
 */
#pragma once
// A SAE J2534-1 (API 04.04) driver library and the FlexRay functions of the
// maker's own driver, bound by name. Every call is checked against a missing
// library or entry point; the missing set tells which required ones are absent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::passthru {

constexpr uint32_t CAN = 5;
constexpr uint32_t CAN_29BIT_ID = 0x100;
constexpr uint32_t PASS_FILTER = 1;
constexpr int32_t STATUS_NOERROR = 0;
constexpr int32_t ERR_TIMEOUT = 9;
constexpr int32_t ERR_BUFFER_FULL = 0x11;
constexpr int32_t ERR_BUFFER_OVERFLOW = 0x12;
// Negative, so it cannot be confused with the status codes above, which are zero or positive.
constexpr int32_t ERR_NOT_BOUND = -1000;  // ours: the library or entry point is missing

// Bits of the missing set.
constexpr uint32_t kMissConnect = 0x1, kMissDisconnect = 0x2, kMissReadMsgs = 0x4, kMissWriteMsgs = 0x8,
                   kMissIoctl = 0x10, kMissStartPeriodic = 0x20, kMissStopPeriodic = 0x40, kMissReadVersion = 0x80,
                   kMissStartFilter = 0x100, kMissStopFilter = 0x200, kMissOpen = 0x400, kMissClose = 0x800,
                   kMissGetLastError = 0x1000;

constexpr size_t kPassThruDataSize = 4128;

#pragma pack(push, 1)
// Crosses the library border by pointer and as an array, so both the offsets and the total size
// matter: a driver steps from one message to the next by its own idea of the size.
struct PassThruMsg {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;  // microseconds
  // Bytes of Data in use. On a CAN channel the first four hold the identifier, high byte first, so
  // a frame with 8 data bytes has a DataSize of 12.
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[kPassThruDataSize];
};
#pragma pack(pop)
// Six 32-bit fields make 24 bytes, and 24 + 4128 = 4152. Padding or a changed field stops the
// build here instead of corrupting messages at run time.
static_assert(sizeof(PassThruMsg) == 4152);
static_assert(offsetof(PassThruMsg, DataSize) == 16);
static_assert(offsetof(PassThruMsg, Data) == 24);

extern "C" {
// Fixed 32-bit integers are used throughout, because unsigned long has 64 bits on 64-bit Linux and
// would change the size of what the id pointers address.
typedef int32_t (*PassThruOpen_t)(const void* name, uint32_t* deviceId);
typedef int32_t (*PassThruClose_t)(uint32_t deviceId);
typedef int32_t (*PassThruConnect_t)(uint32_t deviceId, uint32_t protocol, uint32_t flags, uint32_t baudRate,
                                     uint32_t* channelId);
typedef int32_t (*PassThruDisconnect_t)(uint32_t channelId);
// Shared by read and write. count is an in-out value: the number offered or asked for, then the
// number handled.
typedef int32_t (*PassThruMsgs_t)(uint32_t channelId, PassThruMsg* msgs, uint32_t* count, uint32_t timeout);
typedef int32_t (*PassThruStartMsgFilter_t)(uint32_t channelId, uint32_t type, const PassThruMsg* mask,
                                            const PassThruMsg* pattern, const PassThruMsg* flowControl,
                                            uint32_t* filterId);
typedef int32_t (*PassThruStopMsgFilter_t)(uint32_t channelId, uint32_t filterId);
// Takes no length, so the buffer must be large enough for any text the driver writes;
// fetchLastError() passes one of 80 bytes.
typedef int32_t (*PassThruGetLastError_t)(char* text);
// For entry points that are looked up but not called by PassThruDriver. A call would need the real
// signature first.
typedef int32_t (*PassThruAny_t)(void);

typedef int32_t (*PassThruConnectFR_t)(uint32_t deviceId, uint32_t flags, uint32_t* channel, const uint8_t* block);
typedef int32_t (*PassThruFRSetSlot_t)(uint32_t channel, uint32_t slot, const uint8_t* block);
// One signature serves start, stop, disconnect and clear buffer.
typedef int32_t (*PassThruFRChannel_t)(uint32_t channel);
typedef int32_t (*PassThruFRDiagSlot_t)(uint32_t channel, uint32_t a, uint32_t b, uint32_t c);
typedef int32_t (*PassThruFRWriteMsg_t)(uint32_t channel, uint32_t timeout, uint8_t option, uint32_t length,
                                        const uint8_t* bytes);
typedef int32_t (*PassThruFRReadMsgs_t)(uint32_t channel, uint8_t* buffer, uint32_t* count, uint32_t timeout);
}

// Cannot be copied, because the VendorLibrary member cannot: two owners would close the same
// handle. Destroying the object closes the library through that member, without closing devices or
// channels first.
class PassThruDriver {
 public:
  // Loads the library (unless loaded) and binds every entry point; false
  // only when the library does not load.
  bool bind(const std::string& path, uint8_t apiVersion, const std::string& programFolder);
  // Close channels and devices before this; afterwards the calls return ERR_NOT_BOUND and their
  // ids can no longer be released through this object.
  void unbind();
  bool loaded() const { return library_.isOpen(); }
  // An OR of the kMiss bits: 0x600 means that the stop filter (0x200) and open (0x400) entry
  // points are absent. It is also 0 before the first bind() and after unbind(), so ask loaded() as
  // well.
  uint32_t missing() const { return missing_; }

  int32_t open(uint32_t& deviceId);
  int32_t close(uint32_t deviceId);
  int32_t connect(uint32_t deviceId, uint32_t flags, uint32_t baudRate, uint32_t& channelId);
  int32_t disconnect(uint32_t channelId);
  // count must hold the capacity of msgs on entry; see the status for whether the driver was
  // reached at all.
  int32_t readMsgs(uint32_t channelId, PassThruMsg* msgs, uint32_t& count, uint32_t timeout);
  int32_t writeMsgs(uint32_t channelId, PassThruMsg* msgs, uint32_t& count, uint32_t timeout);
  int32_t startMsgFilter(uint32_t channelId, const PassThruMsg& mask, const PassThruMsg& pattern, uint32_t& filterId);
  int32_t stopMsgFilter(uint32_t channelId, uint32_t filterId);
  // The error text is fetched and kept; nothing shows it.
  void fetchLastError();
  // Points into the object, so the next fetchLastError() overwrites the text. It is an empty
  // string until the first fetch.
  const char* lastError() const { return errorText_; }

  // The FlexRay entry points set no bit in missing(), so these queries are how a caller learns
  // whether they were found.
  bool hasConnectFR() const { return e_.connectFR != nullptr; }
  bool hasFRSetSlot() const { return e_.frSetSlot != nullptr; }
  bool hasFRStart() const { return e_.frStart != nullptr; }
  bool hasFRRead() const { return e_.frRead != nullptr; }
  bool hasFRWrite() const { return e_.frWrite != nullptr; }
  bool hasFRDisconnect() const { return e_.frDisconnect != nullptr; }
  int32_t connectFR(uint32_t deviceId, uint32_t& channel, const uint8_t* block);
  int32_t frSetSlot(uint32_t channel, const uint8_t* block);
  int32_t frStart(uint32_t channel);
  int32_t frDiagSlot(uint32_t channel, uint32_t a, uint32_t b, uint32_t c);
  int32_t frWrite(uint32_t channel, uint32_t timeout, uint8_t option, uint32_t length, const uint8_t* bytes);
  int32_t frRead(uint32_t channel, uint8_t* buffer, uint32_t& count, uint32_t timeout);
  int32_t frClearBuffer(uint32_t channel);
  int32_t frStop(uint32_t channel);
  int32_t frDisconnect(uint32_t channel);

 private:
  VendorLibrary library_;
  // bind() overwrites it. The value 2 makes bind() clear the connect pointer, after which
  // connect() returns ERR_NOT_BOUND.
  uint8_t apiVersion_ = 4;
  uint32_t missing_ = 0;
  char errorText_[80] = {};
  // Each pointer defaults to null, so assigning a fresh Entries{} unbinds them together and a
  // pointer added later is covered too.
  struct Entries {
    PassThruOpen_t open = nullptr;
    PassThruClose_t close = nullptr;
    PassThruConnect_t connect = nullptr;
    PassThruDisconnect_t disconnect = nullptr;
    PassThruMsgs_t readMsgs = nullptr;
    PassThruMsgs_t writeMsgs = nullptr;
    PassThruStartMsgFilter_t startFilter = nullptr;
    PassThruStopMsgFilter_t stopFilter = nullptr;
    PassThruGetLastError_t getLastError = nullptr;
    PassThruAny_t ioctl = nullptr, startPeriodic = nullptr, stopPeriodic = nullptr, readVersion = nullptr;
    PassThruConnectFR_t connectFR = nullptr;
    PassThruFRSetSlot_t frSetSlot = nullptr;
    PassThruFRChannel_t frStart = nullptr, frStop = nullptr, frDisconnect = nullptr, frClearBuffer = nullptr;
    PassThruFRDiagSlot_t frDiagSlot = nullptr, frDiagRxSlot = nullptr;
    PassThruFRWriteMsg_t frWrite = nullptr;
    PassThruFRReadMsgs_t frRead = nullptr;
  };
  Entries e_;
};

}  // namespace tessbus::passthru
