#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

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

// A box given a caption takes it as its title; its type still gives the icon.
TEST(QtMessageService, ACaptionTitlesTheBox) {
  qdektest::qtApp();
  TQtMessageService service;
  struct Case {
    TMsgDlgType type;
    std::string caption;
    QString title;
    QMessageBox::Icon icon;
  } cases[] = {
      {mtWarning, "CAN DRIVER", "CAN DRIVER", QMessageBox::Warning},
      {mtCustom, "Security info", "Security info", QMessageBox::NoIcon},
      {mtError, "", "Error", QMessageBox::Critical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    TMessageDialogRequest r;
    r.Text = "x";
    r.Type = c.type;
    r.Caption = c.caption;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle();
      icon = box->icon();
      box->buttons().front()->click();
    });
    EXPECT_EQ(service.ShowMessageDialog(r), mrOk);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(icon, c.icon);
  }
}

// A reader's report of hundreds of lines (one per channel of a large file)
// once made a box taller than the screen, its OK button out of reach. The box
// shows the first lines and how many more there are, all of them in its
// details, and stays on the screen wherever it was asked to stand.
TEST(QtMessageService, ManyLinesShowTheFirstOnesAndTheButtonsFitTheScreen) {
  qdektest::qtApp();
  TQtMessageService service;
  struct Case {
    const char* what;
    std::string text;
    int y;
    const char* more;
  } cases[] = {
      {"300 lines", "", -1, "285 more lines are in the details."},
      {"300 lines asked low", "", 5000, "285 more lines are in the details."},
      {"one line of 20,000 characters", std::string(20000, 'x'), -1, nullptr},
  };
  for (int i = 0; i < 300; ++i)
    cases[0].text += "Channel block " + std::to_string(i) + ": Block have more bytes than expected.\n";
  cases[1].text = cases[0].text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMessageDialogRequest r;
    r.Text = c.text;
    r.Type = mtWarning;
    r.Y = c.y;
    QString shown, details;
    QRect frame, button;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      shown = box->text();
      details = box->detailedText();
      frame = box->frameGeometry();
      QAbstractButton* ok = box->buttons().value(0);
      ASSERT_NE(ok, nullptr);
      button = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
      ok->click();
    });
    EXPECT_EQ(service.ShowMessageDialog(r), mrOk);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.height() << " " << frame.width();
    EXPECT_TRUE(screen.contains(button));
    EXPECT_LE(shown.count('\n'), 17);
    EXPECT_LE(shown.size(), 2000);
    EXPECT_EQ(details, QString::fromStdString(c.text));
    if (c.more) {
      EXPECT_TRUE(shown.endsWith(c.more)) << shown.toStdString();
    }
  }
}

// A box that tells its closing apart: with one OK button, OK answers OK, and
// its close box or Esc answer what the request names; a box that does not
// ask for it takes its lone button for them, as before. The box shows no
// button but its own.
TEST(QtMessageService, ClosingWithoutAChoiceAnswersWhatTheBoxAsks) {
  qdektest::qtApp();
  TQtMessageService service;
  struct Case {
    const char* how;
    TModalResult closed;  // the request's ClosedResult
    std::function<void(QMessageBox&)> act;
    TModalResult answer;
  };
  const auto press = [](const QString& caption) {
    return [caption](QMessageBox& box) {
      for (QAbstractButton* b : box.buttons())
        if (b->text() == caption) b->click();
    };
  };
  const auto escape = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
  const auto closeBox = [](QMessageBox& box) { box.close(); };
  const Case cases[] = {
      {"OK", mrCancel, press("OK"), mrOk},
      {"Esc", mrCancel, escape, mrCancel},
      {"the close box", mrCancel, closeBox, mrCancel},
      {"Esc, no answer of its own", mrNone, escape, mrOk},
      {"the close box, no answer of its own", mrNone, closeBox, mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TMessageDialogRequest r;
    r.Text = "The offset has exceeded the recommended manufacturing tolerances.";
    r.Type = mtWarning;
    r.ClosedResult = c.closed;
    QStringList shown;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      for (QAbstractButton* b : box->buttons())
        if (b->isVisible()) shown << b->text();
      c.act(*box);
    });
    EXPECT_EQ(service.ShowMessageDialog(r), c.answer);
    EXPECT_EQ(shown, QStringList{"OK"});
  }
}
