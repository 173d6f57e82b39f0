// Script channel and seed/key exports, and the CANdo error counters.
#include <cstdint>
#include <cstring>
#include <string>

#include "canlib/CanBackend.h"
#include "canlib/LibraryState.h"
#include "canlib/TessbusRecords.h"
#include "canlib/platform/PlatformMessage.h"
#include "canlib/platform/VendorLibrary.h"
#include "canlib/script/ScriptRing.h"

#define TESSBUS_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tessbus;

namespace {

extern "C" {
typedef uint32_t (*ComputeKeyFromSeed_t)(const uint8_t* seed, uint16_t seedLength, uint8_t* key, uint16_t maxKeySize,
                                         uint16_t* keyLength);
typedef uint32_t (*GetSecurityLevel_t)(void);
}

constexpr uint16_t kMaxKeySize = 3;
constexpr size_t kSecurityPathLimit = 100;

struct SeedKeyState {
  std::string Selected;
  VendorLibrary Library;
  ComputeKeyFromSeed_t ComputeKey = nullptr;
  GetSecurityLevel_t SecurityLevel = nullptr;
  bool Loaded = false;
  // The library may write more than the maximum it is told; the buffer has room.
  uint8_t Key[256] = {};
  uint16_t KeyLength = 0;
};

SeedKeyState& seedKey() {
  static SeedKeyState s;
  return s;
}

void unloadSecurity() {
  SeedKeyState& s = seedKey();
  s.ComputeKey = nullptr;
  s.SecurityLevel = nullptr;
  s.Library.close();
  s.Loaded = false;
}

}  // namespace

TESSBUS_EXPORT uint32_t CreatePythonChannel(uint32_t identifier) {
  const int type = int(lib().CurrentDeviceType);
  switch (type) {
    case 0:
    case 3:
    case 4:
    case 11:
    case 5:
    case 7:
    case 6:
      return 1;
    case 1:
    case 2:
      return uint32_t(backendFor(type)->scriptOpen(identifier));
    case 8:
    case 9:
      scriptFilterId() = identifier;
      return 1;
    default:
      return 0;
  }
}

TESSBUS_EXPORT uint32_t PythonReceiveMessage(TTraceFrameRec* frame) {
  const int type = int(lib().CurrentDeviceType);
  switch (type) {
    case 4:
    case 11:
      return 1;
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 8:
    case 9: {
      CanBackend* b = backendFor(type);
      if (!b) return 0;
      TTraceFrameRec rec{};
      // A receive that hands out no record says so, whatever the backend.
      if (!b->scriptReceive(rec)) return 0;
      if (frame) *frame = rec;
      return 1;
    }
    default:
      return 0;
  }
}

TESSBUS_EXPORT uint32_t PythonClose(void) {
  const int type = int(lib().CurrentDeviceType);
  if (type == 1 || type == 2) {
    if (CanBackend* b = backendFor(type)) b->scriptClose();
    return 0;
  }
  return type == 4 || type == 11 ? 1 : 0;
}

TESSBUS_EXPORT uint32_t PythonSendMessage(void) { return 0; }

TESSBUS_EXPORT uint32_t SetSecurityDll(const char* fileName) {
  SeedKeyState& s = seedKey();
  if (!s.Selected.empty() && s.Library.isOpen()) unloadSecurity();
  s.Selected = fileName ? std::string(fileName, strnlen(fileName, kSecurityPathLimit + 1)) : std::string();
  s.Loaded = false;
  if (s.Selected.empty()) {
    showMessageBox("Security dll not selected !", "Security info");
    return 0;
  }
  // The loader takes the path beside the program and refuses ".." in it: the
  // library comes from the Security folder or a folder inside it.
  const std::string path = "Security\\" + s.Selected;
  if (path.size() > kSecurityPathLimit || !s.Library.open(path, lib().ProgramFolder)) {
    showMessageBox("Currently selected security dll not found !", "Security info");
    return 0;
  }
  s.ComputeKey = reinterpret_cast<ComputeKeyFromSeed_t>(s.Library.symbol("_ASAP1A_CCP_ComputeKeyFromSeed@20"));
  s.SecurityLevel = reinterpret_cast<GetSecurityLevel_t>(s.Library.symbol("_GetSecurityLevel@0"));
  s.Loaded = s.ComputeKey != nullptr;
  return s.Loaded ? 1 : 0;
}

TESSBUS_EXPORT void FreeSecurityDll(void) { unloadSecurity(); }

TESSBUS_EXPORT uint32_t CalculateSecurityKey(uint32_t seedLength, uint8_t* keyLength, uint8_t** key,
                                             const uint8_t* seed) {
  SeedKeyState& s = seedKey();
  if (!s.Loaded || !s.ComputeKey || !keyLength || !key || (!seed && (seedLength & 0xFF))) return 0;
  s.KeyLength = 0;
  std::memset(s.Key, 0, sizeof s.Key);
  // A library that cannot compute the key says so; its answer is not passed on as a key.
  if (!s.ComputeKey(seed, uint16_t(seedLength & 0xFF), s.Key, kMaxKeySize, &s.KeyLength)) return 0;
  if (s.KeyLength > sizeof s.Key) s.KeyLength = sizeof s.Key;
  *key = s.Key;
  *keyLength = uint8_t(s.KeyLength);
  return 1;
}
