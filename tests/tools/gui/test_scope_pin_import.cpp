// A CSV file imported into a scope frame as pins: the file's items give way,
// the grid lists the pins with their names, units and ranges, the chart shows
// them whole and zooms without reading, a run of pin mode disables the
// commands it leaves, and recording mode brings the frame back.
#include "ExportTestScope.h"

#include <QTableWidget>
#include <QToolBar>

#include "MdfFixture.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/gui/CUnitNXConverterWindows.h"
#include "viewer/TnxScopeColumns.h"

namespace {

// "Speed" and "Load" every 0.5 s for 5 s.
std::string WriteCsv(const std::string& path) {
  std::string text = "Q-Dek Cal\r\nTime,Speed,Load\r\nMin,0,0\r\nMax,100,50\r\ns,km/h,%\r\n";
  for (int i = 0; i <= 10; ++i)
    text +=
        std::to_string(i / 2) + (i % 2 ? ".5" : "") + "," + std::to_string(10 * i) + "," + std::to_string(i) + "\r\n";
  qdektest::writeAll(path, text);
  return path;
}

struct PinImport : exporttest::ScopeFixture {
  bool Import(const std::string& file) {
    frame->Pins().AddImportedFile(file);
    frame->Pins().SetRecordingMode(false);
    TRecordingConverter converter;
    TFrameConverterScope scope(*frame);
    return converter.ImportFiles(scope);
  }
  QString Cell(int row, int column) const {
    const QTableWidgetItem* item = frame->Grid().item(row, column);
    return item ? item->text() : QString();
  }
  // A file of one 64-bit "Engine" channel, 30 samples at 0.1 s, opened.
  void OpenEngineFile() {
    mdffix::File f;
    f.groups.push_back(mdffix::TimedGroup(0.1, 30, {mdffix::Ch("Engine", 3, 64, 64)}, 16, nullptr));
    ASSERT_TRUE(mdffix::WriteFile(f, dir.file("run.dat")));
    Open(dir.file("run.dat"));
  }
};

TEST_F(PinImport, ACsvFileShowsAsPinsInPlaceOfTheFilesItems) {
  ASSERT_NO_FATAL_FAILURE(OpenEngineFile());
  ASSERT_EQ(frame->Grid().rowCount(), 1);

  ASSERT_TRUE(Import(WriteCsv(dir.file("Log.csv"))));
  EXPECT_TRUE(frame->Core().AllItemData().empty());
  ASSERT_EQ(frame->Pins().Count(), 2);
  ASSERT_EQ(frame->Grid().rowCount(), 2);
  EXPECT_EQ(Cell(0, scName), "Speed");
  EXPECT_EQ(Cell(0, scUnits), "km/h");
  EXPECT_EQ(Cell(0, scMax), "100");
  EXPECT_EQ(Cell(1, scName), "Load");
  EXPECT_EQ(Cell(1, scNr), "2");
  EXPECT_EQ(frame->Pins().SeriesOfLivePin(0)->Values().Count(), 11u);
  EXPECT_DOUBLE_EQ(frame->Chart().Time0(), 0.0);
  EXPECT_DOUBLE_EQ(frame->Chart().Time1(), 5.0);
  if (const char* folder = std::getenv("QDEK_SCREENSHOT_DIR")) frame->grab().save(QString(folder) + "/pin_mode.png");

  // Zooming changes the shown range only; a reset shows everything again.
  ASSERT_TRUE(frame->Chart().OnMouseSelection);
  frame->Chart().OnMouseSelection(1, 2, 0, 100, TTeeZoomDirection::tzdHorizontal, false);
  EXPECT_DOUBLE_EQ(frame->Chart().Time0(), 1.0);
  EXPECT_DOUBLE_EQ(frame->Chart().Time1(), 2.0);
  EXPECT_EQ(frame->Pins().SeriesOfLivePin(0)->Values().Count(), 11u);
  frame->Chart().OnMouseSelection(0, 0, 0, 0, TTeeZoomDirection::tzdHorizontal, true);
  EXPECT_DOUBLE_EQ(frame->Chart().Time1(), 5.0);

  // A run of pin mode leaves open, save and zoom to its end.
  QAction* online = frame->Action("actOnline");
  ASSERT_TRUE(online->isEnabled());
  online->trigger();
  EXPECT_TRUE(frame->OnlineMode());
  // The chart shows the last 10 s and follows the newest sample.
  EXPECT_DOUBLE_EQ(frame->Chart().ScrollTimeDistance, 10.0);
  EXPECT_TRUE(frame->Chart().FollowMode);
  for (const char* name : {"actOpen", "actZoomInHoriz", "actZoomResetVert", "actCursors", "actClearPointData"})
    if (QAction* a = frame->Action(name)) {
      EXPECT_FALSE(a->isEnabled()) << name;
    }
  EXPECT_EQ(Cell(0, scValue), "100");
  online->trigger();
  EXPECT_FALSE(frame->OnlineMode());
  EXPECT_FALSE(frame->Chart().FollowMode);
  for (const char* name : {"actOpen", "actZoomInHoriz", "actClearPointData"})
    if (QAction* a = frame->Action(name)) {
      EXPECT_TRUE(a->isEnabled()) << name;
    }

  frame->Pins().SetRecordingMode(true);
  frame->FillItemGrid();
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_TRUE(frame->Pins().ImportedFiles().empty());
}

// The frame's "Show points" is off while an import adds samples; it comes
// back after a short import and stays off after one of two seconds or more.
TEST_F(PinImport, ALongImportLeavesThePointsOff) {
  QAction* points = frame->Action("actShowPoints");
  ASSERT_NE(points, nullptr);
  for (const auto& [seconds, after] : {std::pair{0.5, true}, std::pair{2.5, false}}) {
    points->setChecked(true);
    frame->Pins().AddImportedFile(WriteCsv(dir.file("Log.csv")));
    frame->Pins().SetRecordingMode(false);
    TRecordingConverter converter;
    double now = 45000;
    bool offWhileReading = true;
    // The first reading is the start; every later one lies `seconds` after it.
    converter.Now = [&, later = 45000 + seconds / 86400.0] {
      offWhileReading = offWhileReading && !points->isChecked();
      const double t = now;
      now = later;
      return t;
    };
    TFrameConverterScope scope(*frame);
    ASSERT_TRUE(converter.ImportFiles(scope));
    EXPECT_TRUE(offWhileReading) << seconds;
    EXPECT_EQ(points->isChecked(), after) << seconds;
    frame->Pins().SetRecordingMode(true);
    frame->FillItemGrid();
  }
}

// "Remove" takes the marked pins and their curves away, after the question;
// the last one leaves an empty frame.
TEST_F(PinImport, RemoveTakesTheMarkedPinsAway) {
  ASSERT_TRUE(Import(WriteCsv(dir.file("Log.csv"))));
  ASSERT_EQ(frame->Pins().Count(), 2);
  const int curves = frame->Chart().NumberOfSeries();
  QAction* remove = frame->Action("actRemovePin");
  frame->Grid().selectRow(0);
  boxes.QueueAnswer(mrNo);
  remove->trigger();
  EXPECT_EQ(frame->Pins().Count(), 2);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "This operation will remove selected items from the oscilloscope. Do you want to continue?");

  boxes.QueueAnswer(mrYes);
  remove->trigger();
  ASSERT_EQ(frame->Pins().Count(), 1);
  ASSERT_EQ(frame->Grid().rowCount(), 1);
  EXPECT_EQ(Cell(0, scName), "Load");
  EXPECT_EQ(Cell(0, scNr), "1");
  EXPECT_EQ(frame->Chart().NumberOfSeries(), curves - 1);

  frame->Grid().selectRow(0);
  boxes.QueueAnswer(mrYes);
  remove->trigger();
  EXPECT_EQ(frame->Pins().Count(), 0);
  EXPECT_EQ(frame->Grid().rowCount(), 0);
  EXPECT_EQ(frame->Chart().NumberOfSeries(), curves - 2);
}

// The panel control bars serve recordings: an imported file hides them and
// the panels take their room; an opened recording brings them back. A column
// without a single value gives a curve without points, which is an empty
// item: it draws no axis line and takes no stripe in separate mode. "Clear"
// ends pin mode and shows the bars again.
TEST_F(PinImport, AnImportHidesThePanelBarsAndMarksCurvesWithoutPoints) {
  ASSERT_NO_FATAL_FAILURE(OpenEngineFile());
  QToolBar* bar = frame->PanelHost().RightControlBar();
  EXPECT_TRUE(bar->isVisible());
  const int chartTop = frame->PanelHost().Panel(TScopePanel::Scope)->y();
  EXPECT_GT(chartTop, 0);
  if (!frame->Action("actSeparate")->isChecked()) frame->Action("actSeparate")->trigger();

  std::string text = "Q-Dek Cal\r\nTime,Speed,Load,Gear\r\nMin,0,0,0\r\nMax,100,50,6\r\ns,km/h,%,-\r\n";
  for (int i = 0; i <= 10; ++i) text += std::to_string(i) + "," + std::to_string(10 * i) + ",," + "3\r\n";
  qdektest::writeAll(dir.file("Log.csv"), text);
  ASSERT_TRUE(Import(dir.file("Log.csv")));
  ASSERT_EQ(frame->Pins().Count(), 3);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(frame->PanelHost().LeftControlBar()->isVisible());
  EXPECT_LT(frame->PanelHost().Panel(TScopePanel::Scope)->y(), chartTop);
  for (int i = 0; i < 3; ++i) {
    const TRedFastLineSeries& s = *frame->Pins().SeriesOfLivePin(i);
    const bool empty = i == 1;
    EXPECT_EQ(s.EmptyItem(), empty) << i;
    EXPECT_EQ(s.Axis()->AxisPen.Visible, !empty) << i;
  }
  // Two stripes: Speed's and Gear's.
  EXPECT_DOUBLE_EQ(frame->Pins().SeriesOfLivePin(0)->Axis()->EndPosition, 50.0);
  EXPECT_DOUBLE_EQ(frame->Pins().SeriesOfLivePin(2)->Axis()->StartPosition, 50.0);

  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_EQ(frame->Pins().Count(), 0);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(frame->PanelHost().Panel(TScopePanel::Scope)->y(), chartTop);
}

TEST_F(PinImport, AFileOfNoSignalsGivesNoPins) {
  qdektest::writeAll(dir.file("bad.mat"), std::string(200, 'x'));
  EXPECT_FALSE(Import(dir.file("bad.mat")));
  EXPECT_EQ(frame->Pins().Count(), 0);
  EXPECT_EQ(frame->Grid().rowCount(), 0);
}

}  // namespace
