// The scope settings dialog: opened on its track page it writes the track
// keys; OK keeps at least one visible column, applies the gap and hide-chart
// rules at once and tells every registered scope frame.
// First: the reader names a member "signals", which Qt's keyword macro rewrites.
#include "recording/TYVDReader.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "../ViewerOptions.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFormNXScopeSettings.h"

using qdektest::TempDir;

namespace {

struct Scope : TnxViewerReceiver {
  std::vector<uint32_t> messages;
  void ViewerMessage(uint32_t message, const void*) override { messages.push_back(message); }
};

struct ScopeSettingsTest : ::testing::Test {
  TempDir dir;
  THeadlessMessageService boxes;
  TScopedMessageService scoped{boxes};
  std::unique_ptr<TnxGlobal> global;

  void SetUp() override {
    qdektest::qtApp();
    ScopeColumns = DefaultScopeColumns();
    global = std::make_unique<TnxGlobal>(qdektest::ViewerOptions(dir));
  }
  void TearDown() override { ScopeColumns = DefaultScopeColumns(); }
};

TEST_F(ScopeSettingsTest, TrackPageWritesItsKeysAndScopesAreTold) {
  Scope scope;
  global->RegisterScope(&scope);
  TfrmScopeSettings dialog(*global);
  dialog.SelectTrackPage();
  dialog.show();
  EXPECT_EQ(dialog.pcOptions->currentWidget(), dialog.pgTrackOverlay);
  EXPECT_EQ(dialog.edtTrackScale->value(), 100);  // defaults when nothing is stored
  EXPECT_EQ(dialog.edtTrackMarkerSize->value(), 20);
  EXPECT_TRUE(dialog.cbDistanceAxis->isChecked());
  EXPECT_EQ(dialog.edtTrackScale->minimum(), 10);
  EXPECT_EQ(dialog.edtTrackScale->maximum(), 100);

  dialog.cbColorMap->setCurrentIndex(1);
  dialog.cbUnits->setCurrentIndex(2);
  dialog.edtTrackMarkerSize->setValue(35);
  dialog.edtTrackScale->setValue(15);
  dialog.cbDistanceAxis->setChecked(false);
  dialog.cbGap->setChecked(true);
  dialog.edtGap->setText("soon");
  dialog.cbHideChart->setChecked(true);
  dialog.edtHideChartSamples->setValue(7);
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  TMemIniFile ini(global->GetSettingsFileName());
  EXPECT_EQ(ini.ReadString("nxTrackOverlay", "ColorMap", ""), "1");
  EXPECT_EQ(ini.ReadString("nxTrackOverlay", "MeasureUnits", ""), "2");
  EXPECT_EQ(ini.ReadString("nxTrackOverlay", "TrackMarkerSize", ""), "35");
  EXPECT_EQ(ini.ReadString("nxTrackOverlay", "TrackScale", ""), "15");
  EXPECT_EQ(ini.ReadString("nxTrackOverlay", "DistanceAxis", ""), "0");
  EXPECT_EQ(ini.ReadString("nxGeneral", "MaximumGapSize", ""), "60000");  // not a number
  EXPECT_EQ(ini.ReadString("nxGeneral", "UseMaximumGapSize", ""), "1");
  EXPECT_EQ(ini.ReadString("nxGeneral", "ChartMinumumItemSamples", ""), "7");
  EXPECT_EQ(ini.ReadString("nxOscilloscope", "ShowLabels", ""), "1");
  EXPECT_EQ(ini.ReadString("nxOscilloscope", "Line3Color", ""), std::to_string(0x008000));
  EXPECT_EQ(ini.ReadString("nxOscilloscope", "ScopeColumn1Visible", ""), ScopeColumns[0].Visible ? "1" : "0");
  EXPECT_EQ(global->YVDReader->MaximumGapAllowed, 60000);
  EXPECT_TRUE(global->YVDReader->UseGapToTabConvert);
  EXPECT_EQ(global->ChartMinItemSamples, 7);
  EXPECT_EQ(scope.messages, (std::vector<uint32_t>{WM_SCOPE_APPLYSETTINGS}));
  global->UnregisterScope(&scope);
}

// MAT volumes are set in the settings file only: the dialog offers no control
// for them, and its OK leaves both keys and their values as they were.
TEST_F(ScopeSettingsTest, MatlabVolumesStayWithTheSettingsFile) {
  const std::string file = dir.file("data/Settings/Dastrel.ini");
  ForceDirectories(ExtractFilePath(file));
  qdektest::writeAll(file, "[nxGeneral]\nUseMatlabSplit=1\nMatlabMaxPoints=123\n");
  global = std::make_unique<TnxGlobal>(qdektest::ViewerOptions(dir, "program/QDekCal.ini", "Dastrel"));
  ASSERT_EQ(global->GetSettingsFileName(), file);
  ASSERT_TRUE(global->UseMatlabSplit);
  TfrmScopeSettings dialog(*global);
  dialog.show();
  // "Advanced settings": hide charts, close empty scopes and the gap, nothing more.
  const QWidget* advanced = dialog.cbGap->parentWidget();
  EXPECT_EQ(advanced->findChildren<QCheckBox*>().size(), 3);
  EXPECT_EQ(advanced->findChildren<QSpinBox*>().size(), 1);
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString("nxGeneral", "UseMatlabSplit", ""), "1");
  EXPECT_EQ(ini.ReadString("nxGeneral", "MatlabMaxPoints", ""), "123");
  EXPECT_TRUE(global->UseMatlabSplit);
  EXPECT_EQ(global->MatlabMaxPoints, 123);
}

TEST_F(ScopeSettingsTest, NoVisibleColumnKeepsTheDialogOpen) {
  TfrmScopeSettings dialog(*global);
  dialog.show();
  QTest::mouseClick(dialog.btnUncheckAll, Qt::LeftButton);
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.pcOptions->currentWidget(), dialog.pgItemGridColumns);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].Text, "You have to leave at least one visible column!");
  EXPECT_FALSE(FileExists(global->GetSettingsFileName()) &&
               TMemIniFile(global->GetSettingsFileName()).SectionExists("nxTrackOverlay"));
}

// A click anywhere in a row's mark cell, on its box or beside it, flips the
// mark once; moving a row takes along the mark, caption and width typed
// there and not confirmed yet.
TEST_F(ScopeSettingsTest, ColumnMarksFlipOnAClickAndMovedRowsKeepWhatWasTyped) {
  TfrmScopeSettings dialog(*global);
  dialog.show();
  auto* grid = dialog.gridScopeColumns;
  ASSERT_GE(grid->rowCount(), 3);
  for (int x : {8, grid->columnWidth(0) - 4}) {
    SCOPED_TRACE(x);
    const Qt::CheckState before = grid->item(2, 0)->checkState();
    const QRect cell = grid->visualItemRect(grid->item(2, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + x, cell.center().y()));
    EXPECT_NE(grid->item(2, 0)->checkState(), before);
  }
  const Qt::CheckState mark = grid->item(2, 0)->checkState();
  const QString hint = grid->item(2, 3)->text();
  grid->item(2, 1)->setText("Signal");
  grid->item(2, 2)->setText("77");
  grid->setCurrentCell(2, 1);
  QTest::mouseClick(dialog.btnMoveUp, Qt::LeftButton);
  EXPECT_EQ(grid->item(1, 3)->text(), hint);
  EXPECT_EQ(grid->item(1, 0)->checkState(), mark);
  EXPECT_EQ(grid->item(1, 1)->text(), "Signal");
  EXPECT_EQ(grid->item(1, 2)->text(), "77");
  EXPECT_EQ(grid->currentRow(), 1);
}

TEST_F(ScopeSettingsTest, ColumnGridMovesRowsAndRestoresBadWidths) {
  TfrmScopeSettings dialog(*global);
  dialog.show();
  auto* grid = dialog.gridScopeColumns;
  ASSERT_GE(grid->rowCount(), 2);
  const QString first = grid->item(0, 3)->text(), second = grid->item(1, 3)->text();
  grid->setCurrentCell(0, 1);
  QTest::mouseClick(dialog.btnMoveUp, Qt::LeftButton);  // the first row cannot go up
  EXPECT_EQ(grid->item(0, 3)->text(), first);
  QTest::mouseClick(dialog.btnMoveDown, Qt::LeftButton);
  EXPECT_EQ(grid->item(0, 3)->text(), second);
  EXPECT_EQ(grid->item(1, 3)->text(), first);
  EXPECT_EQ(grid->currentRow(), 1);

  // A typed width is kept as a whole number; a word, or a number no pixel
  // count holds, gives the stored width back.
  const std::string width = grid->item(1, 2)->text().toStdString();
  const struct {
    const char* typed;
    std::string shown;
  } cases[] = {{"120", "120"},   {"80.7", "80"}, {"wide", width},      {"1e12", width},
               {"-1e12", width}, {"inf", width}, {"2147483648", width}};
  for (const auto& c : cases) {
    grid->item(1, 2)->setText(c.typed);
    EXPECT_EQ(grid->item(1, 2)->text().toStdString(), c.shown) << c.typed;
  }
  grid->item(1, 2)->setText("1e12");
  QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  const TMemIniFile ini(global->GetSettingsFileName());
  for (size_t n = 1; n <= ScopeColumns.size(); ++n) {
    const std::string key = "ScopeColumn" + std::to_string(n) + "Width";
    EXPECT_EQ(ini.ReadString("nxOscilloscope", key, ""), std::to_string(ScopeColumns[n - 1].Width)) << key;
    EXPECT_LT(ScopeColumns[n - 1].Width, 100000) << key;
  }
}

}  // namespace
