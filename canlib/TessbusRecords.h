#pragma once
// The records that cross the boundary between the host and libtessbus.so.
// They are a binary interface between two deliverables: packed, little-endian,
// allocated and freed by the caller.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct TInitDeviceRec {
  uint8_t DeviceType;
  uint8_t ApiVersion;  // J2534 version; in a connected-channel entry: the entry's index
  int32_t IdBits;
  int32_t ChannelA;  // in: 0 opens, -1 leaves closed; out: handle or -1
  int32_t ChannelB;
  int32_t BitRateA;
  int32_t BitRateB;
};

constexpr int kMessageDataSize = 8192;

struct TChannelMessageRec {
  uint8_t DeviceType;
  uint8_t BusActive;  // GetDeviceInfo: adapter usable; complex send: the service byte
  int32_t Length;
  int32_t Channel;
  int32_t TxId;
  int32_t RxId;
  int32_t FlowControlId;
  int32_t Time;
  int32_t Timeout;
  int32_t Flags;
  uint8_t Data[kMessageDataSize];
};

struct TTraceFrameRec {
  uint32_t Id;
  uint8_t Data[8];
  uint32_t Time;
  uint8_t Length;
  uint8_t Standard;
  uint8_t Channel;
  uint8_t DeviceType;
  uint8_t Tag;
};

struct TFlexRayTraceRec {
  uint32_t SlotId;
  uint8_t Payload[254];
  uint32_t Time;
  uint8_t PayloadLength;
  uint8_t HeaderByte4;
  uint8_t Channel;
  uint8_t DeviceType;
  uint8_t Tag;
};

struct TBusStatisticsRec {
  int32_t FramesReceived;
  int32_t FramesSent;
  int32_t ErrorFrames;
  int32_t BusLoad;  // hundredths of a percent
  int32_t BitRate;
  int32_t Channel;
  uint8_t BusOn;
};

#pragma pack(pop)

static_assert(sizeof(TInitDeviceRec) == 22);
static_assert(offsetof(TInitDeviceRec, IdBits) == 2);
static_assert(offsetof(TInitDeviceRec, ChannelA) == 6);
static_assert(offsetof(TInitDeviceRec, ChannelB) == 10);
static_assert(offsetof(TInitDeviceRec, BitRateA) == 14);
static_assert(offsetof(TInitDeviceRec, BitRateB) == 18);

static_assert(sizeof(TChannelMessageRec) == 8226);
static_assert(offsetof(TChannelMessageRec, Length) == 2);
static_assert(offsetof(TChannelMessageRec, Channel) == 6);
static_assert(offsetof(TChannelMessageRec, TxId) == 10);
static_assert(offsetof(TChannelMessageRec, RxId) == 14);
static_assert(offsetof(TChannelMessageRec, FlowControlId) == 18);
static_assert(offsetof(TChannelMessageRec, Time) == 22);
static_assert(offsetof(TChannelMessageRec, Timeout) == 26);
static_assert(offsetof(TChannelMessageRec, Flags) == 30);
static_assert(offsetof(TChannelMessageRec, Data) == 34);

static_assert(sizeof(TTraceFrameRec) == 21);
static_assert(offsetof(TTraceFrameRec, Data) == 4);
static_assert(offsetof(TTraceFrameRec, Time) == 12);
static_assert(offsetof(TTraceFrameRec, Length) == 16);
static_assert(offsetof(TTraceFrameRec, Standard) == 17);
static_assert(offsetof(TTraceFrameRec, Channel) == 18);
static_assert(offsetof(TTraceFrameRec, DeviceType) == 19);
static_assert(offsetof(TTraceFrameRec, Tag) == 20);

static_assert(sizeof(TFlexRayTraceRec) == 267);
static_assert(offsetof(TFlexRayTraceRec, Time) == 258);
static_assert(offsetof(TFlexRayTraceRec, PayloadLength) == 262);
static_assert(offsetof(TFlexRayTraceRec, Tag) == 266);

static_assert(sizeof(TBusStatisticsRec) == 25);
static_assert(offsetof(TBusStatisticsRec, BusLoad) == 12);
static_assert(offsetof(TBusStatisticsRec, Channel) == 20);
static_assert(offsetof(TBusStatisticsRec, BusOn) == 24);

// Host procedures, C calling convention.
extern "C" {
typedef void (*TTraceCallback)(uint16_t count, const TTraceFrameRec* first);
typedef void (*TFlexRayTraceCallback)(uint16_t count, const TFlexRayTraceRec* first);
typedef void (*TLinCallback)(uint16_t count, const TTraceFrameRec* first);
typedef void (*TMonitorCallback)(const TTraceFrameRec* frame);
typedef void (*TWaitBeforeReadCallback)(void);
}
