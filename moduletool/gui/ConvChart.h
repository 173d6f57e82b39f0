#pragma once
// The chart of the conversion editors: a line through the pairs and a point
// series marking the pair selected, drawn by the project's chart engine.
#include <QWidget>

#include "platform/ChartEngine.h"

namespace qdek::moduletool {

class TConvChart : public QWidget {
 public:
  explicit TConvChart(QWidget* parent = nullptr);
  ~TConvChart() override;
  TCustomChart& Chart() { return chart_; }
  TFastLineSeries& Line() { return line_; }
  TPointSeries& Points() { return points_; }
  // After the series changed.
  void Redraw() { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TCustomChart chart_;
  TFastLineSeries line_{&chart_};
  TPointSeries points_{&chart_};
};

}  // namespace qdek::moduletool
