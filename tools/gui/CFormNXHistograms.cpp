/*
 * Shows one signal's distribution as a bar chart in a form with a tool bar, a sample listing,
 * printing and exports. The form owns the histogram object and the chart reads it by constant
 * reference, so a handler changes the object first and then calls Refresh, which schedules a
 * repaint. Painting and hit testing share the same geometry methods, so a click finds the bar
 * drawn there; the bar's index then travels by signal to ShowBin, which fills the listing. When
 * the object sets TimerEnabled, Refresh starts a timer whose tick is handed back to the object.
 */
#include "tools/gui/CFormNXHistograms.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/JpegFile.h"
#include "platform/gui/PrintPreview.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// Colours of the view, given as the program stores them ($BBGGRR).
QColor FromTColor(uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The lowest byte is red: 0x0C76FE splits into red 0xFE, green 0x76 and blue 0x0C, an orange.
const QColor kBarColour = FromTColor(0x0C76FE);
const QColor kMeanColour = FromTColor(0x7FE9FF);
// Index 0 belongs to one deviation and index 2 to three; the shades darken outwards.
const QColor kDeviationColours[3] = {FromTColor(0x00D8FF), FromTColor(0x00BFE5), FromTColor(0x0092AF)};

// A round step (1, 2 or 5 times a power of ten) of about a fifth of the range.
double AxisStep(double maximum) {
  // The floor of 1 keeps the steps whole for small counts: a maximum of 3 gives the step 1. For
  // 110 the rough step is 22 and the power 10; 10 and 20 are too small, so the step is 50.
  const double rough = std::max(1.0, maximum / 5);
  const double power = std::pow(10, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= rough) return m * power;
  // Reached when the rough step exceeds five powers: 60 has the power 10, 50 is too small, and the
  // result is 100.
  return 10 * power;
}

constexpr int kRightMargin = 16;
constexpr int kTitleHeight = 22;
constexpr int kCaptionTop = 23;
// Pixels kept free above the highest bar. BarRect and both scales in paintEvent must take off the
// same amount, or bars, count bars and axis ticks no longer agree.
constexpr int kMaximumOffset = 20;

}  // namespace

// The chart keeps a reference, not a copy, so the histogram must live as long as the chart paints
// or answers clicks.
THistogramChart::THistogramChart(const TnxHistogram& histogram, QWidget* parent)
    : QWidget(parent), histogram_(histogram) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  setMinimumSize(200, 160);
}

// Worked out anew on each call, because the labels, the highest value and the widget's size can
// change between calls.
QRect THistogramChart::PlotRect() const {
  const QFontMetrics fm(font());
  int labelSpace = 0;
  for (const THistogramBar& bar : histogram_.Bars)
    labelSpace = std::max(labelSpace, fm.horizontalAdvance(QString::fromStdString(bar.Label)));
  // Long labels get at most two fifths of the height: in a widget 400 pixels high, a label of 250
  // pixels is given 160.
  labelSpace = std::min(labelSpace + 8, height() * 2 / 5);
  const int bottom = labelSpace + fm.height() + 8;
  const int top = kCaptionTop + fm.height() + 6;
  // Room for the rotated axis title and the widest count.
  const int left = fm.height() + 10 + fm.horizontalAdvance(QString::number(std::ceil(AxisMaximum() * 1.2), 'g', 12));
  return QRect(left, top, std::max(10, width() - left - kRightMargin), std::max(10, height() - top - bottom));
}

// The result is above zero even without bars or with all of them at zero, because the callers
// divide by it.
double THistogramChart::AxisMaximum() const {
  double maximum = 0;
  for (const THistogramBar& bar : histogram_.Bars) maximum = std::max(maximum, bar.Value);
  return maximum > 0 ? maximum : 1;
}

QRect THistogramChart::BarRect(int bar) const {
  const auto& bars = histogram_.Bars;
  if (bar < 0 || size_t(bar) >= bars.size()) return {};
  const QRect plot = PlotRect();
  const double slot = double(plot.width()) / double(bars.size());
  // The maximum keeps a few pixels above the highest bar for its mark.
  const double scale = (plot.height() - kMaximumOffset) / AxisMaximum();
  const int h = int(std::lround(bars[size_t(bar)].Value * scale));
  // A bar fills four fifths of its slot, centred, and is at least one pixel wide. With a plot 400
  // wide and 10 bars the slot is 40, the width 32, and bar 2 starts 84 pixels from the left edge.
  const int w = std::max(1, int(slot * 0.8));
  const int x = plot.left() + int(slot * bar + (slot - w) / 2);
  // bottom() of a QRect is the last row inside it, hence the + 1: the bar then ends exactly on the
  // plot's last row.
  return QRect(x, plot.bottom() - h + 1, w, h);
}

double THistogramChart::XOfValue(double value) const {
  // Bars stand at their bins' upper bounds, one slot apart.
  const auto& bars = histogram_.Bars;
  const QRect plot = PlotRect();
  const double slot = double(plot.width()) / double(std::max<size_t>(1, bars.size()));
  if (bars.size() < 2) return plot.left() + slot / 2;
  const double first = bars.front().Bound;
  // The distance in values that one slot stands for. With a first bound of 10, a BinWidth of 5 and
  // slots of 40 pixels, the value 20 lands at 20 + 2 * 40 = 100 pixels, the middle of the third
  // bar.
  const double step = histogram_.SingleBit && !histogram_.BusTiming ? bars.back().Bound - first : histogram_.BinWidth;
  // Written this way round, the test also catches a step that is not a number, before the
  // division.
  if (!(step > 0)) return plot.left() + slot / 2;
  return plot.left() + slot / 2 + (value - first) / step * slot;
}

int THistogramChart::BarAt(const QPoint& point) const {
  for (size_t i = 0; i < histogram_.Bars.size(); ++i) {
    QRect r = BarRect(int(i));
    // Two extra rows on top give a bar one pixel high a target of three. A bar of height zero
    // cannot be hit, so a click there counts as background.
    if (r.height() > 0 && r.adjusted(0, -2, 0, 0).contains(point)) return int(i);
  }
  return -1;
}

void THistogramChart::mousePressEvent(QMouseEvent* event) {
  // A miss is sent as well, as -1, so that ShowBin also hears of clicks on the background.
  if (event->button() == Qt::LeftButton) emit BarClicked(BarAt(event->position().toPoint()));
}

// The order of drawing is the stacking order: axes first, then bars with marks and labels, and the
// mean and deviation lines last, across the bars.
void THistogramChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const QFontMetrics fm(font());
  const QRect plot = PlotRect();
  const auto& bars = histogram_.Bars;

  painter.setPen(Qt::black);
  painter.drawText(QRect(0, 2, width(), kTitleHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                   QString::fromStdString(histogram_.Title));

  // Left axis with "Frequency" and round steps.
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawLine(plot.bottomLeft(), plot.topLeft());
  painter.drawLine(plot.bottomLeft(), plot.bottomRight());
  // The value at the top edge of the plot. With a plot 220 high and a highest bar of 100 it is
  // 110, and the tick for 100 falls 220 * 100 / 110 = 200 pixels up, level with the top of that
  // bar.
  const double maximum = AxisMaximum() * plot.height() / std::max(1, plot.height() - kMaximumOffset);
  const double step = AxisStep(maximum);
  painter.setPen(Qt::black);
  for (double v = 0; v <= maximum; v += step) {
    const int y = plot.bottom() - int(std::lround(plot.height() * v / maximum));
    painter.drawLine(plot.left() - 4, y, plot.left(), y);
    painter.drawText(QRect(0, y - fm.height() / 2, plot.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(v, 'g', 12));
  }
  painter.save();
  // After the turn by -90 degrees x runs up the widget, so the text box takes the plot's height as
  // its width. The restore undoes both the move and the turn.
  painter.translate(fm.height() / 2 + 2, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-plot.height() / 2, -fm.height() / 2, plot.height(), fm.height()), Qt::AlignCenter,
                   "Frequency");
  painter.restore();

  // Bars with their marks and, below, the labels at 90 degrees.
  const double slot = double(plot.width()) / double(std::max<size_t>(1, bars.size()));
  for (size_t i = 0; i < bars.size(); ++i) {
    const QRect r = BarRect(int(i));
    painter.fillRect(r, kBarColour);
    if (!histogram_.CountBars.empty()) {
      // The plain count of a cumulative bin, as a narrow red bar inside it.
      const double scale = (plot.height() - kMaximumOffset) / AxisMaximum();
      const int h = int(std::lround(histogram_.CountBars[i].Value * scale));
      const int w = std::max(1, int(slot * 0.05));
      painter.fillRect(QRect(r.center().x() - w / 2, plot.bottom() - h + 1, w, h), Qt::red);
    }
    const QString mark = QString::fromStdString(histogram_.MarkText(bars[i].Value));
    // A turned mark is as wide as the font is high; in narrower slots neighbouring marks would run
    // into each other, so they are left out.
    if (!mark.isEmpty() && slot >= fm.height()) {
      painter.save();
      painter.translate(r.center().x() + fm.ascent() / 2 - 1, r.top() - 3);
      painter.rotate(-90);
      painter.drawText(0, 0, mark);
      painter.restore();
    }
    // A bin without samples keeps its label empty.
    const bool counted = histogram_.BinCounts.size() > i && histogram_.BinCounts[i] > 0;
    if (counted) {
      painter.save();
      painter.translate(r.center().x() + fm.ascent() / 2 - 1, plot.bottom() + 6);
      painter.rotate(-90);
      const QString label = QString::fromStdString(bars[i].Label);
      // Text drawn from minus its width up to 0 ends just below the axis, so labels of different
      // lengths line up at their upper ends.
      painter.drawText(-fm.horizontalAdvance(label), 0, label);
      painter.restore();
    }
  }
  painter.drawText(QRect(plot.left(), height() - fm.height() - 4, plot.width(), fm.height()), Qt::AlignCenter,
                   QString::fromStdString(histogram_.BottomAxisTitle));

  // Mean and deviation lines with their captions, centred over them.
  const auto drawLine = [&](const THistogramLine& line, const QColor& colour, const char* caption) {
    if (!line.Active) return;
    const int x = int(std::lround(XOfValue(line.Value)));
    painter.setPen(QPen(colour, 2));
    painter.drawLine(x, plot.top(), x, plot.bottom());
    const QString text = caption;
    const int w = fm.horizontalAdvance(text) + 4;
    const QRect box(x - w / 2 - 2, kCaptionTop, w, fm.height() + 2);
    painter.fillRect(box, colour);
    // Without the change of pen the caption would be drawn in the colour of its own box.
    painter.setPen(Qt::black);
    painter.drawText(box, Qt::AlignCenter, text);
  };
  static const char* plus[3] = {"+1 Dev ", "+2 Dev ", "+3 Dev "};
  static const char* minus[3] = {"-1 Dev ", "-2 Dev ", "-3 Dev "};
  // Runs from the third deviation inwards, with the mean after the loop: where lines or captions
  // overlap, the one nearer the mean stays on top.
  for (int k = 2; k >= 0; --k) {
    drawLine(histogram_.DeviationPlus[k], kDeviationColours[k], plus[k]);
    drawLine(histogram_.DeviationMinus[k], kDeviationColours[k], minus[k]);
  }
  drawLine(histogram_.Mean, kMeanColour, "Mean ");
}

TfrmHistograms::TfrmHistograms(QWidget* parent) : QWidget(parent) {
  setWindowTitle("Histogram");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  histogramToolbar_ = new QToolBar("Histogram actions", this);
  layout->addWidget(histogramToolbar_);

  // Fills the member passed by reference and adds it to the bar at once, so the order of the calls
  // is the order of the buttons.
  const auto make = [this](QAction*& action, const char* caption, const char* hint, bool toggle) {
    action = new QAction(caption, this);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    action->setCheckable(toggle);
    histogramToolbar_->addAction(action);
  };
  make(actPrint, "Print", "Print current view of histogram", false);
  make(actBusTiming, "Bus timing", "Show bus timing histogram", true);
  make(actExportImage, "Export image", "Export current view to image file", false);
  make(actExportCSV, "Export CSV", "Export data to Comma delimited file", false);
  histogramToolbar_->addSeparator();
  make(actIntervalIncrement, "Increment bin count", "Increase number of bins", false);
  make(actIntervalDecrement, "Decrement bin count", "Decrease number of bins", false);
  make(actCumulative, "Cumulative distribution", "Show histogram as cumulative distribution", true);
  make(actFullLabels, "Full labels", "Show value range at histogram axis", true);
  make(actShowPercentAxis, "Percentage", "Show percent axis", true);
  make(actShowDeviations, "Show deviations", "Show Mean and Standard Deviations over histogram", true);

  sampleSplitter_ = new QSplitter(Qt::Horizontal, this);
  chart_ = new THistogramChart(histogram_, sampleSplitter_);
  memSamples_ = new QPlainTextEdit(sampleSplitter_);
  memSamples_->setReadOnly(true);
  memSamples_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memSamples_->hide();
  // Lets the histogram object close the listing by itself without knowing the form.
  histogram_.OnHideSamples = [this] { HideSamples(); };
  sampleSplitter_->addWidget(chart_);
  sampleSplitter_->addWidget(memSamples_);
  sampleSplitter_->setStretchFactor(0, 3);
  sampleSplitter_->setStretchFactor(1, 1);
  layout->addWidget(sampleSplitter_, 1);

  hTimer_ = new QTimer(this);
  hTimer_->setInterval(500);
  connect(hTimer_, &QTimer::timeout, this, &TfrmHistograms::TimerExecute);

  connect(actPrint, &QAction::triggered, this, &TfrmHistograms::PrintExecute);
  connect(actExportImage, &QAction::triggered, this, &TfrmHistograms::ExportImageExecute);
  connect(actExportCSV, &QAction::triggered, this, &TfrmHistograms::ExportCsvExecute);
  connect(actBusTiming, &QAction::toggled, this, [this](bool on) {
    // The listing goes first, because it describes bins that the rebuild replaces.
    HideSamples();
    histogram_.BusTiming = on;
    histogram_.BuildHistogram();
    Refresh();
  });
  connect(actIntervalIncrement, &QAction::triggered, this, [this] {
    histogram_.IncrementBinCount();
    Refresh();
  });
  connect(actIntervalDecrement, &QAction::triggered, this, [this] {
    histogram_.DecrementBinCount();
    Refresh();
  });
  connect(actCumulative, &QAction::toggled, this, [this](bool on) {
    histogram_.Cumulative = on;
    histogram_.FillBars();
    Refresh();
  });
  connect(actFullLabels, &QAction::toggled, this, [this](bool on) {
    histogram_.FullLabels = on;
    histogram_.FillBars();
    Refresh();
  });
  connect(actShowPercentAxis, &QAction::toggled, this, [this](bool on) {
    histogram_.ShowPercent = on;
    Refresh();
  });
  connect(actShowDeviations, &QAction::toggled, this, [this](bool on) {
    histogram_.ShowDeviations = on;
    histogram_.UpdateMeanLines();
    Refresh();
  });
  connect(chart_, &THistogramChart::BarClicked, this, &TfrmHistograms::ShowBin);
}

TfrmHistograms::~TfrmHistograms() = default;

void TfrmHistograms::Refresh() {
  // A running timer is left alone: start() would begin its interval afresh, and frequent refreshes
  // could keep putting off the tick.
  if (histogram_.TimerEnabled && !hTimer_->isActive()) hTimer_->start();
  chart_->update();
}

void TfrmHistograms::HideSamples() {
  memSamples_->hide();
  memSamples_->clear();
}

void TfrmHistograms::ShowYVDSignal(TyvdSignal* signal, uint16_t tab) {
  // A recording whose signals all have fewer samples than the viewer hides
  // charts for is not extracted.
  const bool hiding = frmGlobal && frmGlobal->Core().UseHidingChart;
  // Set before the signal is shown, so that this call already works with the current limit; 0
  // applies when hiding is off or there is no global form.
  histogram_.MinimumSampleCount = hiding ? frmGlobal->Core().ChartMinItemSamples : 0;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  histogram_.ShowYVDSignal(signal, tab);
  // Qt stacks override cursors, so each one set needs its own restore.
  QApplication::restoreOverrideCursor();
  Refresh();
}

void TfrmHistograms::ShowMDFChannel(TmdfCN* channel) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  histogram_.ShowMDFChannel(channel);
  QApplication::restoreOverrideCursor();
  Refresh();
}

void TfrmHistograms::ShowPinChannel(TPinChannel* channel) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  histogram_.ShowPinChannel(channel);
  QApplication::restoreOverrideCursor();
  Refresh();
}

void TfrmHistograms::Forget(const void* signal) {
  if (histogram_.CurrentSignal == THistogramSignal() && histogram_.PendingSignal == THistogramSignal()) return;
  const int32_t before = histogram_.SampleCount;
  histogram_.Forget(signal);
  // A changed sample count is taken as the sign that the listed samples are gone. If the count
  // stays, the listing stays open.
  if (histogram_.SampleCount != before) HideSamples();
  Refresh();
}

void TfrmHistograms::TimerExecute() {
  // The timer keeps running here, so the tick is tried again 500 ms later.
  if (histogram_.Busy) return;
  // Stopped before the tick, so that Refresh starts it again only if TimerEnabled is set
  // afterwards.
  hTimer_->stop();
  histogram_.TimerTick();
  Refresh();
}

void TfrmHistograms::ShowBin(int bar) {
  const std::string listing = histogram_.ListBin(bar);
  if (listing.empty()) {
    HideSamples();
    return;
  }
  memSamples_->setPlainText(QString::fromStdString(listing));
  memSamples_->show();
}

QImage TfrmHistograms::ChartImage() const {
  // Four bytes a pixel, which ExportImageTo relies on when it reads the rows as uint32_t.
  QImage image(chart_->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  chart_->render(&image);
  return image;
}

bool TfrmHistograms::ExportImageTo(const std::string& fileName) {
  const QImage image = ChartImage();
  std::string error;
  // The row length is passed in pixels, so the bytes are divided by 4. The error text is not
  // handed on; callers learn only whether the file was written.
  return WriteJpegFile(fileName, reinterpret_cast<const uint32_t*>(image.constBits()), image.width(), image.height(),
                       int(image.bytesPerLine() / 4), 80, error);
}

void TfrmHistograms::PrintExecute() {
  ShowPrintPreview(this, "Print Preview", [this](QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return;
    const QImage image = ChartImage();
    const QRect page = painter.viewport();
    // An image of 800 by 400 on a page of 2000 by 3000 becomes 2000 by 1000, placed at the page's
    // top left corner.
    const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), size), image);
  });
}

void TfrmHistograms::ExportImageExecute() {
  TFileChoice choice;
  choice.Title = "Save histogram to image file";
  choice.Filter = "JPEG image (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif";
  choice.FileName = histogram_.ExportBaseName() + ".jpg";
  if (!ExecuteFileChoice(choice, this)) return;
  if (!ExportImageTo(choice.FileName))
    MessageDlg("File cannot be created! Please ensure file is not in use by other applications!", mtWarning, {mbOK});
}

void TfrmHistograms::ExportCsvExecute() {
  TFileChoice choice;
  choice.Filter = "Comma delimited (*.csv)|*.csv";
  choice.FileName = histogram_.ExportBaseName() + ".csv";
  if (!ExecuteFileChoice(choice, this)) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool written = histogram_.ExportCsv(choice.FileName);
  // Restored before either message box opens, so that the user does not answer it under a wait
  // cursor.
  QApplication::restoreOverrideCursor();
  if (written)
    MessageDlg("Histogram data report successfully exported!", mtInformation, {mbOK});
  else
    MessageDlg("File cannot be created! Please ensure file is not in use by other applications!", mtWarning, {mbOK});
}
