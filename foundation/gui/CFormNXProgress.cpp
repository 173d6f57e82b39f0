/*
 * Shows the progress of a long operation that runs on the GUI thread, with one or two bars and an
 * optional Abort button. Start or StartDual disables the owner window and sets the wait cursor;
 * steps then move a position, and UpdateBar decides whether to show, repaint or pump messages.
 * Finish gives the owner and the cursor back. Because messages are pumped inside a step, an abort
 * can arrive in the middle of one, and from then on starts and steps do nothing.
 */
#include "foundation/gui/CFormNXProgress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "foundation/CUnitNXProgressTaskbar.h"
#include "foundation/CUnitNXUtils.h"

std::function<void(QWidget* form)> nxApplyColorSchema;

TfrmProgress::TfrmProgress(QWidget* owner)
    : QDialog(owner), Clock(&Now), ProcessMessages([] { QCoreApplication::processEvents(); }) {
  setWindowTitle("frmProgress");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  pnlProgress = new QWidget(this);
  pnlProgress->setObjectName("pnlProgress");
  progressSimple = new QProgressBar(pnlProgress);
  progressSimple->setObjectName("progressSimple");
  progressMain = new QProgressBar(pnlProgress);
  progressMain->setObjectName("progressMain");
  for (QProgressBar* b : {progressSimple, progressMain}) {
    b->setTextVisible(false);
    // The maximum stays 0 until a start sets it, and UpdateBar leaves a bar with maximum 0 alone.
    b->setRange(0, 0);
    b->setValue(0);
  }
  pnlAbort = new QWidget(this);
  pnlAbort->setObjectName("pnlAbort");
  btnAbort = new QPushButton("Abort", pnlAbort);
  btnAbort->setObjectName("btnAbort");
  // Goes through closeEvent, so the button and the close box ask the same question.
  connect(btnAbort, &QPushButton::clicked, this, [this] { close(); });
  pnlAbort->hide();
  simple_.bar = progressSimple;
  main_.bar = progressMain;
  SetSingleMode(true);
  if (nxApplyColorSchema) nxApplyColorSchema(this);
}

TfrmProgress::~TfrmProgress() {
  // A window freed without Finish gives its owner back all the same.
  if (started_ && cursorSet_) Finish();
}

// Dates count in days, so a difference of 0.5 is 43,200,000 ms.
double TfrmProgress::msSince(TDateTime t) const { return (Clock() - t) * MSecsPerDay; }

void TfrmProgress::layoutPanels() {
  const int clientHeight = singleMode_ ? 41 : 66;
  pnlProgress->setGeometry(0, 0, ClientWidth, clientHeight);
  // The Abort panel sits below the bars and adds its own height.
  pnlAbort->setGeometry(0, clientHeight, ClientWidth, AbortPanelHeight);
  btnAbort->setGeometry((ClientWidth - 75) / 2, 8, 75, 25);
  // One bar gives a height of 41, or 82 with the Abort panel; two bars give 66 or 107.
  setFixedSize(ClientWidth, clientHeight + (onCancel_ ? AbortPanelHeight : 0));
}

void TfrmProgress::SetSingleMode(bool value) {
  singleMode_ = value;
  layoutPanels();
  if (value) {
    progressMain->hide();
  } else {
    progressMain->setGeometry(8, 8, pnlProgress->width() - 16, 17);
    progressMain->show();
  }
  // Measured from the bottom of the panel: the top is 41 - 33 = 8 with one bar and 66 - 33 = 33
  // with two, below the main bar, which ends at 25.
  progressSimple->setGeometry(8, pnlProgress->height() - 33, pnlProgress->width() - 16, 25);
}

void TfrmProgress::SetTaskBarMode(bool value) {
  taskBarMode_ = value;
  SetTaskbarProgressState(value ? tbpsNormal : tbpsNone);
}

void TfrmProgress::SetOnCancel(TOnProgressCancel callback) {
  onCancel_ = std::move(callback);
  const bool cancellable = static_cast<bool>(onCancel_);
  pnlAbort->setVisible(cancellable);
  // Qt hides a window when its flags change, so its visibility is noted first and restored
  // afterwards.
  const bool wasVisible = isVisible();
  setWindowFlag(Qt::WindowCloseButtonHint, cancellable);
  setWindowFlag(Qt::WindowSystemMenuHint, cancellable);
  if (wasVisible) show();
  layoutPanels();
}

void TfrmProgress::startBar(TBarRecord& record, int maximum) {
  record.bar->setMaximum(maximum);
  record.bar->setMinimum(0);
  record.bar->setValue(0);
  record.position = 0;
  record.lastPixel = 0;
}

void TfrmProgress::Start(const QString& caption, int maximum) {
  if (aborted_) return;
  setWindowTitle(caption);
  startBar(simple_, maximum);
  // A further call after the first sets only the caption and the bar; the mode, the owner and the
  // start time stay as they are.
  if (!started_) {
    SetSingleMode(true);
    BeginProgress();
  }
}

void TfrmProgress::StartDual(const QString& caption, int simpleMaximum, int mainMaximum) {
  if (aborted_) return;
  setWindowTitle(caption);
  startBar(simple_, simpleMaximum);
  startBar(main_, mainMaximum);
  if (!started_) {
    SetSingleMode(false);
    BeginProgress();
  }
}

void TfrmProgress::BeginProgress() {
  started_ = true;
  if (QWidget* owner = parentWidget()) {
    // Remembered so that Finish does not enable an owner that was disabled beforehand.
    ownerWasEnabled_ = owner->isEnabled();
    owner->setEnabled(false);
    // The window itself stays usable while its owner is disabled.
    setEnabled(true);
  }
  if (taskBarMode_) SetTaskbarProgressState(tbpsNormal);
  startTime_ = Clock();
  // Counts the repaint and pump intervals from the start instead of from date zero, which would
  // make both due at the first step.
  simple_.lastPaint = simple_.lastPump = startTime_;
  main_.lastPaint = main_.lastPump = startTime_;
  // Qt stacks override cursors, so the flag keeps one set matched by one restore.
  if (!cursorSet_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
  }
}

void TfrmProgress::UpdateBar(TBarRecord& record) {
  if (aborted_) return;
  try {
    if (!isVisible() && msSince(startTime_) > 1000) {
      show();
      if (ProcessMessages) ProcessMessages();
      // The pump may have run closeEvent, which sets aborted_ and hides the window.
      if (aborted_) return;
    }
    const int maximum = record.bar->maximum();
    if (maximum == 0) return;
    if (record.position > maximum) record.position = maximum;
    const int pixel =
        static_cast<int>(std::lround(static_cast<double>(record.position) * record.bar->width() / maximum));
    // Repaints after 300 ms or a move of at least 20 pixels. On a bar 384 pixels wide with maximum
    // 1000, position 50 gives pixel 19 and waits, while position 51 gives 20 and is drawn.
    if (msSince(record.lastPaint) > 300 || std::abs(pixel - record.lastPixel) > 19) {
      record.lastPaint = Clock();
      record.lastPixel = pixel;
      if (record.bar->value() != record.position) {
        record.bar->setValue(record.position);
        // The task bar can show one value, so it follows the main bar when there are two.
        const bool taskBarBar = singleMode_ ? &record == &simple_ : &record == &main_;
        if (taskBarMode_ && taskBarBar)
          SetTaskbarProgressValue(static_cast<uint64_t>(record.bar->value()), static_cast<uint64_t>(maximum));
      }
      repaint();
      ++repaints_;
    }
    // Each bar keeps its own pump time, and a hidden window does not pump here.
    if (msSince(record.lastPump) > 1000 && isVisible()) {
      record.lastPump = Clock();
      if (ProcessMessages) ProcessMessages();
    }
  } catch (...) {
    // A failing step never stops the operation it reports on.
  }
}

void TfrmProgress::Step() { StepIt(QString()); }

void TfrmProgress::StepIt(const QString& caption) {
  if (aborted_) return;
  ++simple_.position;
  if (!caption.isEmpty()) setWindowTitle(caption);
  UpdateBar(simple_);
}

void TfrmProgress::SetSimplePosition(int position) {
  if (aborted_) return;
  simple_.position = position;
  UpdateBar(simple_);
}

void TfrmProgress::SetMainPosition(int position) {
  if (aborted_) return;
  main_.position = position;
  UpdateBar(main_);
}

// May be called again: the cursor flag prevents a second restore, which would take away a cursor
// set by other code.
void TfrmProgress::Finish() {
  if (started_) {
    if (QWidget* owner = parentWidget()) owner->setEnabled(ownerWasEnabled_);
  }
  if (taskBarMode_) SetTaskbarProgressState(tbpsNone);
  if (cursorSet_) {
    QApplication::restoreOverrideCursor();
    cursorSet_ = false;
  }
  hide();
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
  // Ignored in every case, so Qt never closes the window itself; a confirmed abort only hides it.
  event->ignore();
  if (!onCancel_ || aborted_) return;
  if (MessageDlg("Are you sure you want to abort the process?", mtConfirmation, {mbYes, mbNo}) != mrYes) return;
  // Set before the callback runs, so that steps made from within it return at once. The owner and
  // cursor are given back later, by Finish or the destructor.
  aborted_ = true;
  hide();
  onCancel_();
}
