/*
 * Holds one process-wide pointer, handed out as stored and never freed here.
 */
#include "foundation/PinLiveChannel.h"

namespace {
IPinLiveChannelSource* globalPinReader = nullptr;
}

IPinLiveChannelSource* GlobalPinReader() { return globalPinReader; }
void SetGlobalPinReader(IPinLiveChannelSource* reader) { globalPinReader = reader; }
