// The scope chart on screen (offscreen platform): the chart is grabbed into
// an image and pixels are probed where the model says lines must be; the
// pop-up menu and the note editor are checked as widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "QtTestApp.h"
#include "TestSupport.h"
#include "platform/gui/ChartPainter.h"
#include "viewer/CModuleScopeActions.h"
#include "viewer/gui/MorlenRedChartWidget.h"
#include "viewer/gui/MorlenRedNoteDlg.h"

namespace {

constexpr TColor kBackground = 0x302020;  // dark, as the scope frame sets it
constexpr TColor kForeground = 0xFFFFFF;

QRgb WidgetRgb(TColor c) { return ChartColorToQColor(c).rgb(); }

struct ScopeView : ::testing::Test {
  QApplication& app = qdektest::qtApp();
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  TMorlenRedChartWidget widget;
  TMorlenRedChart& chart = widget.Chart();
  TAction labels;
  std::vector<TRedFastLineSeries*> series;

  ScopeView() {
    widget.resize(900, 520);
    chart.SetSize(900, 520);
    chart.Color = kBackground;
    chart.SetDefaultColor(kForeground);
    chart.extShowLabelsAction = &labels;
  }
  ~ScopeView() override {
    while (chart.PinCount() > 0) chart.RemoveSeries(chart.ItemSeries().back()->InputPin());
  }
  // Three items: a slow ramp, a flat line and a square wave, 0..100 s.
  void Fill() {
    const char* names[] = {"Ramp", "Level", "Square"};
    for (int k = 0; k < 3; ++k) {
      pins.push_back(std::make_unique<TMorlenBaseOutputPin>(nullptr));
      TMorlenBaseOutputPin* p = pins.back().get();
      p->SetItemLabel(names[k]);
      p->SetItemUnits(k == 0 ? "km/h" : "V");
      for (int i = 0; i <= 1000; ++i) {
        const double t = i * 0.1;
        const double v = k == 0 ? t : k == 1 ? 40.0 : ((i / 100) % 2 ? 80.0 : 20.0);
        p->AddSample(t, v);
      }
      series.push_back(chart.AddSeries(p)->Series());
      series.back()->Axis()->SetMinMax(0, 100);
      series.back()->PaleColour = 0xC0B0B0;
    }
    chart.SetTimeWindow(0, 100);
  }
  int X(double t) {
    chart.CalcLayout();
    return static_cast<int>(std::lround(chart.BottomAxis().CalcPosValue(t)));
  }
  int Y(TRedFastLineSeries* s, double v) {
    chart.CalcLayout();
    return static_cast<int>(std::lround(s->GetVertAxis()->CalcPosValue(v)));
  }
  QImage Grab() {
    QImage image = widget.Grab();
    if (const char* dir = std::getenv("QDEK_SHOT_DIR")) {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      image.save(QDir(dir).filePath(QString(info->name()) + ".png"));
    }
    return image;
  }
};

TEST_F(ScopeView, OverlaidTracesCursorsLinesAndLocatorLandOnTheirPixels) {
  Fill();
  chart.ShowCursorsAt(30, 62);
  chart.ShowDTCLines(true);
  chart.AddDTCLine("P0101", 45);
  chart.ShowEventLines(true);
  chart.AddEventLine("Trigger", 75);
  int item = 0;
  series[0]->Item = &item;
  chart.ShowSampleLocator(-1, "Ramp", 55, 55, &item);
  series[0]->SetNote("ramp note", 20);
  chart.AddScopeNote(80, 90, "free note\r\nsecond line");
  const QImage image = Grab();
  chart.CalcLayout();
  const TPixelRect plot = chart.ChartRect();
  // The flat Level line, between the marker lines; pale while the locator shows Ramp.
  EXPECT_EQ(image.pixel(X(10), Y(series[1], 40)), WidgetRgb(series[1]->PaleColour));
  // Ramp keeps its trace colour while the locator points at it.
  EXPECT_EQ(image.pixel(X(15), Y(series[0], 15)), WidgetRgb(chart.TraceColor[0]));
  const int probeY = Y(series[1], 60);                                // above Level, below nothing else at these times
  EXPECT_EQ(image.pixel(X(30), probeY), WidgetRgb(0x00D8FF));         // cursor 1
  EXPECT_EQ(image.pixel(X(62), probeY), WidgetRgb(0x00D8FF));         // cursor 2
  EXPECT_EQ(image.pixel(X(45), probeY), WidgetRgb(0x0000C0));         // DTC line
  EXPECT_EQ(image.pixel(X(75), probeY), WidgetRgb(0xFF4732));         // event line
  EXPECT_EQ(image.pixel(X(55), plot.Top + 40), WidgetRgb(0x00D374));  // locator
  // Cursor number label at the top of cursor 1.
  EXPECT_EQ(image.pixel(X(30), 3), WidgetRgb(0x00D8FF));
  // Background between the lines.
  EXPECT_EQ(image.pixel(X(50), probeY), WidgetRgb(kBackground));
}

TEST_F(ScopeView, SeparateLayoutStacksEachTraceInItsStripe) {
  Fill();
  chart.ShowSeparate();
  chart.ShowCursorsAt(25, 70);
  series[2]->SetNote("high", 15);
  const QImage image = Grab();
  chart.CalcLayout();
  const TPixelRect plot = chart.ChartRect();
  const int stripe = plot.Height() / 3;
  for (int k = 0; k < 3; ++k) {
    const TChartAxis* axis = series[k]->Axis();
    EXPECT_NEAR(axis->IStartPos(), plot.Top + k * stripe, 2) << k;
    EXPECT_NEAR(axis->IEndPos(), plot.Top + (k + 1) * stripe, 2) << k;
  }
  // The Level line lies in the middle stripe, drawn over its pale band.
  const int y = Y(series[1], 40);
  EXPECT_GT(y, plot.Top + stripe);
  EXPECT_LT(y, plot.Top + 2 * stripe);
  EXPECT_EQ(image.pixel(X(10), y), WidgetRgb(series[1]->Pen.Color));
  // The square wave's high part in the bottom stripe.
  EXPECT_EQ(image.pixel(X(15), Y(series[2], 80)), WidgetRgb(series[2]->Pen.Color));
  EXPECT_EQ(image.pixel(X(25), Y(series[1], 90)), WidgetRgb(0x00D8FF));
}

TEST_F(ScopeView, DenseSeriesDrawsItsFullEnvelopePerColumn) {
  pins.push_back(std::make_unique<TMorlenBaseOutputPin>(nullptr));
  TMorlenBaseOutputPin* p = pins.back().get();
  // 200,000 samples alternating 10 and 90: every column spans 10..90.
  for (int i = 0; i < 200000; ++i) p->AddSample(i * 0.0005, i % 2 ? 90 : 10);
  TRedFastLineSeries* s = chart.AddSeries(p)->Series();
  s->Axis()->SetMinMax(0, 100);
  chart.SetTimeWindow(0, 100);
  const QImage image = Grab();
  chart.CalcLayout();
  for (double t : {10.0, 50.0, 90.0})
    for (double v : {15.0, 50.0, 85.0}) EXPECT_EQ(image.pixel(X(t), Y(s, v)), WidgetRgb(s->Pen.Color)) << t << " " << v;
  EXPECT_NE(image.pixel(X(50), Y(s, 95)), WidgetRgb(s->Pen.Color));
}

TEST_F(ScopeView, PopupMenuShowsEntriesOfVisibleActionsOnly) {
  chart.extShowLabelsAction = nullptr;
  auto menu = widget.BuildPopupMenu(100, 100);
  QStringList shown;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) shown << a->text();
  EXPECT_EQ(shown, QStringList{"Scale"});
  QMenu* scale = menu->findChild<QMenu*>("Scale2");
  ASSERT_NE(scale, nullptr);
  QStringList scales;
  for (QAction* a : scale->actions())
    if (!a->isSeparator()) scales << a->text();
  EXPECT_EQ(scales, (QStringList{"1 second", "5 seconds", "10 seconds", "20 seconds", "30 seconds", "1 minute",
                                 "5 minutes", "10 minutes"}));

  TAction zoomIn, clear;
  zoomIn.Caption = "ZoomIn";
  clear.Caption = "Clear";
  chart.extZoomInAction = &zoomIn;
  chart.extClearScopeAction = &clear;
  chart.extShowLabelsAction = &labels;
  labels.Caption = "ShowLabels";
  Fill();
  series[1]->SetAxis(series[0]->Axis());  // Ramp and Level cross at 40
  series[2]->Active = false;              // the square wave rises there too
  menu = widget.BuildPopupMenu(X(40), Y(series[0], 40));
  shown.clear();
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) shown << a->text();
  EXPECT_EQ(shown, (QStringList{"Set note to (Ctrl+Click)", "ShowLabels", "Scale", "Clear"}));
  QMenu* notes = menu->findChild<QMenu*>("popupSetNoteTo");
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->actions().size(), 2);
  EXPECT_EQ(notes->actions()[0]->text(), "Ramp");
  EXPECT_EQ(notes->actions()[1]->text(), "Level");
  const QImage icon = notes->actions()[1]->icon().pixmap(16, 16).toImage();
  EXPECT_EQ(icon.pixel(8, 7), WidgetRgb(series[1]->TraceColour));
  EXPECT_EQ(icon.pixel(8, 2), qRgb(0, 0, 0));
}

TEST_F(ScopeView, NoteEditorCaptionsFollowModeAndText) {
  TMorlenRedNoteForm form;
  form.FormShow();
  EXPECT_EQ(form.pnlClient->title(), "Create note");
  EXPECT_FALSE(form.btnOK->isEnabled());
  form.memNote->setPlainText("text");
  EXPECT_TRUE(form.btnOK->isEnabled());

  TMorlenRedNoteForm edit;
  edit.SetScopeMode(true);
  edit.SetNoteText("old");
  edit.FormShow();
  EXPECT_EQ(edit.pnlClient->title(), "Edit point note");
  EXPECT_EQ(edit.btnOK->text(), "OK");
  edit.memNote->setPlainText("  ");
  EXPECT_EQ(edit.btnOK->text(), "Delete");
  EXPECT_TRUE(edit.btnOK->isEnabled());
  EXPECT_EQ(edit.windowTitle(), "Enter Note");
  // The close button carries its command's caption and hint.
  EXPECT_EQ(edit.btnCancel->text(), "Close");
  EXPECT_EQ(edit.btnCancel->toolTip(), "Close dialog");
}

TEST_F(ScopeView, TheWidgetPaintsWhatTheChartDraws) {
  Fill();
  chart.ShowCursorsAt(30, 62);
  const QImage painted = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(painted.size(), QSize(900, 520));
  EXPECT_EQ(painted.pixel(X(30), Y(series[1], 60)), WidgetRgb(0x00D8FF));
  EXPECT_EQ(painted.pixel(X(10), Y(series[1], 40)), WidgetRgb(series[1]->Pen.Color));
}

// Zooming by a drag and placing the cursors by a double click are the left
// button's: the mouse's extra buttons (back, forward) do nothing on the chart.
TEST_F(ScopeView, TheMouseExtraButtonsDoNothingOnTheChart) {
  Fill();
  chart.ShowCursorsAt(30, 62);
  int selections = 0;
  chart.OnMouseSelection = [&](double, double, double, double, TTeeZoomDirection, bool) { ++selections; };
  const int y = Y(series[1], 60);
  for (const Qt::MouseButton button : {Qt::BackButton, Qt::ForwardButton, Qt::LeftButton}) {
    SCOPED_TRACE(int(button));
    const bool left = button == Qt::LeftButton;
    selections = 0;
    QTest::mousePress(&widget, button, {}, QPoint(X(10), y));
    QTest::mouseMove(&widget, QPoint(X(30), y));
    QTest::mouseRelease(&widget, button, {}, QPoint(X(50), y));
    EXPECT_EQ(selections, left ? 1 : 0);
    QTest::mouseDClick(&widget, button, {}, QPoint(X(70), y));
    EXPECT_EQ(std::abs(chart.Cursor1() - 70) < 0.5, left) << chart.Cursor1();
    EXPECT_EQ(std::abs(chart.Cursor1() - 30) < 1e-9, !left) << chart.Cursor1();
  }
}

TEST_F(ScopeView, ChartSavesAsJpeg) {
  Fill();
  qdektest::TempDir dir;
  std::string error;
  chart.SetSize(640, 400);
  ASSERT_TRUE(SaveChartJpeg(chart, dir.file("scope.jpg"), 80, error)) << error;
  QImage back(QString::fromStdString(dir.file("scope.jpg")));
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.width(), 640);
  EXPECT_EQ(back.height(), 400);
}

}  // namespace
