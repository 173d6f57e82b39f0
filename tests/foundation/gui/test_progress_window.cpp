#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "QtTestApp.h"
#include "foundation/CUnitNXProgressTaskbar.h"
#include "foundation/gui/CFormNXProgress.h"
#include "platform/MessageDialogs.h"
#include "platform/TaskbarList.h"

namespace {

// A progress window on a clock the test moves by hand.
struct Fixture {
  Fixture() {
    form = std::make_unique<TfrmProgress>(&owner);
    form->Clock = [this] { return now; };
    form->ProcessMessages = [this] { ++pumps; };
  }
  void advanceMs(double ms) { now += ms / MSecsPerDay; }

  QApplication& app = qdektest::qtApp();  // before any widget
  QWidget owner;
  TDateTime now = 45000;
  int pumps = 0;
  std::unique_ptr<TfrmProgress> form;
};

struct FakeTaskbar : ITaskbarList {
  explicit FakeTaskbar(std::vector<std::string>& out) : log(out) {}
  bool HrInit() override { return true; }
  bool SetProgressState(int32_t s) override {
    log.push_back("state " + std::to_string(s));
    return true;
  }
  bool SetProgressValue(uint64_t c, uint64_t t) override {
    log.push_back("value " + std::to_string(c) + "/" + std::to_string(t));
    return true;
  }
  std::vector<std::string>& log;
};

}  // namespace

TEST(ProgressWindow, SizesOfOneAndTwoBarRuns) {
  Fixture f;
  EXPECT_EQ(f.form->windowTitle(), "frmProgress");
  f.form->SetSingleMode(true);
  EXPECT_EQ(f.form->height(), 41);
  EXPECT_TRUE(f.form->progressMain->isHidden());
  EXPECT_EQ(f.form->progressSimple->geometry(), QRect(8, 8, TfrmProgress::ClientWidth - 16, 25));
  f.form->SetSingleMode(false);
  EXPECT_EQ(f.form->height(), 66);
  EXPECT_FALSE(f.form->progressMain->isHidden());
  EXPECT_EQ(f.form->progressMain->geometry(), QRect(8, 8, TfrmProgress::ClientWidth - 16, 17));
  EXPECT_EQ(f.form->progressSimple->geometry(), QRect(8, 33, TfrmProgress::ClientWidth - 16, 25));
  // The Abort panel and the close box come with a cancel callback only.
  EXPECT_TRUE(f.form->pnlAbort->isHidden());
  EXPECT_FALSE(f.form->windowFlags() & Qt::WindowCloseButtonHint);
  f.form->SetOnCancel([] {});
  EXPECT_FALSE(f.form->pnlAbort->isHidden());
  EXPECT_TRUE(f.form->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(f.form->btnAbort->text(), "Abort");
}

TEST(ProgressWindow, HiddenForTheFirstSecond) {
  Fixture f;
  f.form->Start("Indexing", 100);
  EXPECT_FALSE(f.owner.isEnabled());
  for (int i = 0; i < 50; ++i) {
    f.advanceMs(19);
    f.form->Step();
  }
  EXPECT_FALSE(f.form->isVisible());  // 950 ms: never shown
  f.advanceMs(60);
  f.form->Step();
  EXPECT_TRUE(f.form->isVisible());
  EXPECT_GE(f.pumps, 1);  // the queue is pumped as the window shows
  f.form->Finish();
  EXPECT_FALSE(f.form->isVisible());
  EXPECT_TRUE(f.owner.isEnabled());
}

TEST(ProgressWindow, RepaintRule) {
  Fixture f;
  const int width = f.form->progressSimple->width();
  f.form->Start("x", width);  // one position per pixel
  f.form->SetSimplePosition(19);
  EXPECT_EQ(f.form->progressSimple->value(), 0);  // 19 pixels within 300 ms: not drawn
  f.form->SetSimplePosition(20);
  EXPECT_EQ(f.form->progressSimple->value(), 20);
  f.form->SetSimplePosition(21);
  EXPECT_EQ(f.form->progressSimple->value(), 20);
  f.advanceMs(301);
  f.form->SetSimplePosition(22);
  EXPECT_EQ(f.form->progressSimple->value(), 22);  // 300 ms passed: any change is drawn
  f.advanceMs(301);
  f.form->SetSimplePosition(width * 3);
  EXPECT_EQ(f.form->progressSimple->value(), width);  // beyond the maximum: drawn as the maximum

  Fixture empty;
  empty.form->Start("x", 0);
  int repaints = empty.form->RepaintCount();
  empty.advanceMs(400);
  empty.form->Step();
  EXPECT_EQ(empty.form->RepaintCount(), repaints);
  EXPECT_EQ(empty.form->progressSimple->value(), 0);
}

TEST(ProgressWindow, PumpsAtMostOnceASecond) {
  Fixture f;
  f.form->Start("x", 1000000);
  f.advanceMs(1001);
  f.form->Step();  // shows the window and pumps
  const int afterShow = f.pumps;
  for (int i = 0; i < 100; ++i) {
    f.advanceMs(9);
    f.form->Step();
  }
  EXPECT_EQ(f.pumps, afterShow);  // 900 ms of steps: no pump
  f.advanceMs(101);
  f.form->Step();
  EXPECT_EQ(f.pumps, afterShow + 1);
}

TEST(ProgressWindow, AbortQuestion) {
  Fixture f;
  THeadlessMessageService answers;
  TScopedMessageService scope(answers);
  int cancels = 0;
  f.form->SetOnCancel([&] { ++cancels; });
  f.form->Start("x", 10);
  f.advanceMs(1100);
  f.form->Step();
  ASSERT_TRUE(f.form->isVisible());

  answers.QueueAnswer(mrNo);
  f.form->btnAbort->click();
  EXPECT_TRUE(f.form->isVisible());
  EXPECT_FALSE(f.form->Aborted());
  ASSERT_EQ(answers.Requests().size(), 1u);
  EXPECT_EQ(answers.Requests()[0].Text, "Are you sure you want to abort the process?");
  EXPECT_EQ(answers.Requests()[0].Type, mtConfirmation);
  EXPECT_EQ(answers.Requests()[0].Buttons, (TMsgDlgButtons{mbYes, mbNo}));

  answers.QueueAnswer(mrYes);
  f.form->close();
  EXPECT_TRUE(f.form->Aborted());
  EXPECT_FALSE(f.form->isVisible());
  EXPECT_EQ(cancels, 1);
  // Nothing moves any more.
  int value = f.form->progressSimple->value();
  f.advanceMs(2000);
  f.form->SetSimplePosition(9);
  f.form->Start("again", 5);
  EXPECT_EQ(f.form->progressSimple->value(), value);
  EXPECT_EQ(f.form->progressSimple->maximum(), 10);
  EXPECT_EQ(cancels, 1);
}

// Esc has no part in the window: it neither hides it nor aborts the run,
// with or without an Abort button, and asks nothing.
TEST(ProgressWindow, EscLeavesTheWindowUp) {
  for (bool cancellable : {false, true}) {
    SCOPED_TRACE(cancellable);
    Fixture f;
    THeadlessMessageService answers;
    TScopedMessageService scope(answers);
    int cancels = 0;
    if (cancellable) f.form->SetOnCancel([&] { ++cancels; });
    f.form->Start("x", 10);
    f.advanceMs(1100);
    f.form->Step();
    ASSERT_TRUE(f.form->isVisible());
    QTest::keyClick(f.form.get(), Qt::Key_Escape);
    EXPECT_TRUE(f.form->isVisible());
    EXPECT_FALSE(f.form->Aborted());
    EXPECT_TRUE(answers.Requests().empty());
    EXPECT_EQ(cancels, 0);
    // The run goes on.
    f.advanceMs(400);
    f.form->SetSimplePosition(5);
    EXPECT_EQ(f.form->progressSimple->value(), 5);
  }
}

TEST(ProgressWindow, TaskBarMirrorsTheRightBar) {
  ReleaseTaskbarList();
  {
    // No task bar on this desktop: every call answers False, the window works.
    Fixture f;
    EXPECT_FALSE(TaskbarListAvailable());
    EXPECT_FALSE(SetTaskbarProgressState(tbpsNormal));
    EXPECT_FALSE(SetTaskbarProgressValue(1, 2));
    f.form->SetTaskBarMode(true);
    f.form->Start("x", 10);
    f.advanceMs(400);
    f.form->SetSimplePosition(5);
    EXPECT_EQ(f.form->progressSimple->value(), 5);
    f.form->Finish();
  }
  std::vector<std::string> log;
  SetTaskbarListFactory([&] { return std::make_unique<FakeTaskbar>(log); });
  ReleaseTaskbarList();
  {
    Fixture f;
    f.form->SetTaskBarMode(true);
    f.form->StartDual("x", 10, 4);
    f.advanceMs(400);
    f.form->SetSimplePosition(5);  // the step bar of a two-bar run stays off the task bar
    f.form->SetMainPosition(2);
    f.form->Finish();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"state 2", "state 2", "value 2/4", "state 0"}));
  SetTaskbarListFactory({});
  ReleaseTaskbarList();
}
