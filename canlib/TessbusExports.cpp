// The exported C interface of libtessbus.so: 47 names (46 entry points) and
// RunDueTimers, through which the host's loop runs the library's timers.
#include <cstring>
#include <memory>

#include "canlib/CanBackend.h"
#include "canlib/LibraryState.h"
#include "canlib/TessbusRecords.h"
#include "canlib/TraceSlots.h"
#include "canlib/Transport.h"
#include "canlib/kvaser/KvaserBackend.h"
#include "canlib/platform/PlatformClock.h"
#include "canlib/platform/TimerService.h"
#include "canlib/softing/SoftingBackend.h"

#define TESSBUS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tessbus;

namespace {

// Runs while the loader brings the library in, so the host's first export call finds the state set
// and the backends bound.
__attribute__((constructor)) void onLoad() { libraryAttach(); }
__attribute__((destructor)) void onUnload() { libraryDetach(); }

// Types 10, 12 and 13 carry no ISO 15765-2 or J1939 transport.
CanBackend* transportBackend(int deviceType) {
  if (deviceType == 10 || deviceType == 12 || deviceType >= kNoAdapter) return nullptr;
  return backendFor(deviceType);
}

// Keeps the low eight bits: 256 becomes 0 and -1 becomes 255.
uint32_t lowByte(int v) { return uint32_t(v) & 0xFF; }

// The next free entry of the connected-channel table, or null once its
// entries are taken: every init that opened a channel takes one, in order,
// and keeps it for the life of the library.
TInitDeviceRec* nextConnectedEntry() {
  LibraryState& s = lib();
  if (s.ConnectedCount >= kConnectedChannelCount) return nullptr;
  TInitDeviceRec* e = &s.ConnectedChannels[s.ConnectedCount];
  // ApiVersion holds the entry's position in the table here, from 0 to 19, not a version.
  e->ApiVersion = s.ConnectedCount;
  ++s.ConnectedCount;
  return e;
}

// byRecord is null when the host closes by type and points to its record when it closes through
// CloseDeviceEx. The pause comes before the range check, so even a refused type costs 100 ms.
void closeDevice(int deviceType, const TInitDeviceRec* byRecord) {
  sleepMs(100);
  if (deviceType < 0 || deviceType > 12) return;
  CanBackend* b = backendFor(deviceType);
  switch (deviceType) {
    case 10:
      return;  // the LIN backend closes only when the library is unloaded
    case 12:
      // Type 12 closes by type only; a close by record leaves it open and its flag set.
      if (byRecord) return;
      break;
    case 1:
      if (!byRecord && !isOpened(1)) return;
      break;
    case 2:
      if (byRecord) {
        // A close by record skips the opened check and hands the backend the whole record, yet it
        // still clears the flag for the type.
        if (b) b->closeByRecord(*byRecord);
        openedFlag(2) = 0;
        return;
      }
      if (!isOpened(2)) return;
      break;
    default:
      break;
  }
  if (b) b->close(deviceType);
  openedFlag(deviceType) = 0;
}

// Copies a host path into its buffer; a path that does not fit is refused
// and the buffer keeps its earlier value.
void keepHostPath(char (&buffer)[kHostPathSize], const char* path) {
  if (!path) return;
  // The scan stops at the buffer size, so a path without a terminating zero is not read beyond
  // 4096 bytes. The longest path kept has 4095 characters, which leaves room for the zero.
  size_t n = strnlen(path, kHostPathSize);
  if (n >= kHostPathSize) return;
  std::memcpy(buffer, path, n + 1);
}

}  // namespace

// ---- Device and channel family ---------------------------------------------

TESSBUS_EXPORT uint32_t CloseDevice(uint32_t deviceType) {
  closeDevice(int(deviceType & 0xFF), nullptr);
  return 0;
}

// Closes what the type already has open, runs the backend's init, then records the channels that
// opened. The record is both input and output: the channels asked for go in, and the ones
// obtained, or -1, come back.
TESSBUS_EXPORT uint32_t QZ_Init_Device(TInitDeviceRec* rec) {
  if (!rec) return 0;
  LibraryState& s = lib();
  // Set before the type is checked, so even a refused type becomes the current one, which the
  // script calls, SetCanTraceInterval and ZQKGetSimpleMessageFromCAN go by.
  s.CurrentDeviceType = rec->DeviceType;
  const int type = rec->DeviceType;
  if (type > kNoAdapter) return 0;
  if (type == kNoAdapter) return 1;

  const bool asksChannel = rec->ChannelA != -1 || rec->ChannelB != -1;
  bool closeFirst = false;
  uint32_t waitMs = 0;
  switch (type) {
    case 0:
    case 3:
      closeFirst = isOpened(type);
      waitMs = type == 0 ? 100 : 0;
      break;
    case 1:
    case 2:
      // An init that asks for no channel, with both fields at -1, leaves an open device of these
      // types as it is.
      closeFirst = isOpened(type) && asksChannel;
      waitMs = 100;
      break;
    case 4:
    case 11:
    case 12:
    case 5:
    case 6:
    case 7:
      closeFirst = isOpened(type);
      break;
    case 8:
      // Closed without looking at the opened flag. With the 100 ms pause in closeDevice and the
      // 200 ms after the init, type 8 spends at least 300 ms in pauses.
      closeFirst = true;
      waitMs = 200;
      break;
    case 9:
      closeFirst = true;
      break;
    default:
      break;
  }
  if (closeFirst) {
    int closeType = type == 7 ? 5 : type == 9 ? 8 : type;
    if (type == 0 || type == 3) {
      // Closes straight through the backend, which avoids the 100 ms pause at the start of
      // closeDevice.
      if (CanBackend* b = backendFor(type)) b->close(type);
      openedFlag(type) = 0;
    } else {
      CloseDevice(uint32_t(closeType));
    }
  }

  CanBackend* backend = backendFor(type);
  int result = backend ? backend->init(*rec) : 0;
  // Clearing both channels keeps a failed init out of the connected-channel table and tells the
  // host that it got none.
  if (!result) rec->ChannelA = rec->ChannelB = -1;
  // Gives type 4 a channel number, so that its success passes the test below and is entered in the
  // table.
  if (type == 4 && result) rec->ChannelA = 0;
  if (waitMs) sleepMs(waitMs);
  // Apart from type 10, success is read from the opened flag and not from the init's result, so a
  // backend's init has to set that flag unless it returns a channel.
  uint32_t success = type == 10 ? uint32_t(result != 0) : uint32_t(isOpened(type));

  // Both channels of one init share its entry. A full table takes no more
  // entries; the init succeeds all the same.
  if (rec->ChannelA != -1 || rec->ChannelB != -1) {
    if (TInitDeviceRec* e = nextConnectedEntry()) {
      e->DeviceType = uint8_t(type);
      // Only an opened channel is copied. The other one keeps the fill from libraryAttach, so with
      // A alone open the host later reads -1 for ChannelB.
      if (rec->ChannelA != -1) {
        e->BitRateA = rec->BitRateA;
        e->ChannelA = rec->ChannelA;
      }
      if (rec->ChannelB != -1) {
        e->BitRateB = rec->BitRateB;
        e->ChannelB = rec->ChannelB;
      }
    }
    success = 1;
  }
  // Releases whatever a failed init may have left open.
  if (!success) CloseDevice(s.CurrentDeviceType);
  return success;
}

TESSBUS_EXPORT void CloseDeviceEx(TInitDeviceRec* rec) {
  if (!rec) return;
  closeDevice(rec->DeviceType, rec);
}

// The call takes no array size, so the host must provide room for up to 20 entries. It answers 1
// only when at least one entry was copied.
TESSBUS_EXPORT uint32_t GetConnectedChannels(uint8_t* count, TInitDeviceRec* entries) {
  if (!count || !entries) return 0;
  *count = 0;
  const LibraryState& s = lib();
  for (int i = 0; i < s.ConnectedCount; ++i) {
    const TInitDeviceRec& e = s.ConnectedChannels[i];
    entries[i].DeviceType = e.DeviceType;
    entries[i].ApiVersion = e.ApiVersion;
    entries[i].ChannelA = e.ChannelA;
    entries[i].ChannelB = e.ChannelB;
    entries[i].BitRateA = e.BitRateA;
    entries[i].BitRateB = e.BitRateB;
  }
  *count = s.ConnectedCount;
  return s.ConnectedCount != 0 ? 1 : 0;
}

TESSBUS_EXPORT uint32_t GetDeviceInfo(TChannelMessageRec* rec) {
  if (!rec) return 0;
  const int type = rec->DeviceType;
  int result = 0;
  switch (type) {
    case 1:
    case 2:
      // Without its vendor library the backend is not asked, and the answer is 0.
      result = kvaser::kvaserBackend().bound() ? kvaser::kvaserBackend().deviceInfo(*rec) : 0;
      break;
    case 8:
    case 9:
      result = softing::softingBackend().bound() ? softing::softingBackend().deviceInfo(*rec) : 0;
      break;
    case 5:
    case 7:
      rec->BusActive = 1;
      result = 1;
      break;
    case 12:
      if (CanBackend* b = backendFor(type)) {
        // The backend's own answer is dropped: type 12 reports 1, and what was found is in the
        // record.
        b->deviceInfo(*rec);
        result = 1;
      }
      break;
    default:
      if (type <= 12)
        if (CanBackend* b = backendFor(type)) result = b->deviceInfo(*rec);
      break;
  }
  return lowByte(result);
}

// The return value is 0 in every case; results come back only through the record. It is zeroed
// first, so a type that reports nothing leaves zeros and not the host's old values.
TESSBUS_EXPORT uint32_t RequestBusStatustics(uint32_t deviceType, uint32_t channel, TBusStatisticsRec* rec) {
  if (!rec) return 0;
  std::memset(rec, 0, sizeof *rec);
  const int type = int(deviceType & 0xFF);
  if (type == 5 || type == 10 || type > 12) return 0;
  if (CanBackend* b = backendFor(type)) {
    b->busStatistics(type, uint8_t(channel), *rec);
    // Type 0 derives the bus state from the load: any load above zero gives 1, so a silent bus
    // reads as 0.
    if (type == 0) rec->BusOn = rec->BusLoad != 0 ? 1 : 0;
  }
  return 0;
}

TESSBUS_EXPORT void ReceivePassThruDriverName(const char* path) { keepHostPath(lib().PassThruDriverPath, path); }

TESSBUS_EXPORT void SetFlexrayActiveBus(const char* path) { keepHostPath(lib().FlexRayConfigPath, path); }

// The host's buffer must hold the text and its terminating zero, 22 bytes for the string set at
// attach.
TESSBUS_EXPORT void GetDllVersion(char* buffer) {
  if (!buffer) return;
  const std::string& v = lib().VersionText;
  std::memcpy(buffer, v.c_str(), v.size() + 1);
}

TESSBUS_EXPORT uint32_t GetCANChannel(void) { return 0; }
TESSBUS_EXPORT uint32_t GetKvaserChannel(void) { return 1; }
// A second name of the same entry point.
TESSBUS_EXPORT uint32_t KvaseLINChannel(void) __attribute__((alias("GetKvaserChannel")));
TESSBUS_EXPORT uint32_t InitDll(void) { return 1; }
TESSBUS_EXPORT uint32_t CheckECU(void) { return 1; }
TESSBUS_EXPORT void WriteData(void) {}
TESSBUS_EXPORT uint32_t ReadData(void) { return 0; }

// ---- Message family ---------------------------------------------------------

TESSBUS_EXPORT uint32_t SendSimpleMessageToCANChannel(TChannelMessageRec rec) {
  // Channel 255 is taken as channel 0. The record came by value, so the host's copy keeps 255.
  if (rec.Channel == 255) rec.Channel = 0;
  const int type = rec.DeviceType;
  if (type == 10 || type > 12) return 0;
  CanBackend* b = backendFor(type);
  int result = b ? b->send(rec) : 0;
  // These types answer with the low byte only; the others pass the full result, where -1 reaches
  // the host as 0xFFFFFFFF.
  if (type == 5 || type == 6 || type == 7 || type == 12) return lowByte(result);
  return uint32_t(result);
}

TESSBUS_EXPORT uint32_t ReadSimpleMessageFromCANChannel(TChannelMessageRec* rec, int32_t timeout) {
  if (!rec) return 0;
  // This record belongs to the host, which therefore finds 0 in place of 255 afterwards.
  if (rec->Channel == 255) rec->Channel = 0;
  const int type = rec->DeviceType;
  if (type == 10 || type >= 12) return 0;
  CanBackend* b = backendFor(type);
  int result = b ? b->read(*rec, timeout) : 0;
  if (type == 5 || type == 6 || type == 7) return lowByte(result);
  return uint32_t(result);
}

TESSBUS_EXPORT uint32_t SendComplexMessageToCANChannel(TChannelMessageRec rec) {
  if (rec.Channel == 255) rec.Channel = 0;
  CanBackend* b = transportBackend(rec.DeviceType);
  if (!b) return 0;
  // BusActive carries the service byte on this path, in the position where
  // ZQKSendComplexMessageToCAN passes its service argument.
  return lowByte(isoTpSend(*b, rec, rec.BusActive, rec.Data, rec.Length, true));
}

TESSBUS_EXPORT uint32_t J1939SendSimpleMessage(TChannelMessageRec rec) {
  if (rec.Channel == 255) rec.Channel = 0;
  CanBackend* b = transportBackend(rec.DeviceType);
  if (!b) {
    // Nothing was sent, so no earlier request may stay on record as the one awaiting an answer.
    lib().RequestedPgn = 0;
    return 0;
  }
  return lowByte(j1939SendSimpleMessage(*b, rec));
}

TESSBUS_EXPORT uint32_t J1939ReadMessage(TChannelMessageRec* rec, uint32_t /*unused*/) {
  if (!rec) return 0;
  CanBackend* b = transportBackend(rec->DeviceType);
  if (!b) return 0;
  return lowByte(j1939ReadMessage(*b, *rec));
}

TESSBUS_EXPORT uint32_t J1939ReadSpecific(TChannelMessageRec* rec, uint32_t /*unused*/) {
  if (!rec) return 0;
  CanBackend* b = transportBackend(rec->DeviceType);
  if (!b) return 0;
  return lowByte(j1939ReadSpecific(*b, *rec));
}

TESSBUS_EXPORT uint32_t ZQKSendSimpleMessageToCAN(uint32_t id, const uint8_t* data) {
  // Goes to the Kvaser backend whatever the current device type is.
  return uint32_t(kvaser::kvaserBackend().zqkSend(id, data));
}

TESSBUS_EXPORT uint32_t ZQKSendComplexMessageToCAN(uint32_t service, TChannelMessageRec rec, int32_t length,
                                                   const uint8_t* data) {
  CanBackend* b = transportBackend(rec.DeviceType);
  // The payload comes from the arguments, not from the record's Data and Length. A null pointer is
  // accepted only when length is zero or negative.
  if (!b || (length > 0 && !data)) return 0;
  return lowByte(isoTpSend(*b, rec, uint8_t(service), data, length, false));
}

TESSBUS_EXPORT uint32_t ZQKGetSimpleMessageFromCAN(uint32_t id, uint8_t* data, int32_t timeout) {
  // Has no device argument, so it uses the type given to the last QZ_Init_Device call.
  const int type = int(lib().CurrentDeviceType);
  if (type == 10 || type >= 12) return 0;
  CanBackend* b = backendFor(type);
  int result = b ? b->zqkGet(id, data, timeout) : 0;
  if (type == 5 || type == 6 || type == 7) return lowByte(result);
  return uint32_t(result);
}

// ---- Trace family -------------------------------------------------------------

TESSBUS_EXPORT uint32_t CreateNewTraceViewer(TTraceCallback callback) {
  // One callback serves every slot. Running traces lose their owner and filter here, so call this
  // before TraceViewerStartLoggingEx.
  for (int i = 0; i < kTraceSlotCount; ++i) {
    TTraceSlot& s = traceSlot(i);
    s.Running = 0;
    s.Index = -1;
    s.Callback = callback;
    s.BusOffValue = 0;
    s.Event = TraceEvent{true, false};
    s.Interval = 0;
    s.IdFilter.reset();
    s.Owner = nullptr;
  }
  return 1;
}

TESSBUS_EXPORT uint32_t FreeCanTraceThread(int32_t slotA, int32_t slotB) {
  if (slotA < 0 || slotB < 0) return 1;
  // Both numbers are checked before either slot is touched, so one bad number leaves the pair
  // unchanged.
  if (!validSlot(slotA) || !validSlot(slotB)) return 0;
  for (int32_t n : {slotA, slotB}) {
    TTraceSlot& s = traceSlot(n);
    s.Running = 0;
    s.Index = -1;
    s.Channel = -1;
    s.Event.Signalled = true;
    s.BusOffValue = 0;
    s.IdFilter.reset();
    s.Owner = nullptr;
  }
  return 1;
}

TESSBUS_EXPORT uint32_t TraceViewerStartLoggingEx(int32_t slot, uint32_t deviceType, uint32_t option) {
  if (!validSlot(slot) || deviceType > 12) return 0;
  CanBackend* b = backendFor(int(deviceType));
  if (!b) return 0;
  // Type 4 starts with option 0 whatever the host passes; type 11, on the same backend, keeps the
  // low byte of its option.
  uint8_t passed = deviceType == 4 ? 0 : uint8_t(option);
  return uint32_t(b->traceStart(slot, int(deviceType), passed));
}

// Types not listed reach no backend, and the answer is 1 either way, so it does not prove that a
// trace was stopped.
TESSBUS_EXPORT uint32_t StopCanTraceLogThreadEx(uint32_t deviceType) {
  switch (deviceType) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 11:
    case 12:
      if (CanBackend* b = backendFor(int(deviceType))) b->traceStop(int(deviceType));
      break;
    default:
      break;
  }
  return 1;
}

TESSBUS_EXPORT void SetCanTraceInterval(int32_t slotA, int32_t slotB, int32_t interval) {
  // Zero selects the default of 20.
  if (interval == 0) interval = 20;
  // One number that is too large rejects both slots, while a negative one only skips its own slot.
  if (slotA > kTraceSlotCount - 1 || slotB > kTraceSlotCount - 1) return;
  // For the types not listed only slotB changes: with type 3 current, slots 0 and 1 and interval 0
  // set slot 1 to 20 and leave slot 0 alone.
  switch (lib().CurrentDeviceType) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
      if (slotA >= 0) traceSlot(slotA).Interval = interval;
      break;
    default:
      break;
  }
  if (slotB >= 0) traceSlot(slotB).Interval = interval;
}

TESSBUS_EXPORT void GetCanBusOffCallBack(int32_t slot, uint32_t value) {
  if (validSlot(slot)) traceSlot(slot).BusOffValue = value;
}

TESSBUS_EXPORT int32_t CreateNewFlexrayTraceViewer(TFlexRayTraceCallback callback) {
  // Null is refused and the earlier callback stays in place.
  if (!callback) return -1;
  lib().FlexRayTraceCallback = callback;
  return 1;
}

TESSBUS_EXPORT int32_t CreateNewLINSignalThread(TLinCallback callback) {
  lib().LinCallback = callback;
  // The answer is -1 even though the callback has been stored; passing null removes it.
  return -1;
}

TESSBUS_EXPORT TMonitorCallback QorvdllRcvCallBack(TMonitorCallback callback) {
  lib().MonitorCallback = callback;
  // Null removes the callback but leaves the switch on; monitorEcho tests the callback first, so
  // echoes stop all the same.
  if (callback) lib().MonitorEnabled = true;
  return callback;
}

TESSBUS_EXPORT TWaitBeforeReadCallback CDLLRcvCallBackWaitBeforeRead(TWaitBeforeReadCallback callback) {
  lib().WaitBeforeReadCallback = callback;
  return callback;
}

TESSBUS_EXPORT void* CDLLRcvCallBackBusStatistics(void* pointer) {
  lib().BusStatisticsPointer = pointer;
  return pointer;
}

// Every slot passes every frame.
TESSBUS_EXPORT uint32_t QorvdllCanTraceSetNewFilter(void) { return 1; }
TESSBUS_EXPORT uint32_t QorvdllLinTraceSetNewFilter(void) { return 1; }

// ---- Timers of the host's loop ----------------------------------------------

TESSBUS_EXPORT int32_t RunDueTimers(void) { return runDueTimers(); }
