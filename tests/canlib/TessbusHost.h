/*
 * Reaches the bus library through its C exports alone. One macro list pairs each exported name
 * with its function type and is expanded three times: into pointer members, into the dlsym lookups
 * of load() and into the texts of exportedNames(). A test calls load() first and then calls the
 * members as if they were methods; they may be used only until unload(), which also runs at the
 * start of load() and in the destructor.
 */
#pragma once
// A host of libtessbus.so as the program is one: dlopen of the built
// library, every export resolved by name.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "canlib/TessbusRecords.h"

// X receives the bare export name and its pointer type. The name serves both as C++ identifier
// and, turned into text, as the symbol that dlsym looks up, so it must match the library's
// spelling exactly, oddities included. dlsym knows no types: a wrong signature here still compiles
// and resolves, and goes wrong only at the call. Commas inside a signature do no harm because its
// parentheses shield them from the macro's argument splitting.
#define TESSBUS_EXPORTS(X)                                                                           \
  X(QZ_Init_Device, uint32_t (*)(TInitDeviceRec*))                                                   \
  X(CloseDevice, uint32_t (*)(uint32_t))                                                             \
  X(CloseDeviceEx, void (*)(TInitDeviceRec*))                                                        \
  X(GetConnectedChannels, uint32_t (*)(uint8_t*, TInitDeviceRec*))                                   \
  X(GetDeviceInfo, uint32_t (*)(TChannelMessageRec*))                                                \
  X(RequestBusStatustics, uint32_t (*)(uint32_t, uint32_t, TBusStatisticsRec*))                      \
  X(ReceivePassThruDriverName, void (*)(const char*))                                                \
  X(SetFlexrayActiveBus, void (*)(const char*))                                                      \
  X(GetDllVersion, void (*)(char*))                                                                  \
  X(GetCANChannel, uint32_t (*)(void))                                                               \
  X(GetKvaserChannel, uint32_t (*)(void))                                                            \
  X(KvaseLINChannel, uint32_t (*)(void))                                                             \
  X(InitDll, uint32_t (*)(void))                                                                     \
  X(CheckECU, uint32_t (*)(void))                                                                    \
  X(WriteData, void (*)(void))                                                                       \
  X(SendSimpleMessageToCANChannel, uint32_t (*)(TChannelMessageRec))                                 \
  X(ReadSimpleMessageFromCANChannel, uint32_t (*)(TChannelMessageRec*, int32_t))                     \
  X(SendComplexMessageToCANChannel, uint32_t (*)(TChannelMessageRec))                                \
  X(J1939SendSimpleMessage, uint32_t (*)(TChannelMessageRec))                                        \
  X(J1939ReadMessage, uint32_t (*)(TChannelMessageRec*, uint32_t))                                   \
  X(J1939ReadSpecific, uint32_t (*)(TChannelMessageRec*, uint32_t))                                  \
  X(ZQKSendSimpleMessageToCAN, uint32_t (*)(uint32_t, const uint8_t*))                               \
  X(ZQKSendComplexMessageToCAN, uint32_t (*)(uint32_t, TChannelMessageRec, int32_t, const uint8_t*)) \
  X(ZQKGetSimpleMessageFromCAN, uint32_t (*)(uint32_t, uint8_t*, int32_t))                           \
  X(CreateNewTraceViewer, uint32_t (*)(TTraceCallback))                                              \
  X(FreeCanTraceThread, uint32_t (*)(int32_t, int32_t))                                              \
  X(TraceViewerStartLoggingEx, uint32_t (*)(int32_t, uint32_t, uint32_t))                            \
  X(StopCanTraceLogThreadEx, uint32_t (*)(uint32_t))                                                 \
  X(SetCanTraceInterval, void (*)(int32_t, int32_t, int32_t))                                        \
  X(GetCanBusOffCallBack, void (*)(int32_t, uint32_t))                                               \
  X(CreateNewFlexrayTraceViewer, int32_t (*)(TFlexRayTraceCallback))                                 \
  X(CreateNewLINSignalThread, int32_t (*)(TLinCallback))                                             \
  X(QorvdllRcvCallBack, TMonitorCallback (*)(TMonitorCallback))                                      \
  X(CDLLRcvCallBackWaitBeforeRead, TWaitBeforeReadCallback (*)(TWaitBeforeReadCallback))             \
  X(CDLLRcvCallBackBusStatistics, void* (*)(void*))                                                  \
  X(QorvdllCanTraceSetNewFilter, uint32_t (*)(void))                                                 \
  X(QorvdllLinTraceSetNewFilter, uint32_t (*)(void))                                                 \
  X(CreatePythonChannel, uint32_t (*)(uint32_t))                                                     \
  X(PythonReceiveMessage, uint32_t (*)(TTraceFrameRec*))                                             \
  X(PythonClose, uint32_t (*)(void))                                                                 \
  X(PythonSendMessage, uint32_t (*)(void))                                                           \
  X(SetSecurityDll, uint32_t (*)(const char*))                                                       \
  X(FreeSecurityDll, void (*)(void))                                                                 \
  X(CalculateSecurityKey, uint32_t (*)(uint32_t, uint8_t*, uint8_t**, const uint8_t*))               \
  X(GetCANdoReadError, uint32_t (*)(void))                                                           \
  X(GetCANdoWriteError, uint32_t (*)(void))                                                          \
  X(ReadData, uint32_t (*)(void))                                                                    \
  X(RunDueTimers, int32_t (*)(void))

namespace qdektest {

// The path contains a slash, so dlopen opens this very file and does not go through the library
// search path.
inline std::string tessbusPath() { return std::string(QDEK_BINARY_DIR) + "/lib/libtessbus.so"; }

// Holds one dlopen reference at most and gives it back in unload().
class TessbusHost {
 public:
// The alias comes first because a type such as uint32_t (*)(void) cannot simply be written in
// front of a member name; load() casts to the same alias. The InitDll entry, for example, yields
// InitDll_t and a member InitDll that is null until load() fills it.
#define TESSBUS_MEMBER(name, type) \
  using name##_t = type;           \
  name##_t name = nullptr;
  TESSBUS_EXPORTS(TESSBUS_MEMBER)
#undef TESSBUS_MEMBER

  ~TessbusHost() { unload(); }

  // Loads the library (running its load procedure) and resolves every export;
  // the names that could not be resolved end up in missing.
  bool load() {
    // Without this a repeated load() would overwrite the handle and lose its reference, and the
    // library with its static state would stay in memory.
    unload();
    // RTLD_NOW binds the library's own undefined functions at once, so one that cannot be found
    // fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
    // scope.
    handle_ = dlopen(tessbusPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    // This return comes before the list is cleared, so after a failed dlopen the list says nothing
    // about this attempt.
    if (!handle_) return false;
    missing.clear();
// The lookup goes on after a name is not found, so the list names all of them at once. In that
// case load() answers false but the library stays open until unload().
#define TESSBUS_RESOLVE(name, type)                         \
  name = reinterpret_cast<name##_t>(dlsym(handle_, #name)); \
  if (!name) missing.push_back(#name);
    TESSBUS_EXPORTS(TESSBUS_RESOLVE)
#undef TESSBUS_RESOLVE
    return missing.empty();
  }

  // A second call in a row does nothing. The export members keep their old addresses, so none may
  // be called until load() has set them anew.
  void unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

  // Meaningful once dlopen has succeeded; the names stand in the order of the export list.
  std::vector<std::string> missing;

 private:
  // Null while no library is open; unload() relies on this.
  void* handle_ = nullptr;
};

// Needs no loaded library, since the names come from the macro list at compile time. The comma
// after the last name is allowed in a braced list.
inline std::vector<std::string> exportedNames() {
  return {
#define TESSBUS_NAME(name, type) #name,
      TESSBUS_EXPORTS(TESSBUS_NAME)
#undef TESSBUS_NAME
  };
}

}  // namespace qdektest
