#include "CanBackend.h"
#include "kvaser/KvaserBackend.h"

namespace tessbus {

CanBackend* backendFor(int deviceType) {
  switch (deviceType) {
    case 1:
    case 2:
      return &kvaser::kvaserBackend();
    default:
      return nullptr;
  }
}

void bindBackends() { kvaser::kvaserBackend().bind(); }

void unbindBackends() { kvaser::kvaserBackend().unbind(); }

}  // namespace tessbus
