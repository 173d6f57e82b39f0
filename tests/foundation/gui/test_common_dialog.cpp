/*
 * Runs a modal dialog over a window and over a widget inside it, and checks its position from the
 * frame rectangles and its result from accept or reject.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>

#include "QtTestApp.h"
#include "foundation/gui/CUnitNXCommonDialog.h"

TEST(CommonDialog, RunsCentredOverItsOwner) {
  qdektest::qtApp();
  QWidget owner;
  owner.setGeometry(100, 100, 400, 300);
  owner.show();
  QDialog box;
  box.resize(200, 100);
  QRect shownAt;
  // The call below blocks until the dialog closes, so the timer is set up first. It fires inside
  // the dialog's event loop, where it notes the position and ends the dialog.
  QTimer::singleShot(0, [&] {
    shownAt = box.frameGeometry();
    box.accept();
  });
  EXPECT_TRUE(ExecuteCenteredDlg(box, &owner));
  QRect o = owner.frameGeometry();
  EXPECT_EQ(shownAt.left(), o.left() + (o.width() - shownAt.width()) / 2);
  EXPECT_EQ(shownAt.top(), o.top() + (o.height() - shownAt.height()) / 2);

  QTimer::singleShot(0, [&] { box.reject(); });
  EXPECT_FALSE(ExecuteCenteredDlg(box, &owner));

  // Opened from a widget inside the window: over that widget where it is on the screen.
  QWidget page(&owner);
  page.setGeometry(150, 120, 240, 160);
  page.show();
  QTimer::singleShot(0, [&] {
    shownAt = box.frameGeometry();
    box.accept();
  });
  EXPECT_TRUE(ExecuteCenteredDlg(box, &page));
  const QRect p(page.mapToGlobal(QPoint(0, 0)), page.size());
  EXPECT_EQ(shownAt.left(), p.left() + (p.width() - shownAt.width()) / 2);
  EXPECT_EQ(shownAt.top(), p.top() + (p.height() - shownAt.height()) / 2);
}
