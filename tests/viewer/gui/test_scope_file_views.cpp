// The scope as a new user meets it over several files: notes stay with the
// file and sample they were typed on, or on the chart, the XY view hands back
// the time view of the file shown, and the chart image is a JPEG under the
// name chosen.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "ScriptedFileBoxes.h"
#include "WhenModal.h"
#include "formats/TamrixMDF.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "../ScopeTestFiles.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/JpegFile.h"
#include "viewer/gui/MorlenRedNoteDlg.h"

namespace fileviews {

using qdektest::WhenModal;

void Type(const QString& text) {
  WhenModal<TMorlenRedNoteForm>([text](TMorlenRedNoteForm& f) {
    f.memNote->setPlainText(text);
    f.btnOK->click();
  });
}

// The frame as the module tool holds it: no relays reach it.
struct ScopeFileNotes : scopetest::GlobalScopeTest {
  void SetUp() override {
    GlobalScopeTest::SetUp();
    Core().KeepEmptyScope = true;
    global->UnregisterScope(frame);
    frame->resize(1100, 560);
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("a.dat")));
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("b.dat"), 801));
  }
  TScopeCustomData* Load() {
    for (TScopeCustomData* d : frame->Core().AllItemData())
      if (frame->Core().GetItemName(*d) == "Load") return d;
    return nullptr;
  }
  int Row(const QString& name) {
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (frame->Grid().item(r, 3)->text() == name) return r;
    return -1;
  }
  // "Temp" jumps over the whole plot: hidden, it leaves "Load" alone.
  void HideTemp() {
    frame->Grid().clearSelection();
    frame->Grid().selectRow(Row("Temp"));
    frame->Action("actHide")->trigger();
  }
  QPoint LoadAt(double t) {
    TMorlenRedChart& chart = frame->Chart();
    chart.CalcLayout();
    return QPoint(int(std::lround(chart.BottomAxis().CalcPosValue(t))),
                  int(std::lround(Load()->Series->Axis()->CalcPosValue(scopetest::LoadOf(uint32_t(t * 100))))));
  }
  // A place of the plot far from the rising "Load".
  QPoint Empty() {
    const TPixelRect& plot = frame->Chart().ChartRect();
    return QPoint(plot.Left + plot.Width() / 5, plot.Top + 5);
  }
  void CtrlClick(QPoint p) { QTest::mouseClick(&frame->ChartWidget(), Qt::LeftButton, Qt::ControlModifier, p); }
  void Clear() {
    boxes.QueueAnswer(mrYes);
    frame->Action("actClear")->trigger();
  }
};

TEST_F(ScopeFileNotes, ANoteOnACurveStaysWithItsFileOneOnTheChartWithTheChart) {
  Open("a.dat");
  ASSERT_NE(Load(), nullptr);
  HideTemp();
  Type("valve opens");
  CtrlClick(LoadAt(5));
  ASSERT_EQ(Load()->Series->Notes().size(), 1u);
  const double time = Load()->Series->Notes()[0]->Time();
  // Away from the curves the note stands on the chart.
  TMorlenRedChart& chart = frame->Chart();
  Type("look here");
  CtrlClick(Empty());
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  const TScopeNote* onChart = chart.ScopeNotes()[0].get();

  // The scope emptied, and another file: the chart keeps its note, the other
  // file shows none of the first file's notes.
  Clear();
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  Open("b.dat");
  ASSERT_NE(Load(), nullptr);
  EXPECT_TRUE(Load()->Series->Notes().empty());
  ASSERT_EQ(chart.ScopeNotes().size(), 1u);
  EXPECT_EQ(chart.ScopeNotes()[0].get(), onChart);
  EXPECT_EQ(onChart->NoteText, "look here");
  EXPECT_TRUE(onChart->MarkVisible());
  // The first file again, read anew: its note comes from its notes file onto
  // its sample.
  for (const char* name : {"a.dat", "b.dat"})
    ASSERT_TRUE(Core().MDFReader->CloseFile(Core().MDFReader->FindFile(dir.file(name))));
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_EQ(chart.ScopeNotes().size(), 1u);
  Open("a.dat");
  ASSERT_NE(Load(), nullptr);
  const TSampleNote* note = Load()->Series->FindNote(time);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->Text, "valve opens");
  EXPECT_TRUE(Load()->Series->NotesVisible());

  // The XY plot has no time to show a note at; back in time, both show.
  frame->Grid().setCurrentCell(Row("Temp"), 3);
  frame->Action("actPlot")->trigger();
  ASSERT_TRUE(frame->Core().PlotMode());
  EXPECT_FALSE(Load()->Series->NotesVisible());
  EXPECT_FALSE(onChart->MarkVisible());
  frame->Action("actPlot")->trigger();
  ASSERT_FALSE(frame->Core().PlotMode());
  EXPECT_TRUE(Load()->Series->NotesVisible());
  EXPECT_TRUE(onChart->MarkVisible());
}

// With the labels off, a note typed on a curve or on the chart switches
// them on, so that it shows.
TEST_F(ScopeFileNotes, ATypedNoteSwitchesTheLabelsOn) {
  Open("a.dat");
  ASSERT_NE(Load(), nullptr);
  HideTemp();
  QAction* labels = frame->Action("actTextLabels");
  TMorlenRedChart& chart = frame->Chart();
  const struct {
    const char* where;
    std::function<QPoint()> at;
    std::function<bool()> shown;
  } cases[] = {
      {"on a curve", [&] { return LoadAt(5); },
       [&] { return Load()->Series->Notes().size() == 1 && Load()->Series->NotesVisible(); }},
      {"on the chart", [&] { return Empty(); },
       [&] { return chart.ScopeNotes().size() == 1 && chart.ScopeNotes()[0]->MarkVisible(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    labels->trigger();
    ASSERT_FALSE(labels->isChecked());
    Type("look here");
    CtrlClick(c.at());
    EXPECT_TRUE(labels->isChecked());
    EXPECT_TRUE(c.shown());
  }
}

// A notes file that cannot be written (its name taken by a folder, which
// holds for root too): the note typed says so in a box naming the file and
// why, and stays on its curve while the file is loaded.
TEST_F(ScopeFileNotes, ANoteWhoseFileCannotBeWrittenIsSaidAndStaysOnItsCurve) {
  ForceDirectories(dir.file("a notes.ini"));
  Open("a.dat");
  ASSERT_NE(Load(), nullptr);
  HideTemp();
  boxes.ClearRequests();
  Type("valve opens");
  CtrlClick(LoadAt(5));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtError);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Notes file \"" + dir.file("a notes.ini") + "\" cannot be written: it is a folder.");
  ASSERT_EQ(Load()->Series->Notes().size(), 1u);
  EXPECT_EQ(Load()->Series->Notes()[0]->Text, "valve opens");
}

using ScopeFileViews = scopetest::ShownScopeTest;

// A 10 s file replaced by an 8 s one; the XY view entered and left through
// the XY button's menu gives the 8 s file's time axis and the time view's
// action states back.
TEST_F(ScopeFileViews, LeavingTheXYViewShowsTheTimeOfTheFileShown) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("long.dat")));
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("short.dat"), 801));
  Open(dir.file("long.dat"));
  EXPECT_NEAR(Chart().BottomAxis().Maximum, 10, 0.5);
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_EQ(frame->Grid().rowCount(), 0);
  Open(dir.file("short.dat"));
  EXPECT_NEAR(Chart().BottomAxis().Maximum, 8, 0.5);

  auto* menu = frame->findChild<QMenu*>("popupPlotItems");
  ASSERT_NE(menu, nullptr);
  auto entry = [&](const QString& name) -> QAction* {
    Q_EMIT menu->aboutToShow();
    for (QAction* a : menu->actions())
      if (a->objectName() == name) return a;
    return nullptr;
  };
  QAction* temp = entry(QString("plotitem%1").arg(Row("Temp") + 1));
  ASSERT_NE(temp, nullptr);
  temp->trigger();
  ASSERT_TRUE(frame->Core().PlotMode());
  EXPECT_TRUE(frame->Action("actPlot")->isChecked());
  EXPECT_FALSE(frame->Action("actShowPoints")->isEnabled());

  entry("plotReset")->trigger();
  ASSERT_FALSE(frame->Core().PlotMode());
  EXPECT_NEAR(Chart().BottomAxis().Maximum, 8, 0.5);
  EXPECT_EQ(Chart().BottomAxis().Title, "Time [seconds]");
  EXPECT_FALSE(frame->Action("actPlot")->isChecked());
  EXPECT_TRUE(frame->Action("actShowPoints")->isEnabled());
  EXPECT_TRUE(entry("plotReset")->isChecked());
  EXPECT_FALSE(entry(QString("plotitem%1").arg(Row("Temp") + 1))->isChecked());
}

// "Export to image file" offers JPEG alone and writes the chart as a JPEG of
// quality 80 under the name chosen, whatever extension it has; the box gives
// a name typed without one ".jpg".
TEST_F(ScopeFileViews, TheImageFileIsAJpegUnderTheNameChosen) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  qdektest::ScriptedFileBoxes files;
  const QImage picture = frame->ChartImage();
  std::string error;
  ASSERT_TRUE(WriteJpegFile(dir.file("reference"), reinterpret_cast<const uint32_t*>(picture.constBits()),
                            picture.width(), picture.height(), int(picture.bytesPerLine() / 4), 80, error));
  const std::string reference = qdektest::readAll(dir.file("reference"));
  for (const char* name : {"chart.jpg", "Chart.JPEG", "chart.png", "chart.bmp", "chart.jpg.txt"}) {
    files.answer = dir.file(name);
    files.asked.clear();
    frame->Action("actSaveImage")->trigger();
    ASSERT_EQ(files.asked.size(), 1u) << name;
    EXPECT_EQ(files.asked[0].Title, "Save scope to image file");
    EXPECT_EQ(files.asked[0].Filter, "JPEG image (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif");
    EXPECT_EQ(files.asked[0].FilterIndex, 1);
    EXPECT_EQ(files.asked[0].DefaultExt, "jpg");
    EXPECT_TRUE(files.asked[0].Save);
    EXPECT_EQ(qdektest::readAll(files.answer), reference) << name;
  }
  for (const char* added : {"chart.png.jpg", "chart.bmp.jpg", "chart.jpg.txt.jpg"})
    EXPECT_FALSE(FileExists(dir.file(added))) << added;
  EXPECT_TRUE(boxes.Requests().empty());
}

// The numbered handle on top of a cursor's line drags the cursor; the time
// window stays as it was.
TEST_F(ScopeFileViews, TheCursorsNumberedHandleMovesTheCursor) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(2, 7);
  frame->ChartWidget().repaint();
  TScopeCursor* cursor = Chart().Cursor(1);
  ASSERT_NE(cursor, nullptr);
  const TPixelRect handle = cursor->NumberLabel().Rect;
  ASSERT_GT(handle.Width(), 0);
  const double t0 = Chart().Time0(), t1 = Chart().Time1();
  const QPoint from((handle.Left + handle.Right) / 2, (handle.Top + handle.Bottom) / 2);
  const int x4 = int(std::lround(Chart().BottomAxis().CalcPosValue(4)));
  QWidget& w = frame->ChartWidget();
  QTest::mousePress(&w, Qt::LeftButton, {}, from);
  QTest::mouseMove(&w, QPoint((from.x() + x4) / 2, from.y() + 40));
  QTest::mouseMove(&w, QPoint(x4, from.y() + 60));
  QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(x4, from.y() + 60));
  EXPECT_NEAR(Chart().Cursor(1)->XValue, 4, 0.1);
  EXPECT_NEAR(Chart().Cursor(2)->XValue, 7, 1e-9);
  EXPECT_EQ(Chart().Time0(), t0);
  EXPECT_EQ(Chart().Time1(), t1);
}

// The recording's tab strip goes with the recording, closed by its reader
// while the frame (as the module tool holds it) gets no relay.
TEST_F(ScopeFileNotes, TheTabStripOfAClosedRecordingGoes) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("two.yvd"), 200, true));
  Open("two.yvd");
  ASSERT_EQ(frame->RecordingTabs().count(), 2);
  ASSERT_TRUE(Core().YVDReader->CloseFile(Core().YVDReader->FindFile(dir.file("two.yvd"))));
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_EQ(frame->RecordingTabs().count(), 0);
  EXPECT_FALSE(frame->RecordingTabs().isVisible());
}

}  // namespace fileviews
