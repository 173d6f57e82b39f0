#pragma once
// The receive ring of the script channel: filled by a backend's script fill,
// emptied one record per PythonReceiveMessage. Shared by every backend.
#include <cstdint>
#include <functional>

#include "canlib/TessbusRecords.h"

namespace tessbus {

constexpr int kScriptRingSize = 1024;

struct ScriptRing {
  TTraceFrameRec Records[kScriptRingSize] = {};
  uint16_t Count = 0;
  uint16_t ReadPosition = 0;

  bool empty() const { return Count == 0; }
  void start() { Count = ReadPosition = 0; }
  // False when the ring is full: the record is dropped.
  bool append(const TTraceFrameRec& rec);
  bool take(TTraceFrameRec& rec);
};

ScriptRing& scriptRing();

// Identifier the script fills accept (set by CreatePythonChannel for the
// Softing types, 0 at load) and the one their flow control goes out on.
uint32_t& scriptFilterId();
uint32_t& scriptFlowControlId();

// The common rules of a fill: each accepted frame is stored and echoed; a
// first frame (0x10-0x1F) starts a segmented answer whose flow control the
// caller sends; done() tells when the fill has what it waits for.
class ScriptFill {
 public:
  // Returns false when the ring is full (the fill ends).
  bool keep(const TTraceFrameRec& rec, const std::function<void()>& sendFlowControl);
  bool done() const { return stored_ && (!pending_ || received_ >= expected_); }
  bool stored() const { return stored_; }

 private:
  bool stored_ = false;
  bool pending_ = false;
  uint32_t expected_ = 0;
  uint32_t received_ = 0;
};

// Receive of every backend that has one: fill when empty, then hand out.
int scriptReceive(TTraceFrameRec* out, const std::function<void()>& fill);

}  // namespace tessbus
