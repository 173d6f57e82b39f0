#pragma once
// The client area of the scope frame: nine captioned panels and their
// splitters, placed by TnxScopePanels, and the two "Panel control" tool bars
// whose buttons switch them. A panel's content goes into its Body(); the
// recording tab bar is placed at the foot of the right group.
#include <QFrame>
#include <QTimer>
#include <array>
#include <functional>

#include "viewer/TnxScopePanels.h"

class QAction;
class QLabel;
class QTabBar;
class QToolBar;
class QToolButton;

// A panel with a caption line and a close button over its content.
class TCaptionPanel : public QFrame {
  Q_OBJECT
 public:
  TCaptionPanel(const QString& caption, QWidget* parent);
  QWidget* Body() const { return body_; }
  QToolButton* CloseButton() const { return close_; }
  QLabel* CaptionLabel() const { return caption_; }
 Q_SIGNALS:
  void closeRequested();

 private:
  QLabel* caption_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* body_ = nullptr;
};

class TScopePanelHost : public QWidget {
  Q_OBJECT
 public:
  explicit TScopePanelHost(QWidget* parent = nullptr);

  TnxScopePanels& Layout() { return panels_; }
  TCaptionPanel* Panel(TScopePanel p) const { return panelWidgets_[size_t(p)]; }
  QWidget* Body(TScopePanel p) const { return Panel(p)->Body(); }
  QWidget* SplitterWidget(TScopePanel p) const { return splitterWidgets_[size_t(p)]; }
  QWidget* MainSplitterWidget() const { return mainSplitter_; }
  QToolBar* LeftControlBar() const { return leftBar_; }
  QToolBar* RightControlBar() const { return rightBar_; }
  QToolButton* ControlButton(TScopePanel p) const { return buttons_[size_t(p)]; }
  QTimer& ControlLeaveTimer() { return timerControlLeave_; }

  // The panel's action; the host makes the buttons from these.
  void SetActions(const std::array<QAction*, kScopePanelCount>& actions);
  void SetTabBar(QTabBar* tabs) { tabs_ = tabs; }
  // The recording tab bar is shown (under the right group) while wanted.
  void SetTabBarWanted(bool wanted) { tabsWanted_ = wanted; }
  bool TabBarWanted() const { return tabsWanted_; }
  // The two "Panel control" bars; the panels take their room while hidden.
  void SetControlBarsVisible(bool visible);
  bool ControlBarsVisible() const { return controlBarsVisible_; }
  // Places the panels as the actions' states say.
  void LayoutPanels();
  void HidePanelButtonCaptions();
  bool ButtonCaptionShown(TScopePanel p) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ControlLeaveTick();
  QRect Area() const;
  int TabBarHeight() const;
  void SetFillMinHeights();

  TnxScopePanels panels_;
  std::array<TCaptionPanel*, kScopePanelCount> panelWidgets_{};
  std::array<QWidget*, kScopePanelCount> splitterWidgets_{};
  std::array<QToolButton*, kScopePanelCount> buttons_{};
  std::array<QAction*, kScopePanelCount> actions_{};
  QWidget* mainSplitter_ = nullptr;
  QWidget* strip_ = nullptr;
  QToolBar* leftBar_ = nullptr;
  QToolBar* rightBar_ = nullptr;
  QTabBar* tabs_ = nullptr;
  bool tabsWanted_ = false;
  bool controlBarsVisible_ = true;
  QTimer timerControlLeave_;
  int dragStart_ = 0;
  QWidget* dragging_ = nullptr;
};
