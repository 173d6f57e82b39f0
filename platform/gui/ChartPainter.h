#pragma once
// The Qt side of the chart engine: a canvas on QPainter, and the chart as an
// image, a JPEG file, on the clipboard and on a printer page.
#include <QImage>
#include <QPainter>
#include <string>

#include "platform/ChartEngine.h"

class QPagedPaintDevice;

QColor ChartColorToQColor(TColor c);

class TQtChartCanvas : public TChartCanvas {
 public:
  explicit TQtChartCanvas(QPainter& painter);
  void FillRect(const TPixelRect& r, TColor colour) override;
  void BlendRect(const TPixelRect& r, TColor colour, int transparency) override;
  void Line(int x0, int y0, int x1, int y1, const TChartPen& pen) override;
  void Polyline(const std::vector<TPixelPoint>& points, const TChartPen& pen) override;
  void Box(const TPixelRect& r, TColor fill, TColor border, bool rounded) override;
  void Text(int x, int y, const std::string& text, TColor colour, int fontSize, bool bold, int angle) override;
  int TextWidth(const std::string& text, int fontSize, bool bold) override;
  int TextHeight(int fontSize) override;
  void Pointer(int x, int y, TPointerStyle style, int width, int height, TColor colour) override;
  void SetClip(const TPixelRect& r) override;
  void ClearClip() override;

 private:
  void UsePen(const TChartPen& pen);
  void UseFont(int fontSize, bool bold);
  QPainter& p_;
  std::vector<QPoint> points_;
};

// Draws the chart at its current size into a new RGB32 image.
QImage RenderChartImage(TCustomChart& chart);
// The chart as a JPEG file (quality 1..100); false with a reason when not written.
bool SaveChartJpeg(TCustomChart& chart, const std::string& path, int quality, std::string& error);
// The chart as an image on the system clipboard.
void CopyChartToClipboard(TCustomChart& chart);
// Draws the chart scaled to the page of a printer (or any paged device).
bool PrintChart(TCustomChart& chart, QPagedPaintDevice& device);
