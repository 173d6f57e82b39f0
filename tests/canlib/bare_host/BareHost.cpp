// Loads libtessbus.so (path in argv[1]), says so, and initialises device
// type 1, printing the result; the library's messages go to standard error.
#include <dlfcn.h>

#include <cstdio>

#include "canlib/TessbusRecords.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  std::fprintf(stderr, "loaded\n");
  auto init = reinterpret_cast<uint32_t (*)(TInitDeviceRec*)>(dlsym(lib, "QZ_Init_Device"));
  TInitDeviceRec rec{};
  rec.DeviceType = 1;
  rec.ChannelA = 0;
  rec.ChannelB = -1;
  rec.BitRateA = 500000;
  uint32_t result = init ? init(&rec) : 99;
  std::fprintf(stderr, "init %u %d %d\n", result & 0xFF, rec.ChannelA, rec.ChannelB);
  dlclose(lib);
  return 0;
}
