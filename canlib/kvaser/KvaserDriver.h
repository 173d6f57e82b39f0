/*
 * Declares the CANLIB constants, structures and function types, and the class that holds the
 * loaded library with its entry points. Callers work with integer handles and status codes:
 * openChannel() yields the handle that the per-channel calls take, while getChannelData() takes a
 * channel number instead. bind() has to succeed before any call reaches the driver. The packed
 * structure and the function types form the binary contract with the library, so they must follow
 * its interface exactly.
 */
#pragma once
// The CANLIB driver library as this backend binds it: entry points by name,
// each call checked against a missing library or entry point.
#include <cstddef>
#include <cstdint>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::kvaser {

// Values of the vendor's documented interface that the backend uses.
constexpr int canOK = 0;
constexpr int canERR_NOMSG = -2;
constexpr int canERR_NOTBOUND = -1000;  // ours: the library or entry point is missing
constexpr unsigned canMSG_STD = 0x02;
constexpr unsigned canMSG_EXT = 0x04;
constexpr int canOPEN_EXCLUSIVE_OR_SHARED = 0x80;  // flags of the channel handle
constexpr int canOPEN_TRACE = 0x100;               // flags of a trace handle
constexpr unsigned canIOCTL_SET_TIMER_SCALE = 6;
// canAccept takes one of these flags per call, so a complete filter needs a code call and a mask
// call, separately for standard and extended identifiers.
constexpr unsigned canFILTER_SET_CODE_STD = 3;
constexpr unsigned canFILTER_SET_MASK_STD = 4;
constexpr unsigned canFILTER_SET_CODE_EXT = 5;
constexpr unsigned canFILTER_SET_MASK_EXT = 6;
constexpr int canCHANNELDATA_CARD_TYPE = 4;
constexpr int canCHANNELDATA_TRANS_TYPE = 17;
constexpr int canCHANNELDATA_MFGNAME_ASCII = 24;
constexpr int canCHANNELDATA_DEVDESCR_ASCII = 26;

#pragma pack(push, 1)
// The driver fills this structure directly, so the order and width of the fields are fixed;
// packing rules out padding between them.
struct CanBusStatistics {
  uint32_t StdData;
  uint32_t StdRemote;
  uint32_t ExtData;
  uint32_t ExtRemote;
  uint32_t ErrorFrames;
  // A value of 2550 therefore means 25.5 percent.
  uint32_t BusLoad;  // hundredths of a percent
  uint32_t Overruns;
};
#pragma pack(pop)
// Seven fields of four bytes make 28. A field added or widened stops the build here instead of
// handing the driver a different layout.
static_assert(sizeof(CanBusStatistics) == 28);

extern "C" {
// These types are applied to addresses looked up by name, so the compiler cannot check them
// against the library; a wrong parameter list shows only at run time.
typedef void (*canInitializeLibrary_t)(void);
typedef int (*canOpenChannel_t)(int channel, int flags);
typedef int (*canIoCtl_t)(int handle, unsigned func, void* buf, unsigned buflen);
typedef int (*canFlushTransmitQueue_t)(int handle);
typedef int (*canFlushReceiveQueue_t)(int handle);
typedef int (*canGetErrorText_t)(int err, char* buf, unsigned bufsiz);
typedef int (*canClose_t)(int handle);
typedef int (*canAccept_t)(int handle, int32_t envelope, unsigned flag);
typedef int (*canSetBusParams_t)(int handle, int32_t freq, unsigned tseg1, unsigned tseg2, unsigned sjw,
                                 unsigned noSamp, unsigned syncmode);
typedef int (*canBusOn_t)(int handle);
typedef int (*canWrite_t)(int handle, int32_t id, const void* msg, unsigned dlc, unsigned flag);
typedef int (*canWriteWait_t)(int handle, int32_t id, const void* msg, unsigned dlc, unsigned flag, uint32_t timeout);
typedef int (*canRead_t)(int handle, int32_t* id, void* msg, unsigned* dlc, unsigned* flag, uint32_t* time);
typedef int (*canBusOff_t)(int handle);
typedef int (*canReadStatus_t)(int handle, uint32_t* flags);
typedef uint32_t (*canReadTimer_t)(int handle);
typedef int (*canUnloadLibrary_t)(void);
typedef int (*canGetChannelData_t)(int channel, int item, void* buffer, size_t bufsize);
typedef int (*canGetNumberOfChannels_t)(int* count);
typedef int (*canGetBusStatistics_t)(int handle, CanBusStatistics* stat, size_t bufsiz);
typedef int (*canRequestBusStatistics_t)(int handle);
typedef uint32_t (*canGetVersionEx_t)(unsigned itemCode);
typedef int (*canRequestChipStatus_t)(int handle);
}

// One received frame as read() delivers it. Data has room for eight bytes, and a successful read
// limits Dlc to 8 to match.
struct CanFrame {
  int32_t Id = 0;
  uint8_t Data[8] = {};
  unsigned Dlc = 0;
  unsigned Flags = 0;
  uint32_t Time = 0;
};

// Owns the library and the pointers into it, which are valid only while it is loaded. No channel
// handles are kept here: whoever opens one has to close it.
class KvaserDriver {
 public:
  // Loads the library and binds every entry point; returns false when the
  // library itself is missing. missing() counts the absent entry points.
  bool bind(const std::string& programFolder);
  void unbind();
  // Tells only that the library is open. With missing() above 0, single calls can still return
  // canERR_NOTBOUND.
  bool bound() const { return library_.isOpen(); }
  int missing() const { return missing_; }

  void initializeLibrary();
  int openChannel(int channel, int flags);
  int ioCtl(int handle, unsigned func, uint32_t value);
  int flushTransmitQueue(int handle);
  int flushReceiveQueue(int handle);
  int close(int handle);
  int accept(int handle, int32_t envelope, unsigned flag);
  int setBusParams(int handle, int32_t freq, unsigned tseg1, unsigned tseg2, unsigned sjw, unsigned noSamp,
                   unsigned syncmode);
  int busOn(int handle);
  int busOff(int handle);
  int write(int handle, int32_t id, const uint8_t* data, unsigned dlc, unsigned flag);
  int read(int handle, CanFrame& frame);
  int readStatus(int handle, uint32_t& flags);
  uint32_t readTimer(int handle);
  int unloadLibrary();
  int getChannelData(int channel, int item, void* buffer, size_t size);
  int getNumberOfChannels(int& count);
  int getBusStatistics(int handle, CanBusStatistics& stat);
  int requestBusStatistics(int handle);
  uint32_t getVersionEx(unsigned item);

 private:
  // The body stands in the .cpp file, so the template can be used only there.
  template <typename F>
  F entry(F& slot, const char* name);

  VendorLibrary library_;
  int missing_ = 0;
  // The null defaults make assigning Entries{} a full reset. A new entry point needs its null
  // default here, a lookup in bind() and a wrapper that tests it.
  struct Entries {
    canInitializeLibrary_t canInitializeLibrary = nullptr;
    canOpenChannel_t canOpenChannel = nullptr;
    canIoCtl_t canIoCtl = nullptr;
    canFlushTransmitQueue_t canFlushTransmitQueue = nullptr;
    canFlushReceiveQueue_t canFlushReceiveQueue = nullptr;
    canGetErrorText_t canGetErrorText = nullptr;
    canClose_t canClose = nullptr;
    canAccept_t canAccept = nullptr;
    canSetBusParams_t canSetBusParams = nullptr;
    canBusOn_t canBusOn = nullptr;
    canWrite_t canWrite = nullptr;
    canWriteWait_t canWriteWait = nullptr;
    canRead_t canRead = nullptr;
    canBusOff_t canBusOff = nullptr;
    canReadStatus_t canReadStatus = nullptr;
    canReadTimer_t canReadTimer = nullptr;
    canUnloadLibrary_t canUnloadLibrary = nullptr;
    canGetChannelData_t canGetChannelData = nullptr;
    canGetNumberOfChannels_t canGetNumberOfChannels = nullptr;
    canGetBusStatistics_t canGetBusStatistics = nullptr;
    canRequestBusStatistics_t canRequestBusStatistics = nullptr;
    canGetVersionEx_t canGetVersionEx = nullptr;
    canRequestChipStatus_t canRequestChipStatus = nullptr;
  };
  Entries e_;
};

}  // namespace tessbus::kvaser
