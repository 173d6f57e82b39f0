#pragma once
// The scope chart on screen: paints TMorlenRedChart through the chart engine's
// Qt canvas, turns Qt's mouse and key events into the chart's own, runs its
// note timer and shows its pop-up menu and forms.
#include <QTimer>
#include <QWidget>
#include <memory>

#include "viewer/MorlenRedChart.h"

class QMenu;
class TMenuItem;

// The Qt forms of the chart (note editor, item chooser, previews).
class TQtChartForms : public IChartFormFactory {
 public:
  explicit TQtChartForms(QWidget* anchor) : anchor_(anchor) {}
  std::unique_ptr<INoteEditor> CreateNoteEditor() override;
  std::unique_ptr<IItemSelect> CreateItemSelect(std::function<void(const TNoteHit&)> chosen) override;
  std::unique_ptr<IDTCPreview> CreateDTCPreview() override;
  std::unique_ptr<IEventsPreview> CreateEventsPreview() override;

 private:
  QWidget* anchor_;
};

class TMorlenRedChartWidget : public QWidget {
  Q_OBJECT
 public:
  explicit TMorlenRedChartWidget(QWidget* parent = nullptr);
  ~TMorlenRedChartWidget() override;

  TMorlenRedChart& Chart() { return *chart_; }
  // The chart as it is drawn now, at the widget's size.
  QImage Grab();
  // Builds the pop-up menu for a mouse position (client coordinates).
  std::unique_ptr<QMenu> BuildPopupMenu(int x, int y);
  QTimer& NoteTimer() { return noteTimer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ApplyCursorShape();
  TQtChartForms forms_;
  std::unique_ptr<TMorlenRedChart> chart_;
  QTimer noteTimer_;
};

// Fills a Qt menu from the chart's menu model; entries run the model's click.
void FillScopeMenu(QMenu& menu, TMenuItem& model);
// TShiftState of a Qt event's buttons and modifiers.
TShiftState ChartShiftState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, bool doubleClick);
