#pragma once
// A chart canvas over a plain 32-bit pixel buffer (0xFFRRGGBB per pixel, the
// layout of a Qt RGB32 image): draws lines, boxes and pointers without any
// window system. Text is measured with the fixed metrics and not drawn, so
// headless images carry the traces, lines and boxes only.
#include <cstdint>
#include <vector>

#include "platform/ChartEngine.h"

class TChartRaster : public TChartCanvas {
 public:
  // Borrows the buffer; stride in pixels.
  TChartRaster(std::uint32_t* pixels, int width, int height, int stride);

  void FillRect(const TPixelRect& r, TColor colour) override;
  void BlendRect(const TPixelRect& r, TColor colour, int transparency) override;
  void Line(int x0, int y0, int x1, int y1, const TChartPen& pen) override;
  void Polyline(const std::vector<TPixelPoint>& points, const TChartPen& pen) override;
  void Box(const TPixelRect& r, TColor fill, TColor border, bool rounded) override;
  void Text(int, int, const std::string&, TColor, int, bool, int) override {}
  int TextWidth(const std::string& text, int fontSize, bool) override;
  int TextHeight(int fontSize) override;
  void Pointer(int x, int y, TPointerStyle style, int width, int height, TColor colour) override;
  void SetClip(const TPixelRect& r) override;
  void ClearClip() override;

  std::uint32_t PixelAt(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * stride_ + x]; }

 private:
  void Plot(int x, int y, std::uint32_t argb) {
    if (x >= clip_.Left && x < clip_.Right && y >= clip_.Top && y < clip_.Bottom)
      pixels_[static_cast<std::size_t>(y) * stride_ + x] = argb;
  }
  void ThinLine(int x0, int y0, int x1, int y1, std::uint32_t argb, const TChartPen& pen, int& phase);
  std::uint32_t* pixels_;
  int width_, height_, stride_;
  TPixelRect clip_;
};

// $00BBGGRR to 0xFFRRGGBB.
inline std::uint32_t ColorToArgb(TColor c) {
  const std::uint32_t v = static_cast<std::uint32_t>(c);
  return 0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}
