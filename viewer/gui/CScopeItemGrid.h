#pragma once
// The scope's item grid: rows are marked by the mouse as the grid's marks
// have it (TScopeGridMarks) in place of the view's own selection; a right
// press changes neither the marks nor the focused row. The keyboard keeps
// the view's own selection.
#include <QTableWidget>
#include <functional>

#include "viewer/TnxScopeGridMarks.h"

class TScopeItemGrid : public QTableWidget {
 public:
  TScopeItemGrid(int rows, int columns, QWidget* parent);
  // After a press or a drag changed the marks or the focused row; the
  // view's own selection signals of that change come while Marking() reads
  // true.
  std::function<void()> OnMarksChanged;
  bool Marking() const { return marking_; }
  // A press with Shift keeps the other marks.
  void SetShiftKeepsMarks(bool keep) { marks_.ShiftKeepsMarks = keep; }

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  TScopeGridMarks marks_;
  QPoint lastPosition_;
  bool marking_ = false;
  // The marks and the focus as the view holds them.
  void ReadMarks();
  // The view takes the marks and the focus; the callback runs when either changed.
  void ApplyMarks(const std::vector<bool>& before, int focusBefore);
};
