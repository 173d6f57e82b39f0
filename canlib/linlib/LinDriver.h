/*
 * Declares the LINlib types and a thin wrapper class whose calls test their entry point first. A
 * handle from openChannel() is given its bit rate, put on the bus and then read with
 * readMessageWait().
 */
#pragma once
// The LINlib driver library as the LIN backend binds it.
#include <cstdint>
#include <string>

#include "canlib/platform/VendorLibrary.h"

namespace tessbus::linlib {

constexpr int linOK = 0;
constexpr int linERR_NOMSG = -1;
constexpr int linERR_NOTBOUND = -1000;  // ours
constexpr int LIN_SLAVE = 2;
// This is a positive number, so a test for h < 0 does not catch it; compare with the constant
// itself.
constexpr int kNoLinHandle = 0xFF;

#pragma pack(push, 1)
// The driver fills this through a bare pointer without a size, so the packed layout of 4 + 4 + 8 +
// 4 + 4 = 24 bytes must stay as it is.
struct LinMessageInfo {
  uint32_t Timestamp;
  uint32_t BitRate;
  uint8_t ByteTime[8];
  uint32_t Checksum;
  uint32_t Pid;
};
#pragma pack(pop)

extern "C" {
typedef void (*linInitializeLibrary_t)(void);
typedef int (*linOpenChannel_t)(int channel, int flags);
typedef int (*linHandleValue_t)(int handle, uint32_t value);
typedef int (*linHandle_t)(int handle);
typedef int (*linReadMessageWait_t)(int handle, uint32_t* id, void* msg, uint32_t* dlc, uint32_t* flags,
                                    LinMessageInfo* info, uint32_t timeout);
typedef uint32_t (*linReadTimer_t)(int handle);
}

struct LinFrame {
  uint32_t Id = 0;
  uint8_t Data[8] = {};
  uint32_t Dlc = 0;
  uint32_t Flags = 0;
  LinMessageInfo Info = {};
};

class LinDriver {
 public:
  bool bind(const std::string& programFolder);
  void unbind();
  bool bound() const { return library_.isOpen(); }

  void initializeLibrary() {
    if (e_.init) e_.init();
  }
  // The channel is opened in the slave role.
  int openChannel(int channel) { return e_.open ? e_.open(channel, LIN_SLAVE) : linERR_NOTBOUND; }
  int setBitrate(int h, uint32_t rate) { return e_.bitrate ? e_.bitrate(h, rate) : linERR_NOTBOUND; }
  int busOn(int h) { return e_.busOn ? e_.busOn(h) : linERR_NOTBOUND; }
  int busOff(int h) { return e_.busOff ? e_.busOff(h) : linERR_NOTBOUND; }
  int close(int h) { return e_.close ? e_.close(h) : linERR_NOTBOUND; }
  // A missing entry point also gives 0, which the LIN backend's trace takes as a lost handle.
  uint32_t readTimer(int h) { return e_.timer ? e_.timer(h) : 0; }
  int readMessageWait(int h, LinFrame& f, uint32_t timeout);

 private:
  VendorLibrary library_;
  struct Entries {
    linInitializeLibrary_t init = nullptr;
    linOpenChannel_t open = nullptr;
    linHandleValue_t bitrate = nullptr;
    linHandle_t busOn = nullptr, busOff = nullptr, close = nullptr;
    linReadMessageWait_t read = nullptr;
    linReadTimer_t timer = nullptr;
  };
  Entries e_;
};

}  // namespace tessbus::linlib
