// The scope frame's item and dialog actions open the signal tools' windows
// with the item's data, and OK changes what the scope shows.
#include <gtest/gtest.h>

// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"

#include <sys/stat.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <sstream>

#include "../../viewer/ScopeTestFiles.h"
#include "../../viewer/gui/ScopeFixture.h"
#include "../WideIntegersFixture.h"
#include "QtTestApp.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXAddSignal.h"
#include "tools/gui/CFormNXCalculated.h"
#include "tools/gui/CFormNXCustomScale.h"
#include "tools/gui/CFormNXHistograms.h"
#include "tools/gui/CFormNXSetName.h"
#include "tools/gui/CFormNXSignalDetails.h"
#include "tools/gui/CFormNXStatistic.h"
#include "tools/gui/CFormNXTable.h"
#include "tools/gui/CFormNXTimeAxis.h"
#include "tools/gui/CFormNXTimeOffset.h"
#include "tools/gui/CScopeFramePanels.h"
#include "tools/gui/ScopeToolsWiring.h"
#include "viewer/MorlenRedChartLineSeries.h"
#include "viewer/TnxScopeColumns.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

// Runs `answer` on the modal dialog of type D once it shows; records whether it came.
template <class D>
void OnDialog(bool& seen, std::function<void(D&)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, &seen, answer] {
    auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll->stop();
    poll->deleteLater();
    seen = true;
    answer(*dialog);
  });
  poll->start();
}

struct ScopeTools : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 700);
    WireScopeTools(*frame);
    WireScopeFramePanels(*frame);
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
  }
  TScopeCustomData& Item(const QString& name) { return *frame->Core().ItemDataOfRow(RowOf(name) + 1); }
  void Focus(const QString& name) { frame->Grid().selectRow(RowOf(name)); }
};

TEST_F(ScopeTools, ItemPropertiesShowTheFocusedItemAndOkChangesItsDisplay) {
  Focus("Temp");
  bool seen = false;
  QString caption;
  int chartTab = -1;
  OnDialog<TfrmSignalDetails>(seen, [&](TfrmSignalDetails& d) {
    caption = d.windowTitle();
    chartTab = d.TabOf(pgChart);
    // The Chart page starts on the item's state; OK waits for a change.
    EXPECT_EQ(d.cbValues->currentText(), "physical values");
    EXPECT_EQ(d.cbLineWidth->currentText(), "1 px");
    EXPECT_FALSE(d.btnOK->isEnabled());
    d.cbLineWidth->setCurrentIndex(2);
    emit d.cbLineWidth->activated(2);
    d.edtTimeOffset->setText("0.25");
    emit d.edtTimeOffset->textEdited("0.25");
    d.cbDisplay->setCurrentIndex(1);
    emit d.cbDisplay->activated(1);
    EXPECT_TRUE(d.btnOK->isEnabled());
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actSignalProperties")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(caption, "Item details [Temp]");
  EXPECT_GE(chartTab, 0);
  TScopeCustomData& temp = Item("Temp");
  EXPECT_EQ(temp.Series->LineWidth(), 3);
  EXPECT_DOUBLE_EQ(temp.Tabs[0].OffsetTime, 0.25);
  EXPECT_FALSE(temp.Visible);
  EXPECT_FALSE(temp.Series->Active);
  EXPECT_EQ(frame->Grid().item(RowOf("Temp"), 1)->checkState(), Qt::Unchecked);

  // Close changes nothing.
  seen = false;
  OnDialog<TfrmSignalDetails>(seen, [](TfrmSignalDetails& d) {
    d.cbLineWidth->setCurrentIndex(5);
    emit d.cbLineWidth->activated(5);
    QTest::mouseClick(d.btnClose, Qt::LeftButton);
  });
  frame->Action("actSignalProperties")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Item("Temp").Series->LineWidth(), 3);
}

// The raw value offset as the Chart page shows it, rounded down; one that no
// 64-bit integer holds (as a template may carry it) shows as 0.
TEST_F(ScopeTools, ItemPropertiesShowTheRawOffsetOfAnyTemplateValue) {
  Focus("Temp");
  const struct {
    long double offset;
    const char* shown;
  } cases[] = {{31.7L, "0x0000001F"},          {-1, "0xFFFFFFFFFFFFFFFF"}, {1e30L, "0x00000000"},
               {-1e19L, "0x00000000"},         {NAN, "0x00000000"},        {INFINITY, "0x00000000"},
               {9.2e18L, "0x7FACF7419D980000"}};
  for (const auto& c : cases) {
    Item("Temp").Tabs[0].Hex.Offset = c.offset;
    bool seen = false;
    QString shown;
    OnDialog<TfrmSignalDetails>(seen, [&](TfrmSignalDetails& d) {
      shown = d.edtRawOffset->text();
      QTest::mouseClick(d.btnClose, Qt::LeftButton);
    });
    frame->Action("actSignalProperties")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown.toStdString(), c.shown) << double(c.offset);
  }
}

TEST_F(ScopeTools, FilePropertiesShowTheFileOfTheFocusedFileRow) {
  frame->FilesGrid().selectRow(0);
  bool seen = false;
  QString caption;
  OnDialog<TfrmSignalDetails>(seen, [&](TfrmSignalDetails& d) {
    caption = d.windowTitle();
    d.reject();
  });
  frame->Action("actFileProperties")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(caption, "Recording details [run.dat]");
}

TEST_F(ScopeTools, AnalysisNameScaleTimeZoomAndOffsetDialogsChangeTheScope) {
  int renamed = 0;
  frame->OnScopeNameChanged = [&] { ++renamed; };
  bool seen = false;
  OnDialog<TfrmSetName>(seen, [](TfrmSetName& d) {
    EXPECT_EQ(d.edtScopeName->text(), "");
    d.edtScopeName->setText("Brake test");
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actEditScopeName")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(frame->ScopeName(), "Brake test");
  EXPECT_EQ(renamed, 1);

  // Group and scale to: the proposal is the widened union of both items' ranges.
  frame->Action("actSelectAll")->trigger();
  seen = false;
  QString low, high;
  OnDialog<TfrmCustomScale>(seen, [&](TfrmCustomScale& d) {
    low = d.edtAxisScaleMin->text();
    high = d.edtAxisScaleMax->text();
    d.edtAxisScaleMin->setText("-5");
    d.edtAxisScaleMax->setText("50");
    d.cbChangeColor->setChecked(true);
    d.edtColor->SetSelectedColor(QColor(255, 0, 0));
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actGroupScalingTo")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(low.isEmpty());
  EXPECT_LT(low.toDouble(), -10);
  EXPECT_GT(high.toDouble(), 1250);
  TScopeCustomData& temp = Item("Temp");
  TScopeCustomData& load = Item("Load");
  EXPECT_GE(temp.GroupID, 0);
  EXPECT_EQ(temp.GroupID, load.GroupID);
  EXPECT_DOUBLE_EQ(temp.Series->Axis()->Minimum, -5);
  EXPECT_DOUBLE_EQ(load.Series->Axis()->Maximum, 50);
  // The drawn colour changes, the item's trace colour stays.
  EXPECT_EQ(temp.Series->Colour(), TColor(0x0000FF));
  EXPECT_NE(temp.Series->TraceColour, TColor(0x0000FF));

  // Custom time zoom.
  seen = false;
  OnDialog<TfrmTimeAxis>(seen, [](TfrmTimeAxis& d) {
    d.edtTimeTo->setValue(6);
    d.edtTimeFrom->setValue(2);
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actZoomCustomHoriz")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_NEAR(frame->Chart().Time0(), 2, 1e-9);
  EXPECT_NEAR(frame->Chart().Time1(), 6, 1e-9);

  // Item time offset: a text that is no number keeps the dialog open.
  Focus("Load");
  seen = false;
  OnDialog<TfrmTimeOffset>(seen, [this](TfrmTimeOffset& d) {
    EXPECT_EQ(d.edtTimeOffset->text(), "0");
    d.edtTimeOffset->setText("soon");
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(boxes.Requests().back().Text, "Time offset value is in incorrect format!");
    d.edtTimeOffset->setText("1.5");
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actCustomTimeOffset")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_DOUBLE_EQ(Item("Load").Tabs[0].OffsetTime, 1.5);
  EXPECT_DOUBLE_EQ(Item("Temp").Tabs[0].OffsetTime, 0);
}

TEST_F(ScopeTools, ItemDataTableGoesToTheScopesCursorsAndMovesItsSampleLocator) {
  ASSERT_TRUE(frame->CreateItemDataWindow);
  std::unique_ptr<QWidget> window(frame->CreateItemDataWindow(nullptr, Item("Temp")));
  auto* table = dynamic_cast<TfrmTable*>(window.get());
  ASSERT_NE(table, nullptr);
  // Loaded while hidden; showing it at its size fills the rows it has room for.
  table->resize(500, 300);
  table->show();
  QApplication::processEvents();
  // Without cursors the cursor entries cannot be used.
  EXPECT_TRUE(std::isnan(table->CursorTime(1)));
  frame->Action("actCursors")->trigger();
  frame->Chart().ShowCursorsAt(2.0, 5.0);
  table->actGoToCursor2->trigger();
  const auto& rows = table->Table().Rows;
  ASSERT_GT(rows.size(), 4u);
  const double first = std::stod(rows[0][dtcTime]);
  EXPECT_NEAR(first, 5.0, 0.011);
  // The locator marks the selected row's sample of the item, in physical units.
  TSampleLocator* locator = frame->Chart().Locator();
  ASSERT_NE(locator, nullptr);
  EXPECT_EQ(locator->Item(), Item("Temp").Item);
  EXPECT_DOUBLE_EQ(locator->Value, first);
  const uint32_t record = uint32_t(std::lround(first / 0.01));
  EXPECT_NEAR(locator->ValueLine().Value, scopetest::TempOf(record), 1e-9);
  table->Grid()->setCurrentCell(3, 1);
  EXPECT_NEAR(locator->Value, first + 0.03, 1e-9);
  EXPECT_NEAR(locator->ValueLine().Value, scopetest::TempOf(record + 3), 1e-9);
}

// The tool panels show what a visible recording tab holds: an MDF file has
// none, so Statistic stays disabled and Histogram and Item data switch
// themselves off again. Over a recording they show the focused item and
// follow the row clicked, with a table tab made once per item. The
// histogram reads the item's samples whenever it is built: emptying the
// scope takes the item out of it too.
TEST_F(ScopeTools, ItemDataAndHistogramNeedARecordingTabAndFollowTheRowClicked) {
  frame->resize(1300, 820);
  QApplication::processEvents();
  WireScopeStatistics(*frame);
  frame->UpdateActions();
  auto press = [&](TScopePanel p) {
    frame->PanelHost().HidePanelButtonCaptions();
    QTest::mouseClick(frame->PanelHost().ControlButton(p), Qt::LeftButton);
  };
  EXPECT_FALSE(frame->PanelAction(TScopePanel::Statistic)->isEnabled());
  Focus("Temp");
  for (TScopePanel p : {TScopePanel::Statistic, TScopePanel::Histogram, TScopePanel::ItemData}) {
    press(p);
    EXPECT_FALSE(frame->PanelAction(p)->isChecked()) << int(p);
    EXPECT_FALSE(frame->PanelHost().Panel(p)->isVisible()) << int(p);
  }
  EXPECT_EQ(frame->PanelBody(TScopePanel::Statistic)->findChild<TfrmStatistic*>(), nullptr);
  EXPECT_EQ(frame->ItemDataTabs().count(), 0);

  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  ASSERT_TRUE(scopetest::WriteYvd(dir.file("run.yvd"), 300));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.yvd"))));
  auto click = [&](const QString& name) {
    const QRect cell = frame->Grid().visualRect(frame->Grid().model()->index(RowOf(name), 3));
    QTest::mouseClick(frame->Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  };
  Focus("Temp");
  for (TScopePanel p : {TScopePanel::ItemData, TScopePanel::Histogram}) {
    press(p);
    EXPECT_TRUE(frame->PanelAction(p)->isChecked()) << int(p);
    EXPECT_TRUE(frame->PanelHost().Panel(p)->isVisible()) << int(p);
  }
  auto* histogram = frame->PanelBody(TScopePanel::Histogram)->findChild<TfrmHistograms*>();
  ASSERT_NE(histogram, nullptr);
  ASSERT_EQ(frame->ItemDataTabs().count(), 1);
  auto shown = [&] { return frame->ItemDataTabs().tabText(frame->ItemDataTabs().currentIndex()); };
  EXPECT_EQ(shown(), "Temp");
  EXPECT_EQ(histogram->Histogram().ItemName, "Temp");
  EXPECT_GT(histogram->Histogram().SampleCount, 0);

  click("Torque");
  EXPECT_EQ(frame->ItemDataTabs().count(), 2);
  EXPECT_EQ(shown(), "Torque");
  EXPECT_EQ(histogram->Histogram().ItemName, "Torque");
  // The table on view is the clicked item's.
  int visible = 0;
  for (TfrmTable* t : frame->findChildren<TfrmTable*>())
    if (t->isVisible()) {
      ++visible;
      EXPECT_EQ(t->Table().ItemObject(), Item("Torque").Item);
    }
  EXPECT_EQ(visible, 1);

  click("Temp");
  EXPECT_EQ(frame->ItemDataTabs().count(), 2);
  EXPECT_EQ(shown(), "Temp");
  EXPECT_EQ(histogram->Histogram().ItemName, "Temp");

  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  EXPECT_EQ(histogram->Histogram().SampleCount, 0);
  EXPECT_TRUE(histogram->Histogram().Bars.empty());
  histogram->actIntervalIncrement->trigger();
  EXPECT_TRUE(histogram->Histogram().Bars.empty());
}

// The statistic and histogram panels show figures of the items: when the
// scope empties, by Clear or by removing its last file, they close (their
// commands are disabled from then on).
TEST_F(ScopeTools, StatisticAndHistogramCloseWhenTheScopeEmpties) {
  WireScopeStatistics(*frame);
  boxes.QueueAnswer(mrYes);
  frame->Action("actClear")->trigger();
  boxes.ClearRequests();
  for (const char* how : {"clear", "remove file"}) {
    const std::string file = dir.file(std::string(how) == "clear" ? "first.yvd" : "second.yvd");
    ASSERT_TRUE(scopetest::WriteYvd(file, 300));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(file)));
    frame->Grid().selectRow(0);
    for (TScopePanel p : {TScopePanel::Statistic, TScopePanel::Histogram}) {
      frame->PanelHost().HidePanelButtonCaptions();
      QTest::mouseClick(frame->PanelHost().ControlButton(p), Qt::LeftButton);
      ASSERT_TRUE(frame->PanelAction(p)->isChecked()) << how;
    }
    if (std::string(how) == "clear") {
      boxes.QueueAnswer(mrYes);
      frame->Action("actClear")->trigger();
    } else {
      frame->FilesGrid().selectRow(0);
      frame->Action("actRemoveFile")->trigger();
    }
    ASSERT_EQ(frame->Grid().rowCount(), 0) << how;
    for (TScopePanel p : {TScopePanel::Statistic, TScopePanel::Histogram}) {
      EXPECT_FALSE(frame->PanelAction(p)->isChecked()) << how;
      EXPECT_FALSE(frame->PanelAction(p)->isEnabled()) << how;
      EXPECT_FALSE(frame->PanelHost().Panel(p)->isVisible()) << how;
    }
  }
}

// A data table in the item data panel gets the viewer's relayed messages
// only when its scope does.
struct ScopeToolsUnderViewer : scopetest::GlobalScopeTest {};

TEST_F(ScopeToolsUnderViewer, ADataTableRegistersOnlyWhereItsScopeIs) {
  WireScopeFramePanels(*frame);
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat")));
  Open("run.dat");
  // Once the panel is open, selecting the row shows the item there already.
  auto openTable = [&](const QString& name) -> TfrmTable* {
    const QList<TfrmTable*> before = frame->findChildren<TfrmTable*>();
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (frame->Grid().item(r, 3)->text() == name) frame->SelectOnlyRow(r + 1);
    frame->Action("actShowItemData")->trigger();
    for (TfrmTable* t : frame->findChildren<TfrmTable*>())
      if (!before.contains(t)) return t;
    return nullptr;
  };
  ASSERT_TRUE(global->IsScopeRegistered(frame.data()));
  TfrmTable* temp = openTable("Temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(Core().IsTableRegistered(temp));
  // The module tool's scope is not registered: nor are its tables.
  global->UnregisterScope(frame.data());
  TfrmTable* load = openTable("Load");
  ASSERT_NE(load, nullptr);
  EXPECT_FALSE(Core().IsTableRegistered(load));
  EXPECT_TRUE(Core().RegistrationEnabled);
}

// The item data panel of 64-bit integer channels, opened as a user opens
// it: every digit of their numbers, raw and physical; numbers that are no
// integers of the channel's own keep their 15 digits.
TEST_F(ScopeTools, ItemDataShowsEveryDigitOf64BitIntegers) {
  ASSERT_TRUE(widefix::Write(dir.file("wide.dat")));
  ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("wide.dat"))));
  const struct {
    const char* name;
    std::vector<std::string> raw, physical;
  } cases[] = {
      {"U64", widefix::kUnsignedTexts, widefix::kUnsignedTexts},
      {"S64", widefix::kSignedTexts, widefix::kSignedTexts},
      {"Half", widefix::kUnsignedTexts, widefix::kHalfTexts},
      {"Real", widefix::kRealTexts, widefix::kRealTexts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTableWidget& grid = frame->Grid();
    const int row = RowOf(c.name);
    ASSERT_GE(row, 0);
    // Once the panel is open, the click shows the item there already.
    const QList<TfrmTable*> before = frame->findChildren<TfrmTable*>();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualItemRect(grid.item(row, 3)).center());
    frame->Action("actShowItemData")->trigger();
    QApplication::processEvents();
    TfrmTable* table = nullptr;
    for (TfrmTable* t : frame->findChildren<TfrmTable*>())
      if (!before.contains(t)) table = t;
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->isVisible());
    QTableWidget* data = table->Grid();
    ASSERT_GE(data->rowCount(), 4);
    std::vector<std::string> raw, physical;
    const QFontMetrics metrics(data->font());
    for (int r = 0; r < 4; ++r) {
      raw.push_back(data->item(r, dtcRaw)->text().toStdString());
      physical.push_back(data->item(r, dtcPhysical)->text().toStdString());
      // Every digit in view: the columns are as wide as their texts.
      for (int column : {int(dtcRaw), int(dtcPhysical)})
        EXPECT_GT(data->columnWidth(column), metrics.horizontalAdvance(data->item(r, column)->text()));
    }
    EXPECT_EQ(raw, c.raw);
    EXPECT_EQ(physical, c.physical);
    // Its "Export" writes the same numbers into the text table.
    const std::string file = dir.file(std::string(c.name) + ".txt");
    SetFileChoiceHandler([&](TFileChoice& choice) {
      choice.FileName = file;
      return true;
    });
    table->actExport->trigger();
    SetFileChoiceHandler(nullptr);
    std::istringstream lines(qdektest::readAll(file));
    std::string line;
    std::vector<std::string> exportedRaw, exportedPhysical;
    for (int n = 0; std::getline(lines, line); ++n) {
      if (n < 2) continue;
      std::istringstream fields(line);
      std::string record, time, rawField, physicalField;
      fields >> record >> time >> rawField >> physicalField;
      exportedRaw.push_back(rawField);
      exportedPhysical.push_back(physicalField);
    }
    EXPECT_EQ(exportedRaw, c.raw);
    EXPECT_EQ(exportedPhysical, c.physical);
  }
  // A short whole number keeps its place in the column: its last digit
  // where a point would stand.
  const std::string seven = std::string(9, ' ') + "7" + std::string(10, ' ');
  EXPECT_NE(qdektest::readAll(dir.file("U64.txt")).find("         4  00:00:00.030  " + seven + "  " + seven + "  \r\n"),
            std::string::npos);
}

TEST_F(ScopeTools, AddOpensTheItemManagerAndShowsWhatItSelects) {
  // A second file the readers hold but the scope does not show yet.
  ASSERT_TRUE(scopetest::WriteMdf(dir.file("other.dat"), 101));
  ASSERT_TRUE(mdf.OpenFile(dir.file("other.dat")));
  const int rows = frame->Grid().rowCount();
  bool seen = false;
  OnDialog<TfrmAddSignal>(seen, [](TfrmAddSignal& d) {
    EXPECT_FALSE(d.SingleMode());
    EXPECT_FALSE(d.btnTemplates->isVisible());
    for (int r = 0; r < d.lstFiles->count(); ++r)
      if (d.lstFiles->item(r)->text() == "other.dat") d.lstFiles->setCurrentRow(r);
    d.actInsertAll->trigger();
    EXPECT_EQ(d.lstSelectedItems->count(), 2);
    QTest::mouseClick(d.btnSelect, Qt::LeftButton);
  });
  frame->Action("actAddPin")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(frame->Grid().rowCount(), rows + 2);
  EXPECT_EQ(frame->FilesGrid().rowCount(), 2);
}

// Calculated signals over the scope's own files: "run.dat" (a record every
// 10 ms) and "run.mdf" (every 20 ms), both 2 s long with the same channels.
struct ScopeCalculated : scopetest::ScopeFrameTest {
  void SetUp() override {
    MakeFrame();
    ShowFrame(1300, 700);
    WireScopeTools(*frame);
    WireScopeFramePanels(*frame);
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 201, 0.01));
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.mdf"), 101, 0.02));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.dat"))));
    ASSERT_TRUE(frame->OpenFile(QString::fromStdString(dir.file("run.mdf"))));
  }
  TMorlenRedChart& Chart() { return frame->Chart(); }
  const TChartValues& Points(const QString& name) {
    return frame->Core().ItemDataOfRow(RowOf(name) + 1)->Series->Values();
  }
  QString Cell(const QString& name, int column) { return frame->Grid().item(RowOf(name), column)->text(); }
};

TEST_F(ScopeCalculated, SignalsFromTheEditorDrawTheirCurvesAndReadAtTheCursors) {
  struct Case {
    QString Name, Formula;
    double Rate;  // of the file the formula reads
    std::function<double(uint32_t)> Value;
  };
  const Case cases[] = {
      {"Sum", "{run.dat|Temp} + {run.dat|Load}", 0.01,
       [](uint32_t r) { return scopetest::TempOf(r) + scopetest::LoadOf(r); }},
      {"Product", "{run.mdf|Temp} * {run.mdf|Load}", 0.02,
       [](uint32_t r) { return scopetest::TempOf(r) * scopetest::LoadOf(r); }},
  };
  frame->Action("actCursors")->trigger();
  Chart().ShowCursorsAt(0.5, 1.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    bool seen = false;
    OnDialog<TfrmCalculated>(seen, [&](TfrmCalculated& d) {
      d.edtName->setText(c.Name);
      d.edtFormula->setPlainText(c.Formula);
      QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    frame->Action("actAddCalculated")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(boxes.Requests().empty());
    ASSERT_GE(RowOf(c.Name), 0);
    // Evaluated at the samples of its first input: that record's values (or,
    // where the two times differ in their last bit, the record before's).
    const TChartValues& points = Points(c.Name);
    ASSERT_GT(points.Count(), 50u);
    for (size_t i = 0; i < points.Count(); ++i) {
      if (points.X(i) < 0) continue;
      const uint32_t r = uint32_t(std::lround(points.X(i) / c.Rate));
      const double y = points.Y(i);
      EXPECT_TRUE(std::fabs(y - c.Value(r)) < 1e-9 || (r > 0 && std::fabs(y - c.Value(r - 1)) < 1e-9))
          << points.X(i) << " " << y;
    }
    Chart().OnChangeCursors();
    EXPECT_EQ(Cell(c.Name, scCursor1),
              QString::fromStdString(FloatToStr(c.Value(uint32_t(std::lround(0.5 / c.Rate))))));
    EXPECT_EQ(Cell(c.Name, scCursor2),
              QString::fromStdString(FloatToStr(c.Value(uint32_t(std::lround(1.5 / c.Rate))))));
  }
}

// A container over an MDF file: an input whose own file is not open reads
// the shown channel of its name, without a word.
TEST_F(ScopeCalculated, ContainerOverAnMdfFileReadsTheShownChannelsByName) {
  scopetest::WriteCcs(dir.file("calc.ccs"), "run.mdf", "gone.dat");
  frame->ChooseCalculatedFile = [&] { return dir.file("calc.ccs"); };
  frame->Action("actLoadCalculatedSignals")->trigger();
  ASSERT_GE(RowOf("Twice"), 0);
  const TChartValues& twice = Points("Twice");
  ASSERT_GT(twice.Count(), 50u);
  for (size_t i = 0; i < twice.Count(); ++i) {
    if (twice.X(i) < 0) continue;
    const uint32_t r = uint32_t(std::lround(twice.X(i) / 0.02));
    EXPECT_TRUE(twice.Y(i) == 2 * scopetest::TempOf(r) || (r > 0 && twice.Y(i) == 2 * scopetest::TempOf(r - 1)))
        << twice.X(i);
  }
  EXPECT_GT(Points("Ramp").Count(), 50u);
  // "Elsewhere" names "gone.dat": the "Temp" of the first file shown stands
  // in (at the times of its records, its values).
  const TChartValues& elsewhere = Points("Elsewhere");
  ASSERT_GT(elsewhere.Count(), 50u);
  size_t atRecords = 0;
  for (size_t i = 0; i < elsewhere.Count(); ++i) {
    const double records = elsewhere.X(i) / 0.01;
    if (elsewhere.X(i) < 0 || std::fabs(records - std::round(records)) > 1e-6) continue;
    ++atRecords;
    EXPECT_DOUBLE_EQ(elsewhere.Y(i), scopetest::TempOf(uint32_t(std::lround(records)))) << elsewhere.X(i);
  }
  EXPECT_GT(atRecords, 10u);
  EXPECT_TRUE(boxes.Requests().empty());
}

// A container the user may only read is made writable as the scope's
// "Load calculated signals" loads it, so that its changes can be saved there.
TEST_F(ScopeCalculated, AReadOnlyContainerIsMadeWritableAsItLoads) {
  const std::string path = dir.file("calc.ccs");
  scopetest::WriteCcs(path, "run.mdf");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  frame->ChooseCalculatedFile = [&] { return path; };
  frame->Action("actLoadCalculatedSignals")->trigger();
  EXPECT_GE(RowOf("Twice"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A history method shows the history of its method and input as they are
// after an edit through "Edit calculated signal": another method, or an
// input whose expression changed.
TEST_F(ScopeCalculated, EditedHistoryMethodsAndTheirInputsShowTheirNewHistory) {
  // The dialog the action opens, filled and closed with OK.
  const auto confirm = [&](const char* action, const std::function<void(TfrmCalculated&)>& fill) {
    bool seen = false;
    OnDialog<TfrmCalculated>(seen, [&](TfrmCalculated& d) {
      fill(d);
      QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    frame->Action(action)->trigger();
    ASSERT_TRUE(seen);
  };
  const auto add = [&](const std::function<void(TfrmCalculated&)>& fill) { confirm("actAddCalculated", fill); };
  const auto edit = [&](const QString& name, const std::function<void(TfrmCalculated&)>& change) {
    frame->SelectOnlyRow(RowOf(name) + 1);
    confirm("actEditCalculated", change);
  };
  // A method chosen empties its fields: its input is picked again.
  const auto method = [](TfrmCalculated& d, const char* name) {
    d.cbMethod->setCurrentIndex(d.cbMethod->findText(name));
    EXPECT_EQ(d.cbMethod->currentText(), name);
    d.BrowseForItem = [] { return std::string("Base"); };
    QTest::mouseClick(d.btnBrowseSignalsCustom, Qt::LeftButton);
  };
  // Every point of "Hist" at a record's time is the running value of the
  // input up to that record (or, where the two times differ in their last
  // bit, up to the record before).
  const auto expectHistory = [&](const std::function<double(double, double)>& step, double factor) {
    const TChartValues& points = Points("Hist");
    ASSERT_GT(points.Count(), 50u);
    for (size_t i = 0; i < points.Count(); ++i) {
      if (points.X(i) < 0) continue;
      const uint32_t r = uint32_t(std::lround(points.X(i) / 0.01));
      double before = NAN, upTo = factor * scopetest::TempOf(0);
      for (uint32_t k = 1; k <= r; ++k) {
        before = upTo;
        upTo = step(upTo, factor * scopetest::TempOf(k));
      }
      EXPECT_TRUE(std::fabs(points.Y(i) - upTo) < 1e-9 || std::fabs(points.Y(i) - before) < 1e-9)
          << points.X(i) << " " << points.Y(i);
    }
  };
  add([](TfrmCalculated& d) {
    d.edtName->setText("Base");
    d.edtFormula->setPlainText("{run.dat|Temp}");
  });
  add([&](TfrmCalculated& d) {
    d.edtName->setText("Hist");
    QTabBar* tabs = d.pcCalculatedType->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(cpPredefined).center());
    method(d, "Maximum");
  });
  ASSERT_GE(RowOf("Hist"), 0);
  const auto maximum = [](double a, double b) { return std::max(a, b); };
  expectHistory(maximum, 1);
  // Another method: the running minimum, not the maximum read again.
  edit("Hist", [&](TfrmCalculated& d) { method(d, "Minimum"); });
  expectHistory([](double a, double b) { return std::min(a, b); }, 1);
  // Its input's expression changed: the history of the new values.
  edit("Base", [](TfrmCalculated& d) { d.edtFormula->setPlainText("0 - 3 * {run.dat|Temp}"); });
  expectHistory([](double a, double b) { return std::min(a, b); }, -3);
  EXPECT_TRUE(boxes.Requests().empty());
}

}  // namespace

namespace {

// A scope under the viewer state form over "run.dat", with "Sum" added
// through the editor; emptying "< Calculated Signals >" in the item manager
// takes it from the scope before it is freed.
struct ScopeCalculatedUnderViewer : scopetest::GlobalScopeTest {
  void SetUp() override {
    GlobalScopeTest::SetUp();
    WireScopeTools(*frame);
    WireScopeFramePanels(*frame);
    ASSERT_TRUE(scopetest::WriteMdf(dir.file("run.dat"), 201, 0.01));
    Open("run.dat");
    bool seen = false;
    OnDialog<TfrmCalculated>(seen, [](TfrmCalculated& d) {
      d.edtName->setText("Sum");
      d.edtFormula->setPlainText("{run.dat|Temp} + {run.dat|Load}");
      QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    frame->Action("actAddCalculated")->trigger();
    ASSERT_TRUE(seen);
    ASSERT_GE(Row("Sum"), 0);
  }
  int Row(const QString& name) {
    for (int r = 0; r < frame->Grid().rowCount(); ++r)
      if (frame->Grid().item(r, 3) && frame->Grid().item(r, 3)->text() == name) return r;
    return -1;
  }
  // Chooses "< Calculated Signals >" in an item manager and closes it, Yes
  // to the question.
  void EmptyBuiltIn(TfrmAddSignal& d) {
    for (int r = 0; r < d.lstFiles->count(); ++r)
      if (d.lstFiles->item(r)->text() == "< Calculated Signals >") d.lstFiles->setCurrentRow(r);
    ASSERT_EQ(d.lstFiles->currentItem()->text(), "< Calculated Signals >");
    boxes.QueueAnswer(mrYes);
    d.actCloseFile->trigger();
    EXPECT_TRUE(Core().CCSReader->GetDefaultRoot()->Signals.empty());
  }
};

TEST_F(ScopeCalculatedUnderViewer, EmptyingTheBuiltInContainerFromAddTakesTheSignalFromTheScope) {
  bool seen = false;
  OnDialog<TfrmAddSignal>(seen, [this](TfrmAddSignal& d) {
    EmptyBuiltIn(d);
    d.reject();
  });
  frame->Action("actAddPin")->trigger();
  ASSERT_TRUE(seen);
  EXPECT_EQ(Row("Sum"), -1);
  EXPECT_GE(Row("Temp"), 0);
}

// The editor's item picker empties the container of the edited signal: the
// editor writes nothing into it, and the scope has let go of it.
TEST_F(ScopeCalculatedUnderViewer, EmptyingTheBuiltInContainerFromTheEditorsPickerLeavesTheEditedSignal) {
  frame->SelectOnlyRow(Row("Sum") + 1);
  bool edited = false, picked = false;
  OnDialog<TfrmCalculated>(edited, [&](TfrmCalculated& d) {
    OnDialog<TfrmAddSignal>(picked, [this](TfrmAddSignal& p) {
      EmptyBuiltIn(p);
      p.reject();
    });
    QTest::mouseClick(d.TokenButton("..."), Qt::LeftButton);
    d.edtName->setText("Renamed");
    QTest::mouseClick(d.btnOK, Qt::LeftButton);
  });
  frame->Action("actEditCalculated")->trigger();
  ASSERT_TRUE(edited);
  ASSERT_TRUE(picked);
  EXPECT_EQ(Row("Sum"), -1);
  EXPECT_EQ(Row("Renamed"), -1);
  EXPECT_TRUE(Core().CCSReader->GetDefaultRoot()->Signals.empty());
}

}  // namespace
