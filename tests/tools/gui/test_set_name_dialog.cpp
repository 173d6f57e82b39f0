// The analysis name dialog: a caption another window carries is refused
// (letter case counts), its own or an empty name is taken; Enter acts as OK.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "QtTestApp.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXSetName.h"

TEST(SetNameDialog, RefusesAnotherWindowsCaption) {
  qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped(messages);
  struct Case {
    const char* name;
    bool accepted;
  };
  for (Case c : {Case{"Run 2", false}, Case{"run 2", true}, Case{"Run 1", true}, Case{"", true}}) {
    SCOPED_TRACE(c.name);
    messages.ClearRequests();
    TfrmSetName dialog;
    dialog.OtherCaptions = [] { return std::vector<std::string>{"Run 2", "Measurement"}; };
    dialog.show();
    dialog.edtScopeName->setText(c.name);
    QTest::keyClick(dialog.edtScopeName, Qt::Key_Return);
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
    if (!c.accepted) {
      ASSERT_EQ(messages.Requests().size(), 1u);
      EXPECT_EQ(messages.Requests()[0].Text, "Window with that name already exists.");
      EXPECT_TRUE(dialog.isVisible());
    }
  }
}
