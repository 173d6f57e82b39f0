/*
 * Buffers the frames for script receives and tracks when a segmented answer is complete.
 * scriptReceive() calls the backend's fill only when the buffer is empty, then hands out one
 * record.
 */
#include "canlib/script/ScriptRing.h"

#include "canlib/LibraryState.h"

namespace tessbus {

bool ScriptRing::append(const TTraceFrameRec& rec) {
  // Count is also the write index, and take() lowers it. Do not append after a take without
  // start(), or unread records are overwritten.
  if (Count >= kScriptRingSize) return false;
  Records[Count++] = rec;
  return true;
}

bool ScriptRing::take(TTraceFrameRec& rec) {
  if (Count == 0 || ReadPosition >= kScriptRingSize) return false;
  rec = Records[ReadPosition++];
  --Count;
  return true;
}

ScriptRing& scriptRing() {
  static ScriptRing ring;
  return ring;
}

uint32_t& scriptFilterId() {
  static uint32_t id = 0;
  return id;
}

uint32_t& scriptFlowControlId() {
  static uint32_t id = 0;
  return id;
}

bool ScriptFill::keep(const TTraceFrameRec& rec, const std::function<void()>& sendFlowControl) {
  if (!scriptRing().append(rec)) return false;
  stored_ = true;
  if (lib().MonitorEnabled) monitorEcho(rec);
  // A first frame (0x10-0x1F) announces the 12-bit length of its answer.
  if ((rec.Data[0] & 0xF0) == 0x10) {
    pending_ = true;
    // Bytes 0x10 0x14 announce 20 data bytes. The first frame carries 6 and each later one counts
    // 7, so two more complete it: 6 + 7 + 7 = 20.
    expected_ = uint32_t(rec.Data[0] & 0x0F) << 8 | rec.Data[1];
    received_ = 6;
    if (sendFlowControl) sendFlowControl();
  } else {
    received_ += 7;
  }
  return true;
}

int scriptReceive(TTraceFrameRec* out, const std::function<void()>& fill) {
  ScriptRing& ring = scriptRing();
  if (ring.empty()) fill();
  TTraceFrameRec rec;
  if (!ring.take(rec)) return 0;
  if (out) *out = rec;
  return 1;
}

}  // namespace tessbus
