#include "CanBackend.h"
#include "cando/CandoBackend.h"
#include "kvaser/KvaserBackend.h"
#include "passthru/FlexRayBackend.h"
#include "passthru/PassThruBackend.h"

namespace tessbus {

CanBackend* backendFor(int deviceType) {
  switch (deviceType) {
    case 0:
      return &cando::candoBackend();
    case 1:
    case 2:
      return &kvaser::kvaserBackend();
    case 4:
    case 11:
      return &passthru::passThruBackend();
    case 12:
      return &passthru::flexRayBackend();
    default:
      return nullptr;
  }
}

void bindBackends() {
  kvaser::kvaserBackend().bind();
  cando::candoBackend().bind();
}

void unbindBackends() {
  passthru::flexRayBackend().unbind();
  passthru::passThruBackend().unbind();
  cando::candoBackend().unbind();
  kvaser::kvaserBackend().unbind();
}

}  // namespace tessbus
