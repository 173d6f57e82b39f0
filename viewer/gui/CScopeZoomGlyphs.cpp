#include "viewer/gui/CScopeZoomGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A line between two points with an arrow head at both ends.
void DoubleArrow(QPainter& g, QPointF a, QPointF b) {
  g.drawLine(a, b);
  const QPointF d = (b - a) / std::max(1.0, std::hypot(b.x() - a.x(), b.y() - a.y()));
  const QPointF n(-d.y(), d.x());
  for (const auto& [tip, back] : {std::pair{a, d}, std::pair{b, -d}}) {
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip + back * 7 + n * 5);
    head.lineTo(tip + back * 7 - n * 5);
    head.closeSubpath();
    g.fillPath(head, g.pen().color());
  }
}

}  // namespace

QIcon ZoomGlyph(TZoomAxes axes, bool zoomIn) {
  // Drawn at twice the size the tool bars show (24 x 16), so lines stay sharp:
  // the magnifier on the left, the arrows of the zoomed axes on the right.
  QPixmap pm(48, 32);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setRenderHint(QPainter::Antialiasing);
  const QColor ink(0x30, 0x30, 0x30);
  g.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
  g.setBrush(Qt::white);
  g.drawEllipse(QPointF(11, 11), 8.5, 8.5);
  g.setPen(QPen(ink, 5, Qt::SolidLine, Qt::RoundCap));
  g.drawLine(QPointF(18, 18), QPointF(23, 23));
  g.setPen(QPen(ink, 3, Qt::SolidLine, Qt::FlatCap));
  g.drawLine(QPointF(6.5, 11), QPointF(15.5, 11));
  if (zoomIn) g.drawLine(QPointF(11, 6.5), QPointF(11, 15.5));
  g.setPen(QPen(QColor(0x15, 0x65, 0xC0), 3, Qt::SolidLine, Qt::FlatCap));
  if (axes != TZoomAxes::Value) DoubleArrow(g, QPointF(26, 16), QPointF(47, 16));
  if (axes != TZoomAxes::Time) DoubleArrow(g, QPointF(36.5, 2), QPointF(36.5, 30));
  return QIcon(pm);
}
