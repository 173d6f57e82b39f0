/* tessbus: CAN, LIN and FlexRay adapters through one C interface.
 *
 * The header for hosts of libtessbus.so, in C (C99 or later) and C++. Link
 * with -ltessbus or open the library at run time and look the names up.
 * Records are packed and little-endian, allocated and freed by the caller.
 * The library is driven from one thread: the host calls it and runs
 * RunDueTimers on the same thread (its message loop calls it when idle). */
#ifndef TESSBUS_H
#define TESSBUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TESSBUS_MESSAGE_DATA_SIZE 8192

#pragma pack(push, 1)

typedef struct TInitDeviceRec {
  uint8_t DeviceType;
  uint8_t ApiVersion; /* J2534 version; in a connected-channel entry: the entry's index */
  int32_t IdBits;
  int32_t ChannelA; /* in: 0 opens, -1 leaves closed; out: handle or -1 */
  int32_t ChannelB;
  int32_t BitRateA;
  int32_t BitRateB;
} TInitDeviceRec;

typedef struct TChannelMessageRec {
  uint8_t DeviceType;
  uint8_t BusActive; /* GetDeviceInfo: adapter usable; complex send: the service byte */
  int32_t Length;
  int32_t Channel;
  int32_t TxId;
  int32_t RxId;
  int32_t FlowControlId;
  int32_t Time;
  int32_t Timeout;
  int32_t Flags;
  uint8_t Data[TESSBUS_MESSAGE_DATA_SIZE];
} TChannelMessageRec;

typedef struct TTraceFrameRec {
  uint32_t Id;
  uint8_t Data[8];
  uint32_t Time;
  uint8_t Length;
  uint8_t Standard;
  uint8_t Channel;
  uint8_t DeviceType;
  uint8_t Tag;
} TTraceFrameRec;

typedef struct TFlexRayTraceRec {
  uint32_t SlotId;
  uint8_t Payload[254];
  uint32_t Time;
  uint8_t PayloadLength;
  uint8_t HeaderByte4;
  uint8_t Channel;
  uint8_t DeviceType;
  uint8_t Tag;
} TFlexRayTraceRec;

typedef struct TBusStatisticsRec {
  int32_t FramesReceived;
  int32_t FramesSent;
  int32_t ErrorFrames;
  int32_t BusLoad; /* hundredths of a percent */
  int32_t BitRate;
  int32_t Channel;
  uint8_t BusOn;
} TBusStatisticsRec;

#pragma pack(pop)

#if defined(__cplusplus) && __cplusplus >= 201103L
#define TESSBUS_SIZE_CHECK(type, size) static_assert(sizeof(type) == (size), #type)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TESSBUS_SIZE_CHECK(type, size) _Static_assert(sizeof(type) == (size), #type)
#else
#define TESSBUS_SIZE_CHECK(type, size) typedef char tessbus_size_check_##type[sizeof(type) == (size) ? 1 : -1]
#endif
TESSBUS_SIZE_CHECK(TInitDeviceRec, 22);
TESSBUS_SIZE_CHECK(TChannelMessageRec, 8226);
TESSBUS_SIZE_CHECK(TTraceFrameRec, 21);
TESSBUS_SIZE_CHECK(TFlexRayTraceRec, 267);
TESSBUS_SIZE_CHECK(TBusStatisticsRec, 25);
#undef TESSBUS_SIZE_CHECK

/* Procedures of the host the library calls (from RunDueTimers). */
typedef void (*TTraceCallback)(uint16_t count, const TTraceFrameRec* first);
typedef void (*TFlexRayTraceCallback)(uint16_t count, const TFlexRayTraceRec* first);
typedef void (*TLinCallback)(uint16_t count, const TTraceFrameRec* first);
typedef void (*TMonitorCallback)(const TTraceFrameRec* frame);
typedef void (*TWaitBeforeReadCallback)(void);

/* Adapters and channels. */
uint32_t QZ_Init_Device(TInitDeviceRec* rec);
uint32_t CloseDevice(uint32_t deviceType);
void CloseDeviceEx(TInitDeviceRec* rec);
uint32_t GetConnectedChannels(uint8_t* count, TInitDeviceRec* entries);
uint32_t GetDeviceInfo(TChannelMessageRec* rec);
uint32_t RequestBusStatustics(uint32_t deviceType, uint32_t channel, TBusStatisticsRec* rec);
void ReceivePassThruDriverName(const char* path);
void SetFlexrayActiveBus(const char* path);
void GetDllVersion(char* buffer); /* a zero-terminated text of fewer than 64 bytes */
uint32_t GetCANChannel(void);
uint32_t GetKvaserChannel(void);
uint32_t KvaseLINChannel(void);
uint32_t InitDll(void);
uint32_t CheckECU(void);
void WriteData(void);
uint32_t ReadData(void);
uint32_t GetCANdoReadError(void);
uint32_t GetCANdoWriteError(void);

/* Messages. */
uint32_t SendSimpleMessageToCANChannel(TChannelMessageRec rec);
uint32_t ReadSimpleMessageFromCANChannel(TChannelMessageRec* rec, int32_t timeout);
uint32_t SendComplexMessageToCANChannel(TChannelMessageRec rec);
uint32_t J1939SendSimpleMessage(TChannelMessageRec rec);
uint32_t J1939ReadMessage(TChannelMessageRec* rec, uint32_t unused);
uint32_t J1939ReadSpecific(TChannelMessageRec* rec, uint32_t unused);
uint32_t ZQKSendSimpleMessageToCAN(uint32_t id, const uint8_t* data);
uint32_t ZQKSendComplexMessageToCAN(uint32_t service, TChannelMessageRec rec, int32_t length, const uint8_t* data);
uint32_t ZQKGetSimpleMessageFromCAN(uint32_t id, uint8_t* data, int32_t timeout);

/* Traces and monitors. */
uint32_t CreateNewTraceViewer(TTraceCallback callback);
uint32_t FreeCanTraceThread(int32_t slotA, int32_t slotB);
uint32_t TraceViewerStartLoggingEx(int32_t slot, uint32_t deviceType, uint32_t option);
uint32_t StopCanTraceLogThreadEx(uint32_t deviceType);
void SetCanTraceInterval(int32_t slotA, int32_t slotB, int32_t interval);
void GetCanBusOffCallBack(int32_t slot, uint32_t value);
int32_t CreateNewFlexrayTraceViewer(TFlexRayTraceCallback callback);
int32_t CreateNewLINSignalThread(TLinCallback callback);
TMonitorCallback QorvdllRcvCallBack(TMonitorCallback callback);
TWaitBeforeReadCallback CDLLRcvCallBackWaitBeforeRead(TWaitBeforeReadCallback callback);
void* CDLLRcvCallBackBusStatistics(void* pointer);
uint32_t QorvdllCanTraceSetNewFilter(void);
uint32_t QorvdllLinTraceSetNewFilter(void);

/* The script channel. */
uint32_t CreatePythonChannel(uint32_t identifier);
uint32_t PythonReceiveMessage(TTraceFrameRec* frame);
uint32_t PythonClose(void);
uint32_t PythonSendMessage(void);

/* Security access. */
uint32_t SetSecurityDll(const char* fileName);
void FreeSecurityDll(void);
uint32_t CalculateSecurityKey(uint32_t seedLength, uint8_t* keyLength, uint8_t** key, const uint8_t* seed);

/* Runs each timer procedure that is due once; the milliseconds until the next
   timer is due (0 when one is due already), or -1 when no timer is set. */
int32_t RunDueTimers(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSBUS_H */
