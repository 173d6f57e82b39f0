#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "QtTestApp.h"
#include "platform/gui/QtMessageService.h"

namespace {

// Clicks the button with the caption once the box is up.
void clickLater(const QString& caption, QPoint* where = nullptr, QColor* colour = nullptr) {
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    if (where) *where = box->pos();
    if (colour) *colour = box->palette().color(QPalette::Window);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == caption) b->click();
  });
}

}  // namespace

TEST(QtMessageService, ReturnsTheClickedButtonsResult) {
  qdektest::qtApp();
  TQtMessageService service;
  TMessageDialogRequest r;
  r.Text = "Are you sure you want to abort the process?";
  r.Type = mtConfirmation;
  r.Buttons = {mbYes, mbNo};
  clickLater("&No");
  EXPECT_EQ(service.ShowMessageDialog(r), mrNo);
  clickLater("&Yes");
  EXPECT_EQ(service.ShowMessageDialog(r), mrYes);
}

TEST(QtMessageService, PlacesAndColoursTheBox) {
  qdektest::qtApp();
  TQtMessageService service;
  TMessageDialogRequest r;
  r.Text = "x";
  r.X = 100;
  r.Color = 0x0000FF;  // red as 0x00BBGGRR
  QPoint where;
  QColor colour;
  clickLater("OK", &where, &colour);
  EXPECT_EQ(service.ShowMessageDialog(r), mrOk);
  EXPECT_EQ(where.x(), 100);
  EXPECT_EQ(colour, QColor(255, 0, 0));
}
