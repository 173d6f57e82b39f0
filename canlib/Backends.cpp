/*
 * Maps a device type number to the shared backend object that serves it, and binds and unbinds the
 * vendor libraries when the library loads and unloads. Several numbers can lead to one object,
 * such as 1 and 2, so whatever that object keeps is common to those types. Numbers outside 0 to 12
 * give null.
 */
#include "canlib/CanBackend.h"
#include "canlib/cando/CandoBackend.h"
#include "canlib/komodo/KomodoBackend.h"
#include "canlib/kvaser/KvaserBackend.h"
#include "canlib/linlib/LinBackend.h"
#include "canlib/passthru/FlexRayBackend.h"
#include "canlib/passthru/PassThruBackend.h"
#include "canlib/softing/SoftingBackend.h"
#include "canlib/vector/VectorBackend.h"
#include "canlib/vectorxl/XlBackend.h"

namespace tessbus {

CanBackend* backendFor(int deviceType) {
  switch (deviceType) {
    case 0:
      return &cando::candoBackend();
    case 1:
    case 2:
      return &kvaser::kvaserBackend();
    case 3:
      return &komodo::komodoBackend();
    case 4:
    case 11:
      return &passthru::passThruBackend();
    case 5:
    case 7:
      return &vector::vectorBackend();
    case 6:
      return &vectorxl::xlBackend();
    case 8:
    case 9:
      return &softing::softingBackend();
    case 10:
      return &linlib::linBackend();
    case 12:
      return &passthru::flexRayBackend();
    default:
      return nullptr;
  }
}

void bindBackends() {
  // The CAN adapter's library first: the LIN backend finds its channel through it.
  kvaser::kvaserBackend().bind();
  softing::softingBackend().bind();
  cando::candoBackend().bind();
  linlib::linBackend().bind();
}

// LIN goes before Kvaser, the reverse of the binding order, because it depends on the CAN
// adapter's library. Backends that bindBackends leaves out are unbound too, since their init may
// have loaded a library.
void unbindBackends() {
  linlib::linBackend().unbind();
  softing::softingBackend().unbind();
  komodo::komodoBackend().unbind();
  vectorxl::xlBackend().unbind();
  vector::vectorBackend().unbind();
  passthru::flexRayBackend().unbind();
  passthru::passThruBackend().unbind();
  cando::candoBackend().unbind();
  kvaser::kvaserBackend().unbind();
}

}  // namespace tessbus
