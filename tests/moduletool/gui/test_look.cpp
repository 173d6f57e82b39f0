// The module tool's look: grids, list boxes and what it leaves alone.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "QtTestApp.h"
#include "moduletool/gui/FormHelpers.h"
#include "moduletool/gui/untInit.h"

namespace {

TEST(Look, GridsListsAndEditsOfAFormAndOfAFrameInIt) {
  qdektest::qtApp();
  QDialog form;
  auto* layout = new QVBoxLayout(&form);
  auto* frame = new QWidget(&form);  // a frame: its own children are walked too
  auto* frameLayout = new QVBoxLayout(frame);
  auto* grid = new QTableWidget(3, 2, frame);
  frameLayout->addWidget(grid);
  auto* list = new QListWidget(&form);
  list->addItems({"first", "second"});
  auto* bar = new QToolBar(&form);
  QAction* action = bar->addAction("New");
  auto* edit = new QLineEdit(&form);
  edit->setStyleSheet("background: yellow;");
  layout->addWidget(frame);
  layout->addWidget(list);
  layout->addWidget(edit);
  layout->addWidget(bar);
  ApplyLook(&form);

  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 16);
  EXPECT_EQ(grid->font().family(), "Verdana");
  EXPECT_EQ(grid->font().pointSize(), 8);
  EXPECT_FALSE(grid->showGrid());
  EXPECT_EQ(list->font().pointSize(), 9);
  EXPECT_EQ(edit->styleSheet(), "background: yellow;");
  // Tool-bar buttons take the styler's caption font.
  bar->ensurePolished();
  QWidget* button = bar->widgetForAction(action);
  button->ensurePolished();
  EXPECT_EQ(button->font().family(), "Segoe UI");

  // A selected list item: the selected colour with black text; the others
  // keep the list's own colour.
  form.resize(300, 300);
  form.show();
  list->setCurrentRow(1);
  QApplication::processEvents();
  const QImage image = list->viewport()->grab().toImage();
  const QRect selected = list->visualItemRect(list->item(1));
  const QRect other = list->visualItemRect(list->item(0));
  EXPECT_EQ(image.pixelColor(selected.right() - 2, selected.center().y()), qdeklook::kSelected);
  EXPECT_EQ(image.pixelColor(other.right() - 2, other.center().y()), list->palette().color(QPalette::Base));
}

TEST(Look, DropDownsAreAsWideAsTheirWidestItem) {
  qdektest::qtApp();
  QComboBox combo;
  combo.resize(60, 20);
  combo.addItems({"1", "2"});
  EXPECT_EQ(FitDropDownWidth(&combo), 60);
  combo.addItem("K-type (-200 +1300 degC) with a long explanation");
  const int one = FitDropDownWidth(&combo);
  EXPECT_GT(one, 60);
  combo.setMaxVisibleItems(3);  // now the list is full: room for two bars
  EXPECT_GT(FitDropDownWidth(&combo), one);
}

}  // namespace
