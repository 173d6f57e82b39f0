/*
 * Computes dock-dependent button sizes and the zoom bar's fit: a 500 wide dock with 300 used takes
 * up to 196.
 */
#include "viewer/TnxScopeToolbars.h"

TToolButtonSize DockedButtonSize(bool vertical, bool dropDown) {
  const int along = dropDown ? 36 : 24;
  return vertical ? TToolButtonSize{24, along} : TToolButtonSize{along, 24};
}

bool ZoomToolbarFitsBeside(int dockWidth, int scopeLeft, int scopeWidth, int zoomWidth) {
  return zoomWidth <= dockWidth - scopeLeft - scopeWidth - 4;
}
