// Initialises one device type twice through libtessbus.so against the vendor
// library beside this host, which lacks an entry point, and prints what
// happened in order: the library's loading and unloading, each init's result
// and channels, and the messages shown.
// Usage: tessbus_missing_entry_host TYPE [PATH]   (PATH: the J2534 driver of
// type 4, the FlexRay configuration file of type 12)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "SimCanlib32Setup.h"
#include "SimVendorSetup.h"
#include "SimWorld.h"
#include "TessbusHost.h"

namespace {

size_t printed = 0;
size_t messagesPrinted = 0;

void printEvents() {
  simbus::World& w = simbus::world();
  for (; printed < w.calls().size(); ++printed) {
    const simbus::CallRecord& c = w.calls()[printed];
    if (!c.function.empty() && c.function.front() == '(') std::printf("%s %s\n", c.library.c_str(), c.function.c_str());
  }
  for (; messagesPrinted < w.messages.size(); ++messagesPrinted) {
    const bool warning = messagesPrinted < w.messageIcons.size() && w.messageIcons[messagesPrinted] != 0;
    std::printf("message %s%s\n", warning ? "[warning] " : "", w.messages[messagesPrinted].c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int type = std::atoi(argv[1]);
  const std::string path = argc > 2 ? argv[2] : "";
  simbus::World& w = simbus::world();
  // Every type's adapter is plugged in: only the library beside this host decides.
  simbus::cando::addAdapter(w, 0);
  simbus::canlib32::addLeaf(w, 0);
  simbus::canlib32::addLeafLin(w, 3);
  simbus::komodo::addInterface(w, 0, 1);
  simbus::j2534::addAdapter(w, simbus::j2534::kGeneric, 0, 1);
  simbus::j2534::addAdapter(w, simbus::j2534::kMaker, 0, 1);
  simbus::vector::addChannel(w, 0);
  simbus::vector::addChannel(w, 1);
  simbus::softing::addUsb(w, 0);
  simbus::softing::addCard(w, 0, 1);

  qdektest::TessbusHost host;
  if (!host.load()) return 2;
  if (type == 4) host.ReceivePassThruDriverName(path.c_str());
  if (type == 12) host.SetFlexrayActiveBus(path.c_str());
  // What loading the library showed belongs to other types (their libraries are not here).
  messagesPrinted = simbus::world().messages.size();
  printEvents();
  for (int round = 0; round < 2; ++round) {
    TInitDeviceRec rec{};
    rec.DeviceType = uint8_t(type);
    rec.IdBits = 11;
    rec.ChannelA = 0;
    rec.ChannelB = type == 9 || type == 12 ? 0 : -1;
    rec.BitRateA = 500000;
    rec.BitRateB = 500000;
    const uint32_t result = host.QZ_Init_Device(&rec) & 0xFF;
    printEvents();
    std::printf("init %u %d %d\n", result, int(rec.ChannelA), int(rec.ChannelB));
  }
  host.CloseDevice(uint32_t(type));
  host.unload();
  w.reset();
  return 0;
}
