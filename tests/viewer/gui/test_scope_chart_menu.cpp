// The chart's own pop-up menu and the notes on its curves, driven as a user
// does: the right-click menu's entries triggered, a note typed after a
// Ctrl+click and found again after the file is opened anew, the colours and
// the print preview read from what is drawn and shown.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "WhenModal.h"
#include "formats/TamrixMDF.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "../ScopeTestFiles.h"
#include "platform/Files.h"
#include "platform/gui/PrintPreview.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/MorlenRedNoteDlg.h"

namespace {

QRgb Rgb(TColor c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

using qdektest::WhenModal;

// The menu the chart shows at a pixel, and its entries by name.
struct ChartMenu {
  std::unique_ptr<QMenu> menu;
  QAction* Entry(const char* name) {
    for (QAction* a : menu->findChildren<QAction*>())
      if (a->objectName() == name) return a;
    return nullptr;
  }
  QStringList Captions(QMenu* m = nullptr) {
    QStringList out;
    for (QAction* a : (m ? m : menu.get())->actions())
      if (!a->isSeparator()) out << a->text();
    return out;
  }
};

struct ScopeChartMenu : scopetest::ShownScopeTest {
  ChartMenu MenuAt(QPoint p) { return {frame->ChartWidget().BuildPopupMenu(p.x(), p.y())}; }
  // A place of the plot where no curve lies.
  QPoint Empty() { return {Chart().ChartRect().Left + 3, Chart().ChartRect().Top + 3}; }
  void Run(const char* entry) {
    ChartMenu m = MenuAt(Empty());
    QAction* a = m.Entry(entry);
    ASSERT_NE(a, nullptr) << entry;
    ASSERT_TRUE(a->isEnabled()) << entry;
    a->trigger();
  }
  int PointsIn(const TScopeCustomData* d, double t0, double t1) {
    const TChartValues& v = d->Series->Values();
    int n = 0;
    for (size_t i = 0; i < v.Count(); ++i) n += v.X(i) >= t0 && v.X(i) <= t1;
    return n;
  }
};

TEST_F(ScopeChartMenu, EveryEntryRunsTheFramesCommand) {
  // "Load" = 1.25 r at 100 Hz for 600 s.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("long.dat"), 60001));
  Open(dir.file("long.dat"));
  ASSERT_NEAR(Chart().Time1(), 600, 0.01);

  ChartMenu m = MenuAt(Empty());
  EXPECT_EQ(m.Captions(), (QStringList{"Separate", "Step mode", "Axis mode", "Show points", "Cursors", "Locked cursors",
                                       "Show labels", "Scale", "Oscilloscope color", "Axis color", "Clear", "Print",
                                       "Export to image file", "Copy to clipboard"}));
  EXPECT_EQ(m.Captions(m.menu->findChild<QMenu*>("Scale2")),
            (QStringList{"1 second", "5 seconds", "10 seconds", "20 seconds", "30 seconds", "1 minute", "5 minutes",
                         "10 minutes", "Normal", "Zoom in", "Zoom out"}));
  EXPECT_FALSE(m.Entry("popupCursorsLocked")->isEnabled());

  // The switches tick themselves and the chart follows, both ways.
  struct Switch {
    const char* entry;
    const char* action;
    std::function<bool()> shown;
  };
  const Switch switches[] = {
      {"popupStepMode", "actStepMode", [&] { return Chart().StairMode(); }},
      {"popupAxisMode", "actAxisMode", [&] { return !Chart().SingleAxisMode(); }},
      {"popupShowPoints", "actShowPoints", [&] { return Chart().AnalysisMode(); }},
      {"popupCursors", "actCursors", [&] { return Chart().CursorsVisible(); }},
      {"popupShowLabels", "actTextLabels", [&] { return frame->Core().ShowLabels(); }},
      {"popupSeparate", "actSeparate", [&] { return frame->SeparatePageBar().isVisible(); }},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.entry);
    const bool before = frame->Action(s.action)->isChecked();
    EXPECT_EQ(MenuAt(Empty()).Entry(s.entry)->isChecked(), before);
    Run(s.entry);
    EXPECT_NE(frame->Action(s.action)->isChecked(), before);
    EXPECT_NE(s.shown(), before);
    if (std::string(s.entry) == "popupCursors") {
      Run("popupCursorsLocked");
      EXPECT_TRUE(Chart().LockedCursors());
      Run("popupCursorsLocked");
    }
    Run(s.entry);
    EXPECT_EQ(s.shown(), before);
  }

  // "Scale - 10 seconds" reads the narrowed window at full detail.
  const TScopeCustomData* load = Item("Load");
  ASSERT_NE(load, nullptr);
  const int overview = PointsIn(load, 0, 10);
  Run("act10SecondsItem");
  EXPECT_NEAR(Chart().Time0(), 0, 0.01);
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), 10, 1e-9);
  load = Item("Load");
  EXPECT_LT(overview, 100);
  EXPECT_GT(PointsIn(load, 0, 10), 500);
  EXPECT_NEAR(load->Series->Values().X(load->Series->Values().Count() - 1), 10, 0.05);
  const double start = Chart().Time0();
  Run("popupZoomIn");
  EXPECT_NEAR(Chart().Time0(), start + 1, 1e-9);
  EXPECT_NEAR(Chart().Time1(), start + 9, 1e-9);
  Run("popupZoomOut");
  EXPECT_NEAR(Chart().Time1() - Chart().Time0(), 9.6, 1e-9);
  Run("popupZoomReset");
  EXPECT_NEAR(Chart().Time1(), 600, 0.01);

  // The picture commands.
  frame->ChooseImageFile = [this] { return dir.file("chart.jpg"); };
  Run("popupSaveImage");
  EXPECT_TRUE(FileExists(dir.file("chart.jpg")));
  QApplication::clipboard()->clear();
  Run("popupCopyToClipboard");
  EXPECT_EQ(QApplication::clipboard()->image().size(), frame->ChartWidget().size());

  // Clear asks first; No keeps every item.
  boxes.QueueAnswer(mrNo);
  Run("popupClear");
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(frame->Grid().rowCount(), 2);
  boxes.QueueAnswer(mrYes);
  Run("popupClear");
  EXPECT_EQ(frame->Grid().rowCount(), 0);
}

// The chosen colours are the ones drawn: the plot's background, and each
// curve's pale colour between its own and the background.
TEST_F(ScopeChartMenu, ChosenColoursAreDrawn) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  for (const char* name : {"Load", "Temp"}) {
    const TRedFastLineSeries* s = Item(name)->Series;
    EXPECT_EQ(s->PaleColour, TnxGlobal::FadeColor(s->TraceColour, Chart().Color, 80)) << name;
    EXPECT_NE(s->PaleColour, Chart().Color) << name;
  }
  // The dialog starts from the colour the chart is drawn in.
  Chart().Color = 0x102030;
  QColor offered;
  const QColor picked(0x20, 0x40, 0x60);
  WhenModal<QColorDialog>([&](QColorDialog& d) {
    offered = d.currentColor();
    d.setCurrentColor(picked);
    d.accept();
  });
  Run("popupBackgroundColor");
  EXPECT_EQ(offered.rgb(), Rgb(0x102030));
  const QImage image = frame->ChartWidget().Grab();
  EXPECT_EQ(image.pixel(Empty()), picked.rgb());
  // The axis colour likewise.
  const QColor axes(0xC0, 0x10, 0x10);
  WhenModal<QColorDialog>([&](QColorDialog& d) {
    d.setCurrentColor(axes);
    d.accept();
  });
  Run("popupAxisColor");
  EXPECT_EQ(Rgb(Chart().DefaultColor()), axes.rgb());
}

// Print shows the chart in the print preview, with the legend and black
// axes, and gives the chart its look back afterwards.
TEST_F(ScopeChartMenu, PrintShowsThePreviewAndRestoresTheChart) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  Chart().SetDefaultColor(0x0000C0);
  QString title;
  bool legend = false, blackAxes = false;
  int painted = 0;
  const TPrintPreviewHook previous = SetPrintPreviewHook([&](QPrintPreviewDialog& d) {
    title = d.windowTitle();
    legend = Chart().LegendVisible;
    blackAxes = Chart().DefaultColor() == clBlack;
    QObject::connect(&d, &QPrintPreviewDialog::paintRequested, &d, [&] { ++painted; });
    QTimer::singleShot(50, &d, &QDialog::reject);
  });
  Run("popupPrint");
  SetPrintPreviewHook(previous);
  EXPECT_EQ(title, "Print Preview");
  EXPECT_TRUE(legend);
  EXPECT_TRUE(blackAxes);
  EXPECT_GE(painted, 1);
  EXPECT_FALSE(Chart().LegendVisible);
  EXPECT_EQ(Chart().DefaultColor(), TColor(0x0000C0));
}

// A note double-clicked, then the other recording tab chosen before its
// editor opens: the tab's notes take the place of the chosen one, and the
// timer opens nothing.
TEST_F(ScopeChartMenu, ANoteGoneBeforeItsTimerFiresOpensNoEditor) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 200, true));
  Open(dir.file("run.yvd"));
  ASSERT_EQ(frame->RecordingTabs().count(), 2);
  TScopeCustomData* d = nullptr;
  for (TScopeCustomData* item : frame->Core().AllItemData())
    if (item->Series && item->Series->Active && item->Series->Count() > 20) d = item;
  ASSERT_NE(d, nullptr);
  d->Series->SetNote("look", d->Series->Values().X(d->Series->Count() / 2));
  frame->ChartWidget().repaint();
  ASSERT_EQ(d->Series->Notes().size(), 1u);
  const TPixelRect box = d->Series->Notes()[0]->Bounds();
  // An editor that shows anyway is counted and closed.
  int editors = 0;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* f = qobject_cast<TMorlenRedNoteForm*>(QApplication::activeModalWidget())) {
      ++editors;
      f->reject();
    }
  });
  watch.start();
  QTest::mouseDClick(&frame->ChartWidget(), Qt::LeftButton, {}, QPoint(box.Left + 3, box.Top + 3));
  ASSERT_TRUE(Chart().NoteTimerActive());
  frame->RecordingTabs().setCurrentIndex(1);
  QTest::qWait(400);
  watch.stop();
  EXPECT_FALSE(Chart().NoteTimerActive());
  EXPECT_EQ(editors, 0);
}

// Notes go the user's way: Ctrl+click on a curve, type, OK; the note is in
// the notes file beside the recording and on the curve when the file is
// opened again; the chart menu's "Set note to" edits it, and an emptied note
// goes.
using ScopeNotes = scopetest::GlobalScopeTest;

TEST_F(ScopeNotes, ANoteTypedOnACurveIsThereWhenTheFileIsOpenedAgain) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Core().KeepEmptyScope = true;
  Open("run.dat");
  TMorlenRedChart& chart = frame->Chart();
  auto load = [this]() -> TScopeCustomData* {
    for (TScopeCustomData* d : frame->Core().AllItemData())
      if (frame->Core().GetItemName(*d) == "Load") return d;
    return nullptr;
  };
  ASSERT_NE(load(), nullptr);
  // The point of "Load" at 5 s (625 %) on the screen.
  auto pointAt = [&](double t) {
    chart.CalcLayout();
    const TRedFastLineSeries* s = load()->Series;
    return QPoint(int(std::lround(chart.BottomAxis().CalcPosValue(t))),
                  int(std::lround(s->Axis()->CalcPosValue(scopetest::LoadOf(uint32_t(std::lround(t * 100)))))));
  };
  // "Temp" jumps over the whole plot at every sample: hidden, it leaves
  // "Load" alone under the mouse.
  auto hideTemp = [this] {
    frame->Grid().clearSelection();
    frame->Grid().selectRow(frame->Grid().item(0, 3)->text() == "Temp" ? 0 : 1);
    frame->Action("actHide")->trigger();
  };
  hideTemp();
  // Labels off: typing a note brings them back on.
  frame->Action("actTextLabels")->setChecked(false);
  std::string editorCaption;
  WhenModal<TMorlenRedNoteForm>([&](TMorlenRedNoteForm& f) {
    editorCaption = f.windowTitle().toStdString();
    f.memNote->setPlainText("valve opens");
    f.btnOK->click();
  });
  QTest::mouseClick(&frame->ChartWidget(), Qt::LeftButton, Qt::ControlModifier, pointAt(5));
  EXPECT_EQ(editorCaption, "Item: Load");
  ASSERT_EQ(load()->Series->Notes().size(), 1u);
  const double time = load()->Series->Notes()[0]->Time();
  EXPECT_NEAR(time, 5, 0.05);
  EXPECT_TRUE(frame->Action("actTextLabels")->isChecked());
  EXPECT_TRUE(load()->Series->NotesVisible());
  EXPECT_NE(qdektest::readAll(dir.file("run notes.ini")).find("valve opens"), std::string::npos);

  // Closed and opened again: the note is read from its file.
  ASSERT_TRUE(Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file("run.dat"))));
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  Open("run.dat");
  ASSERT_NE(load(), nullptr);
  const TSampleNote* note = load()->Series->FindNote(time);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->Text, "valve opens");
  // "Show labels" hides the notes and shows them again.
  ChartMenu m{frame->ChartWidget().BuildPopupMenu(pointAt(5).x(), pointAt(5).y())};
  m.Entry("popupShowLabels")->trigger();
  EXPECT_FALSE(load()->Series->NotesVisible());
  frame->Action("actTextLabels")->trigger();
  EXPECT_TRUE(load()->Series->NotesVisible());

  // "Set note to (Ctrl+Click)" lists the curves under the mouse and opens
  // the editor for the sample there; the second note is stored beside the
  // first.
  hideTemp();
  m = ChartMenu{frame->ChartWidget().BuildPopupMenu(pointAt(7).x(), pointAt(7).y())};
  QMenu* notes = m.menu->findChild<QMenu*>("popupSetNoteTo");
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(m.Captions(notes), QStringList{"Load"});
  WhenModal<TMorlenRedNoteForm>([&](TMorlenRedNoteForm& f) {
    editorCaption = f.windowTitle().toStdString();
    f.memNote->setPlainText("valve closes");
    f.btnOK->click();
  });
  editorCaption.clear();
  notes->actions()[0]->trigger();
  EXPECT_EQ(editorCaption, "Item: Load");
  ASSERT_EQ(load()->Series->Notes().size(), 2u);
  EXPECT_NEAR(load()->Series->Notes()[1]->Time(), 7, 0.05);
  const std::string file = qdektest::readAll(dir.file("run notes.ini"));
  EXPECT_NE(file.find("valve opens"), std::string::npos);
  EXPECT_NE(file.find("valve closes"), std::string::npos);
}

}  // namespace
