/*
 * Lets marks_ decide which rows the mouse selects in a table. A press other than a right one, or a
 * move with the left button held, reads the view's selection into marks_, has marks_ change it for
 * the row under the pointer and writes the result back to the view. The base class still gets the
 * press, but selectionCommand stops it from selecting anything. Keyboard selection stays with the
 * view, and the next mouse event picks it up from there.
 */
#include "viewer/gui/CScopeItemGrid.h"

#include <QMouseEvent>

TScopeItemGrid::TScopeItemGrid(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

QItemSelectionModel::SelectionFlags TScopeItemGrid::selectionCommand(const QModelIndex& index,
                                                                     const QEvent* event) const {
  // The mouse marks through TScopeGridMarks alone.
  if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonDblClick))
    return QItemSelectionModel::NoUpdate;
  return QTableWidget::selectionCommand(index, event);
}

void TScopeItemGrid::ReadMarks() {
  // selectedRows() lists a row once its whole width is selected, which is why ApplyMarks selects
  // from the first column to the last.
  marks_.Marked.assign(size_t(rowCount()), false);
  for (const QModelIndex& i : selectionModel()->selectedRows())
    if (i.row() < rowCount()) marks_.Marked[size_t(i.row())] = true;
  marks_.Focus = currentRow();
  // The anchor outlives single events, so rows removed since the last press could leave it past
  // the end.
  if (marks_.Anchor >= rowCount()) marks_.Anchor = 0;
}

void TScopeItemGrid::ApplyMarks(const std::vector<bool>& before, int focusBefore) {
  // Stays set through both calls below, so a handler of their selection signals can tell this
  // change from one made by the keyboard.
  marking_ = true;
  if (marks_.Focus >= 0 && marks_.Focus < rowCount())
    selectionModel()->setCurrentIndex(model()->index(marks_.Focus, std::max(currentColumn(), 0)),
                                      QItemSelectionModel::NoUpdate);
  QItemSelection selection;
  for (int r = 0; r < int(marks_.Marked.size()); ++r)
    if (marks_.Marked[size_t(r)]) selection.select(model()->index(r, 0), model()->index(r, columnCount() - 1));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  marking_ = false;
  if ((marks_.Marked != before || marks_.Focus != focusBefore) && OnMarksChanged) OnMarksChanged();
}

void TScopeItemGrid::mousePressEvent(QMouseEvent* event) {
  // A right press leaves the marks and the focus; the pop-up menu comes on
  // its own.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  const int row = rowAt(event->position().toPoint().y());
  ReadMarks();
  const std::vector<bool> before = marks_.Marked;
  // Read before the base press runs, since that press moves the current cell and would hide the
  // change of focus from ApplyMarks.
  const int focusBefore = marks_.Focus;
  // The view keeps its own press (clicks and double clicks of cells), which
  // marks nothing.
  QTableWidget::mousePressEvent(event);
  if (row < 0) return;
  lastPosition_ = event->position().toPoint();
  marks_.MouseDown(row, event->modifiers() & Qt::ShiftModifier, event->modifiers() & Qt::ControlModifier);
  ApplyMarks(before, focusBefore);
}

void TScopeItemGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) {
    QTableWidget::mouseMoveEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  const int row = rowAt(at.y());
  if (marking_ || row < 0 || row == marks_.Last || at == lastPosition_) return;
  lastPosition_ = at;
  ReadMarks();
  const std::vector<bool> before = marks_.Marked;
  const int focusBefore = marks_.Focus;
  marks_.MouseMove(row, event->modifiers() & Qt::ControlModifier);
  ApplyMarks(before, focusBefore);
}
