// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"

#include "tools/gui/CFormNXCalculated.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "formats/MdfBlocks.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsConversion.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/TextEncoding.h"
#include "platform/gui/DialogButtons.h"
#include "tools/gui/CFormNXAddSignal.h"
#include "tools/gui/CFormNXConversion.h"

namespace {

// The bracket hint in eventFilter takes the first entry the text before the bracket ends with. The
// order therefore matters: "asin", "acos" and "atan" stand before "sin", "cos" and "tan", which
// their names also end with.
const char* const kFunctions[] = {"abs", "acos", "asin", "atan", "cos", "exp", "lg", "ln", "sin", "sqrt", "tan"};

// One button of the token grid under the formula box. Caption is both the text on the button and
// the text handed to the editor when it is clicked.
struct TTokenButton {
  const char* Caption;
  const char* Hint;
  // Passed through Insert to the editor's InsertToken, which is told by it that the caption is a
  // function name and not an operator, bracket or constant.
  bool Function;
};

// The order is the order on the screen, 15 to a row. The 29 entries fill the first row and 14
// places of the second, so the browse button takes the last place there and the Check button
// follows beside it. Adding or removing an entry moves both.
const TTokenButton kTokens[] = {
    {"<", "Lower than", false},
    {"<=", "Lower than or equal to", false},
    {">", "Greater than", false},
    {">=", "Greater than or equal to", false},
    {"=", "Equal", false},
    {"!=", "Not equal", false},
    {"and", "And", false},
    {"or", "Or", false},
    {"^", "Power", false},
    {"/", "Divide", false},
    {"+", "Plus", false},
    {"*", "Multiply", false},
    {"-", "Minus", false},
    {")", "Close opened function", false},
    {"))", "Close all opened function(s)", false},
    {"pi", "Pi", false},
    {"e", "Euler's number", false},
    {"g", "Gravitational acceleration", false},
    {"sin", "Sinus", true},
    {"asin", "Arcus sinus", true},
    {"cos", "Cosinus", true},
    {"acos", "Arcus cosinus", true},
    {"tan", "Tangens", true},
    {"atan", "Arcus tangens", true},
    {"ln", "Natural logarithm", true},
    {"abs", "Absolute", true},
    {"lg", "Common logarithm", true},
    {"sqrt", "Square root", true},
    {"exp", "Exponential", true},
};

// Bold is set only on request, while italic is written in either case. Both default to off, so a
// rule that names just a colour gets plain text.
QTextCharFormat Format(const QColor& colour, bool bold = false, bool italic = false) {
  QTextCharFormat f;
  f.setForeground(colour);
  if (bold) f.setFontWeight(QFont::Bold);
  f.setFontItalic(italic);
  return f;
}

// The editor holds its texts as UTF-8 and the widgets as QString. Texts from the editor pass
// through here on their way to the screen.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The least width that shows a token button's whole caption inside the
// button's contents, as the style in force draws it (a style sheet's border
// and padding included), and never less than 36 pixels.
int TokenWidth(const QPushButton& button) {
  QStyleOptionButton option;
  option.initFrom(&button);
  option.text = button.text();
  // A trial size, large enough to hold the style's border and padding. Only the difference between
  // it and the contents matters: if 184 of the 200 pixels are left for the contents, the margins
  // are 16, and a caption of 30 pixels gives 30 + 16 + 4 = 50.
  option.rect = QRect(0, 0, 200, 30);
  const QRect contents = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
  const int margins = option.rect.width() - contents.width();
  return std::max(36, button.fontMetrics().horizontalAdvance(button.text()) + margins + 4);
}

// The formula box. A caret that the keys or the mouse move stands at most
// just past the last non-blank character of its line; a selection keeps its
// anchor. Typing moves the caret with the text, blanks included.
class TFormulaEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  // The document's revision tells typing from mere caret movement. A key that changed the text
  // leaves the caret where it is, otherwise a blank typed at the end of a line would at once put
  // the caret back before it.
  void keyPressEvent(QKeyEvent* event) override {
    const int revision = document()->revision();
    QPlainTextEdit::keyPressEvent(event);
    if (document()->revision() == revision) KeepCaretInLine();
  }
  // The base class runs first because it places the caret; the correction works on the position
  // that results. The same holds for mouse moves, where a dragged selection is corrected at its
  // moving end.
  void mousePressEvent(QMouseEvent* event) override {
    QPlainTextEdit::mousePressEvent(event);
    KeepCaretInLine();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    QPlainTextEdit::mouseMoveEvent(event);
    KeepCaretInLine();
  }

 private:
  // Counts back over the blanks at the end of the caret's line. With "a + b" followed by three
  // blanks the end is 5, so a caret at 7 goes to 5 and one at 3 stays. In a line of blanks alone
  // the end is 0.
  void KeepCaretInLine() {
    QTextCursor cursor = textCursor();
    const QTextBlock line = cursor.block();
    const QString text = line.text();
    int end = int(text.size());
    while (end > 0 && text[end - 1].isSpace()) --end;
    if (cursor.positionInBlock() <= end) return;
    // Positions in a cursor count from the start of the document, so the line's own start is
    // added. KeepAnchor holds the other end of a selection; without it the selection would be
    // lost.
    cursor.setPosition(line.position() + end,
                       cursor.hasSelection() ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
  }
};

}  // namespace

// The document becomes the highlighter's parent and deletes it, which is why BuildFormulaPage
// keeps no pointer to the one it creates.
TFormulaHighlighter::TFormulaHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

// Colours one line at a time. The rules run in the order of the table and a later one replaces the
// format of an earlier one, so general patterns come first. In "1.5e-3" the minus turns red by the
// first rule and then takes the number's colour; in braces or quotes, operators and digits take
// the colour of the whole reference or string. Block comments are painted last and override all
// the rules.
void TFormulaHighlighter::highlightBlock(const QString& text) {
  const QColor purple(0x80, 0x00, 0x80), navy(0x00, 0x00, 0x80), green(0x00, 0x80, 0x00);
  const struct {
    QRegularExpression Pattern;
    QTextCharFormat Format;
  } rules[] = {
      {QRegularExpression(R"([ ()\-+*/^])"), Format(Qt::red)},
      {QRegularExpression(R"(!=|<=|>=|<|>|=|\b(and|false|not|or|true)\b)"), Format(QColor(183, 91, 0))},
      {QRegularExpression(R"(\b\d+(\.\d+)?([eE][+-]?\d+)?\b)"), Format(navy, true)},
      {QRegularExpression(R"(\b(e|g|pi)\b)"), Format(navy, true)},
      {QRegularExpression(R"(\b(t|x|y|z)\b)"), Format(purple, true)},
      {QRegularExpression(R"(\b(abs|acos|asin|atan|cos|exp|lg|ln|sin|sqrt|tan)\b)"), Format(green)},
      {QRegularExpression(R"("[^"]*")"), Format(Qt::blue)},
      {QRegularExpression(R"(\{[^}]*\})"), Format(purple, true)},
      {QRegularExpression(R"(//.*$)"), Format(navy, false, true)},
  };
  for (const auto& rule : rules)
    for (auto it = rule.Pattern.globalMatch(text); it.hasNext();) {
      const auto match = it.next();
      setFormat(int(match.capturedStart()), int(match.capturedLength()), rule.Format);
    }
  // Block comments may span lines.
  const QTextCharFormat comment = Format(navy, false, true);
  // State 0 means the line ends outside a block comment, 1 that it ends inside one. Qt hands the
  // state to the next line and highlights that line again when it changes, so opening a comment
  // recolours the lines below.
  setCurrentBlockState(0);
  // A line that begins inside a comment is treated as if the comment opened at its first
  // character.
  int start = previousBlockState() == 1 ? 0 : int(text.indexOf("/*"));
  while (start >= 0) {
    const int end = int(text.indexOf("*/", start + (previousBlockState() == 1 && start == 0 ? 0 : 2)));
    const int length = end < 0 ? int(text.length()) - start : end - start + 2;
    if (end < 0) setCurrentBlockState(1);
    setFormat(start, length, comment);
    start = end < 0 ? -1 : int(text.indexOf("/*", start + length));
  }
}

// Builds the pages and the common fields, then connects them, then shows the editor's state.
// Filling the common fields before their signals are connected keeps the start values from being
// written into the editor as if the user had entered them.
TfrmCalculated::TfrmCalculated(TCCSReader* reader, QWidget* owner) : QDialog(owner), reader_(reader), editor_(reader) {
  setWindowTitle("Calculated signal");
  resize(720, 640);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Custom calculated signals management", this);
  auto* panelLayout = new QVBoxLayout(panel);
  pcCalculatedType = new QTabWidget(panel);
  // The tab order is the editor's page numbering: tab indices go straight into SetPage, and
  // ShowState selects the tab by editor_.Page. Tabs must not be reordered on their own.
  pcCalculatedType->addTab(BuildFormulaPage(), "Generic formula");
  pcCalculatedType->addTab(BuildPredefinedPage(), "Predefined");
  pcCalculatedType->addTab(BuildBitwisePage(), "Bitwise logic");
  panelLayout->addWidget(pcCalculatedType, 1);

  auto* common = new QFormLayout;
  edtName = new QLineEdit(panel);
  edtUnits = new QLineEdit(panel);
  memDescription = new QPlainTextEdit(panel);
  memDescription->setMaximumHeight(90);
  cbType = new QComboBox(panel);
  // The list index is the editor's TypeIndex. SourceInfo reports types by the same numbering, 0 to
  // 3 in this order.
  cbType->addItems({"64bit IEEE 754 Double", "32bit Signed Integer", "32bit Unsigned Integer", "Boolean"});
  cbRate = new QComboBox(panel);
  // The index is stored as editor_.RateMode, so the entries must keep the order of rmFixed and
  // rmFromItem.
  cbRate->addItems({"Fixed rate (ms)", "Use rate from item"});
  edtRateValue = new QLineEdit("100", panel);
  cbRateSignal = new QComboBox(panel);
  auto* rateRow = new QHBoxLayout;
  rateRow->addWidget(cbRate);
  rateRow->addWidget(edtRateValue, 1);
  rateRow->addWidget(cbRateSignal, 1);
  cbUseConversion = new QCheckBox("Use conversion", panel);
  btnDefineConversion = new QPushButton("Define conversion", panel);
  btnDefineConversion->setEnabled(false);
  auto* conversionRow = new QHBoxLayout;
  conversionRow->addWidget(cbUseConversion);
  conversionRow->addWidget(btnDefineConversion);
  conversionRow->addStretch();
  common->addRow("Name", edtName);
  common->addRow("Units", edtUnits);
  common->addRow("Description", memDescription);
  common->addRow("Type", cbType);
  common->addRow("Rate", rateRow);
  common->addRow(conversionRow);
  panelLayout->addLayout(common);
  layout->addWidget(panel, 1);
  const TDialogButtons buttons = AddOkCancelButtons(this, layout, "Close calculated signal dialog");
  btnOK = buttons.ok;
  btnCancel = buttons.cancel;

  // What is typed into the common fields is the editor's at once: a later
  // redraw of the dialog (a picked item, another method, a formula edit)
  // shows it again instead of what the editor held before.
  connect(edtName, &QLineEdit::textChanged, this, [this](const QString& text) {
    // This handler does not look at updating_: the window title has to follow a name that
    // ShowState puts in as well, and writing back the text just taken from the editor changes
    // nothing.
    editor_.Name = text.toStdString();
    const QString name = text.trimmed();
    setWindowTitle(name.isEmpty() ? "Calculated signal" : "Calculated signal [" + name + "]");
  });
  connect(edtUnits, &QLineEdit::textChanged, this, [this](const QString& text) { editor_.Units = text.toStdString(); });
  connect(edtRateValue, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The guard separates typing from redraws. ShowRate and btnOKClick set this text from the
    // editor and must not have it read back.
    if (!updating_) editor_.RateValue = text.toStdString();
  });
  connect(cbRateSignal, &QComboBox::currentIndexChanged, this, [this](int index) {
    // ShowRate empties and refills this list, and each of these steps can raise an index change.
    // Without the guard the editor's chosen item would be overwritten before ShowRate could select
    // it again.
    if (!updating_) editor_.RateItemIndex = index;
  });
  connect(memDescription, &QPlainTextEdit::textChanged, this, [this] {
    // On the Predefined page the description is a read-only display of the editor's text, so it is
    // not taken back from the box.
    if (updating_ || editor_.Page == cpPredefined) return;
    editor_.Description = memDescription->toPlainText().toStdString();
  });
  connect(pcCalculatedType, &QTabWidget::currentChanged, this, [this](int page) {
    if (updating_) return;
    // The fields must be read before SetPage. ReadCommon looks at editor_.Page, which still names
    // the page being left, to decide whether the description is the user's.
    ReadCommon();
    editor_.SetPage(page);
    ShowState();
    ActivateFirstParameter();
  });
  connect(cbRate, &QComboBox::currentIndexChanged, this, [this](int mode) {
    if (updating_) return;
    // The mode is stored first, since ShowRate chooses by it whether the value field or the item
    // list is visible.
    editor_.RateMode = mode;
    ShowRate();
  });
  connect(cbUseConversion, &QCheckBox::toggled, this, [this](bool on) {
    editor_.UseConversion = on;
    btnDefineConversion->setEnabled(on);
  });
  connect(btnDefineConversion, &QPushButton::clicked, this, &TfrmCalculated::DefineConversionClick);
  connect(btnOK, &QPushButton::clicked, this, &TfrmCalculated::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The first method's fields stand ready; the dialog opens on a formula.
  editor_.SetMethod(0);
  // These values are set after SetMethod so that they hold whatever the method put there: no
  // description, the first type, and a rate taken from an item that the user may change.
  editor_.Description.clear();
  editor_.TypeIndex = 0;
  editor_.RateMode = rmFromItem;
  editor_.RateLocked = false;
  ShowState();
}

// Creates the formula box, its token buttons and the Check button. The buttons change the text
// through Insert; typing reaches the editor through FormulaChanged.
QWidget* TfrmCalculated::BuildFormulaPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  edtFormula = new TFormulaEdit(page);
  QFont mono("Courier New");
  mono.setStyleHint(QFont::Monospace);
  edtFormula->setFont(mono);
  QPalette p = edtFormula->palette();
  p.setColor(QPalette::Base, QColor(0xFF, 0xFB, 0xF0));
  edtFormula->setPalette(p);
  new TFormulaHighlighter(edtFormula->document());
  // The filter sees the bracket typed after a function name and shows the parameter hint.
  edtFormula->installEventFilter(this);
  layout->addWidget(edtFormula, 1);
  auto* grid = new QGridLayout;
  int column = 0, row = 0;
  for (const TTokenButton& token : kTokens) {
    auto* button = new QPushButton(token.Caption, page);
    button->setToolTip(token.Hint);
    // A click must not take the focus from the formula box, so the user can go on typing where the
    // token went in.
    button->setFocusPolicy(Qt::NoFocus);
    // A first estimate; showEvent measures again once the final style is known.
    button->setMinimumWidth(TokenWidth(*button));
    const bool function = token.Function;
    const QString caption = token.Caption;
    connect(button, &QPushButton::clicked, this, [this, caption, function] { Insert(caption, function); });
    tokens_.push_back(button);
    grid->addWidget(button, row, column);
    if (++column == 15) {
      column = 0;
      ++row;
    }
  }
  auto* browse = new QPushButton("...", page);
  browse->setToolTip("Browse for items");
  browse->setFocusPolicy(Qt::NoFocus);
  connect(browse, &QPushButton::clicked, this, [this] {
    // BrowseForItem stays unset until SetReaders or the owner supplies it. Unset and cancelled
    // both give an empty reference, and then the formula is left as it is.
    const std::string reference = BrowseForItem ? BrowseForItem() : std::string();
    if (!reference.empty()) Insert(Q("{" + reference + "}"), false);
  });
  // Being in this list, the browse button is measured again in showEvent and can be found by
  // TokenButton under its caption "...".
  tokens_.push_back(browse);
  grid->addWidget(browse, row, column++);
  btnCheckSyntax = new QPushButton("Check", page);
  btnCheckSyntax->setToolTip("Check syntax");
  connect(btnCheckSyntax, &QPushButton::clicked, this, &TfrmCalculated::CheckSyntaxClick);
  grid->addWidget(btnCheckSyntax, row, column, 1, 2);
  layout->addLayout(grid);
  connect(edtFormula, &QPlainTextEdit::textChanged, this, &TfrmCalculated::FormulaChanged);
  return page;
}

// Lays out five label and field pairs once. ShowParameters later shows as many of them as the
// chosen method has labels for, so changing the method creates no widgets.
QWidget* TfrmCalculated::BuildPredefinedPage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Method", page), 0, 0);
  cbMethod = new QComboBox(page);
  for (int32_t i = 0; i < kOfferedMethods; ++i) cbMethod->addItem(MethodLayout(i).Name);
  layout->addWidget(cbMethod, 0, 1, 1, 4);
  for (int i = 0; i < 5; ++i) {
    lblInputs_[i] = new QLabel(page);
    edtInputs[i] = new QLineEdit(page);
    edtInputs[i]->installEventFilter(this);
    layout->addWidget(lblInputs_[i], 1 + i, 0);
    layout->addWidget(edtInputs[i], 1 + i, 1, 1, 4);
    // textEdited reports the user's typing but not setText. Code that fills a field must therefore
    // store the parameter itself, as ConstantClick and the browse button do.
    connect(edtInputs[i], &QLineEdit::textEdited, this,
            [this, i](const QString& text) { editor_.Parameters[size_t(i)] = text.toStdString(); });
  }
  btnConstPi = new QPushButton("pi", page);
  btnConstE = new QPushButton("e", page);
  btnConstG = new QPushButton("g", page);
  btnBrowseSignalsCustom = new QPushButton("...", page);
  int column = 1;
  for (QPushButton* b : {btnConstPi, btnConstE, btnConstG, btnBrowseSignalsCustom}) {
    b->setFocusPolicy(Qt::NoFocus);
    // ActivateParameter enables those that fit the label of the current field.
    b->setEnabled(false);
    layout->addWidget(b, 6, column++);
  }
  for (QPushButton* b : {btnConstPi, btnConstE, btnConstG})
    connect(b, &QPushButton::clicked, this, [this, b] { ConstantClick(b->text()); });
  connect(btnBrowseSignalsCustom, &QPushButton::clicked, this, [this] {
    if (activeParameter_ < 0) return;
    const std::string reference = BrowseForItem ? BrowseForItem() : std::string();
    if (!reference.empty()) {
      // The bare reference is stored here, without the braces that the formula page adds. The rate
      // items are rebuilt before ShowState, which would otherwise list those of the previous
      // parameters.
      editor_.Parameters[size_t(activeParameter_)] = reference;
      editor_.RebuildRateItems();
      ShowState();
    }
    // Giving the field the focus again lets the next key go there, and dropping the selection
    // keeps that key from replacing the reference.
    edtInputs[activeParameter_]->setFocus();
    edtInputs[activeParameter_]->deselect();
  });
  layout->setRowStretch(7, 1);
  connect(cbMethod, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (updating_) return;
    // SetMethod comes first, because both the redraw and the activation read the parameter labels
    // of the new method.
    editor_.SetMethod(index);
    ShowState();
    ActivateParameter(0);
  });
  return page;
}

// Mask and check boxes are two views of one value in the editor. An edit of either is stored,
// converted to the other by the editor and shown again by ShowBits.
QWidget* TfrmCalculated::BuildBitwisePage() {
  auto* page = new QWidget;
  auto* layout = new QGridLayout(page);
  layout->addWidget(new QLabel("Signal name", page), 0, 0);
  edtSignal = new QLineEdit(page);
  // The source can be chosen by browsing only, so the text shown is a reference that the picker
  // returned or the editor loaded.
  edtSignal->setReadOnly(true);
  layout->addWidget(edtSignal, 0, 1, 1, 6);
  btnBrowseSignalsBit = new QPushButton("...", page);
  layout->addWidget(btnBrowseSignalsBit, 0, 7);
  connect(btnBrowseSignalsBit, &QPushButton::clicked, this, [this] {
    const std::string reference = BrowseForItem ? BrowseForItem() : std::string();
    if (reference.empty()) return;
    editor_.SetBitSource(reference, true);
    ShowState();
  });
  layout->addWidget(new QLabel("Type", page), 1, 0);
  cbBitMode = new QComboBox(page);
  cbBitMode->addItems({"Signal per bit", "Bitmasked signal"});
  cbBitMode->setCurrentIndex(1);
  layout->addWidget(cbBitMode, 1, 1, 1, 3);
  // Only masked signals are built: the list always returns to them.
  connect(cbBitMode, &QComboBox::currentIndexChanged, this, [this] {
    // Setting the index raises this signal once more, but the second call finds 1 already selected
    // and nothing further is raised.
    if (!updating_) cbBitMode->setCurrentIndex(1);
  });
  layout->addWidget(new QLabel("Mask", page), 1, 4);
  edtMask = new QLineEdit(page);
  // Ten characters are "0x" and eight hexadecimal digits, enough for the 32 check boxes below.
  edtMask->setMaxLength(10);
  SetMaskPlaces(8);
  edtMask->setText("0x");
  edtMask->installEventFilter(this);
  layout->addWidget(edtMask, 1, 5, 1, 3);
  connect(edtMask, &QLineEdit::textEdited, this, [this] {
    editor_.Mask = MaskText();
    editor_.BitsFromMask();
    ShowBits();
  });
  auto* group = new QGroupBox("Signal bits", page);
  auto* bits = new QGridLayout(group);
  for (int i = 0; i < 32; ++i) {
    cbBits[i] = new QCheckBox("Bit " + QString::number(i), group);
    cbBits[i]->setObjectName("cbBit" + QString::number(i));
    // Eight boxes to a row: bit 13 stands in row 1, column 5, both counted from 0.
    bits->addWidget(cbBits[i], i / 8, i % 8);
    connect(cbBits[i], &QCheckBox::toggled, this, [this, i](bool on) {
      // ShowBits checks the boxes one after another. Without the guard the first change would
      // compute a mask from a half-shown state and call ShowBits again from within itself.
      if (updating_) return;
      editor_.Bits[size_t(i)] = on;
      editor_.MaskFromBits();
      ShowBits();
    });
  }
  layout->addWidget(group, 2, 0, 1, 8);
  layout->setRowStretch(3, 1);
  return page;
}

// Compares the whole caption and returns null when no button bears it, so callers must test the
// result.
QPushButton* TfrmCalculated::TokenButton(const QString& caption) const {
  for (QPushButton* b : tokens_)
    if (b->text() == caption) return b;
  return nullptr;
}

// Both functions keep the reader pointers, so the readers must live as long as the dialog can
// still call them. Either pointer may be null for SourceInfo, which then finds nothing in that
// source.
void TfrmCalculated::SetReaders(TMDFReader* mdf, TYVDReader* yvd) {
  BrowseForItem = [this, mdf, yvd] {
    TfrmAddSignal picker(reader_, mdf, yvd, this);
    picker.SetSingleMode(true);
    picker.SetAllowTemplates(false);
    // Read at each browse and not when the function is set up, so a later change of PreselectFile
    // counts for the next picker.
    picker.Manager().PreselectFile = PreselectFile;
    picker.Refresh();
    std::string reference = picker.exec() == QDialog::Accepted ? picker.SelectedReference() : std::string();
    // The picker closes files too: what went with them is let go.
    if (picker.FilesClosed) {
      // This runs after a cancelled picker too, since closing a file is not undone by cancelling.
      // The flag passes the news on to whoever opened this dialog.
      FilesClosed = true;
      editor_.ForgetClosed();
    }
    return reference;
  };
  // Looks up a referenced item's bit count and type. False means that the file or the signal was
  // not found, and then bits and type are left untouched.
  editor_.SourceInfo = [mdf, yvd](const TcsItemRecord& item, int32_t& bits, int32_t& type) {
    if (item.Source == csSourceMdf && mdf) {
      TmdfRoot* root = mdf->FindFile(item.FileName);
      TmdfCN* channel = root ? root->FindChannel(item.SignalName) : nullptr;
      if (!channel) return false;
      bits = channel->bitCount;
      // Value kinds 1 float, 2 signed, 3 unsigned give the first three types.
      const uint8_t kind = channel->GetValueKind(0);
      // Kind 2, signed, becomes 1, the "32bit Signed Integer" entry of cbType. Kinds outside the
      // range give -1, no matching type, while the bit count is still reported.
      type = kind >= 1 && kind <= 3 ? kind - 1 : -1;
      return true;
    }
    if (item.Source == csSourceRecording && yvd) {
      TyvdRoot* root = yvd->FindFile(item.FileName);
      TyvdSignal* signal = root ? root->FindSignalByName(item.SignalName) : nullptr;
      if (!signal) return false;
      bits = signal->GetBitCount();
      const uint8_t kind = signal->GetNumericKind();
      // Recordings know a fourth kind, which becomes 3, the Boolean entry.
      type = kind >= 1 && kind <= 4 ? kind - 1 : -1;
      return true;
    }
    return false;
  };
}

// LoadSignal brings the signal's values into the editor before they are shown. While a signal is
// set, ShowState disables the tabs of the other methods, so its kind cannot be changed.
void TfrmCalculated::SetEditedSignal(TcsData* signal) {
  editor_.EditedSignal = signal;
  editor_.LoadSignal();
  ShowState();
  ActivateFirstParameter();
}

void TfrmCalculated::showEvent(QShowEvent* event) {
  // The look the dialog takes from its owner is known only now.
  for (QPushButton* b : tokens_) b->setMinimumWidth(TokenWidth(*b));
  ShowState();
  ActivateFirstParameter();
  QDialog::showEvent(event);
}

// Copies the editor's state into the widgets; updating_ keeps guarded handlers from treating this
// as user input. Texts are compared first and set only when they differ, because setting an equal
// text would still move the caret in the field being edited.
void TfrmCalculated::ShowState() {
  updating_ = true;
  pcCalculatedType->setCurrentIndex(editor_.Page);
  for (int p = 0; p < 3; ++p) pcCalculatedType->setTabEnabled(p, !editor_.EditedSignal || p == editor_.Page);
  if (edtName->text().toStdString() != editor_.Name) edtName->setText(Q(editor_.Name));
  if (edtUnits->text().toStdString() != editor_.Units) edtUnits->setText(Q(editor_.Units));
  if (memDescription->toPlainText().toStdString() != editor_.Description)
    memDescription->setPlainText(Q(editor_.Description));
  const bool predefined = editor_.Page == cpPredefined;
  memDescription->setReadOnly(predefined);
  QPalette p = memDescription->palette();
  p.setColor(QPalette::Base, predefined ? palette().color(QPalette::Window) : QColor(Qt::white));
  memDescription->setPalette(p);
  cbType->setCurrentIndex(editor_.TypeIndex);
  cbType->setEnabled(editor_.Page == cpFormula);
  // Setting the text runs FormulaChanged, which colours the border but, with updating_ set, leaves
  // the rate items alone.
  if (edtFormula->toPlainText().toStdString() != editor_.Formula) edtFormula->setPlainText(Q(editor_.Formula));
  cbMethod->setCurrentIndex(editor_.MethodIndex);
  ShowParameters();
  edtSignal->setText(Q(editor_.BitSource));
  cbBitMode->setCurrentIndex(1);
  cbBitMode->setEnabled(!editor_.BitSource.empty());
  edtMask->setEnabled(!editor_.BitSource.empty());
  cbUseConversion->setChecked(editor_.UseConversion);
  // Set here as well as in the toggled handler, because no signal comes when the check box already
  // has the right state.
  btnDefineConversion->setEnabled(editor_.UseConversion);
  // Released before the next two calls, which set the flag and clear it again themselves. Called
  // earlier, they would end the protection halfway through.
  updating_ = false;
  ShowBits();
  ShowRate();
}

// A null label marks a field the current method does not use; it is hidden together with its
// label. Fields with an input label are read-only and get their reference through the browse
// button.
void TfrmCalculated::ShowParameters() {
  for (int i = 0; i < 5; ++i) {
    const char* label = editor_.ParameterLabels[size_t(i)];
    lblInputs_[i]->setVisible(label != nullptr);
    edtInputs[i]->setVisible(label != nullptr);
    lblInputs_[i]->setText(label ? label : "");
    edtInputs[i]->setReadOnly(TnxCalculatedEditor::IsInputLabel(label));
    if (edtInputs[i]->text().toStdString() != editor_.Parameters[size_t(i)])
      edtInputs[i]->setText(Q(editor_.Parameters[size_t(i)]));
  }
}

void TfrmCalculated::SetMaskPlaces(int places) {
  // The literal "0x", then the places for letters or digits shown in upper
  // case; a blank place shows as "0", which is how it reads. "0" and "x" are
  // mask characters of Qt's and are escaped; Qt's optional letter or digit is
  // "n" (its "a" takes letters only).
  const QString mask = "\\0\\x>" + QString(std::clamp(places, 0, 8), 'n') + ";0";
  // ShowBits comes here after each edit of the mask. Setting the same input mask again would send
  // the caret back to the first place while the user types.
  if (edtMask->inputMask() != mask) edtMask->setInputMask(mask);
}

// Places fill from the left, so with four places typing 1F gives 0x1F00 and not 0x1F. Using text()
// instead would drop the blank places and yield a different number from the one on the screen.
std::string TfrmCalculated::MaskText() const {
  // The text as shown: a blank place is "0" on the screen and in the value.
  return edtMask->displayText().toStdString();
}

void TfrmCalculated::ShowBits() {
  updating_ = true;
  // A source gives the mask as many hexadecimal places as it has bits; the
  // key filter lets only hexadecimal digits in.
  if (!editor_.BitSource.empty()) SetMaskPlaces((editor_.BitCount + 3) / 4);
  // The places are set before the text, since the input mask decides how much of it fits. An equal
  // text is left alone to keep the caret.
  if (MaskText() != editor_.Mask) edtMask->setText(Q(editor_.Mask));
  for (int i = 0; i < 32; ++i) {
    cbBits[i]->setEnabled(editor_.BitEnabled[size_t(i)]);
    cbBits[i]->setChecked(editor_.Bits[size_t(i)]);
  }
  updating_ = false;
}

// Shows the rate mode with either the fixed value or the item list. The list is refilled on each
// call, and its index is set last because clearing the list loses the selection.
void TfrmCalculated::ShowRate() {
  updating_ = true;
  cbRate->setCurrentIndex(editor_.RateMode);
  cbRate->setEnabled(!editor_.RateLocked);
  edtRateValue->setVisible(editor_.RateMode == rmFixed);
  cbRateSignal->setVisible(editor_.RateMode == rmFromItem);
  if (edtRateValue->text().toStdString() != editor_.RateValue) edtRateValue->setText(Q(editor_.RateValue));
  cbRateSignal->clear();
  for (const std::string& name : editor_.RateItemNames()) cbRateSignal->addItem(Q(name));
  cbRateSignal->setCurrentIndex(editor_.RateItemIndex);
  updating_ = false;
}

// Takes all fields over at once before a page change or the final check. It overwrites the editor,
// so after changing the editor from code, call ShowState before this or the change is lost.
void TfrmCalculated::ReadCommon() {
  editor_.Name = edtName->text().toStdString();
  editor_.Units = edtUnits->text().toStdString();
  if (editor_.Page != cpPredefined) editor_.Description = memDescription->toPlainText().toStdString();
  editor_.TypeIndex = cbType->currentIndex();
  editor_.RateMode = cbRate->currentIndex();
  editor_.RateValue = edtRateValue->text().toStdString();
  editor_.RateItemIndex = cbRateSignal->currentIndex();
  editor_.Formula = edtFormula->toPlainText().toStdString();
  for (int i = 0; i < 5; ++i) editor_.Parameters[size_t(i)] = edtInputs[i]->text().toStdString();
  editor_.Mask = MaskText();
}

// Replaces the selection, or inserts at the caret. The editor works out the new text and caret;
// the box is then filled anew, which resets its caret and its undo history.
void TfrmCalculated::Insert(const QString& caption, bool function) {
  QTextCursor cursor = edtFormula->textCursor();
  const QString text = edtFormula->toPlainText();
  // The anchor lies after the caret when a selection was made backwards, so the smaller of the two
  // is its start.
  const int start = std::min(cursor.position(), cursor.anchor());
  const int selection = std::abs(cursor.position() - cursor.anchor());
  // The box counts characters, the editor bytes of the formula's UTF-8 text.
  editor_.Formula = text.toStdString();
  // Behind a single "é" the caret is at 1 in the box but at 2 in the UTF-8 text. Passing the box's
  // position would cut such a character in half.
  int32_t caret = int32_t(text.left(start).toUtf8().size());
  editor_.InsertToken(caption.toStdString(), function, caret, int32_t(text.mid(start, selection).toUtf8().size()));
  updating_ = true;
  edtFormula->setPlainText(Q(editor_.Formula));
  updating_ = false;
  // Called by hand because the signal raised under updating_ stopped after the border. This call
  // also renews the rate items, once for the whole insertion.
  FormulaChanged();
  cursor = edtFormula->textCursor();
  // Converts the byte position back by counting the characters of the text before it.
  cursor.setPosition(int(QString::fromUtf8(editor_.Formula.data(), caret).size()));
  edtFormula->setTextCursor(cursor);
  edtFormula->setFocus();
}

// Stores the formula and colours the border by LiveCheck, whose result is used as an index and
// must lie between 0 and 2. Rate items depend on the references in the formula, so a user's edit
// renews them too.
void TfrmCalculated::FormulaChanged() {
  editor_.Formula = edtFormula->toPlainText().toStdString();
  static const char* const colours[3] = {"#A0A0A0", "#00A000", "#E00000"};
  edtFormula->setStyleSheet(QString("QPlainTextEdit { border: 2px solid %1; }").arg(colours[editor_.LiveCheck()]));
  if (updating_) return;
  editor_.RebuildRateItems();
  ShowRate();
}

void TfrmCalculated::CheckSyntaxClick() {
  editor_.Formula = edtFormula->toPlainText().toStdString();
  // A formula of blanks counts as missing and gets its own message instead of a syntax error.
  if (Trim(editor_.Formula).empty()) {
    MessageDlg("Please define a formula!", mtWarning, {mbOK});
    return;
  }
  int32_t position = 0;
  const std::string message = editor_.CheckSyntaxMessage(position);
  if (message.empty()) {
    MessageDlg("The formula syntax is in correct condition.", mtInformation, {mbOK});
    return;
  }
  MessageDlg(message, mtWarning, {mbOK});
  // The caret before the character the check names.
  QTextCursor cursor = edtFormula->textCursor();
  // The position counts characters from 1, so 3 puts the caret after the first two; 0 is held at
  // the start. The way through the byte offset and back gives Qt's own count, in which a character
  // beyond the basic plane takes two places.
  cursor.setPosition(
      int(Q(editor_.Formula.substr(0, Utf8Offset(editor_.Formula, size_t(std::max(0, position - 1))))).size()));
  edtFormula->setTextCursor(cursor);
}

// Makes one field the target of the constant and browse buttons and enables those that fit its
// label. An index of -1 leaves no target and disables them all.
void TfrmCalculated::ActivateParameter(int index) {
  activeParameter_ = index;
  const char* label = index >= 0 ? editor_.ParameterLabels[size_t(index)] : nullptr;
  const std::string lower = label ? LowerCase(label) : std::string();
  const bool input = lower.find("input") != std::string::npos;
  // An input takes a reference, so "input" in a label wins over "constant" or "factor". A label
  // with "mask" gets no constants even if it also contains one of these words.
  const bool constant = !input && lower.find("mask") == std::string::npos &&
                        (lower.find("constant") != std::string::npos || lower.find("factor") != std::string::npos);
  btnConstPi->setEnabled(constant);
  btnConstE->setEnabled(constant);
  btnConstG->setEnabled(constant);
  btnBrowseSignalsCustom->setEnabled(input);
}

void TfrmCalculated::ActivateFirstParameter() {
  // Wherever the Predefined page lays out its method, its first field is
  // the one the constant and browse buttons act on.
  if (editor_.Page == cpPredefined) ActivateParameter(0);
}

// Appends the constant after a blank if needed: "2" becomes "2 pi", an empty field just "pi". The
// parameter is stored here because setText does not raise textEdited.
void TfrmCalculated::ConstantClick(const QString& caption) {
  if (activeParameter_ < 0) return;
  QLineEdit* field = edtInputs[activeParameter_];
  QString text = field->text();
  if (!text.isEmpty() && !text.endsWith(' ')) text += ' ';
  text += caption;
  field->setText(text);
  editor_.Parameters[size_t(activeParameter_)] = text.toStdString();
  field->setFocus();
  field->deselect();
}

void TfrmCalculated::DefineConversionClick() {
  TfrmConversion dialog(reader_, this);
  dialog.SetExcludedSignal(editor_.EditedSignal);
  // A conversion taken from another signal has precedence, so the dialog opens with that signal
  // selected; otherwise it shows the conversion defined earlier, if there is one.
  if (editor_.ConversionSource)
    dialog.SelectConversionSource(editor_.ConversionSource);
  else if (editor_.PendingConversion)
    dialog.LoadConversion(editor_.PendingConversion);
  // Cancelling leaves the editor's conversion as it was.
  if (dialog.exec() != QDialog::Accepted) return;
  editor_.TakeConversion(dialog.BuildConversion(), dialog.SelectedSignal());
}

// Serves the parameter fields, the formula box and the mask field. Apart from keys refused in the
// mask field, events go on to their widget.
bool TfrmCalculated::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < 5; ++i)
    if (watched == edtInputs[i] && event->type() == QEvent::FocusIn) ActivateParameter(i);
  // At the release of the key the bracket is already in the text. With "2*asin(" the caret is at
  // 7, and the 6 characters before the bracket end with the name looked for.
  if (watched == edtFormula && event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->text() == "(") {
    // The parameter hint of a function name typed with its bracket.
    const QString before = edtFormula->toPlainText().left(edtFormula->textCursor().position() - 1);
    for (const char* name : kFunctions)
      if (before.endsWith(name)) {
        QToolTip::showText(edtFormula->mapToGlobal(edtFormula->cursorRect().bottomRight()),
                           QString(name) + "(value: Double);", edtFormula);
        break;
      }
  }
  if (watched == edtMask && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool hex = text.size() == 1 && QString("0123456789abcdefABCDEF").contains(text[0]);
    const bool edit = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Backspace ||
                      key->key() == Qt::Key_Delete;
    // Returning true stops the key here. The input mask alone would let a letter such as "g" in,
    // as it accepts any letter or digit.
    if (!hex && !edit) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmCalculated::btnOKClick() {
  // Check judges the editor's values and not the widgets, so everything shown has to be read
  // first.
  ReadCommon();
  const std::string message = editor_.Check();
  if (message.empty()) {
    accept();
    return;
  }
  MessageDlg(message, editor_.MessageType, {mbOK});
  updating_ = true;
  // The check may leave another rate value in the editor, so the field is set to what the editor
  // now holds. The guard keeps this from counting as typing.
  edtRateValue->setText(Q(editor_.RateValue));
  updating_ = false;
  // The editor names the field at fault, and the focus goes there once the message is closed. The
  // dialog stays open until a check returns no message.
  switch (editor_.FocusControl) {
    case ccName:
      edtName->setFocus();
      break;
    case ccDefineConversion:
      btnDefineConversion->setFocus();
      break;
    case ccFormula:
      edtFormula->setFocus();
      break;
    case ccParameter:
      // A negative number means that no particular field is meant, and it must not be used as an
      // index.
      if (editor_.FocusParameter >= 0) edtInputs[editor_.FocusParameter]->setFocus();
      break;
    case ccSignal:
      edtSignal->setFocus();
      break;
    case ccMask:
      edtMask->setFocus();
      break;
    case ccRateValue:
      edtRateValue->setFocus();
      break;
    case ccRateSignal:
      cbRateSignal->setFocus();
      break;
    default:
      break;
  }
}
