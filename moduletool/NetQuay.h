#pragma once
// Stand-in for the communications-manager library: it keeps the tool's status
// and trace callbacks and runs the CAN trace of one adapter channel through
// libtessbus.so's trace and monitor exports. Frames reach the callbacks on
// the thread that calls Pump() (the program's loop), one call at a time.
#include <cstdint>
#include <functional>

#include "canlib/TessbusRecords.h"
#include "foundation/CMessageStructure.h"

namespace qdek::moduletool {

class TTessbusLibrary;

class TNetQuay {
 public:
  using TStatusCallback = std::function<void(const TTraceFrameRec&)>;
  using TTraceCallback = std::function<void(uint16_t count, const TTraceFrameRec* frames)>;

  explicit TNetQuay(TTessbusLibrary& library);
  // Stops a running trace and unhooks every callback from the library.
  ~TNetQuay();
  TNetQuay(const TNetQuay&) = delete;
  TNetQuay& operator=(const TNetQuay&) = delete;

  void SendNewInterfaceMessage(std::function<void()> procedure);
  void SendCallBackToZQK(TStatusCallback callback);
  void SendCanTraceCallBack(TTraceCallback callback);
  void ZqkTraceViewerStartLogging(const TStartTVRecArr& channels);
  uintptr_t StopCanTraceLog();
  void FreeCanTrace(uintptr_t handle);

  // Drops both callbacks; nothing reaches the tool afterwards.
  void Unregister();
  // Runs the library's due timers, which deliver trace batches.
  void Pump();
  bool Tracing() const { return tracing_; }

 private:
  static void statusTrampoline(const TTraceFrameRec* frame);
  static void traceTrampoline(uint16_t count, const TTraceFrameRec* frames);

  TTessbusLibrary& lib_;
  TStatusCallback status_;
  TTraceCallback trace_;
  bool tracing_ = false;
  int traceDeviceType_ = -1;
  bool inCallback_ = false;
};

}  // namespace qdek::moduletool
