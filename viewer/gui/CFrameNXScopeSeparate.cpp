// The page bar of separate mode beside the chart: the page size button with
// its menu and the scroll bar that moves the first axis shown.
#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "viewer/TnxScopeSeparate.h"
#include "viewer/gui/CFrameNXScope.h"

// Builds the bar that pages through the stacked axes of separate mode and keeps it in step with
// the chart. TnxScopeSeparate holds the page size and the first axis shown: the menu and the
// scroll bar change them there, and UpdateSeparateBar copies them back to the scroll bar. A scroll
// by the user lays the axes out after a short delay, while a chosen page size or a turn to the
// active axis does so at once.
void TnxFrameScope::BuildSeparatePageBar(QHBoxLayout* chartRowLayout) {
  separate_ = std::make_unique<TnxScopeSeparate>(Chart());
  pnlSeparateTrackBar_ = new QWidget(chartRowLayout->parentWidget());
  pnlSeparateTrackBar_->setObjectName("pnlSeparateTrackBar");
  auto* layout = new QVBoxLayout(pnlSeparateTrackBar_);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(1);
  btnSeparateItems_ = new QToolButton(pnlSeparateTrackBar_);
  btnSeparateItems_->setObjectName("btnSeparateItems");
  btnSeparateItems_->setText("10");
  btnSeparateItems_->setToolTip("Items per page");
  btnSeparateItems_->setFixedWidth(26);
  popupSeparateItems_ = new QMenu(btnSeparateItems_);
  popupSeparateItems_->setObjectName("popupSeparateItems");
  for (const char* name : {"sep5", "sep10", "sep15", "sep20", "sep25", "sep30", "sepAll"}) {
    // The caption is the name without its first three letters: "sep15" shows 15, "sepAll" shows
    // All.
    QAction* a = popupSeparateItems_->addAction(QString(name).mid(3));
    a->setObjectName(name);
    // The lambda may keep the bare pointer, as name points to a string literal that lives as long
    // as the program.
    connect(a, &QAction::triggered, this, [this, name] { ChooseSeparatePageSize(name); });
  }
  connect(btnSeparateItems_, &QToolButton::clicked, this, [this] {
    popupSeparateItems_->popup(btnSeparateItems_->mapToGlobal(QPoint(0, btnSeparateItems_->height())));
  });
  scrollSeparateMode_ = new QScrollBar(Qt::Vertical, pnlSeparateTrackBar_);
  scrollSeparateMode_->setObjectName("scrollSeparateMode");
  scrollSeparateMode_->setSingleStep(1);
  layout->addWidget(btnSeparateItems_);
  layout->addWidget(scrollSeparateMode_, 1);
  pnlSeparateTrackBar_->hide();
  chartRowLayout->addWidget(pnlSeparateTrackBar_);

  // Starting a running timer restarts it, so a drag costs one layout once it rests: moves at 0, 40
  // and 80 ms give a single layout at about 180 ms.
  timerSeparatorChange_.setSingleShot(true);
  timerSeparatorChange_.setInterval(100);
  connect(&timerSeparatorChange_, &QTimer::timeout, this, [this] {
    Chart().ArrangeAxesSeparate();
    chartWidget_->update();
  });
  connect(scrollSeparateMode_, &QScrollBar::valueChanged, this, [this](int position) {
    if (settingSeparate_) return;
    if (separate_->ScrollTo(position)) timerSeparatorChange_.start();
  });
  connect(scrollSeparateMode_, &QScrollBar::sliderMoved, this, [this](int position) {
    // The page being dragged to, named by its first and last item.
    const std::string hint = separate_->ScrollAllowed() ? separate_->ScrollHint(position) : std::string();
    if (hint.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(QCursor::pos(), QString::fromStdString(hint).replace("\r\n", "\n"), scrollSeparateMode_);
  });
}

// Also called with the mode already set, as after an import or removal of pins, to lay the chart
// out for the curves it has now.
void TnxFrameScope::SetSeparate(bool on) {
  if (on)
    Chart().ShowSeparate();
  else
    Chart().ShowOverlaid();
  // A checked actAxisMode means several axes, hence the negation. Separate mode disables the
  // switch but keeps its mark, so the choice applies again on the way back.
  if (!on) Chart().SetSingleAxisMode(!Action("actAxisMode")->isChecked());
  core_->RefreshAxisArrowTools();
  Action("actAxisMode")->setEnabled(!on);
  UpdateSeparateBar();
  ApplyGridSelection();
  ShowActiveAxisPage();
  UpdateAxisMargin();
  chartWidget_->update();
}

void TnxFrameScope::UpdateSeparateBar() {
  const bool on = Chart().Separate();
  pnlSeparateTrackBar_->setVisible(on);
  if (!on) return;
  // setRange can clamp the value and setValue can change it, and both then emit valueChanged. The
  // flag makes that handler return instead of scrolling.
  settingSeparate_ = true;
  const int page = std::max(separate_->PageSize(), 1);
  scrollSeparateMode_->setPageStep(page);
  // The last position still shows a full page: 23 axes with 10 a page give 0 to 13. With fewer
  // axes than a page the range is 0 to 0.
  scrollSeparateMode_->setRange(0, std::max(0, separate_->VisibleAxes() - separate_->PageSize()));
  scrollSeparateMode_->setValue(separate_->FirstAxis());
  settingSeparate_ = false;
}

// The size can be set with overlaid axes too; the axes are then not arranged.
void TnxFrameScope::ChooseSeparatePageSize(const std::string& menuItemName) {
  btnSeparateItems_->setText(QString::fromStdString(separate_->ChoosePageSize(menuItemName)));
  UpdateSeparateBar();
  if (Chart().Separate()) Chart().ArrangeAxesSeparate();
  chartWidget_->update();
}

// The first axis may have moved, so the layout and the scroll bar follow it. With overlaid axes it
// does nothing, which lets SetSeparate call it in either mode.
void TnxFrameScope::ShowActiveAxisPage() {
  if (!Chart().Separate()) return;
  separate_->ShowActiveAxisPage();
  Chart().ArrangeAxesSeparate();
  UpdateSeparateBar();
}
