// The scope column settings: moves change the shared table at once, widths
// that are no numbers fall back, nothing visible is refused, and OK writes
// the 52 keys of the settings file.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "QtTestApp.h"
#include "TestSupport.h"
#include "platform/IniFiles.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXScopeColumns.h"

namespace {

// The dialog shown over the default columns and a settings file of its own.
class ScopeColumnsDialog : public ::testing::Test {
 protected:
  void SetUp() override { dialog.show(); }

  QApplication& app = qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  qdektest::TempDir dir;
  TScopeColumns columns = DefaultScopeColumns();
  TfrmScopeColumns dialog{columns, dir.file("settings.ini")};
};

TEST_F(ScopeColumnsDialog, EditsTheTableAndTheSettings) {
  QTableWidget* grid = dialog.gridScopeColumns;
  ASSERT_EQ(grid->rowCount(), int(columns.size()));
  const std::string first = grid->item(0, 3)->text().toStdString();
  const std::string second = grid->item(1, 3)->text().toStdString();

  grid->setCurrentCell(0, 1);
  dialog.actMoveUp->trigger();  // the first row cannot go up
  EXPECT_EQ(grid->item(0, 3)->text().toStdString(), first);
  dialog.actMoveDown->trigger();
  EXPECT_EQ(grid->item(0, 3)->text().toStdString(), second);
  EXPECT_EQ(grid->currentRow(), 1);
  // The swap is in the shared table already.
  for (const TScopeColumn& c : columns)
    if (c.Hint == first) {
      EXPECT_EQ(c.Index, 1);
    }

  grid->item(2, 2)->setText("abc");
  const std::string stored = [&] {
    for (const TScopeColumn& c : columns)
      if (c.Hint == grid->item(2, 3)->text().toStdString()) return std::to_string(c.Width);
    return std::string();
  }();
  EXPECT_EQ(grid->item(2, 2)->text().toStdString(), stored);

  dialog.actUncheckAll->trigger();
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "You have to leave at least one visible column!");
  dialog.actCheckAll->trigger();
  grid->item(0, 1)->setText("#");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  TMemIniFile ini(dir.file("settings.ini"));
  std::vector<std::string> keys;
  ini.ReadSection("nxOscilloscope", keys);
  EXPECT_EQ(keys.size(), 52u);
  for (const TScopeColumn& c : columns)
    if (c.Hint == second) {
      EXPECT_EQ(c.Caption, "#");
    }
}

// A caption and a width typed but not yet stored move with their row and
// are what OK stores.
TEST_F(ScopeColumnsDialog, MovesKeepWhatWasTyped) {
  QTableWidget* grid = dialog.gridScopeColumns;
  const std::string hint = grid->item(1, 3)->text().toStdString();
  grid->item(1, 1)->setText("Mine");
  grid->item(1, 2)->setText("77");
  grid->setCurrentCell(1, 1);
  dialog.actMoveUp->trigger();
  ASSERT_EQ(grid->item(0, 3)->text().toStdString(), hint);
  EXPECT_EQ(grid->item(0, 1)->text().toStdString(), "Mine");
  EXPECT_EQ(grid->item(0, 2)->text().toStdString(), "77");
  grid->setCurrentCell(0, 1);
  dialog.actMoveDown->trigger();
  ASSERT_EQ(grid->item(1, 3)->text().toStdString(), hint);
  EXPECT_EQ(grid->item(1, 1)->text().toStdString(), "Mine");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  for (const TScopeColumn& c : columns)
    if (c.Hint == hint) {
      EXPECT_EQ(c.Caption, "Mine");
      EXPECT_EQ(c.Width, 77);
    }
}

TEST_F(ScopeColumnsDialog, AWidthNoPixelCountHoldsRevertsToTheStoredOne) {
  QTableWidget* grid = dialog.gridScopeColumns;
  const std::string hint = grid->item(0, 3)->text().toStdString();
  int32_t stored = 0;
  for (const TScopeColumn& c : columns)
    if (c.Hint == hint) stored = c.Width;
  // Typed width, then what the cell shows and OK stores.
  const struct {
    const char* typed;
    std::string shown;
    int64_t saved;
  } cases[] = {
      {"1e12", std::to_string(stored), stored},
      {"-3e9", std::to_string(stored), stored},
      {"2147483647.6", std::to_string(stored), stored},
      {"2147483647.4", "2147483647.4", 2147483647},
      {"64.5", "64.5", 65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    grid->item(0, 2)->setText(c.typed);
    EXPECT_EQ(grid->item(0, 2)->text().toStdString(), c.shown);
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    TMemIniFile ini(dir.file("settings.ini"));
    int64_t saved = -1;
    for (size_t n = 1; n <= columns.size(); ++n)
      if (columns[n - 1].Hint == hint)
        saved = ini.ReadInteger("nxOscilloscope", "ScopeColumn" + std::to_string(n) + "Width", -1);
    EXPECT_EQ(saved, c.saved);
    dialog.setResult(0);
  }
}

}  // namespace
