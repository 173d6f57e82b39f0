/*
 * Tests a message service that answers dialogs without showing them and records each request, and
 * the scope object that installs it as the current service.
 */
#include <gtest/gtest.h>

#include "platform/MessageDialogs.h"

TEST(MessageDialogs, RecorderAnswersFromQueueThenDefault) {
  THeadlessMessageService recorder;
  TScopedMessageService scope(recorder);
  recorder.QueueAnswer(mrYes);
  TMessageDialogRequest r;
  r.Text = "Are you sure?";
  r.Type = mtConfirmation;
  r.Buttons = {mbYes, mbNo};
  EXPECT_EQ(MessageDialogService().ShowMessageDialog(r), mrYes);
  // The queue held one answer, so this second call gets the default for Yes and No, which is No.
  EXPECT_EQ(MessageDialogService().ShowMessageDialog(r), mrNo);
  ASSERT_EQ(recorder.Requests().size(), 2u);
  EXPECT_EQ(recorder.Requests()[0].Text, "Are you sure?");
  EXPECT_EQ(DefaultModalResult({mbOK}), mrOk);
  EXPECT_EQ(DefaultModalResult({mbAbort, mbRetry, mbIgnore}), mrAbort);
}

TEST(MessageDialogs, ScopeRestoresThePreviousService) {
  THeadlessMessageService outer, inner;
  TScopedMessageService a(outer);
  {
    // Scopes nest, and each puts back the service it found.
    TScopedMessageService b(inner);
    EXPECT_EQ(&MessageDialogService(), &inner);
  }
  EXPECT_EQ(&MessageDialogService(), &outer);
}
