/*
 * Draws a conversion curve in a widget: the chart engine lays out and paints two series owned by
 * the widget, a blue line and red circles with no line between them.
 */
#include "moduletool/gui/ConvChart.h"

#include <QPainter>

#include "platform/gui/ChartPainter.h"

namespace qdek::moduletool {

TConvChart::TConvChart(QWidget* parent) : QWidget(parent) {
  setObjectName("chConvTable");
  setMinimumSize(260, 200);
  chart_.AddSeries(&line_);
  chart_.AddSeries(&points_);
  line_.Pen.Color = 0x00A00000;  // dark blue (BGR)
  line_.Pen.Width = 2;
  points_.Pointer.Visible = true;
  points_.Pointer.Style = TPointerStyle::psCircle;
  points_.Pointer.HorizSize = points_.Pointer.VertSize = 5;
  points_.Pen.Color = clRed;
  points_.Pen.Visible = false;
  chart_.LeftAxis().GridVisible = true;
  chart_.BottomAxis().GridVisible = true;
}

TConvChart::~TConvChart() {
  // The series are members destroyed before chart_, so they are taken out first and the chart is
  // not left holding dead ones.
  chart_.RemoveSeries(&points_);
  chart_.RemoveSeries(&line_);
}

void TConvChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  chart_.SetSize(width(), height());
  chart_.CalcLayout();
  TQtChartCanvas canvas(painter);
  chart_.Draw(canvas);
}

}  // namespace qdek::moduletool
