/*
 * Places a set of panels in a left and a right group, with splitters between them and a strip of
 * two tool bars above whose buttons switch the panels. The geometry is worked out in panels_:
 * LayoutPanels hands it the checked states of the actions and the free area, then moves the
 * widgets to the rectangles it gives back. Resizes, splitter drags and switching the strip end in
 * that call. The constructor makes panels and splitters, SetActions adds the buttons, and one
 * event filter serves both the buttons and the splitters.
 */
#include "viewer/gui/CScopePanelHost.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A glyph that shows where the panel sits: a small frame with its place filled.
QIcon PanelGlyph(TScopePanel p) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter g(&pm);
  g.setPen(QColor(0x40, 0x40, 0x40));
  g.setBrush(Qt::white);
  g.drawRect(1, 1, 13, 13);
  // The line at x = 6 parts the frame into a left column inside x 2 to 5 and a right one inside x
  // 7 to 13. The places below keep within these: Grid's {2, 7, 4, 7} fills x 2 to 5 and y 7 to 13,
  // the foot of the left column.
  g.drawLine(6, 1, 6, 14);
  QRect place;
  switch (p) {
    case TScopePanel::Grid:
      place = {2, 7, 4, 7};
      break;
    case TScopePanel::Explorer:
      place = {2, 4, 4, 3};
      break;
    case TScopePanel::Files:
      place = {2, 2, 4, 2};
      break;
    case TScopePanel::Scope:
      place = {7, 2, 7, 6};
      break;
    case TScopePanel::ItemData:
      place = {7, 8, 7, 2};
      break;
    case TScopePanel::Statistic:
      place = {7, 10, 7, 2};
      break;
    case TScopePanel::Histogram:
      place = {7, 10, 7, 4};
      break;
    case TScopePanel::GPS:
      place = {7, 11, 7, 3};
      break;
    case TScopePanel::TrackOverlay:
      place = {7, 12, 7, 2};
      break;
  }
  const bool left = ScopePanelInfo(p).Left;
  g.fillRect(place, left ? QColor(0x2E, 0x7D, 0x32) : QColor(0x15, 0x65, 0xC0));
  return QIcon(pm);
}

}  // namespace

// The caption row keeps its own height, and the body, with stretch 1, takes the rest. The close
// button merely emits closeRequested: the panel does not hide itself, so whoever owns it has to
// act on the signal.
TCaptionPanel::TCaptionPanel(const QString& caption, QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(1);
  auto* head = new QWidget(this);
  head->setObjectName("caption");
  head->setAutoFillBackground(true);
  QPalette pal = head->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Mid).lighter(130));
  head->setPalette(pal);
  auto* headLayout = new QHBoxLayout(head);
  headLayout->setContentsMargins(4, 0, 0, 0);
  headLayout->setSpacing(2);
  caption_ = new QLabel(caption, head);
  caption_->setStyleSheet("font-weight: bold");
  headLayout->addWidget(caption_, 1);
  close_ = new QToolButton(head);
  close_->setObjectName("closeButton");
  close_->setText(QString::fromUtf8("\u00D7"));
  close_->setAutoRaise(true);
  close_->setFixedSize(16, 16);
  close_->setToolTip("Close");
  headLayout->addWidget(close_);
  layout->addWidget(head);
  body_ = new QWidget(this);
  body_->setObjectName("body");
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(2);
  layout->addWidget(body_, 1);
  connect(close_, &QToolButton::clicked, this, &TCaptionPanel::closeRequested);
}

TScopePanelHost::TScopePanelHost(QWidget* parent) : QWidget(parent) {
  setObjectName("pnlPanels");
  setMinimumSize(600, 400);
  // The widget arrays are filled by i here, while SetFillMinHeights and SetActions index by the
  // panel's enum value. ScopePanelAt(i) must therefore be the panel whose value is i.
  for (int i = 0; i < kScopePanelCount; ++i) {
    const TScopePanelInfo& info = ScopePanelInfo(ScopePanelAt(i));
    auto* panel = new TCaptionPanel(info.Caption, this);
    panel->setObjectName(info.Name);
    panel->hide();
    panelWidgets_[size_t(i)] = panel;
    // A panel without a splitter name gets no splitter, and place() in LayoutPanels passes over a
    // null widget.
    if (*info.SplitterName) {
      auto* s = new QWidget(this);
      s->setObjectName(info.SplitterName);
      s->setCursor(Qt::SizeVerCursor);
      s->hide();
      s->installEventFilter(this);
      splitterWidgets_[size_t(i)] = s;
    }
  }
  mainSplitter_ = new QWidget(this);
  mainSplitter_->setObjectName("Splitter");
  mainSplitter_->setCursor(Qt::SizeHorCursor);
  mainSplitter_->installEventFilter(this);

  strip_ = new QWidget(this);
  auto* stripLayout = new QHBoxLayout(strip_);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  stripLayout->setSpacing(0);
  leftBar_ = new QToolBar("Panel control", strip_);
  leftBar_->setObjectName("toolbarPanelsLeft");
  rightBar_ = new QToolBar("Panel control", strip_);
  stripLayout->addWidget(leftBar_);
  stripLayout->addWidget(rightBar_, 1);
  rightBar_->setObjectName("toolbarPanelsRight");
  for (QToolBar* bar : {leftBar_, rightBar_}) {
    bar->setIconSize(QSize(16, 16));
    bar->setMovable(false);
  }
  timerControlLeave_.setInterval(100);
  connect(&timerControlLeave_, &QTimer::timeout, this, [this] { ControlLeaveTick(); });
}

// Call this once: it appends to the tool bars without clearing them, so a second call would add a
// second set of buttons. Each button takes its action as default action and so shares its checked
// and enabled state, and LayoutPanels reads the checked state from the actions.
void TScopePanelHost::SetActions(const std::array<QAction*, kScopePanelCount>& actions) {
  actions_ = actions;
  auto add = [this](QToolBar* bar, TScopePanel p) {
    QAction* a = actions_[size_t(p)];
    a->setIcon(PanelGlyph(p));
    auto* b = new QToolButton(bar);
    b->setObjectName(ScopePanelInfo(p).Button);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    // The filter shows the caption on hover and blocks the press that would switch off the last
    // panel.
    b->installEventFilter(this);
    bar->addWidget(b);
    buttons_[size_t(p)] = b;
  };
  add(leftBar_, TScopePanel::Grid);
  add(leftBar_, TScopePanel::Files);
  leftBar_->addSeparator()->setObjectName("toolbarLPCSeparator1");
  add(leftBar_, TScopePanel::Explorer);
  add(rightBar_, TScopePanel::Scope);
  add(rightBar_, TScopePanel::ItemData);
  add(rightBar_, TScopePanel::GPS);
  rightBar_->addSeparator()->setObjectName("toolbarPCSeparator5");
  add(rightBar_, TScopePanel::Statistic);
  rightBar_->addSeparator();
  add(rightBar_, TScopePanel::TrackOverlay);
  rightBar_->addSeparator()->setObjectName("toolbarPCSeparator6");
  add(rightBar_, TScopePanel::Histogram);
  HidePanelButtonCaptions();
}

void TScopePanelHost::SetControlBarsVisible(bool visible) {
  if (controlBarsVisible_ == visible) return;
  controlBarsVisible_ = visible;
  strip_->setVisible(visible);
  LayoutPanels();
}

// The room below the strip, which is as high as the taller of its two bars. With hints of 24 and
// 26 in a host 400 high, the area starts at 26 and is 374 high. A host lower than the strip gives
// a height of 0, not a negative one.
QRect TScopePanelHost::Area() const {
  const int top = controlBarsVisible_ ? std::max(leftBar_->sizeHint().height(), rightBar_->sizeHint().height()) : 0;
  return QRect(0, top, width(), std::max(0, height() - top));
}

int TScopePanelHost::TabBarHeight() const {
  return tabs_ && tabsWanted_ && tabs_->count() > 0 ? tabs_->sizeHint().height() : 0;
}

void TScopePanelHost::SetFillMinHeights() {
  // A splitter drag leaves the oscilloscope the room its tool bars and a
  // readable plot need.
  panels_.SetFillMinHeight(false, std::max(TnxScopePanels::kFillMinHeight,
                                           panelWidgets_[size_t(TScopePanel::Scope)]->minimumSizeHint().height()));
}

// The order matters: panels_ needs the checked states and the minimum height before it computes,
// and its rectangles are valid for this layout only after its own LayoutPanels has run. They count
// from the top of the area, so area.top() is added to each when a widget is placed.
void TScopePanelHost::LayoutPanels() {
  for (int i = 0; i < kScopePanelCount; ++i)
    if (actions_[size_t(i)]) panels_.SetChecked(ScopePanelAt(i), actions_[size_t(i)]->isChecked());
  SetFillMinHeights();
  const QRect area = Area();
  const int tabHeight = TabBarHeight();
  panels_.LayoutPanels(area.width(), area.height(), tabHeight);
  // Panels taller together than their group reach past it: the group cuts
  // them off, so none covers the control bars or the other group.
  const TPanelRect& l = panels_.LeftGroup();
  const TPanelRect& r = panels_.RightGroup();
  const int tabs = panels_.TabBar().Visible ? panels_.TabBar().Height : 0;
  const QRect leftClip(l.Left, area.top() + l.Top, l.Width, l.Height);
  // The tab bar takes its height from the foot of the right group, so panels there are cut off
  // above it.
  const QRect rightClip(r.Left, area.top() + r.Top, r.Width, std::max(0, r.Height - tabs));
  // Shows, cuts or hides one widget. A null clip, the default, means that nothing is cut off.
  auto place = [&](QWidget* w, const TPanelRect& rect, const QRect& clip = QRect()) {
    if (!w) return;
    if (!rect.Visible) {
      w->hide();
      return;
    }
    const QRect at(rect.Left, area.top() + rect.Top, rect.Width, rect.Height);
    w->setGeometry(at);
    if (clip.isNull() || at.isEmpty() || clip.contains(at)) {
      // An earlier layout may have left a mask, which would go on hiding part of a widget that now
      // fits.
      w->clearMask();
    } else if (const QRect seen = at & clip; seen.isEmpty()) {
      w->hide();
      return;
    } else {
      // A mask is in the widget's own coordinates, hence the shift. A panel at y 300 with height
      // 200, under a clip that ends at 400, keeps its upper 100 rows.
      w->setMask(QRegion(seen.translated(-at.topLeft())));
    }
    w->show();
  };
  const bool closable = panels_.CloseButtonsVisible();
  for (int i = 0; i < kScopePanelCount; ++i) {
    const TScopePanel p = ScopePanelAt(i);
    const QRect& clip = ScopePanelInfo(p).Left ? leftClip : rightClip;
    place(panelWidgets_[size_t(i)], panels_.Panel(p), clip);
    place(splitterWidgets_[size_t(i)], panels_.Splitter(p), clip);
    panelWidgets_[size_t(i)]->CloseButton()->setVisible(closable);
  }
  place(mainSplitter_, panels_.MainSplitter());
  if (tabs_) {
    place(tabs_, panels_.TabBar());
    if (panels_.TabBar().Visible) tabs_->raise();
  }
  // The two control bars sit over the groups they switch; the left one keeps
  // its place when the left group is hidden, so it can be shown again.
  leftBar_->setMinimumWidth(panels_.LeftGroup().Visible && panels_.RightGroup().Visible ? panels_.RightGroup().Left
                                                                                        : 0);
  // The strip fills what Area() left free above the panels, which is no height at all while the
  // control bars are off.
  strip_->setGeometry(0, 0, width(), area.top());
}

void TScopePanelHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutPanels();
}

void TScopePanelHost::HidePanelButtonCaptions() {
  for (QToolButton* b : buttons_)
    if (b) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

bool TScopePanelHost::ButtonCaptionShown(TScopePanel p) const {
  return buttons_[size_t(p)] && buttons_[size_t(p)]->toolButtonStyle() != Qt::ToolButtonIconOnly;
}

// Polls the pointer while a caption is shown, so the caption also goes when no Leave event reaches
// the button. Buttons with a disabled action are passed over, and the timer stops once no enabled
// button shows a caption.
void TScopePanelHost::ControlLeaveTick() {
  bool any = false;
  for (int i = 0; i < kScopePanelCount; ++i) {
    QToolButton* b = buttons_[size_t(i)];
    if (!b || !actions_[size_t(i)]->isEnabled()) continue;
    if (!b->rect().contains(b->mapFromGlobal(QCursor::pos()))) b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    any = any || b->toolButtonStyle() != Qt::ToolButtonIconOnly;
  }
  if (!any) timerControlLeave_.stop();
}

// Buttons are looked up first, then splitters; events of other widgets go on to the base class.
// Returning true swallows the event, so a blocked press never reaches the button and its action
// does not toggle.
bool TScopePanelHost::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < kScopePanelCount; ++i) {
    if (watched != buttons_[size_t(i)]) continue;
    QToolButton* b = buttons_[size_t(i)];
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        // The last shown panel cannot be switched off.
        if (!panels_.CanSwitch(ScopePanelAt(i))) return true;
        break;
      case QEvent::Enter:
        // Clears the caption of the button entered before, so two are not shown side by side.
        HidePanelButtonCaptions();
        if (actions_[size_t(i)]->isEnabled()) {
          b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
          timerControlLeave_.start();
        }
        break;
      case QEvent::Leave:
        timerControlLeave_.stop();
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w) return QWidget::eventFilter(watched, event);
  const bool main = w == mainSplitter_;
  int which = -1;
  for (int i = 0; i < kScopePanelCount; ++i)
    if (w == splitterWidgets_[size_t(i)]) which = i;
  if (!main && which < 0) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    dragging_ = w;
    // Global coordinates are needed because the splitter moves under the pointer during the drag,
    // which would shift local ones.
    dragStart_ = int(main ? e->globalPosition().x() : e->globalPosition().y());
    return true;
  }
  if (event->type() == QEvent::MouseMove && dragging_ == w) {
    auto* e = static_cast<QMouseEvent*>(event);
    const int pos = int(main ? e->globalPosition().x() : e->globalPosition().y());
    if (main)
      panels_.DragMainSplitter(pos - dragStart_);
    else
      panels_.DragSplitter(ScopePanelAt(which), pos - dragStart_);
    // The next move is measured from here, so panels_ receives steps and not the whole distance. A
    // press at 500 followed by moves to 510 and 525 passes on 10 and then 15.
    dragStart_ = pos;
    LayoutPanels();
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease && dragging_ == w) {
    dragging_ = nullptr;
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
