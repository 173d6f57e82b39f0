/*
 * Gives a widget tree the program's colours, fonts and row heights. ApplyLook() sets the palette
 * and a general style sheet on a window, then passes the widget and its existing descendants to
 * lookOne(), which has special treatment for tables, lists, tab bars and tool bars. The window's
 * sheet also applies to the children, so push buttons, trees and menus need no step of their own.
 */
#include "moduletool/gui/untInit.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QWidget>

using namespace qdeklook;

namespace {

// Selected list items: the styler's border colour with black text; others
// the list's own colour; the text 2 pixels from the left edge.
class TListItemPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Paints background and text only: icons, check boxes and focus frames of an item are not drawn.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? kSelected : option.palette.color(QPalette::Base));
    painter->setPen(selected ? QColor(Qt::black) : option.palette.color(QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                      index.data(Qt::DisplayRole).toString());
  }
};

// Gives the #rrggbb form that style sheets read, such as #ff0000 for pure red; alpha is dropped.
QString rgb(const QColor& c) { return c.name(); }

void lookGrid(QTableView* grid) {
  grid->setShowGrid(false);  // horizontal lines only, drawn below
  grid->setFrameShape(QFrame::NoFrame);
  // The style's smallest section can be taller than 16 pixels, so the minimum is lowered as well.
  grid->verticalHeader()->setMinimumSectionSize(16);
  grid->verticalHeader()->setDefaultSectionSize(16);
  QFont f("Verdana");
  f.setPointSize(8);
  grid->setFont(f);
  // Selected text takes %1, the background colour, and %3 serves both the row lines and the
  // header.
  grid->setStyleSheet(QString("QTableView { background: %1; selection-background-color: %2; selection-color: %1; "
                              "outline: 0; }"
                              "QTableView::item { border-bottom: 1px solid %3; }"
                              "QHeaderView::section { background: %3; border: none; padding: 1px 4px; }")
                          .arg(rgb(kDock), rgb(kSelected), rgb(kPanelCaption)));
}

void lookList(QListView* list) {
  // ApplyLook() may run more than once over the same list. The property marks one that has its
  // painter, so no further delegate is created and left as a child of the list.
  if (!list->property("nxLookPainter").toBool()) {
    list->setItemDelegate(new TListItemPainter(list));
    list->setProperty("nxLookPainter", true);
  }
  list->setUniformItemSizes(true);
  QFont f("Verdana");
  f.setPointSize(9);
  list->setFont(f);
}

void lookOne(QWidget* w) {
  if (auto* grid = qobject_cast<QTableView*>(w)) {
    lookGrid(grid);
  } else if (auto* list = qobject_cast<QListView*>(w)) {
    // The exact class name lets in plain list views, and inherits() adds QListWidget with its
    // subclasses. Other QListView subclasses, such as the popup list of a combo box, keep their
    // own delegate. The QByteArray makes this a comparison of text, not of pointers.
    if (w->metaObject()->className() == QByteArray("QListView") || w->inherits("QListWidget")) lookList(list);
  } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
    tabs->setStyleSheet(QString("QTabBar::tab { background: %1; border: 1px solid %2; padding: 3px 10px; }"
                                "QTabBar::tab:selected { background: %3; color: white; }")
                            .arg(rgb(kDock), rgb(kPanelCaption), rgb(kSelected)));
  } else if (auto* bar = qobject_cast<QToolBar*>(w)) {
    bar->setStyleSheet(QString("QToolBar { background: %1; border: none; }"
                               // The buttons' captions: "Segoe UI" in the window-text colour.
                               "QToolButton { background: %1; border: 1px solid transparent; padding: 2px 6px; "
                               "font-family: \"Segoe UI\"; color: palette(window-text); }"
                               "QToolButton:hover { background: %2; border-color: %3; }"
                               "QToolButton:checked { background: %2; border-color: %3; }"
                               "QToolButton:pressed { background: %3; }"
                               // The extension button is narrow: the buttons' padding
                               // would leave its arrow no room, and the bar would
                               // look cut where its last buttons left.
                               "QToolButton#qt_toolbar_ext_button { padding: 0px; }")
                           .arg(rgb(kDock), rgb(kHot), rgb(kSelected)));
  }
}

}  // namespace

void ApplyLook(QWidget* component) {
  if (!component) return;
  // A widget inside a window skips this part, since the window's palette and sheet reach it from
  // above. The sheet set here replaces one the window had before.
  if (component->isWindow()) {
    QPalette p = component->palette();
    p.setColor(QPalette::Window, kDock);
    p.setColor(QPalette::Base, kDock);
    p.setColor(QPalette::Highlight, kSelected);
    p.setColor(QPalette::HighlightedText, kDock);
    component->setPalette(p);
    component->setAutoFillBackground(true);
    component->setStyleSheet(QString("QPushButton { background: white; border: 1px solid %1; padding: 3px 12px; }"
                                     "QPushButton:hover { background: %2; border-color: %3; }"
                                     "QPushButton:checked { border-color: %3; }"
                                     "QPushButton:disabled { border-color: %1; color: gray; }"
                                     "QGroupBox { background: white; }"
                                     "QTreeView { selection-background-color: %3; selection-color: white; }"
                                     "QMenu::item:selected { background: %2; color: black; }"
                                     "QProgressBar { border: 1px solid %1; background: white; text-align: center; }"
                                     "QProgressBar::chunk { background: %3; }")
                                 .arg(rgb(kGlowBorder), rgb(kHot), rgb(kSelected)));
  }
  lookOne(component);
  // findChildren() goes down through all levels but sees only widgets that exist now; ones created
  // later need another call.
  for (QWidget* child : component->findChildren<QWidget*>()) lookOne(child);
}
