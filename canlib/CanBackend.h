#pragma once
// What every vendor backend offers the exports and the transport layer.
// A backend serves one or more device types; each operation that a backend
// does not have answers 0, as the exports do for device types without one.
#include <cstdint>

#include "canlib/TessbusRecords.h"

namespace tessbus {

class CanBackend {
 public:
  virtual ~CanBackend() = default;

  // Loads the vendor library at library load; a missing one leaves the backend unusable.
  virtual void bind() {}
  // Library unload: leaves the vendor library.
  virtual void unbind() {}

  virtual int init(TInitDeviceRec& /*rec*/) { return 0; }
  virtual void close(int /*deviceType*/) {}
  virtual void closeByRecord(const TInitDeviceRec& rec) { close(rec.DeviceType); }

  // One frame of up to 8 bytes with TxId.
  virtual int send(TChannelMessageRec& /*rec*/) { return 0; }
  // One frame, or an ISO 15765-2 message, with RxId; timeoutArg is the
  // export's second argument, which each backend may use or leave.
  virtual int read(TChannelMessageRec& /*rec*/, int32_t /*timeoutArg*/) { return 0; }
  // Sends the first frame in Data 0-7 and awaits the flow control on RxId.
  virtual int firstFrame(TChannelMessageRec& /*rec*/) { return 0; }

  virtual int j1939Send(TChannelMessageRec& /*rec*/) { return 0; }
  // One extended frame from the source address in the low byte of RxId.
  virtual int j1939Receive(TChannelMessageRec& /*rec*/, uint32_t /*timeMs*/) { return 0; }
  // Fills the responder table from the answers to a global request.
  virtual int j1939Collect(TChannelMessageRec& /*rec*/, uint32_t /*timeMs*/) { return 0; }
  virtual void dm1Prepare(TChannelMessageRec& /*rec*/) {}

  virtual int deviceInfo(TChannelMessageRec& /*rec*/) { return 0; }
  virtual void busStatistics(int /*deviceType*/, uint8_t /*channel*/, TBusStatisticsRec& /*rec*/) {}
  virtual int traceStart(int /*slot*/, int /*deviceType*/, uint8_t /*option*/) { return 0; }
  virtual void traceStop(int /*deviceType*/) {}

  virtual int zqkSend(uint32_t /*id*/, const uint8_t* /*data*/) { return 0; }
  virtual int zqkGet(uint32_t /*id*/, uint8_t* /*data*/, int32_t /*timeoutMs*/) { return 0; }

  // Script channel: open for one identifier, receive one record, close.
  virtual int scriptOpen(uint32_t /*id*/) { return 1; }
  virtual int scriptReceive(TTraceFrameRec& /*rec*/) { return 0; }
  virtual void scriptClose() {}
};

// The backend of a device type, or null for types without one.
CanBackend* backendFor(int deviceType);
// Library load: binds the vendor libraries that are bound for the life of the
// library (the others are loaded by their backends' inits). A library that is
// missing leaves its backend unusable; the others are bound all the same.
void bindBackends();
void unbindBackends();

}  // namespace tessbus
