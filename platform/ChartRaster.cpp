/*
 * Draws rectangles and one-pixel line strips straight into a pixel buffer that the caller owns.
 * Line and Polyline split a pen into strips and pass each to ThinLine, which writes through Plot;
 * Box and Pointer build on FillRect. Every write is limited by clip_, a half-open rectangle kept
 * inside width and height, so coordinates may lie far outside the image. The clip applies to later
 * calls until SetClip or ClearClip changes it.
 */
#include "platform/ChartRaster.h"

#include <cstdlib>

namespace {
// On/off run lengths of the dashed pen styles, in pixels.
bool DashOn(TPenStyle style, int phase) {
  // The phase counts pixels along the line and the modulo repeats the pattern: psDash shows phases
  // 0 to 5, hides 6 to 8 and shows 9 again.
  switch (style) {
    case TPenStyle::psDash:
      return phase % 9 < 6;
    case TPenStyle::psDot:
      return phase % 4 < 2;
    case TPenStyle::psDashDot:
      return phase % 12 < 6 || (phase % 12 >= 8 && phase % 12 < 10);
    case TPenStyle::psDashDotDot:
      return phase % 16 < 6 || (phase % 16 >= 8 && phase % 16 < 10) || (phase % 16 >= 12 && phase % 16 < 14);
    default:
      return true;
  }
}
}  // namespace

TChartRaster::TChartRaster(std::uint32_t* pixels, int width, int height, int stride)
    : pixels_(pixels), width_(width), height_(height), stride_(stride), clip_{0, 0, width, height} {}

// Right and Bottom are inclusive here, unlike in FillRect: a Right of 99 is stored as 100, so
// column 99 is still drawn. A rectangle wholly off the image leaves an empty clip, and nothing is
// drawn.
void TChartRaster::SetClip(const TPixelRect& r) {
  clip_ = {std::max(0, r.Left), std::max(0, r.Top), std::min(width_, r.Right + 1), std::min(height_, r.Bottom + 1)};
}

void TChartRaster::ClearClip() { clip_ = {0, 0, width_, height_}; }

void TChartRaster::FillRect(const TPixelRect& r, TColor colour) {
  const std::uint32_t argb = ColorToArgb(colour);
  const int x0 = std::max(r.Left, clip_.Left), x1 = std::min(r.Right, clip_.Right);
  const int y0 = std::max(r.Top, clip_.Top), y1 = std::min(r.Bottom, clip_.Bottom);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) pixels_[static_cast<std::size_t>(y) * stride_ + x] = argb;
}

void TChartRaster::BlendRect(const TPixelRect& r, TColor colour, int transparency) {
  const std::uint32_t src = ColorToArgb(colour);
  // The percentage of the old pixel that stays. At 25, an old channel of 200 under a new one of
  // 100 gives (200 * 25 + 100 * 75) / 100 = 125.
  const int keep = std::clamp(transparency, 0, 100);
  const int x0 = std::max(r.Left, clip_.Left), x1 = std::min(r.Right, clip_.Right);
  const int y0 = std::max(r.Top, clip_.Top), y1 = std::min(r.Bottom, clip_.Bottom);
  auto mix = [&](std::uint32_t d, int shift) {
    const int a = (d >> shift) & 0xFF, b = (src >> shift) & 0xFF;
    return static_cast<std::uint32_t>((a * keep + b * (100 - keep)) / 100) << shift;
  };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint32_t& d = pixels_[static_cast<std::size_t>(y) * stride_ + x];
      d = 0xFF000000u | mix(d, 16) | mix(d, 8) | mix(d, 0);
    }
}

// Draws one strip with both end points included. The phase advances for each pixel walked, shown
// or not, and goes back to the caller so that a dash pattern can continue; a line rejected here
// leaves it unchanged.
void TChartRaster::ThinLine(int x0, int y0, int x1, int y1, std::uint32_t argb, const TChartPen& pen, int& phase) {
  // Skip what cannot touch the clip rectangle; huge off-plot spans would
  // otherwise be walked pixel by pixel.
  if ((x0 < clip_.Left && x1 < clip_.Left) || (x0 >= clip_.Right && x1 >= clip_.Right) ||
      (y0 < clip_.Top && y1 < clip_.Top) || (y0 >= clip_.Bottom && y1 >= clip_.Bottom))
    return;
  const bool solid = pen.Style == TPenStyle::psSolid;
  if (x0 == x1) {
    // The walk always runs downwards and reaches at most one row beyond the clip on either side;
    // Plot drops those rows.
    int a = std::max(std::min(y0, y1), clip_.Top - 1), b = std::min(std::max(y0, y1), clip_.Bottom);
    for (int y = a; y <= b; ++y, ++phase)
      if (solid || DashOn(pen.Style, phase)) Plot(x0, y, argb);
    return;
  }
  // Clip long lines to a generous box first so Bresenham stays short.
  const long long dx = std::llabs(static_cast<long long>(x1) - x0);
  const long long dy = -std::llabs(static_cast<long long>(y1) - y0);
  if (dx > 4 * (width_ + height_) || -dy > 4 * (width_ + height_)) {
    // Parametric walk over the visible part only.
    const double steps = static_cast<double>(std::max(dx, -dy));
    double t0 = 0, t1 = 1;
    // Narrows the visible part [t0, t1] of the line against one edge: a negative p means the line
    // enters there, a positive p that it leaves, and zero that it runs parallel. False means that
    // nothing is visible. From x -10000 to 10000 with a clip of 0 to 800, t0 becomes 0.49995 and
    // t1 0.54, so about 801 steps are walked instead of 20000.
    auto cut = [&](double p, double q) {
      if (p == 0) return q >= 0;
      const double r = q / p;
      if (p < 0) {
        if (r > t1) return false;
        t0 = std::max(t0, r);
      } else {
        if (r < t0) return false;
        t1 = std::min(t1, r);
      }
      return true;
    };
    const double fx = x1 - x0, fy = y1 - y0;
    if (!cut(-fx, x0 - (clip_.Left - 1.0)) || !cut(fx, (clip_.Right + 0.0) - x0) || !cut(-fy, y0 - (clip_.Top - 1.0)) ||
        !cut(fy, (clip_.Bottom + 0.0) - y0))
      return;
    const int n = static_cast<int>((t1 - t0) * steps) + 1;
    for (int i = 0; i <= n; ++i, ++phase) {
      const double t = t0 + (t1 - t0) * i / std::max(n, 1);
      if (solid || DashOn(pen.Style, phase)) Plot(static_cast<int>(x0 + fx * t), static_cast<int>(y0 + fy * t), argb);
    }
    return;
  }
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // Bresenham with dy held negative, so one error term serves both axes and a diagonal step
  // changes both. From (0,0) to (4,2) it plots (0,0), (1,1), (2,1), (3,2) and (4,2).
  long long err = dx + dy;
  int x = x0, y = y0;
  for (;;) {
    if (solid || DashOn(pen.Style, phase)) Plot(x, y, argb);
    ++phase;
    if (x == x1 && y == y1) break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void TChartRaster::Line(int x0, int y0, int x1, int y1, const TChartPen& pen) {
  if (!pen.Draws()) return;
  const std::uint32_t argb = ColorToArgb(pen.Color);
  int phase = 0;
  // Wider pens: parallel lines beside the first, to the right and below.
  for (int w = 0; w < pen.Width; ++w) {
    // Each strip starts from the same phase, so the dashes line up across the width of the pen.
    int p = phase;
    if (std::abs(x1 - x0) >= std::abs(y1 - y0))
      ThinLine(x0, y0 + w, x1, y1 + w, argb, pen, p);
    else
      ThinLine(x0 + w, y0, x1 + w, y1, argb, pen, p);
    if (w == pen.Width - 1) phase = p;
  }
}

void TChartRaster::Polyline(const std::vector<TPixelPoint>& points, const TChartPen& pen) {
  if (!pen.Draws() || points.empty()) return;
  const std::uint32_t argb = ColorToArgb(pen.Color);
  // A lone point has no segment to walk, so it becomes one pixel whatever the pen width.
  if (points.size() == 1) {
    Plot(points[0].X, points[0].Y, argb);
    return;
  }
  // Kept across the segments, so dashes run on through the vertices instead of starting again at
  // each one.
  int phase = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TPixelPoint& a = points[i - 1];
    const TPixelPoint& b = points[i];
    for (int w = 0; w < pen.Width; ++w) {
      int p = phase;
      if (std::abs(b.X - a.X) >= std::abs(b.Y - a.Y))
        ThinLine(a.X, a.Y + w, b.X, b.Y + w, argb, pen, p);
      else
        ThinLine(a.X + w, a.Y, b.X + w, b.Y, argb, pen, p);
      if (w == pen.Width - 1) phase = p;
    }
  }
}

void TChartRaster::Box(const TPixelRect& r, TColor fill, TColor border, bool) {
  // The fill comes first so that the border stays on top. FillRect leaves out Right and Bottom,
  // hence the edges at Right - 1 and Bottom - 1.
  FillRect(r, fill);
  TChartPen pen;
  pen.Color = border;
  Line(r.Left, r.Top, r.Right - 1, r.Top, pen);
  Line(r.Left, r.Bottom - 1, r.Right - 1, r.Bottom - 1, pen);
  Line(r.Left, r.Top, r.Left, r.Bottom - 1, pen);
  Line(r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1, pen);
}

int TChartRaster::TextWidth(const std::string& text, int fontSize, bool) {
  return TFixedTextMetrics::Width(text, fontSize);
}

int TChartRaster::TextHeight(int fontSize) { return TFixedTextMetrics::Height(fontSize); }

void TChartRaster::Pointer(int x, int y, TPointerStyle, int width, int height, TColor colour) {
  // At least one pixel is drawn even for a size of 0. A width of 5 at x = 10 covers columns 8 to
  // 12.
  FillRect({x - width / 2, y - height / 2, x - width / 2 + std::max(width, 1), y - height / 2 + std::max(height, 1)},
           colour);
}
