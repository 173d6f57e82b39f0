#pragma once
// The arithmetic of the scope's XY scatter view: the window margin, the X
// scroll bar in thousandths of X units, and the thinning that plots a Y
// item's point only when it moved more than a pixel along X and changed its
// value. TnxScope runs the read with these (TnxScopeXY.cpp).
#include <cmath>

// The last point plotted of one Y item (NaN before the first).
struct TXYTrace {
  double LastX = NAN, LastY = NAN;
};

// True when the point (x, y) is to be plotted; the trace then remembers it.
inline bool XYPlotPoint(TXYTrace& trace, double x, double y, double xPerPixel) {
  if (!std::isnan(trace.LastX) && !(std::fabs(x - trace.LastX) > xPerPixel && y != trace.LastY)) return false;
  trace.LastX = x;
  trace.LastY = y;
  return true;
}

// X samples this far outside the window are still plotted, so lines reach
// the edges: a tenth of the window, or what widens a window narrower than
// 0.01 to 0.01.
inline double XYWindowMargin(double x0, double x1) {
  const double w = std::fabs(x1 - x0);
  return w < 0.01 ? (0.01 - w) / 2 : 0.1 * w;
}

// The X scroll bar: counts from the X item's smallest value, PerUnit of
// them an X unit.
struct TXYScroll {
  int Max = 0, Page = 0, Step = 1, Position = 0;
  double PerUnit = 1000;
};

TXYScroll XYScrollBar(double fullMin, double fullMax, double x0, double x1, int resolution);

// Widens a range narrower than 0.01 to exactly 0.01 around its middle.
void XYWidenNarrowRange(double& lo, double& hi);
