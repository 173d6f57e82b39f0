#include "canlib/platform/PlatformMessage.h"

#include <dlfcn.h>
#include <cstdio>

#include "canlib/platform/HostServices.h"

namespace tessbus {

void showMessageBox(const std::string& text, const std::string& caption, BoxIcon icon) {
  // Looked up at each use: a host may offer its box after the library loaded.
  if (void* sym = dlsym(RTLD_DEFAULT, kTessbusHostServicesSymbol)) {
    const TessbusHostServicesRec* host = reinterpret_cast<TessbusHostServicesProc>(sym)();
    if (host && host->Size == sizeof(TessbusHostServicesRec) && host->MessageBox) {
      host->MessageBox(text.c_str(), caption.c_str(), icon == BoxIcon::Warning ? kTessbusBoxWarning : kTessbusBoxPlain);
      return;
    }
  }
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace tessbus
