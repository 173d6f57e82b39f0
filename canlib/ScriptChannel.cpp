// Script channel, seed/key service and the CANdo error counters: the names
// are exported with their argument lists; the backends that serve them are
// not part of this library yet, so every call answers 0.
#include <cstdint>

#include "TessbusRecords.h"

#define TESSBUS_EXPORT extern "C" __attribute__((visibility("default")))

TESSBUS_EXPORT uint32_t CreatePythonChannel(uint32_t /*identifier*/) { return 0; }
TESSBUS_EXPORT uint32_t PythonReceiveMessage(TTraceFrameRec* /*frame*/) { return 0; }
TESSBUS_EXPORT uint32_t PythonClose(void) { return 0; }
TESSBUS_EXPORT uint32_t PythonSendMessage(void) { return 0; }
TESSBUS_EXPORT uint32_t SetSecurityDll(const char* /*fileName*/) { return 0; }
TESSBUS_EXPORT void FreeSecurityDll(void) {}
TESSBUS_EXPORT uint32_t CalculateSecurityKey(uint32_t /*seedLength*/, uint8_t* /*keyLength*/, uint8_t** /*key*/,
                                             const uint8_t* /*seed*/) {
  return 0;
}
TESSBUS_EXPORT uint32_t GetCANdoReadError(void) { return 0; }
TESSBUS_EXPORT uint32_t GetCANdoWriteError(void) { return 0; }
