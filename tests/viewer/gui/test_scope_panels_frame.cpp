// The scope frame's side panels offscreen: switching by buttons and close
// boxes, the last panel that stays, the item data tabs; screenshots of the
// layouts when QDEK_SHOT_DIR names a folder.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "ScopeFixture.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "recording/TYVDReader.h"

#include <QAction>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRegion>
#include <QScrollBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>

#include "../ScopeTestFiles.h"
#include "QtTestApp.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"
#include "viewer/gui/CScopePanelHost.h"

namespace {

using P = TScopePanel;

struct ScopePanelsFrame : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 800);
  }
  TMorlenRedChart& Chart() { return frame->Chart(); }
  QToolButton* Button(P p) { return frame->PanelHost().ControlButton(p); }
  QWidget* Panel(P p) { return frame->PanelHost().Panel(p); }
  // The button under the mouse shows its caption, which moves the others:
  // as a person would, the next click is aimed once the mouse has left it.
  void Click(P p) {
    frame->PanelHost().HidePanelButtonCaptions();
    QApplication::processEvents();
    QTest::mouseClick(Button(p), Qt::LeftButton);
  }
  // Item data windows: a label with the item's name.
  void ProvideDataWindows() {
    frame->CreateItemDataWindow = [this](QWidget* parent, TScopeCustomData& d) -> QWidget* {
      return new QLabel(QString::fromStdString(frame->Core().GetItemName(d)), parent);
    };
  }
};

TEST_F(ScopePanelsFrame, LastPanelCannotBeClosedOrSwitchedOff) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  EXPECT_TRUE(Panel(P::Grid)->isVisible());
  EXPECT_TRUE(Panel(P::Scope)->isVisible());
  Click(P::Grid);
  EXPECT_FALSE(Panel(P::Grid)->isVisible());
  EXPECT_FALSE(frame->PanelAction(P::Grid)->isChecked());
  // The scope alone fills the frame; its button and close box do nothing.
  EXPECT_EQ(Panel(P::Scope)->width(), frame->width());
  EXPECT_FALSE(frame->PanelHost().Panel(P::Scope)->CloseButton()->isVisible());
  Click(P::Scope);
  QTest::mouseClick(frame->PanelHost().Panel(P::Scope)->CloseButton(), Qt::LeftButton);
  EXPECT_TRUE(Panel(P::Scope)->isVisible());
  EXPECT_TRUE(frame->PanelAction(P::Scope)->isChecked());
  // A second panel brings the close boxes back; closing the scope leaves the files.
  Click(P::Files);
  EXPECT_TRUE(Panel(P::Files)->isVisible());
  EXPECT_TRUE(frame->PanelHost().Panel(P::Scope)->CloseButton()->isVisible());
  QTest::mouseClick(frame->PanelHost().Panel(P::Scope)->CloseButton(), Qt::LeftButton);
  EXPECT_FALSE(Panel(P::Scope)->isVisible());
  EXPECT_EQ(Panel(P::Files)->width(), frame->width());
}

TEST_F(ScopePanelsFrame, ToolPanelsNeedARecordingTabOrMdfChannels) {
  ProvideDataWindows();
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.pin"));
  Click(P::ItemData);
  EXPECT_FALSE(frame->PanelAction(P::ItemData)->isChecked());
  EXPECT_FALSE(Panel(P::ItemData)->isVisible());
  // The oscilloscope comes back without one.
  Click(P::Scope);
  EXPECT_FALSE(Panel(P::Scope)->isVisible());
  Click(P::Scope);
  EXPECT_TRUE(Panel(P::Scope)->isVisible());
}

TEST_F(ScopePanelsFrame, ItemDataPanelKeepsOneTabPerItemAndClosesWithItsLastTab) {
  ProvideDataWindows();
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  ASSERT_GE(frame->Grid().rowCount(), 2);
  frame->Grid().selectRow(0);
  Click(P::ItemData);
  ASSERT_TRUE(Panel(P::ItemData)->isVisible());
  EXPECT_EQ(frame->ItemDataTabs().count(), 1);
  EXPECT_EQ(frame->ItemDataTabs().tabText(0), frame->Grid().item(0, 3)->text());
  EXPECT_TRUE(frame->ItemDataTabs().isVisible());
  EXPECT_GT(frame->ItemDataTabs().height(), 10);
  // The panel sits below the scope with a third of the group's height.
  EXPECT_GT(Panel(P::ItemData)->y(), Panel(P::Scope)->y() + Panel(P::Scope)->height());
  frame->Grid().selectRow(1);
  frame->ShowSelectedItemData();
  frame->Grid().selectRow(0);
  frame->ShowSelectedItemData();
  EXPECT_EQ(frame->ItemDataTabs().count(), 2);
  EXPECT_EQ(frame->ItemDataTabs().currentIndex(), 0);
  // Closing the tabs one by one; the last one switches the panel off.
  emit frame->ItemDataTabs().tabCloseRequested(0);
  EXPECT_EQ(frame->ItemDataTabs().count(), 1);
  EXPECT_TRUE(frame->PanelAction(P::ItemData)->isChecked());
  emit frame->ItemDataTabs().tabCloseRequested(0);
  EXPECT_FALSE(frame->PanelAction(P::ItemData)->isChecked());
  EXPECT_FALSE(Panel(P::ItemData)->isVisible());
}

// A data table moves the sample locator, which pales every other curve; it
// goes when the panel is switched off or its last tab closes.
TEST_F(ScopePanelsFrame, SampleLocatorGoesWithTheItemDataPanel) {
  ProvideDataWindows();
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  ASSERT_GE(Chart().ItemSeries().size(), 2u);
  void* item = Chart().ItemSeries().front()->Item;
  auto pointAt = [&] { Chart().ShowSampleLocator(-1, "sample", 0.5, 1.0, item); };
  auto ownColours = [&] {
    for (TRedFastLineSeries* s : Chart().ItemSeries())
      if (s->Colour() != s->TraceColour) return false;
    return true;
  };
  frame->Grid().selectRow(0);
  for (bool closeTab : {false, true}) {
    Click(P::ItemData);
    ASSERT_TRUE(Panel(P::ItemData)->isVisible());
    pointAt();
    ASSERT_NE(Chart().Locator(), nullptr);
    EXPECT_FALSE(ownColours());
    if (closeTab)
      emit frame->ItemDataTabs().tabCloseRequested(0);
    else
      Click(P::ItemData);
    EXPECT_FALSE(Panel(P::ItemData)->isVisible()) << closeTab;
    EXPECT_EQ(Chart().Locator(), nullptr) << closeTab;
    EXPECT_TRUE(ownColours()) << closeTab;
  }
}

// Emptying the scope (its Clear command, or the next file the measurement
// page opens in its place) takes the data tables of the items that leave:
// the panel closes and no curve stays paled by a locator of a gone item.
TEST_F(ScopePanelsFrame, ItemDataPanelLeavesWithTheItemsOfAClearedScope) {
  ProvideDataWindows();
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  frame->Grid().selectRow(0);
  Click(P::ItemData);
  ASSERT_EQ(frame->ItemDataTabs().count(), 1);
  Chart().ShowSampleLocator(-1, "sample", 0.5, 1.0, Chart().ItemSeries().front()->Item);
  ASSERT_NE(Chart().Locator(), nullptr);
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  EXPECT_EQ(frame->ItemDataTabs().count(), 0);
  EXPECT_FALSE(frame->PanelAction(P::ItemData)->isChecked());
  EXPECT_FALSE(Panel(P::ItemData)->isVisible());
  EXPECT_EQ(Chart().Locator(), nullptr);
}

TEST_F(ScopePanelsFrame, PanelHandlersFillOrRefuse) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  bool accept = false;
  std::vector<bool> calls;
  frame->PanelHandlers[size_t(P::GPS)] = [&](bool on) {
    calls.push_back(on);
    return accept;
  };
  Click(P::GPS);
  EXPECT_FALSE(Panel(P::GPS)->isVisible());
  accept = true;
  Click(P::GPS);
  EXPECT_TRUE(Panel(P::GPS)->isVisible());
  Click(P::GPS);
  EXPECT_FALSE(Panel(P::GPS)->isVisible());
  EXPECT_EQ(calls, (std::vector<bool>{true, true, false}));
  // Without a filler the statistic and histogram panels stay closed.
  Click(P::Statistic);
  Click(P::Histogram);
  EXPECT_FALSE(Panel(P::Statistic)->isVisible());
  EXPECT_FALSE(Panel(P::Histogram)->isVisible());
}

// The histogram shown is filled again after every window read.
TEST_F(ScopePanelsFrame, HistogramFollowsEveryWindowRead) {
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  Open(dir.file("run.yvd"));
  frame->SelectOnlyRow(1);
  std::vector<int> tabs;
  frame->FillHistogram = [&](QWidget*, TScopeCustomData&, int tab) {
    tabs.push_back(tab);
    return true;
  };
  Click(P::Histogram);
  ASSERT_TRUE(Panel(P::Histogram)->isVisible());
  ASSERT_EQ(tabs.size(), 1u);
  frame->Action("actZoomInHoriz")->trigger();
  EXPECT_EQ(tabs.size(), 2u);
}

TEST_F(ScopePanelsFrame, XYViewFromTheMenuAndBack) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open(dir.file("run.dat"));
  Open(dir.file("calc.ccs"));
  boxes.ClearRequests();  // the warning on the container's file that is not open
  frame->ShowPlotDropDown();
  QMenu& menu = frame->PlotItemsMenu();
  ASSERT_GE(menu.actions().size(), 4);
  EXPECT_EQ(menu.actions()[0]->text(), "Normal view");
  EXPECT_TRUE(menu.actions()[0]->isChecked());
  auto entry = [&](const QString& label) -> QAction* {
    for (QAction* a : menu.actions())
      if (a->text() == label) return a;
    return nullptr;
  };
  // A calculated signal is refused with the message; the time view stays.
  entry("Twice")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text,
            "Please select YVD or MDF item. Calculated signal cannot be used as source for X axis!");
  EXPECT_FALSE(frame->Action("actPlot")->isChecked());
  entry("Load")->trigger();
  EXPECT_TRUE(frame->Core().PlotMode());
  EXPECT_TRUE(frame->Action("actPlot")->isChecked());
  EXPECT_FALSE(frame->Action("actDecimal")->isVisible());
  EXPECT_TRUE(frame->Action("actShowPoints")->isChecked());
  EXPECT_FALSE(frame->Action("actShowPoints")->isEnabled());
  frame->ShowPlotDropDown();
  EXPECT_TRUE(entry("Load")->isChecked());
  EXPECT_FALSE(menu.actions()[0]->isChecked());
  // The scroll bar moves the X window, in thousandths of X units.
  frame->Core().ShowXYRange(false, 100, 300);
  QScrollBar& bar = frame->ScrollBar();
  ASSERT_TRUE(bar.isVisible());
  EXPECT_EQ(bar.pageStep(), 200000);
  bar.setValue(bar.value() + 100000);
  EXPECT_NEAR(Chart().Time0(), 200, 1e-6);
  EXPECT_NEAR(Chart().Time1(), 400, 1e-6);
  menu.actions()[0]->trigger();
  EXPECT_FALSE(frame->Core().PlotMode());
  EXPECT_TRUE(frame->Action("actDecimal")->isVisible());
  EXPECT_TRUE(frame->Action("actShowPoints")->isEnabled());
  EXPECT_EQ(Chart().BottomAxis().Title, "Time [seconds]");
}

TEST_F(ScopePanelsFrame, TemplateSavedFromOneFrameReloadsIntoAFreshOne) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  ASSERT_TRUE(scopetest::WritePin(dir.file("run.pin")));
  Open(dir.file("run.dat"));
  std::string file = dir.file("look.yst");
  frame->ChooseTemplateFile = [&](bool, const std::string&) { return file; };
  frame->Action("actSeparate")->trigger();
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(2, 4.5);
  Click(P::Files);
  frame->Grid().selectRow(0);
  frame->Action("actHide")->trigger();
  Chart().AddScopeNote(1.5, 20, "check");
  ASSERT_TRUE(frame->SaveTemplate());
  const QString hidden = frame->Grid().item(0, 3)->text();

  // Items of two files cannot be saved.
  Open(dir.file("run.pin"));
  boxes.ClearRequests();
  EXPECT_FALSE(frame->SaveTemplate());
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtWarning);

  // A fresh frame over the same file, as it opens.
  frame.reset();
  frame = std::make_unique<TnxFrameScope>(TnxScopeReaders{&mdf, &yvd, &ccs, &pin});
  frame->resize(1300, 800);
  frame->show();
  frame->ChooseTemplateFile = [&](bool, const std::string&) { return file; };
  TScopeCustomData* d = nullptr;
  {
    auto set = mdf.CreateSignalSet();
    for (TmdfCN* c : mdf.FindFile(dir.file("run.dat"))->channels) set->Add(c);
    frame->Core().AddMDFItems(std::move(set));
    frame->Core().ShowTimeRange(true, 0, -1);
    frame->FillItemGrid();
  }
  EXPECT_FALSE(frame->Action("actSeparate")->isChecked());
  frame->Action("actTemplate")->trigger();
  EXPECT_TRUE(frame->Action("actSeparate")->isChecked());
  EXPECT_TRUE(Chart().Separate());
  EXPECT_TRUE(frame->Action("actCursors")->isChecked());
  EXPECT_NEAR(Chart().Cursor1(), 2, 1e-9);
  EXPECT_NEAR(Chart().Cursor2(), 4.5, 1e-9);
  EXPECT_TRUE(Panel(P::Files)->isVisible());
  ASSERT_EQ(Chart().ScopeNotes().size(), 1u);
  EXPECT_EQ(Chart().ScopeNotes()[0]->NoteText, "check");
  for (TScopeCustomData* item : frame->Core().AllItemData())
    if (QString::fromStdString(frame->Core().GetItemName(*item)) == hidden) d = item;
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->Visible);
}

TEST_F(ScopePanelsFrame, SearchBarFindsWithEnterAndWraps) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  frame->Action("actItemSearch")->trigger();
  ASSERT_TRUE(frame->SearchBar().isVisible());
  frame->SearchEdit().setText("%");
  frame->Grid().selectRow(1);
  QTest::keyClick(&frame->SearchEdit(), Qt::Key_Return);
  // "Load" is the row whose units are "%": round from the last row.
  EXPECT_EQ(frame->Grid().currentRow(), 0);
  EXPECT_EQ(frame->Grid().item(0, 3)->text(), "Load");
  EXPECT_EQ(frame->Grid().selectionModel()->selectedRows().size(), 1);
  frame->SearchEdit().setText("nothing");
  EXPECT_FALSE(frame->FindItem(true));
  EXPECT_EQ(frame->Grid().currentRow(), 0);
  frame->Action("actCloseSearch")->trigger();
  EXPECT_FALSE(frame->SearchBar().isVisible());
  EXPECT_FALSE(frame->Action("actItemSearch")->isChecked());
}

TEST_F(ScopePanelsFrame, ChartImageIsAJpegWithoutCursorsAndTheCursorsStay) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(2, 7);
  // The cursors are the only things drawn in their colour.
  const QImage shown = frame->ChartWidget().Grab();
  const int x1 = int(std::lround(Chart().BottomAxis().CalcPosValue(2)));
  const QRgb cursorColour = shown.pixel(x1, shown.height() / 2);
  std::string file = dir.file("chart.jpg");
  frame->ChooseImageFile = [&] { return file; };
  frame->Action("actSaveImage")->trigger();
  QImage jpeg;
  ASSERT_TRUE(jpeg.load(QString::fromStdString(file), "JPG"));
  EXPECT_EQ(jpeg.size(), frame->ChartWidget().size());
  // Along the cursor's column the picture holds the background, not the line.
  auto cursorPixels = [&](const QImage& image) {
    int near = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      const QColor c = image.pixelColor(x1, y), want(cursorColour);
      if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 60)
        ++near;
    }
    return near;
  };
  EXPECT_GT(cursorPixels(shown), shown.height() / 3);
  EXPECT_LT(cursorPixels(jpeg), jpeg.height() / 8);
  EXPECT_TRUE(Chart().CursorsVisible());
  EXPECT_NEAR(Chart().Cursor1(), 2, 1e-9);
  EXPECT_NEAR(Chart().Cursor2(), 7, 1e-9);
  // A file that cannot be written gives the error box.
  boxes.ClearRequests();
  EXPECT_FALSE(frame->SaveChartImage(dir.file("missing/chart.jpg")));
  EXPECT_EQ(boxes.Requests().size(), 1u);
  // The clipboard gets the same picture.
  frame->Action("actCopyToClipboard")->trigger();
  EXPECT_EQ(QApplication::clipboard()->image().size(), frame->ChartWidget().size());
}

TEST_F(ScopePanelsFrame, CalculatedSignalsLoadReplaceAndClear) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  Open(dir.file("run.dat"));
  frame->ChooseCalculatedFile = [&] { return dir.file("calc.ccs"); };
  // No calculated signals yet: no question, and no word of the file one of
  // them names and that is not open (it reads the shown channel of its name).
  frame->Action("actLoadCalculatedSignals")->trigger();
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_GE(RowOf("Twice"), 0);
  EXPECT_GE(RowOf("Elsewhere"), 0);
  const int rows = frame->Grid().rowCount();
  // Loading again replaces them after a Yes; a No keeps them.
  boxes.QueueAnswer(mrNo);
  EXPECT_FALSE(frame->LoadCalculatedSignals(dir.file("calc.ccs")));
  ASSERT_EQ(boxes.Requests().size(), 1u);
  boxes.QueueAnswer(mrYes);
  EXPECT_TRUE(frame->LoadCalculatedSignals(dir.file("calc.ccs")));
  EXPECT_EQ(frame->Grid().rowCount(), rows);
  boxes.ClearRequests();
  boxes.QueueAnswer(mrYes);
  frame->Action("actClearCalculatedSignals")->trigger();
  EXPECT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(RowOf("Twice"), -1);
  EXPECT_GE(RowOf("Temp"), 0);
  // A new signal from the editor joins the scope.
  frame->NewCalculatedSignal = [&](const std::string&) -> std::unique_ptr<TcsData> { return nullptr; };
  frame->Action("actAddCalculated")->trigger();
  EXPECT_EQ(RowOf("Twice"), -1);
  frame->Action("actCalculatedSignals")->trigger();
  EXPECT_TRUE(frame->findChild<QToolBar*>("calcToolbar")->isVisible());
}

// Among imported pins: a new calculated signal brings the scope back to its
// items read window by window; loading a container is refused without a word.
TEST_F(ScopePanelsFrame, CalculatedSignalsAmongImportedPins) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  const struct {
    const char* action;
    bool recordingMode;
    const char* row;
  } cases[] = {{"actAddCalculated", true, "One"}, {"actLoadCalculatedSignals", false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Open(dir.file("run.dat"));
    frame->Pins().AddImportedFile(dir.file("import.csv"));
    frame->Pins().SetRecordingMode(false);
    ASSERT_FALSE(frame->Pins().RecordingMode());
    frame->NewCalculatedSignal = [&](const std::string&) -> std::unique_ptr<TcsData> {
      auto f = std::make_unique<TcsDataFormula>(&ccs, ccs.GetDefaultRoot());
      f->Name = "One";
      f->Expression = "1";
      f->Compile();
      return f;
    };
    bool asked = false;
    frame->ChooseCalculatedFile = [&] {
      asked = true;
      return dir.file("calc.ccs");
    };
    boxes.ClearRequests();
    frame->Action(c.action)->trigger();
    EXPECT_EQ(frame->Pins().RecordingMode(), c.recordingMode);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(boxes.Requests().empty());
    if (c.row) {
      EXPECT_GE(RowOf(c.row), 0);
    } else {
      EXPECT_TRUE(!frame->Core().CsSet() || frame->Core().CsSet()->GetCount() == 0);
      EXPECT_EQ(ccs.FindRootByFileName(dir.file("calc.ccs")), nullptr);
    }
    frame->Pins().SetRecordingMode(true);
    frame->Core().ClearScope();
    mdf.CloseAll();
  }
}

// A container whose XML ends early, loaded in place of the shown signals:
// they are gone, and the error box names the file before the parser's and
// the reader's words.
TEST_F(ScopePanelsFrame, ACutCalculatedSignalsFileIsSaidInAnErrorBox) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.dat");
  const std::string whole = qdektest::readAll(dir.file("calc.ccs"));
  qdektest::writeAll(dir.file("cut.ccs"), whole.substr(0, whole.size() / 2));
  Open(dir.file("run.dat"));
  std::string container = dir.file("calc.ccs");
  frame->ChooseCalculatedFile = [&] { return container; };
  frame->Action("actLoadCalculatedSignals")->trigger();
  ASSERT_GE(RowOf("Twice"), 0);
  boxes.ClearRequests();

  container = dir.file("cut.ccs");
  boxes.QueueAnswer(mrYes);
  frame->Action("actLoadCalculatedSignals")->trigger();
  ASSERT_EQ(boxes.Requests().size(), 2u);
  EXPECT_EQ(boxes.Requests()[0].Type, mtConfirmation);
  EXPECT_EQ(boxes.Requests()[1].Type, mtError);
  const std::string text = boxes.Requests()[1].Text;
  EXPECT_EQ(text.rfind("\"cut.ccs\": xmlParser: ", 0), 0u) << text;
  const size_t line = text.find('\n');
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_EQ(text.substr(line + 1),
            "\"cut.ccs\": Unexpected error occured while trying to read CCS structure. File is not loaded.");
  EXPECT_EQ(frame->Core().CsSet()->GetCount(), 0);
  EXPECT_EQ(RowOf("Twice"), -1);
  EXPECT_GE(RowOf("Temp"), 0);
}

// A calculated signal reads only items the scope shows: once the signal it
// refers to leaves the scope, it has no data, though its container still
// holds that signal.
TEST_F(ScopePanelsFrame, CalculatedReferencesResolveAgainstTheScopesOwnItems) {
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  qdektest::writeAll(dir.file("calc.ccs"),
                     "<?xml version=\"1.0\"?><CCS><CCS-BODY><CALCULATED-SIGNALS>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Twice</NAME><RATE>run.dat|Temp</RATE>"
                     "<EXPRESSION>{run.dat|Temp} * 2</EXPRESSION></SIGNAL>"
                     "<SIGNAL TYPE=\"GENERIC\"><NAME>Quad</NAME><RATE>10</RATE>"
                     "<EXPRESSION>{Twice} * 2</EXPRESSION></SIGNAL>"
                     "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
  Open(dir.file("run.dat"));
  ASSERT_TRUE(frame->LoadCalculatedSignals(dir.file("calc.ccs")));
  TcsSignalSet* set = frame->Core().CsSet();
  ASSERT_NE(set, nullptr);
  TcsData* quad = set->FindByName("Quad");
  ASSERT_NE(quad, nullptr);
  EXPECT_TRUE(quad->Resolved);
  TScopeCustomData* d = frame->Core().FindItemData(quad);
  ASSERT_NE(d, nullptr);
  EXPECT_GT(d->Series->Values().Count(), 0u);

  frame->SelectOnlyRow(RowOf("Twice") + 1);
  boxes.QueueAnswer(mrYes);
  frame->Action("actRemovePin")->trigger();
  ASSERT_EQ(RowOf("Twice"), -1);
  frame->Action("actZoomResetHoriz")->trigger();
  EXPECT_FALSE(quad->Resolved);
  EXPECT_EQ(d->Series->Values().Count(), 0u);
}

// At the size of the module tool's embedded scope: the item grid opens wide
// enough to show both cursor columns whole, and the plot has room for a long
// axis title while no tool panel is open.
TEST_F(ScopePanelsFrame, SmallFrameKeepsThePlotAndTheCursorColumnsReadable) {
  ProvideDataWindows();
  frame->resize(1180, 420);
  OpenCircuit();
  QApplication::processEvents();
  frame->Action("actCursors")->trigger();
  QTableWidget& grid = frame->Grid();
  const QRect view = grid.viewport()->rect();
  for (int column : {scCursor1, scCursor2}) {
    EXPECT_GE(grid.columnViewportPosition(column), 0);
    EXPECT_LE(grid.columnViewportPosition(column) + grid.columnWidth(column), view.width()) << column;
    // A value of ten digits shows whole; every value is in its cell's hint.
    EXPECT_LT(grid.fontMetrics().horizontalAdvance("-12345.6789"), grid.columnWidth(column) - 4);
    for (int r = 0; r < grid.rowCount(); ++r) EXPECT_EQ(grid.item(r, column)->toolTip(), grid.item(r, column)->text());
  }
  // The oscilloscope keeps at least three fifths of the frame.
  EXPECT_GE(Panel(P::Scope)->width(), frame->width() * 3 / 5 - 4);
  // The loaded files open above the grid, and the grid's "Calculated
  // signals" brings its tool bar with a reachable "Add custom".
  Click(P::Files);
  ASSERT_TRUE(Panel(P::Files)->isVisible());
  EXPECT_GT(frame->FilesGrid().height(), 20);
  EXPECT_EQ(frame->FilesGrid().rowCount(), 1);
  frame->Action("actCalculatedSignals")->trigger();
  auto* items = frame->findChild<QToolBar*>("calcToolbar");
  ASSERT_TRUE(items->isVisible());
  QWidget* add = items->widgetForAction(frame->Action("actAddCalculated"));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isVisible());
  EXPECT_GT(add->width(), 20);
  EXPECT_GT(items->height(), 10);
  Click(P::Files);

  // The track overlay and the map open under the plot at their heights,
  // however little they leave it, and give it back as they close.
  grid.selectRow(0);
  boxes.ClearRequests();
  frame->PanelHandlers[size_t(P::GPS)] = [](bool) { return true; };
  const int plot = Chart().ChartRect().Height();
  EXPECT_GE(plot, Chart().TextWidth("GPS Acceleration X [G]")) << plot;
  const int group = Panel(P::Scope)->height();
  Click(P::TrackOverlay);
  Click(P::GPS);
  EXPECT_TRUE(Panel(P::GPS)->isVisible());
  EXPECT_TRUE(Panel(P::TrackOverlay)->isVisible());
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_EQ(Panel(P::GPS)->height(), std::max(group / 4, 100));
  EXPECT_EQ(Panel(P::TrackOverlay)->height(), std::max(group / 4, 100));
  EXPECT_EQ(Panel(P::Scope)->height(), std::max(0, group - 2 * std::max(group / 4, 100) - 4));
  Click(P::GPS);
  Click(P::TrackOverlay);
  QApplication::processEvents();
  EXPECT_EQ(Panel(P::Scope)->height(), group);
  EXPECT_EQ(Chart().ChartRect().Height(), plot);
  // Dragging the main splitter ends the grid's own width: the frame keeps what the person chose.
  QWidget* splitter = frame->PanelHost().MainSplitterWidget();
  const int before = Panel(P::Grid)->width();
  QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(1, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(1, 10), splitter->mapToGlobal(QPointF(-49, 10)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(splitter, &move);
  QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(-49, 10));
  EXPECT_EQ(Panel(P::Grid)->width(), before - 50);
}

// A double click on the item panel's caption fits the left group to the
// grid's columns; in a narrow frame the right group keeps its least width.
TEST_F(ScopePanelsFrame, DoubleClickOnTheItemPanelShowsEveryColumn) {
  struct Restore {
    const TScopeColumns saved = ScopeColumns;
    ~Restore() { ScopeColumns = saved; }
  } restore;
  for (TScopeColumn& c : ScopeColumns) c.Visible = true;
  frame->LiveValueColumns = true;
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open(dir.file("run.dat"));
  QTableWidget& grid = frame->Grid();
  QWidget* caption = frame->PanelHost().Panel(P::Grid)->CaptionLabel();
  struct Case {
    int width;
    bool whole;
  } cases[] = {{2400, true}, {900, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    frame->resize(c.width, 800);
    QApplication::processEvents();
    QTest::mouseDClick(caption, Qt::LeftButton);
    QApplication::processEvents();
    if (c.whole) {
      EXPECT_EQ(grid.viewport()->width(), grid.horizontalHeader()->length());
      EXPECT_FALSE(grid.horizontalScrollBar()->isVisible());
    } else {
      EXPECT_EQ(Panel(P::Scope)->width(), 300);
      EXPECT_LT(grid.viewport()->width(), grid.horizontalHeader()->length());
    }
  }
}

// Tool panels that need more room than the right group keep their heights
// from its foot up; the group cuts off what reaches above it, so the
// topmost loses its upper part, those above it are not seen, and nothing
// covers the panel control bars.
TEST(ScopePanelHost, PanelsTallerThanTheirGroupAreCutAtItsEdge) {
  qdektest::qtApp();
  TScopePanelHost host;
  std::array<QAction*, kScopePanelCount> actions{};
  for (QAction*& a : actions) {
    a = new QAction(&host);
    a->setCheckable(true);
  }
  host.SetActions(actions);
  for (P p : {P::Grid, P::Scope, P::ItemData, P::Statistic, P::Histogram, P::GPS, P::TrackOverlay})
    actions[size_t(p)]->setChecked(true);
  host.resize(1000, 500);
  host.show();
  host.LayoutPanels();
  const QRect bars = host.LeftControlBar()->parentWidget()->geometry();
  const QRect group(host.Panel(P::Histogram)->x(), bars.bottom() + 1, host.Panel(P::Histogram)->width(),
                    host.height() - bars.height());
  auto seen = [](const QWidget* w) {
    return w->mask().isEmpty() ? QRegion(w->geometry()) : w->mask().translated(w->pos());
  };
  for (P p : {P::TrackOverlay, P::GPS}) {
    EXPECT_TRUE(host.Panel(p)->isVisible());
    EXPECT_EQ(seen(host.Panel(p)), QRegion(host.Panel(p)->geometry()));
  }
  // The track overlay and the map below it take a quarter of the group
  // each; the histogram keeps its 250 pixels and shows what they leave.
  const int quarter = std::max(group.height() / 4, 100);
  const QWidget* histogram = host.Panel(P::Histogram);
  ASSERT_LT(group.height(), 2 * (quarter + 2) + 250);
  EXPECT_TRUE(histogram->isVisible());
  EXPECT_EQ(histogram->height(), 250);
  EXPECT_EQ(seen(histogram).boundingRect(),
            QRect(histogram->x(), group.top(), histogram->width(), group.height() - 2 * (quarter + 2)));
  EXPECT_FALSE(host.Panel(P::Statistic)->isVisible());
  EXPECT_FALSE(host.Panel(P::ItemData)->isVisible());
  EXPECT_EQ(host.Panel(P::Scope)->height(), 0);
  for (int i = 0; i < kScopePanelCount; ++i)
    for (const QWidget* w : {static_cast<const QWidget*>(host.Panel(ScopePanelAt(i))),
                             static_cast<const QWidget*>(host.SplitterWidget(ScopePanelAt(i)))}) {
      if (!w || !w->isVisible()) continue;
      EXPECT_FALSE(seen(w).intersects(bars)) << i;
    }
}

TEST_F(ScopePanelsFrame, Screenshots) {
  const char* folder = std::getenv("QDEK_SHOT_DIR");
  if (!folder) GTEST_SKIP() << "QDEK_SHOT_DIR not set";
  ProvideDataWindows();
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 3000, true));
  frame->resize(1500, 900);
  Open(dir.file("run.yvd"));
  frame->Grid().selectRow(1);
  QTest::qWait(50);
  frame->grab().save(QString(folder) + "/panels-default.png");
  Click(P::Files);
  Click(P::ItemData);
  QTest::qWait(50);
  frame->grab().save(QString(folder) + "/panels-files-itemdata.png");
  Click(P::Grid);
  Click(P::Files);
  Click(P::Scope);
  QTest::qWait(50);
  frame->grab().save(QString(folder) + "/panels-itemdata-only.png");
  Click(P::Grid);
  Click(P::Scope);
  Click(P::ItemData);
  frame->Grid().setCurrentCell(1, 3);
  frame->Action("actPlot")->trigger();
  // The scatter is drawn by the deferred refresh.
  QTest::qWait(frame->ShowPointsTimer().interval() + 300);
  frame->grab().save(QString(folder) + "/xy-view.png");
}

}  // namespace
