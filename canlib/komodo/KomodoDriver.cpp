/*
 * Forwards the adapter calls to the Komodo DLL. The wrappers are built on KM_CALL, which asks
 * entry() for the function's address and returns the DLL's own result or the lookup's negative
 * code, so a caller has a single int to test. The outcome of loading is kept in tried_ and
 * loadError_, and a failed load is not tried again until unload() clears them.
 */
#include "canlib/komodo/KomodoDriver.h"

#include <cstring>

#include "canlib/LibraryState.h"

namespace tessbus::komodo {

extern "C" {
// These signatures must match the DLL's exactly: the looked-up address carries no type, and the
// compiler cannot check the cast.
typedef uint32_t (*c_version_t)(void);
typedef int (*km_handle_t)(int);
typedef int (*km_handle_u32_t)(int, uint32_t);
typedef int (*km_version_t)(int, KmVersion*);
typedef int (*km_query_t)(int, int, uint8_t*, uint8_t*, uint8_t*);
typedef int (*km_bitrate_t)(int, int, uint32_t);
typedef int (*km_read_t)(int, KmCanInfo*, KmCanPacket*, int, uint8_t*);
typedef int (*km_write_t)(int, int, uint8_t, const KmCanPacket*, int, const uint8_t*);
typedef int (*km_collect_t)(int, uint32_t, uint32_t*);
}

// Clears tried_ as well, so the next wrapper call loads the library afresh.
void KomodoDriver::unload() {
  library_.close();
  tried_ = false;
  loadError_ = 0;
}

void* KomodoDriver::entry(const char* name, int& error) {
  if (!tried_) {
    tried_ = true;
    loadError_ = 0;
    if (!library_.open("dlls\\komodo.dll", lib().ProgramFolder)) {
      loadError_ = KM_UNABLE_TO_LOAD_LIBRARY;
    } else {
      auto v = reinterpret_cast<c_version_t>(library_.symbol("c_version"));
      // A DLL without c_version counts as incompatible too; the null test has to come before the
      // call.
      if (!v || v() < KM_MIN_LIBRARY_VERSION) {
        library_.close();
        loadError_ = KM_INCOMPATIBLE_LIBRARY;
      }
    }
  }
  if (loadError_) {
    error = loadError_;
    return nullptr;
  }
  void* f = library_.symbol(std::string("c_") + name);
  // A missing function fails just this call: loadError_ stays 0, so the other wrappers go on
  // working.
  if (!f) error = KM_UNABLE_TO_LOAD_FUNCTION;
  return f;
}

// Declares error and f and then returns, so it can stand once in a function and only as its last
// statement.
#define KM_CALL(type, name, ...)                       \
  int error = 0;                                       \
  auto f = reinterpret_cast<type>(entry(name, error)); \
  return f ? f(__VA_ARGS__) : error

int KomodoDriver::open(int port) { KM_CALL(km_handle_t, "km_open", port); }
int KomodoDriver::close(int handle) { KM_CALL(km_handle_t, "km_close", handle); }
int KomodoDriver::version(int handle, KmVersion& v) { KM_CALL(km_version_t, "km_version", handle, &v); }
int KomodoDriver::acquire(int handle, uint32_t features) { KM_CALL(km_handle_u32_t, "km_acquire", handle, features); }
int KomodoDriver::timeout(int handle, uint32_t ms) { KM_CALL(km_handle_u32_t, "km_timeout", handle, ms); }
int KomodoDriver::queryBusState(int handle, int channel, uint8_t& state, uint8_t& rx, uint8_t& tx) {
  KM_CALL(km_query_t, "km_can_query_bus_state", handle, channel, &state, &rx, &tx);
}
int KomodoDriver::latency(int handle, uint32_t ms) { KM_CALL(km_handle_u32_t, "km_latency", handle, ms); }
int KomodoDriver::canBitrate(int handle, int channel, uint32_t bitRate) {
  KM_CALL(km_bitrate_t, "km_can_bitrate", handle, channel, bitRate);
}
int KomodoDriver::sampleRate(int handle) { KM_CALL(km_handle_t, "km_get_samplerate", handle); }
int KomodoDriver::enable(int handle) { KM_CALL(km_handle_t, "km_enable", handle); }
int KomodoDriver::disable(int handle) { KM_CALL(km_handle_t, "km_disable", handle); }
int KomodoDriver::canRead(int handle, KmCanInfo& info, KmCanPacket& packet, uint8_t data[8]) {
  // Cleared first, so that after a failed lookup the caller finds zeros and not the previous
  // frame.
  std::memset(&info, 0, sizeof info);
  std::memset(&packet, 0, sizeof packet);
  std::memset(data, 0, 8);
  KM_CALL(km_read_t, "km_can_read", handle, &info, &packet, 8, data);
}
int KomodoDriver::asyncSubmit(int handle, int channel, uint8_t flags, const KmCanPacket& packet,
                              const uint8_t data[8]) {
  KM_CALL(km_write_t, "km_can_async_submit", handle, channel, flags, &packet, 8, data);
}
int KomodoDriver::asyncCollect(int handle, uint32_t ms, uint32_t& arbitrationCount) {
  KM_CALL(km_collect_t, "km_can_async_collect", handle, ms, &arbitrationCount);
}
int KomodoDriver::canWrite(int handle, int channel, uint8_t flags, const KmCanPacket& packet, const uint8_t data[8]) {
  KM_CALL(km_write_t, "km_can_write", handle, channel, flags, &packet, 8, data);
}

}  // namespace tessbus::komodo
