#pragma once
// The histogram view of a scope: a bar chart of one signal's distribution
// with its tool bar, the listing of a clicked bin and the exports. The
// numbers live in TnxHistogram; this form shows them and turns clicks into calls.
#include <QWidget>
#include <memory>

#include "tools/CUnitNXHistogram.h"

class QAction;
class QPlainTextEdit;
class QSplitter;
class QTimer;
class QToolBar;

// Draws the bars, their marks and labels and the mean and deviation lines.
class THistogramChart : public QWidget {
  Q_OBJECT
 public:
  explicit THistogramChart(const TnxHistogram& histogram, QWidget* parent = nullptr);
  // The bar under a point of the widget, -1 for the background.
  int BarAt(const QPoint& point) const;
  QRect BarRect(int bar) const;
  QSize sizeHint() const override { return {640, 400}; }

 Q_SIGNALS:
  void BarClicked(int bar);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect PlotRect() const;
  double AxisMaximum() const;
  double XOfValue(double value) const;
  const TnxHistogram& histogram_;
};

class TfrmHistograms : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmHistograms(QWidget* parent = nullptr);
  ~TfrmHistograms() override;

  void ShowYVDSignal(TyvdSignal* signal, uint16_t tab);
  void ShowMDFChannel(TmdfCN* channel);
  void ShowPinChannel(TPinChannel* channel);
  // The signal leaves its source: an empty histogram when it is shown.
  void Forget(const void* signal);

  TnxHistogram& Histogram() { return histogram_; }
  THistogramChart* Chart() const { return chart_; }
  QPlainTextEdit* Samples() const { return memSamples_; }

  QAction* actPrint = nullptr;
  QAction* actBusTiming = nullptr;
  QAction* actExportImage = nullptr;
  QAction* actExportCSV = nullptr;
  QAction* actIntervalIncrement = nullptr;
  QAction* actIntervalDecrement = nullptr;
  QAction* actCumulative = nullptr;
  QAction* actFullLabels = nullptr;
  QAction* actShowPercentAxis = nullptr;
  QAction* actShowDeviations = nullptr;

  // The chart drawn on white at its own size, as exported.
  QImage ChartImage() const;
  // Exports without asking for a name (the actions ask first).
  bool ExportImageTo(const std::string& fileName);

 private:
  void Refresh();
  void HideSamples();
  void ShowBin(int bar);
  void PrintExecute();
  void ExportImageExecute();
  void ExportCsvExecute();
  void TimerExecute();

  TnxHistogram histogram_;
  THistogramChart* chart_ = nullptr;
  QToolBar* histogramToolbar_ = nullptr;
  QPlainTextEdit* memSamples_ = nullptr;
  QSplitter* sampleSplitter_ = nullptr;
  QTimer* hTimer_ = nullptr;
};
