// The scope frame's XY scatter view: the "Show XY scatter" action with its
// menu of candidate X items, the messages of a refused item and the X
// scroll bar.
// The recording before Qt, whose keyword macros would meet its "signals".
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

QColor XYColour(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The picture of "Normal view" in the shared image list.
constexpr int kPlotResetImageIndex = 78;

}  // namespace

void TnxFrameScope::BuildXYActions() {
  QAction* plot = AddAction("actPlot", "Show XY scatter", {}, true);
  plot->setToolTip("Show current scope as XY scatter");
  connect(plot, &QAction::triggered, this, [this](bool on) {
    if (on)
      SelectXItem(gridDetails_->currentRow() + 1);
    else
      LeaveXYView();
    UpdateActions();
  });
  popupPlotItems_ = new QMenu(this);
  popupPlotItems_->setObjectName("popupPlotItems");
  connect(popupPlotItems_, &QMenu::aboutToShow, this, [this] { ShowPlotDropDown(); });
  plot->setMenu(popupPlotItems_);
}

void TnxFrameScope::SelectXItem(int row) {
  QAction* plot = Action("actPlot");
  // Beside live data a recording's statistics are taken afresh.
  if (Action("actOnline")->isVisible() && core_->YvdSet() && !core_->YvdSet()->Files().empty())
    core_->YvdSet()->Files().front()->BuildTabPointInfo();
  switch (core_->SelectXItem(row)) {
    case TnxScope::TXYChoice::Accepted:
      break;
    case TnxScope::TXYChoice::NoData:
      MessageDlg("This item do not contain data which can be used as X axis!", mtInformation, TMsgDlgButtons{mbOK});
      plot->setChecked(false);
      return;
    case TnxScope::TXYChoice::Calculated:
      MessageDlg("Please select YVD or MDF item. Calculated signal cannot be used as source for X axis!", mtError,
                 TMsgDlgButtons{mbOK});
      plot->setChecked(false);
      return;
    case TnxScope::TXYChoice::Refused:
      plot->setChecked(false);
      return;
  }
  plot->setChecked(true);
  UpdateActions();
  Action("actShowPoints")->setChecked(true);
  Action("actShowPoints")->setEnabled(false);
  CoreChanged();
}

void TnxFrameScope::LeaveXYView() {
  if (!core_->PlotMode()) return;
  core_->LeaveXYView();
  Action("actPlot")->setChecked(false);
  Action("actShowPoints")->setEnabled(true);
  CoreChanged();
}

void TnxFrameScope::ShowPlotDropDown() {
  // Built anew at each drop-down from the rows shown now: an entry made for
  // the rows of an earlier drop-down (another file since, or an item
  // removed) would name one item and pick another.
  popupPlotItems_->clear();
  const TScopeCustomData* x = core_->XItem();
  QAction* reset = popupPlotItems_->addAction("Normal view");
  reset->setObjectName("plotReset");
  reset->setToolTip("Switch to normal time based view");
  reset->setProperty("ImageIndex", kPlotResetImageIndex);
  reset->setCheckable(true);
  reset->setChecked(!x);
  connect(reset, &QAction::triggered, this, [this] { LeaveXYView(); });
  const std::vector<TScopeGridRow>& rows = core_->Rows();
  for (size_t r = 0; r < rows.size(); ++r) {
    TScopeCustomData* d = core_->FindItemData(rows[r].Item);
    if (!d) continue;
    const std::string label = core_->GetItemName(*d);
    QAction* a = popupPlotItems_->addAction(QString::fromStdString(label));
    a->setObjectName(QString("plotitem%1").arg(r + 1));
    a->setToolTip(QString::fromStdString("Replace time axis by " + label));
    a->setCheckable(true);
    a->setChecked(x && d == x);
    QPixmap glyph(16, 16);
    glyph.fill(Qt::black);
    if (d->Series) QPainter(&glyph).fillRect(0, 7, 16, 2, XYColour(d->Series->TraceColour));
    a->setIcon(QIcon(glyph));
    connect(a, &QAction::triggered, this, [this, a] {
      int row = -1;
      if (!TryStrToInt(a->objectName().mid(8).toStdString(), row)) row = -1;
      SelectXItem(row);
      UpdateActions();
    });
  }
}

void TnxFrameScope::ConfigureXYScrollBar() {
  settingScroll_ = true;
  scopeScrollBar_->setRange(0, std::max(0, core_->XYScrollMax - core_->XYScrollPage));
  scopeScrollBar_->setPageStep(std::max(core_->XYScrollPage, 1));
  scopeScrollBar_->setSingleStep(core_->XYScrollStep);
  scopeScrollBar_->setValue(core_->XYScrollPosition);
  settingScroll_ = false;
}

void TnxFrameScope::XYScrolled(int position, int page) {
  const TScopeCustomData* x = core_->XItem();
  if (!x) return;
  const double fullMin = x->Tabs[size_t(core_->CurrentTab())].Phys.FullMin;
  const double perUnit = core_->XYScrollPerUnit;
  const double x0 = position / perUnit + fullMin;
  if (x0 != core_->LastRequestedStart()) core_->ShowXYRange(false, x0, fullMin + (double(position) + page) / perUnit);
}
