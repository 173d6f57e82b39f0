#pragma once
// The records that cross the boundary between the host and libtessbus.so.
// They are a binary interface between two deliverables: packed, little-endian,
// allocated and freed by the caller.
#include <cstddef>
#include <cstdint>

// Declared once, in the library's public C header; the library and the
// program take the layouts from there and check their offsets here.
#include "canlib/tessbus.h"

constexpr int kMessageDataSize = TESSBUS_MESSAGE_DATA_SIZE;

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
