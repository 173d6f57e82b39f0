#include "moduletool/NetQuay.h"

#include "moduletool/InterfaceManager.h"

namespace qdek::moduletool {

namespace {
// The library calls plain procedures; the one live manager receives them.
TNetQuay* gActive = nullptr;
}  // namespace

TNetQuay::TNetQuay(TTessbusLibrary& library) : lib_(library) { gActive = this; }

TNetQuay::~TNetQuay() {
  if (tracing_) FreeCanTrace(StopCanTraceLog());
  Unregister();
  if (gActive == this) gActive = nullptr;
}

void TNetQuay::SendNewInterfaceMessage(std::function<void()> procedure) {
  if (procedure) procedure();
}

void TNetQuay::SendCallBackToZQK(TStatusCallback callback) {
  status_ = std::move(callback);
  lib_.WaitAside();
  if (lib_.Loaded()) lib_.QorvdllRcvCallBack(status_ ? &TNetQuay::statusTrampoline : nullptr);
}

void TNetQuay::SendCanTraceCallBack(TTraceCallback callback) {
  trace_ = std::move(callback);
  lib_.WaitAside();
  if (lib_.Loaded()) lib_.CreateNewTraceViewer(&TNetQuay::traceTrampoline);
}

void TNetQuay::ZqkTraceViewerStartLogging(const TStartTVRecArr& channels) {
  lib_.WaitAside();
  if (!lib_.Loaded() || channels.Count() < 1) return;
  const uint8_t* entry = channels.Data();
  const uint8_t deviceType = entry[1], channel = entry[2];
  // One slot per adapter channel: slot 0 for channel A, 1 for B.
  if (lib_.TraceViewerStartLoggingEx(channel, deviceType, channel) != 0) {
    tracing_ = true;
    traceDeviceType_ = deviceType;
  }
}

uintptr_t TNetQuay::StopCanTraceLog() {
  lib_.WaitAside();
  if (!lib_.Loaded() || !tracing_) return 0;
  lib_.StopCanTraceLogThreadEx(static_cast<uint32_t>(traceDeviceType_));
  tracing_ = false;
  return 1;
}

void TNetQuay::FreeCanTrace(uintptr_t handle) {
  lib_.WaitAside();
  if (handle && lib_.Loaded()) lib_.FreeCanTraceThread(0, 1);
}

void TNetQuay::Unregister() {
  status_ = nullptr;
  trace_ = nullptr;
  lib_.WaitAside();
  if (lib_.Loaded()) {
    lib_.QorvdllRcvCallBack(nullptr);
    lib_.CreateNewTraceViewer(nullptr);
  }
}

void TNetQuay::Pump() {
  // The library's timers wait for a call running aside.
  if (lib_.Loaded() && !lib_.AsideRunning()) {
    lib_.WaitAside();
    lib_.RunDueTimers();
  }
}

void TNetQuay::statusTrampoline(const TTraceFrameRec* frame) {
  // On the thread of a call run aside the echo is not the window's: the
  // call keeps it for the window's thread, or it goes.
  if (TTessbusLibrary::OnAsideThread()) {
    if (frame) TTessbusLibrary::KeepEcho(*frame);
    return;
  }
  TNetQuay* self = gActive;
  // A callback that sends a request would be echoed back into itself.
  if (!self || !frame || !self->status_ || self->inCallback_) return;
  self->inCallback_ = true;
  self->status_(*frame);
  self->inCallback_ = false;
}

void TNetQuay::traceTrampoline(uint16_t count, const TTraceFrameRec* frames) {
  TNetQuay* self = gActive;
  if (TTessbusLibrary::OnAsideThread()) return;
  if (!self || !self->trace_ || count == 0 || !frames) return;
  self->trace_(count, frames);
}

}  // namespace qdek::moduletool
