/*
 * Carries out a chart's drawing calls on a QPainter and, through that, turns a whole chart into a
 * QImage. Saving as JPEG, copying to the clipboard and printing each render a fresh image with
 * RenderChartImage and pass it on. Drawing calls leave their pen and font set on the painter, so a
 * call that depends on them sets its own first.
 */
#include "platform/gui/ChartPainter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPagedPaintDevice>
#include <QPolygon>

#include "platform/JpegFile.h"

QColor ChartColorToQColor(TColor c) {
  // Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255. Bits above the lower
  // 24 are dropped.
  const auto v = static_cast<std::uint32_t>(c);
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// The painter is borrowed and must outlive the canvas. Smoothing would spread one-pixel lines over
// neighbouring pixels.
TQtChartCanvas::TQtChartCanvas(QPainter& painter) : p_(painter) { p_.setRenderHint(QPainter::Antialiasing, false); }

void TQtChartCanvas::UsePen(const TChartPen& pen) {
  QPen q(ChartColorToQColor(pen.Color));
  q.setWidth(pen.Width);
  switch (pen.Style) {
    case TPenStyle::psDash:
      q.setStyle(Qt::DashLine);
      break;
    case TPenStyle::psDot:
      q.setStyle(Qt::DotLine);
      break;
    case TPenStyle::psDashDot:
      q.setStyle(Qt::DashDotLine);
      break;
    case TPenStyle::psDashDotDot:
      q.setStyle(Qt::DashDotDotLine);
      break;
    case TPenStyle::psClear:
      q.setStyle(Qt::NoPen);
      break;
    // A QPen made from a colour is already solid, so the remaining styles need no change.
    default:
      break;
  }
  // Square caps so a one-pixel line covers exactly its pixels.
  q.setCapStyle(Qt::SquareCap);
  q.setJoinStyle(Qt::MiterJoin);
  p_.setPen(q);
  p_.setBrush(Qt::NoBrush);
}

void TQtChartCanvas::UseFont(int fontSize, bool bold) {
  QFont f = p_.font();
  // Qt accepts only point sizes above zero.
  f.setPointSize(std::max(fontSize, 1));
  f.setBold(bold);
  p_.setFont(f);
}

void TQtChartCanvas::FillRect(const TPixelRect& r, TColor colour) {
  p_.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ChartColorToQColor(colour));
}

void TQtChartCanvas::BlendRect(const TPixelRect& r, TColor colour, int transparency) {
  QColor c = ChartColorToQColor(colour);
  // Transparency 0 gives alpha 255, 30 gives 178 and 100 gives 0; values outside 0 to 100 are
  // clamped first.
  c.setAlpha(255 * (100 - std::clamp(transparency, 0, 100)) / 100);
  p_.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), c);
}

void TQtChartCanvas::Line(int x0, int y0, int x1, int y1, const TChartPen& pen) {
  if (!pen.Draws()) return;
  UsePen(pen);
  p_.drawLine(x0, y0, x1, y1);
}

void TQtChartCanvas::Polyline(const std::vector<TPixelPoint>& points, const TChartPen& pen) {
  if (!pen.Draws() || points.empty()) return;
  UsePen(pen);
  // The buffer is a member, so later polylines can reuse its memory.
  points_.resize(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) points_[i] = QPoint(points[i].X, points[i].Y);
  // Qt draws nothing for a polyline of one point.
  if (points_.size() == 1)
    p_.drawPoint(points_[0]);
  else
    p_.drawPolyline(points_.data(), static_cast<int>(points_.size()));
}

void TQtChartCanvas::Box(const TPixelRect& r, TColor fill, TColor border, bool rounded) {
  p_.setPen(QPen(ChartColorToQColor(border), 1));
  p_.setBrush(ChartColorToQColor(fill));
  // Qt's one-pixel outline covers one pixel more than the rectangle's size each way: a box 10 wide
  // is passed as 9 and fills exactly 10.
  const QRect q(r.Left, r.Top, r.Width() - 1, r.Height() - 1);
  if (rounded)
    p_.drawRoundedRect(q, 3, 3);
  else
    p_.drawRect(q);
  p_.setBrush(Qt::NoBrush);
}

void TQtChartCanvas::Text(int x, int y, const std::string& text, TColor colour, int fontSize, bool bold, int angle) {
  UseFont(fontSize, bold);
  p_.setPen(ChartColorToQColor(colour));
  const QString s = QString::fromStdString(text);
  // Qt places text by its baseline; adding the ascent makes y the top of the text.
  const int ascent = p_.fontMetrics().ascent();
  if (angle == 0) {
    p_.drawText(x, y + ascent, s);
    return;
  }
  p_.save();
  // Moving the origin first makes the text turn about (x, y). Qt turns clockwise for positive
  // angles, so the negated angle turns counter-clockwise, and 90 makes the text run upwards.
  p_.translate(x, y);
  p_.rotate(-angle);
  p_.drawText(0, ascent, s);
  p_.restore();
}

int TQtChartCanvas::TextWidth(const std::string& text, int fontSize, bool bold) {
  // Measures with the same font settings that Text uses, so the width matches what is drawn. The
  // font stays set on the painter afterwards.
  UseFont(fontSize, bold);
  return p_.fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

int TQtChartCanvas::TextHeight(int fontSize) {
  UseFont(fontSize, false);
  return p_.fontMetrics().height();
}

void TQtChartCanvas::Pointer(int x, int y, TPointerStyle style, int width, int height, TColor colour) {
  const QColor c = ChartColorToQColor(colour);
  // These are distances from the centre, not full sizes: a width of 4 reaches from x - 4 to x + 4.
  // The minimum of 1 keeps a marker of size 0 visible.
  const int w = std::max(width, 1), h = std::max(height, 1);
  p_.setPen(QPen(c, 1));
  p_.setBrush(c);
  switch (style) {
    case TPointerStyle::psCircle:
      p_.drawEllipse(QPoint(x, y), w, h);
      break;
    case TPointerStyle::psTriangle:
      p_.drawPolygon(QPolygon({QPoint(x - w, y + h), QPoint(x + w, y + h), QPoint(x, y - h)}));
      break;
    case TPointerStyle::psDownTriangle:
      p_.drawPolygon(QPolygon({QPoint(x - w, y - h), QPoint(x + w, y - h), QPoint(x, y + h)}));
      break;
    case TPointerStyle::psLeftTriangle:
      p_.drawPolygon(QPolygon({QPoint(x + w, y - h), QPoint(x + w, y + h), QPoint(x - w, y)}));
      break;
    case TPointerStyle::psRightTriangle:
      p_.drawPolygon(QPolygon({QPoint(x - w, y - h), QPoint(x - w, y + h), QPoint(x + w, y)}));
      break;
    case TPointerStyle::psCross:
      p_.drawLine(x - w, y, x + w, y);
      p_.drawLine(x, y - h, x, y + h);
      break;
    case TPointerStyle::psDiagCross:
      p_.drawLine(x - w, y - h, x + w, y + h);
      p_.drawLine(x - w, y + h, x + w, y - h);
      break;
    case TPointerStyle::psStar:
      p_.drawLine(x - w, y, x + w, y);
      p_.drawLine(x, y - h, x, y + h);
      p_.drawLine(x - w, y - h, x + w, y + h);
      p_.drawLine(x - w, y + h, x + w, y - h);
      break;
    case TPointerStyle::psDiamond:
      p_.drawPolygon(QPolygon({QPoint(x, y - h), QPoint(x + w, y), QPoint(x, y + h), QPoint(x - w, y)}));
      break;
    // The only style that ignores width and height.
    case TPointerStyle::psSmallDot:
      p_.drawPoint(x, y);
      break;
    // A style without a case of its own is drawn as a filled rectangle.
    default:
      p_.drawRect(x - w, y - h, 2 * w, 2 * h);
      break;
  }
  p_.setBrush(Qt::NoBrush);
}

void TQtChartCanvas::SetClip(const TPixelRect& r) {
  // The extra column and row keep lines on the right and lower edges visible: width 10 from 0 lets
  // pixels 0 to 10 through.
  p_.setClipRect(QRect(r.Left, r.Top, r.Width() + 1, r.Height() + 1));
}

void TQtChartCanvas::ClearClip() { p_.setClipping(false); }

QImage RenderChartImage(TCustomChart& chart) {
  // The pixels start uninitialised, so Draw has to paint the whole area. SaveChartJpeg relies on
  // this format's four bytes per pixel.
  QImage image(chart.Width(), chart.Height(), QImage::Format_RGB32);
  QPainter painter(&image);
  TQtChartCanvas canvas(painter);
  chart.Draw(canvas);
  return image;
}

bool SaveChartJpeg(TCustomChart& chart, const std::string& path, int quality, std::string& error) {
  const QImage image = RenderChartImage(chart);
  // The row stride goes over in pixels, hence the division by 4.
  return WriteJpegFile(path, reinterpret_cast<const std::uint32_t*>(image.constBits()), image.width(), image.height(),
                       static_cast<int>(image.bytesPerLine() / 4), quality, error);
}

void CopyChartToClipboard(TCustomChart& chart) {
  if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setImage(RenderChartImage(chart));
}

bool PrintChart(TCustomChart& chart, QPagedPaintDevice& device) {
  const QImage image = RenderChartImage(chart);
  QPainter painter;
  if (!painter.begin(&device)) return false;
  const QRect page = painter.viewport();
  QSize size = image.size();
  // An 800 by 400 chart on a 1000 by 1000 page becomes 1000 by 500.
  size.scale(page.size(), Qt::KeepAspectRatio);
  // The viewport is the target area on the page and the window is the image's own pixel grid, so
  // drawing at (0, 0) scales the image to fit, from the top left corner.
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  painter.setWindow(image.rect());
  painter.drawImage(0, 0, image);
  return painter.end();
}
