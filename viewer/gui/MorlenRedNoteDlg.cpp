/*
 * Builds a modal dialog for writing, changing or deleting one note. The caller fills it through
 * the setters, then Execute shows it. Showing runs FormShow, which records whether a note already
 * existed, and from then on each text change updates the OK button from that record. OK stores the
 * converted text and accepts, while Close rejects and leaves the stored result as it was.
 */
#include "viewer/gui/MorlenRedNoteDlg.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/FixedFormats.h"

TMorlenRedNoteForm::TMorlenRedNoteForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Enter Note");
  setWindowFlag(Qt::Tool);
  setMinimumSize(310, 250);
  auto* layout = new QVBoxLayout(this);
  pnlClient = new QGroupBox("Edit/Create point note", this);
  auto* client = new QVBoxLayout(pnlClient);
  pointFields_ = new QWidget(pnlClient);
  auto* fields = new QFormLayout(pointFields_);
  fields->setContentsMargins(0, 0, 0, 0);
  edtPointTime = new QLineEdit(pointFields_);
  edtPointTime->setReadOnly(true);
  edtPointValue = new QLineEdit(pointFields_);
  edtPointValue->setReadOnly(true);
  fields->addRow("Point time", edtPointTime);
  fields->addRow("Point value", edtPointValue);
  client->addWidget(pointFields_);
  lblNote = new QLabel("Point note", pnlClient);
  memNote = new QPlainTextEdit(pnlClient);
  memNote->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  client->addWidget(lblNote);
  client->addWidget(memNote, 1);
  layout->addWidget(pnlClient, 1);
  auto* pnlButtons = new QHBoxLayout();
  pnlButtons->addStretch();
  btnOK = new QPushButton("OK", this);
  // Starts disabled because the memo is empty; memNoteChange decides from here on.
  btnOK->setEnabled(false);
  btnCancel = new QPushButton("Close", this);
  pnlButtons->addWidget(btnOK);
  pnlButtons->addWidget(btnCancel);
  layout->addLayout(pnlButtons);

  actClose = new QAction("Close", this);
  actClose->setToolTip("Close dialog");
  // The button stands for the action: its caption and hint.
  btnCancel->setToolTip(actClose->toolTip());
  actSelectAll = new QAction("Select all", this);
  actSelectAll->setShortcut(QKeySequence::SelectAll);
  addAction(actSelectAll);
  connect(actClose, &QAction::triggered, this, &QDialog::reject);
  connect(actSelectAll, &QAction::triggered, memNote, &QPlainTextEdit::selectAll);
  // Routed through the action, so button and action share one way to reject.
  connect(btnCancel, &QPushButton::clicked, actClose, &QAction::trigger);
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(memNote, &QPlainTextEdit::textChanged, this, [this] { memNoteChange(); });
}

void TMorlenRedNoteForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }
void TMorlenRedNoteForm::SetPointTime(const std::string& text) { edtPointTime->setText(QString::fromStdString(text)); }
void TMorlenRedNoteForm::SetPointValue(const std::string& text) {
  edtPointValue->setText(QString::fromStdString(text));
}
void TMorlenRedNoteForm::SetNoteText(const std::string& text) {
  // CR LF must be replaced before lone CR. In the other order "a\r\nb" would become "a\n\nb", with
  // an extra blank line.
  memNote->setPlainText(QString::fromStdString(text).replace("\r\n", "\n").replace('\r', '\n'));
}

void TMorlenRedNoteForm::SetScopeMode(bool on) {
  // The early return holds from the start, as the flag begins false with the fields visible.
  if (on == scopeMode_) return;
  scopeMode_ = on;
  // The point fields go; the note moves up into their room.
  pointFields_->setVisible(!on);
}

void TMorlenRedNoteForm::FormShow() {
  // Taken once per showing, so clearing the memo later still counts as editing an existing note.
  // Text must therefore be set before the dialog is shown.
  hadText_ = !Trim(memNote->toPlainText().toStdString()).empty();
  const char* verb = hadText_ ? "Edit" : "Create";
  pnlClient->setTitle(QString(verb) + (scopeMode_ ? " point note" : " note"));
  // Called by hand because the textChanged signal from SetNoteText came before hadText_ was set.
  memNoteChange();
}

void TMorlenRedNoteForm::showEvent(QShowEvent* event) {
  FormShow();
  if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

void TMorlenRedNoteForm::memNoteChange() {
  const bool filled = !Trim(memNote->toPlainText().toStdString()).empty();
  // An existing note may be emptied, which turns OK into "Delete" and yields an empty result. A
  // new note needs some non-blank text before OK is enabled.
  if (hadText_) {
    btnOK->setEnabled(true);
    btnOK->setText(filled ? "OK" : "Delete");
  } else {
    btnOK->setEnabled(filled);
  }
}

void TMorlenRedNoteForm::btnOKClick() {
  std::string text = memNote->toPlainText().toStdString();
  // The memo's lines come back with the program's CR LF breaks.
  std::string crlf;
  // Each '\n' grows to two characters, so "a\nb" is stored as "a\r\nb".
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  resultText_ = Trim(crlf);
  accept();
}

bool TMorlenRedNoteForm::Execute() { return exec() == QDialog::Accepted; }
