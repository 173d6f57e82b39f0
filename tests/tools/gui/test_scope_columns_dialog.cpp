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

TEST(ScopeColumnsDialog, EditsTheTableAndTheSettings) {
  qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped(messages);
  qdektest::TempDir dir;
  TScopeColumns columns = DefaultScopeColumns();
  TfrmScopeColumns dialog(columns, dir.file("settings.ini"));
  dialog.show();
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
