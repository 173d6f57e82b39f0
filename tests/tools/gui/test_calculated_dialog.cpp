// The calculated-signal editor driven by its buttons: tokens into the
// formula, the live check, OK refusals through the message service, the
// method fields and the bit boxes of the bitwise page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <functional>

#include "../../viewer/ViewerOptions.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "formats/TcsDataCustom.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXCalculated.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

class CalculatedDialogTest : public ::testing::Test {
 protected:
  QApplication& app = qdektest::qtApp();
  THeadlessMessageService messages;
  TScopedMessageService scoped{messages};
  TCCSReader reader;
};

TEST_F(CalculatedDialogTest, FormulaFromButtonsIsCheckedAndBuilt) {
  TfrmCalculated dialog(&reader);
  dialog.BrowseForItem = [] { return std::string("Speed"); };
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Calculated signal");
  EXPECT_EQ(dialog.cbRate->currentText(), "Use rate from item");
  QTest::mouseClick(dialog.TokenButton("sqrt"), Qt::LeftButton);
  QTest::mouseClick(dialog.TokenButton("..."), Qt::LeftButton);
  QTest::mouseClick(dialog.TokenButton("*"), Qt::LeftButton);
  QTest::keyClicks(dialog.edtFormula, " 2");
  QTest::mouseClick(dialog.TokenButton("))"), Qt::LeftButton);
  EXPECT_EQ(dialog.edtFormula->toPlainText(), "sqrt({Speed} * 2)");
  EXPECT_EQ(dialog.cbRateSignal->currentText(), "Speed");

  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Invalud signal name!");
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClicks(dialog.edtName, "Root speed");
  EXPECT_EQ(dialog.windowTitle(), "Calculated signal [Root speed]");
  dialog.cbRate->setCurrentIndex(rmFixed);
  dialog.edtRateValue->setText("100.5");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(messages.Requests().back().Text, "Invalid signal rate!");
  dialog.edtRateValue->setText("20");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  auto signal = dialog.CreateSignal(reader.GetDefaultRoot());
  auto* formula = dynamic_cast<TcsDataFormula*>(signal.get());
  ASSERT_TRUE(formula);
  EXPECT_EQ(formula->Expression, "sqrt({Speed} * 2)");
  EXPECT_EQ(formula->Rate, 20);
}

// "Check" places the caret before the character the error stands at, and
// the message quotes the text from there, characters beyond ASCII included.
TEST_F(CalculatedDialogTest, CheckPlacesTheCaretAtTheErrorsCharacter) {
  TfrmCalculated dialog(&reader);
  dialog.show();
  const struct {
    QString formula;
    int caret;
    const char* message;
  } cases[] = {
      {QString::fromUtf8("{\xC3\x96l} 2"), 5, " Checking failed near \"2\""},
      {QString::fromUtf8("{\xC3\x84\xC3\x96\xC3\x9C} sin(1)"), 6,
       "Missing operator or logic. Checking failed near \"sin(1\""},
      {QString::fromUtf8("{\xC3\x96} ? \xC3\x84"
                         "bc"),
       4,
       " Checking failed near \"? \xC3\x84"
       "bc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula.toStdString());
    dialog.edtFormula->clear();
    // Typed key by key; the test library's key clicks know ASCII only.
    for (const QChar ch : c.formula) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(dialog.edtFormula, &press);
    }
    ASSERT_EQ(dialog.edtFormula->toPlainText(), c.formula);
    QTest::mouseClick(dialog.btnCheckSyntax, Qt::LeftButton);
    EXPECT_EQ(messages.Requests().back().Text, c.message);
    EXPECT_EQ(dialog.edtFormula->textCursor().position(), c.caret);
  }
}

// Every caption fits inside its button's contents, in the plain look and in
// the program's colour scheme, whose style sheet pads buttons and which the
// dialog takes from the window that opens it.
TEST_F(CalculatedDialogTest, TokenButtonsShowTheirWholeCaptions) {
  qdektest::TempDir dir;
  TfrmGlobal global(qdektest::ViewerOptions(dir));
  for (const bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "colour scheme" : "plain");
    QWidget owner;
    if (themed) global.ApplyColorSchema(&owner);
    TfrmCalculated dialog(&reader, &owner);
    dialog.show();
    QApplication::processEvents();
    for (const QString caption : {"<=", "and", "))", "asin", "acos", "atan", "sqrt", "exp", "...", "Check"}) {
      QPushButton* b = caption == "Check" ? dialog.btnCheckSyntax : dialog.TokenButton(caption);
      ASSERT_NE(b, nullptr) << caption.toStdString();
      QStyleOptionButton option;
      option.initFrom(b);
      option.text = b->text();
      option.rect = b->rect();
      const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
      EXPECT_GE(contents.width(), b->fontMetrics().horizontalAdvance(caption)) << caption.toStdString();
    }
  }
  nxUtils.SetTempFolder("");
}

TEST_F(CalculatedDialogTest, MethodFieldsAndBitBoxes) {
  TfrmCalculated dialog(&reader);
  dialog.BrowseForItem = [] { return std::string("Speed"); };
  dialog.show();
  dialog.pcCalculatedType->setCurrentIndex(cpPredefined);
  EXPECT_TRUE(dialog.memDescription->isReadOnly());
  dialog.cbMethod->setCurrentIndex(11);  // Threshold 1
  EXPECT_TRUE(dialog.edtInputs[4]->isVisible());
  dialog.cbMethod->setCurrentIndex(5);  // Gradient
  EXPECT_TRUE(dialog.edtInputs[1]->isVisible());
  EXPECT_FALSE(dialog.edtInputs[2]->isVisible());
  EXPECT_TRUE(dialog.edtInputs[0]->isReadOnly());
  EXPECT_FALSE(dialog.cbRate->isEnabled());
  dialog.cbMethod->setCurrentIndex(3);  // Const
  dialog.edtInputs[0]->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.btnConstPi->isEnabled());
  QTest::keyClicks(dialog.edtInputs[0], "2*");
  QTest::mouseClick(dialog.btnConstPi, Qt::LeftButton);
  EXPECT_EQ(dialog.edtInputs[0]->text(), "2* pi");
  EXPECT_EQ(dialog.cbRate->currentText(), "Fixed rate (ms)");

  dialog.pcCalculatedType->setCurrentIndex(cpBitwise);
  EXPECT_FALSE(dialog.cbRate->isEnabled());
  TcsRoot* root = reader.GetDefaultRoot();
  std::unique_ptr<TcsData> source = std::make_unique<TcsDataFormula>(&reader, root);
  source->Name = "Speed";
  source->DataType = 2;
  root->AddSignal(source);
  QTest::mouseClick(dialog.btnBrowseSignalsBit, Qt::LeftButton);
  EXPECT_EQ(dialog.edtSignal->text(), "Speed");
  EXPECT_TRUE(dialog.cbBits[31]->isEnabled());
  QTest::mouseClick(dialog.cbBits[0], Qt::LeftButton);
  QTest::mouseClick(dialog.cbBits[3], Qt::LeftButton);
  EXPECT_EQ(dialog.edtMask->displayText(), "0x00000009");
  dialog.cbBitMode->setCurrentIndex(0);
  EXPECT_EQ(dialog.cbBitMode->currentIndex(), 1);
}

// The Predefined page makes its method's first field the active one: the
// browse button of an input is ready without a click into the field, after
// a page change and for a predefined signal opened for editing.
TEST_F(CalculatedDialogTest, PredefinedPageActivatesItsFirstField) {
  {
    TfrmCalculated dialog(&reader);
    dialog.show();
    dialog.edtName->setFocus();
    EXPECT_FALSE(dialog.btnBrowseSignalsCustom->isEnabled());
    QTabBar* tabs = dialog.pcCalculatedType->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(cpPredefined).center());
    ASSERT_EQ(dialog.pcCalculatedType->currentIndex(), cpPredefined);
    EXPECT_TRUE(dialog.btnBrowseSignalsCustom->isEnabled());
    EXPECT_FALSE(dialog.btnConstPi->isEnabled());
  }
  TcsRoot* root = reader.GetDefaultRoot();
  auto custom = std::make_unique<TcsDataCustom>(&reader, root);
  custom->Name = "Peak";
  custom->SetMaximum(TCCSReader::CreateItemRecord("Speed"));
  TfrmCalculated dialog(&reader);
  dialog.SetEditedSignal(custom.get());
  dialog.show();
  ASSERT_EQ(dialog.pcCalculatedType->currentIndex(), cpPredefined);
  EXPECT_EQ(dialog.cbMethod->currentText(), "Maximum");
  EXPECT_TRUE(dialog.btnBrowseSignalsCustom->isEnabled());
}

// The mask field: "0x" and as many places as the source's bits need, each a
// hexadecimal digit shown in upper case, a blank place shown and read as 0;
// other keys are swallowed; a mask of 0 is refused at OK.
TEST_F(CalculatedDialogTest, BitwiseMaskTakesHexadecimalPlacesForTheSourcesBits) {
  TcsRoot* root = reader.GetDefaultRoot();
  for (auto [name, type] : {std::pair{"Word", 2}, std::pair{"Flag", 3}}) {
    std::unique_ptr<TcsData> source = std::make_unique<TcsDataFormula>(&reader, root);
    source->Name = name;
    source->DataType = type;
    root->AddSignal(source);
  }
  std::string picked = "Word";
  TfrmCalculated dialog(&reader);
  dialog.BrowseForItem = [&] { return picked; };
  dialog.show();
  dialog.pcCalculatedType->setCurrentIndex(cpBitwise);
  QLineEdit& mask = *dialog.edtMask;
  EXPECT_EQ(mask.displayText(), "0x00000000");
  EXPECT_EQ(mask.maxLength(), 10);
  EXPECT_FALSE(mask.isEnabled());

  QTest::mouseClick(dialog.btnBrowseSignalsBit, Qt::LeftButton);
  ASSERT_TRUE(mask.isEnabled());
  mask.setCursorPosition(2);
  QTest::keyClicks(&mask, "1g2-f");
  EXPECT_EQ(mask.displayText(), "0x12F00000");
  for (int bit = 0; bit < 32; ++bit)
    EXPECT_EQ(dialog.cbBits[bit]->isChecked(),
              bit == 20 || bit == 21 || bit == 22 || bit == 23 || bit == 25 || bit == 28)
        << bit;
  // A box changes its place of the mask.
  QTest::mouseClick(dialog.cbBits[0], Qt::LeftButton);
  EXPECT_EQ(mask.displayText(), "0x12F00001");

  // All places blank again: the mask reads 0, which OK refuses.
  mask.setCursorPosition(10);
  for (int i = 0; i < 8; ++i) QTest::keyClick(&mask, Qt::Key_Backspace);
  EXPECT_EQ(mask.displayText(), "0x00000000");
  EXPECT_FALSE(dialog.cbBits[0]->isChecked());
  QTest::keyClicks(dialog.edtName, "Bits");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, "Mask is not defined!");
  EXPECT_EQ(dialog.focusWidget(), &mask);

  // A one-bit source: one place.
  picked = "Flag";
  QTest::mouseClick(dialog.btnBrowseSignalsBit, Qt::LeftButton);
  EXPECT_EQ(mask.displayText(), "0x0");
  EXPECT_EQ(mask.maxLength(), 3);
  mask.setCursorPosition(2);
  QTest::keyClicks(&mask, "1");
  EXPECT_EQ(mask.displayText(), "0x1");
  EXPECT_TRUE(dialog.cbBits[0]->isChecked());
  EXPECT_FALSE(dialog.cbBits[1]->isEnabled());
}

// What the user typed into name, units and the rate stays through every
// redraw of the dialog: a picked item, another method, a formula edit.
TEST_F(CalculatedDialogTest, TypedFieldsOutlastPicksMethodsAndFormulaEdits) {
  struct Case {
    const char* name;
    int page;
    std::function<void(TfrmCalculated&)> redraw;
  };
  const Case cases[] = {
      {"input picked", cpPredefined,
       [](TfrmCalculated& d) { QTest::mouseClick(d.btnBrowseSignalsCustom, Qt::LeftButton); }},
      {"method changed", cpPredefined, [](TfrmCalculated& d) { d.cbMethod->setCurrentIndex(8); }},
      {"bit source picked", cpBitwise,
       [](TfrmCalculated& d) { QTest::mouseClick(d.btnBrowseSignalsBit, Qt::LeftButton); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfrmCalculated dialog(&reader);
    dialog.BrowseForItem = [] { return std::string("Speed"); };
    dialog.show();
    dialog.pcCalculatedType->setCurrentIndex(c.page);
    QTest::keyClicks(dialog.edtName, "avg");
    QTest::keyClicks(dialog.edtUnits, "V");
    c.redraw(dialog);
    EXPECT_EQ(dialog.edtName->text(), "avg");
    EXPECT_EQ(dialog.edtUnits->text(), "V");
  }

  // The fixed rate and the chosen rate item stay through formula edits and
  // are what the signal is built with.
  for (const bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed rate" : "rate item");
    TfrmCalculated dialog(&reader);
    dialog.show();
    QTest::keyClicks(dialog.edtName, "Sum");
    QTest::keyClicks(dialog.edtFormula, "{A} + {B}");
    if (fixed) {
      dialog.cbRate->setCurrentIndex(rmFixed);
      dialog.edtRateValue->clear();
      QTest::keyClicks(dialog.edtRateValue, "20");
    } else {
      ASSERT_EQ(dialog.cbRateSignal->count(), 2);
      dialog.cbRateSignal->setCurrentIndex(1);
    }
    QTest::keyClick(dialog.edtFormula, Qt::Key_End);
    QTest::keyClicks(dialog.edtFormula, " * 2");
    EXPECT_EQ(dialog.edtRateValue->text(), fixed ? "20" : "100");
    if (!fixed) {
      EXPECT_EQ(dialog.cbRateSignal->currentText(), "B");
    }
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    auto signal = dialog.CreateSignal(reader.GetDefaultRoot());
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->Rate, fixed ? 20 : -1);
    EXPECT_EQ(signal->RateItem, fixed ? "" : "B");
  }

  // An edited signal renamed, then given a new input, takes the new name.
  TcsRoot* root = reader.GetDefaultRoot();
  std::unique_ptr<TcsData> owned = std::make_unique<TcsDataCustom>(&reader, root);
  auto* peak = static_cast<TcsDataCustom*>(owned.get());
  peak->Name = "Peak";
  peak->SetMaximum(TCCSReader::CreateItemRecord("Speed"));
  root->AddSignal(owned);
  TfrmCalculated dialog(&reader);
  dialog.BrowseForItem = [] { return std::string("Torque"); };
  dialog.SetEditedSignal(peak);
  dialog.show();
  dialog.edtName->selectAll();
  QTest::keyClicks(dialog.edtName, "Top");
  QTest::mouseClick(dialog.btnBrowseSignalsCustom, Qt::LeftButton);
  EXPECT_EQ(dialog.edtInputs[0]->text(), "Torque");
  EXPECT_EQ(dialog.edtName->text(), "Top");
  QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  dialog.UpdateSignal();
  EXPECT_EQ(peak->Name, "Top");
}

// A token lands at the caret also behind characters of more than one byte,
// and the caret stands after it.
TEST_F(CalculatedDialogTest, TokensLandAtTheCaretBehindAnyCharacters) {
  struct Case {
    const char* formula;
    int caret;  // characters from the start; -1 the end
    int selection;
    const char* token;
    const char* expected;
  };
  const Case cases[] = {
      {"{run.dat|\u00d6l}", -1, 0, "+", "{run.dat|\u00d6l} +"},
      {"\u00d6", -1, 0, "+", "\u00d6 +"},
      {"\u00e4*\u00f6", 2, 1, "sin", "\u00e4* sin("},
      {"\u20ac(x", -1, 0, "))", "\u20ac(x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    TfrmCalculated dialog(&reader);
    dialog.show();
    dialog.edtFormula->setPlainText(QString::fromUtf8(c.formula));
    QTextCursor cursor = dialog.edtFormula->textCursor();
    cursor.setPosition(c.caret < 0 ? int(dialog.edtFormula->toPlainText().size()) : c.caret);
    cursor.setPosition(cursor.position() + c.selection, QTextCursor::KeepAnchor);
    dialog.edtFormula->setTextCursor(cursor);
    QTest::mouseClick(dialog.TokenButton(c.token), Qt::LeftButton);
    QTest::keyClicks(dialog.edtFormula, "#");
    EXPECT_EQ(dialog.edtFormula->toPlainText(), QString::fromUtf8(c.expected) + "#");
  }
}

// Keys and the mouse leave the caret at most just past the last non-blank
// character of its line; typed blanks are kept and the caret follows them.
TEST_F(CalculatedDialogTest, TheCaretStopsAtTheLastNonBlankCharacterOfItsLine) {
  TfrmCalculated dialog(&reader);
  dialog.show();
  QPlainTextEdit& box = *dialog.edtFormula;
  box.setPlainText("x +   \nsqrt(y)  ");
  const auto caretAfter = [&](int position, const std::function<void()>& move) {
    QTextCursor cursor = box.textCursor();
    cursor.setPosition(position);
    box.setTextCursor(cursor);
    move();
    return std::pair{box.textCursor().blockNumber(), box.textCursor().positionInBlock()};
  };
  EXPECT_EQ(caretAfter(0, [&] { QTest::keyClick(&box, Qt::Key_End); }), std::pair(0, 3));
  EXPECT_EQ(caretAfter(3, [&] { QTest::keyClick(&box, Qt::Key_Right); }), std::pair(0, 3));
  EXPECT_EQ(caretAfter(7, [&] { QTest::keyClick(&box, Qt::Key_End); }), std::pair(1, 7));
  const QRect line = box.cursorRect(QTextCursor(box.document()->findBlockByNumber(1)));
  const QPoint farRight(box.viewport()->width() - 5, line.center().y());
  EXPECT_EQ(caretAfter(0, [&] { QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, farRight); }), std::pair(1, 7));
  // A token after End goes behind the last operator, not behind the blanks.
  caretAfter(0, [&] { QTest::keyClick(&box, Qt::Key_End); });
  QTest::mouseClick(dialog.TokenButton("pi"), Qt::LeftButton);
  EXPECT_EQ(box.toPlainText(), "x + pi   \nsqrt(y)  ");
  // Typing keeps its blanks.
  QTest::keyClicks(&box, "  ");
  EXPECT_EQ(box.textCursor().positionInBlock(), 8);
  QTest::keyClicks(&box, "1");
  EXPECT_EQ(box.toPlainText(), "x + pi  1   \nsqrt(y)  ");
}

}  // namespace
