// The scale, time-axis and time-offset dialogs: what OK accepts and refuses
// (numbers with "." only), and the time window that keeps 0.1 s.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "QtTestApp.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXCustomScale.h"
#include "tools/gui/CFormNXTimeAxis.h"
#include "tools/gui/CFormNXTimeOffset.h"

namespace {

// Drives the three dialogs through their widgets, typing into the edits and clicking OK, then
// reads the outcome from result(), the dialog's values and the recorded messages. The headless
// service takes the place of message boxes, so a refusal shows up as a recorded request. Those
// records last for a whole test, which is why the loops clear them before each case.
class SmallDialogsTest : public ::testing::Test {
 protected:
  // Qt widgets need an application object before they are built; the test bodies create the
  // dialogs after this.
  void SetUp() override { qdektest::qtApp(); }
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
};

TEST_F(SmallDialogsTest, ScaleDialogChecksLowThenHigh) {
  struct Case {
    const char* low;
    const char* high;
    const char* message;  // nullptr: accepted
  };
  const Case cases[] = {
      {"1,5", "10", "Low axis range is not valid!"},
      {"1.5", "", "High axis range is not valid!"},
      {"x", "y", "Low axis range is not valid!"},
      {"10", "5", nullptr},  // low above high is taken as it stands
      {"-2.5", "1e3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.low) + " / " + c.high);
    messages.ClearRequests();
    // A new dialog for each case, so no result is carried over from the one before.
    TfrmCustomScale dialog;
    dialog.show();
    dialog.edtAxisScaleMin->setText(c.low);
    dialog.edtAxisScaleMax->setText(c.high);
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    if (c.message) {
      // Exactly one message even for "x" / "y", where both are wrong: the low value is reported
      // and the high one is not.
      ASSERT_EQ(messages.Requests().size(), 1u);
      EXPECT_EQ(messages.Requests()[0].Text, c.message);
      EXPECT_EQ(messages.Requests()[0].Type, mtError);
      EXPECT_TRUE(dialog.isVisible());
    } else {
      EXPECT_TRUE(messages.Requests().empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
  }
  TfrmCustomScale dialog;
  dialog.show();
  EXPECT_FALSE(dialog.edtColor->isEnabled());
  QTest::mouseClick(dialog.cbChangeColor, Qt::LeftButton);
  EXPECT_TRUE(dialog.edtColor->isEnabled());
  // Ticking the box only enables the colour edit; no colour is chosen yet.
  EXPECT_FALSE(dialog.edtColor->SelectedColor().isValid());
}

TEST_F(SmallDialogsTest, TimeAxisKeepsATenthOfASecond) {
  TfrmTimeAxis dialog;
  dialog.TimeFrom = 3;
  dialog.TimeTo = 8.25;
  dialog.show();
  EXPECT_DOUBLE_EQ(dialog.edtTimeFrom->value(), 3);
  EXPECT_DOUBLE_EQ(dialog.edtTimeTo->value(), 8.25);
  EXPECT_DOUBLE_EQ(dialog.edtTimeTo->minimum(), 3.1);
  // 1 lies below the minimum of 3 + 0.1, so the spin box clamps it to 3.1, which in turn limits
  // the start to 3.1 - 0.1 = 3.0.
  dialog.edtTimeTo->setValue(1);
  EXPECT_DOUBLE_EQ(dialog.edtTimeTo->value(), 3.1);
  EXPECT_DOUBLE_EQ(dialog.edtTimeFrom->maximum(), 3.0);
  dialog.edtTimeFrom->setValue(2);
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(dialog.TimeFrom, 2);
  EXPECT_DOUBLE_EQ(dialog.TimeTo, 3.1);
  // The two edits stand side by side.
  EXPECT_LT(dialog.edtTimeFrom->geometry().right(), dialog.edtTimeTo->geometry().left());
}

TEST_F(SmallDialogsTest, TimeOffsetRefusesWhatIsNoNumber) {
  for (const char* text : {"", "1,5", "abc"}) {
    SCOPED_TRACE(text);
    messages.ClearRequests();
    TfrmTimeOffset dialog;
    dialog.show();
    dialog.edtTimeOffset->setText(text);
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    ASSERT_EQ(messages.Requests().size(), 1u);
    EXPECT_EQ(messages.Requests()[0].Text, "Time offset value is in incorrect format!");
    EXPECT_TRUE(dialog.isVisible());
  }
  // The last refused text left one request, which would fail the empty check below.
  messages.ClearRequests();
  TfrmTimeOffset dialog;
  dialog.show();
  dialog.edtTimeOffset->setText("-2.5");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_TRUE(messages.Requests().empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(dialog.TimeOffset(), -2.5);
}

}  // namespace
