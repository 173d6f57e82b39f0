/*
 * Hosts the chart object in a Qt widget: the chart keeps the state and does the drawing, while the
 * widget translates events into chart calls and lends it a canvas. In the other direction the
 * chart reaches Qt through hooks for repainting, text width and the note timer, and through a
 * factory for its dialogs. The context menu is built anew from the chart's menu model at each
 * opening, and its entries call back into that model.
 */
#include "viewer/gui/MorlenRedChartWidget.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "platform/gui/ChartPainter.h"
#include "viewer/CModuleScopeActions.h"
#include "viewer/gui/CFormDTCPreview.h"
#include "viewer/gui/CFormEventPreview.h"
#include "viewer/gui/CFormItemSelect.h"
#include "viewer/gui/MorlenRedNoteDlg.h"

std::unique_ptr<INoteEditor> TQtChartForms::CreateNoteEditor() { return std::make_unique<TMorlenRedNoteForm>(); }

// The callback is moved into the form, which reports the chosen hit through it.
std::unique_ptr<IItemSelect> TQtChartForms::CreateItemSelect(std::function<void(const TNoteHit&)> chosen) {
  return std::make_unique<TfrmItemSelect>(anchor_, std::move(chosen));
}

std::unique_ptr<IDTCPreview> TQtChartForms::CreateDTCPreview() { return std::make_unique<TfrmDTCPreview>(anchor_); }

std::unique_ptr<IEventsPreview> TQtChartForms::CreateEventsPreview() {
  return std::make_unique<TfrmEventsPreview>(anchor_);
}

// Packs Qt's buttons and modifiers into the chart's flags. During a release Qt no longer lists the
// released button here, so the chart learns it from the separate button argument.
TShiftState ChartShiftState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, bool doubleClick) {
  TShiftState s;
  s.Shift = modifiers & Qt::ShiftModifier;
  s.Alt = modifiers & Qt::AltModifier;
  s.Ctrl = modifiers & Qt::ControlModifier;
  s.Left = buttons & Qt::LeftButton;
  s.Right = buttons & Qt::RightButton;
  s.Middle = buttons & Qt::MiddleButton;
  s.Double = doubleClick;
  return s;
}

namespace {
TMouseButton ChartButton(Qt::MouseButton b) {
  if (b == Qt::LeftButton) return mbLeft;
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbOther;
}

// A black 16 x 16 square with the colour as a two-pixel band across the middle, rows 7 and 8.
QIcon BandIcon(TColor colour) {
  QPixmap pm(16, 16);
  pm.fill(Qt::black);
  QPainter p(&pm);
  p.fillRect(0, 7, 16, 2, ChartColorToQColor(colour));
  return QIcon(pm);
}
}  // namespace

// Copies the visible part of the model into a Qt menu, calling itself for submenus. The entries
// keep pointers to the model's items, so the model has to outlive the menu and keep its items
// while it is open.
void FillScopeMenu(QMenu& menu, TMenuItem& model) {
  // The entries' hints show as the mouse rests on them.
  menu.setToolTipsVisible(true);
  for (auto& item : model.Items) {
    if (!item->Visible) continue;
    if (item->IsSeparator()) {
      menu.addSeparator();
      continue;
    }
    // The two named entries become submenus even when they have no items; otherwise they would
    // turn into plain clickable entries.
    if (!item->Items.empty() || item->Name == "popupSetNoteTo" || item->Name == "Scale2") {
      QMenu* sub = menu.addMenu(QString::fromStdString(item->Caption));
      sub->setObjectName(QString::fromStdString(item->Name));
      FillScopeMenu(*sub, *item);
      continue;
    }
    QAction* a = menu.addAction(QString::fromStdString(item->Caption));
    a->setObjectName(QString::fromStdString(item->Name));
    a->setToolTip(QString::fromStdString(item->Hint));
    a->setEnabled(item->Enabled);
    // An entry with an action is checkable if that action toggles itself or the item is ticked
    // now; other entries show no check box.
    if (item->Action && (item->Action->AutoCheck || item->Checked)) {
      a->setCheckable(true);
      a->setChecked(item->Checked);
    }
    if (item->BandColour != clNone) a->setIcon(BandIcon(item->BandColour));
    TMenuItem* target = item.get();
    QObject::connect(a, &QAction::triggered, &menu, [target] { target->Click(); });
  }
}

TMorlenRedChartWidget::TMorlenRedChartWidget(QWidget* parent)
    : QWidget(parent), forms_(this), chart_(std::make_unique<TMorlenRedChart>()) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt does not erase the background before a paint event, so the chart's drawing has to cover the
  // whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  chart_->SetForms(&forms_);
  // Both hooks only queue a paint. Qt merges repeated update() calls, so a burst of changes costs
  // one redraw.
  chart_->OnInvalidate = [this] { update(); };
  chart_->OnRepaint = [this] { update(); };
  // Measures with the widget's font, which paintEvent and Grab also set on their painters, so the
  // widths match the drawn text.
  chart_->MeasureText = [this](const std::string& text) {
    return QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text));
  };
  // Fires once, 200 ms after the last start; a start while it is running begins the wait again.
  noteTimer_.setSingleShot(true);
  noteTimer_.setInterval(200);
  connect(&noteTimer_, &QTimer::timeout, this, [this] { chart_->NoteTimerFire(); });
  chart_->OnNoteTimer = [this](bool start) {
    if (start)
      noteTimer_.start();
    else
      noteTimer_.stop();
  };
  chart_->SetSize(width(), height());
}

TMorlenRedChartWidget::~TMorlenRedChartWidget() {
  // The hooks capture this widget, so they are removed before the chart is destroyed and cannot be
  // called during its teardown. The chart goes first, while the forms and the timer it uses still
  // exist.
  chart_->OnInvalidate = nullptr;
  chart_->OnRepaint = nullptr;
  chart_->OnNoteTimer = nullptr;
  chart_->MeasureText = nullptr;
  chart_.reset();
}

// Draws the chart into an image along the same path as paintEvent, but without asking
// RepaintEnabled, so it also works while screen repaints are held back.
QImage TMorlenRedChartWidget::Grab() {
  chart_->SetSize(width(), height());
  QImage image(width(), height(), QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setFont(font());
  TQtChartCanvas canvas(painter);
  chart_->SafeDraw(canvas);
  return image;
}

void TMorlenRedChartWidget::paintEvent(QPaintEvent*) {
  if (!chart_->RepaintEnabled()) return;
  chart_->SetSize(width(), height());
  QPainter painter(this);
  painter.setFont(font());
  TQtChartCanvas canvas(painter);
  chart_->SafeDraw(canvas);
}

void TMorlenRedChartWidget::resizeEvent(QResizeEvent* event) {
  chart_->SetSize(width(), height());
  QWidget::resizeEvent(event);
}

void TMorlenRedChartWidget::showEvent(QShowEvent* event) {
  chart_->ChartVisible = true;
  QWidget::showEvent(event);
}

void TMorlenRedChartWidget::hideEvent(QHideEvent* event) {
  chart_->ChartVisible = false;
  QWidget::hideEvent(event);
}

void TMorlenRedChartWidget::ApplyCursorShape() {
  // The value 2020 stands for the hand cursor; with another value the widget returns to the
  // inherited one.
  if (chart_->CursorShape == 2020)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void TMorlenRedChartWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  chart_->ChartMouseDown(ChartButton(event->button()), ChartShiftState(event->buttons(), event->modifiers(), false),
                         p.x(), p.y());
  ApplyCursorShape();
}

void TMorlenRedChartWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Qt delivers the second press of a double click as this event instead of a press, so it is
  // passed on as a mouse down with the Double flag set.
  chart_->ChartMouseDown(ChartButton(event->button()), ChartShiftState(event->buttons(), event->modifiers(), true),
                         p.x(), p.y());
}

void TMorlenRedChartWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  chart_->ChartMouseUp(ChartButton(event->button()), ChartShiftState(event->buttons(), event->modifiers(), false),
                       p.x(), p.y());
  ApplyCursorShape();
}

void TMorlenRedChartWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  chart_->ChartMouseMove(ChartShiftState(event->buttons(), event->modifiers(), false), p.x(), p.y());
  ApplyCursorShape();
}

void TMorlenRedChartWidget::keyPressEvent(QKeyEvent* event) {
  int key = 0;
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  // Plus and minus count only from the keypad. The same keys on the main block, like other
  // unhandled keys, go to QWidget so that a parent can use them.
  if (keypad && event->key() == Qt::Key_Plus)
    key = VK_ADD;
  else if (keypad && event->key() == Qt::Key_Minus)
    key = VK_SUBTRACT;
  else if (event->key() == Qt::Key_M)
    key = 'M';
  if (key == 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  chart_->ChartKeyDown(key, ChartShiftState(Qt::NoButton, event->modifiers(), false));
}

std::unique_ptr<QMenu> TMorlenRedChartWidget::BuildPopupMenu(int x, int y) {
  chart_->SetSize(width(), height());
  // Prepares the model for the clicked position, so it has to run before FillScopeMenu reads the
  // entries.
  chart_->Actions().PopupMenuGeneralPopup(x, y);
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName("PopupMenuGeneral");
  FillScopeMenu(*menu, chart_->Actions().PopupMenuGeneral);
  return menu;
}

void TMorlenRedChartWidget::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = BuildPopupMenu(event->pos().x(), event->pos().y());
  // exec() blocks until the menu closes, which keeps the menu alive while a chosen entry runs.
  menu->exec(event->globalPos());
}
