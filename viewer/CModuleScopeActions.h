#pragma once
// The scope chart's pop-up menu and its time-scale commands. Each time the
// menu opens, its entries are bound to the chart's action links (entries
// without an action stay hidden) and "Set note to (Ctrl+Click)" lists the
// curves under the mouse. The Qt layer shows the menu as it is here.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ActionList.h"
#include "platform/ChartEngine.h"
#include "viewer/MorlenRedChartForms.h"

class TMorlenRedChart;

class TMenuItem {
 public:
  std::string Name;
  std::string Caption;
  std::string Hint;
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
  int Tag = 0;
  TAction* Action = nullptr;
  // Entries of the note sub-menu carry a 16 x 16 black image with a band in this colour.
  TColor BandColour = clNone;
  std::function<void(TMenuItem* Sender)> OnClick;
  std::vector<std::unique_ptr<TMenuItem>> Items;

  bool IsSeparator() const { return Caption == "-"; }
  TMenuItem* Add(const std::string& name, const std::string& caption, const std::string& hint = {});
  TMenuItem* Find(const std::string& name);
  // Runs the bound action, else the click handler.
  void Click();
  // Takes the action's caption, hint and state.
  void SetAction(TAction* action);
};

class TModuleScopeActions {
 public:
  explicit TModuleScopeActions(TMorlenRedChart* chart);

  TAction act1Second, act5Seconds, act10Seconds, act20Seconds, act30Seconds, act1Minute, act5Minutes, act10Minutes;
  std::vector<TAction*> ActionList;
  TMenuItem PopupMenuGeneral;
  TMenuItem *popupSetNoteTo, *popupSeparate, *popupStepMode, *popupAxisMode, *popupShowPoints, *popupCursors,
      *popupCursorsLocked, *popupShowLabels, *Scale2, *popupZoomReset, *popupZoomIn, *popupZoomOut,
      *popupBackgroundColor, *popupAxisColor, *popupClear, *popupPrint, *popupSaveImage, *popupCopyToClipboard;

  // The scale callback; the chart sets it to its ShowLastSeconds.
  std::function<void(double seconds)> ShowLast;
  void act1SecondExecute(TAction* Sender);
  // Prepares the menu; (x, y) is the mouse in the chart's client coordinates.
  void PopupMenuGeneralPopup(int x, int y);
  void popupSetNoteToClick(TMenuItem* Sender);
  const std::vector<TNoteHit>& Hits() const { return hits_; }

 private:
  TMorlenRedChart* chart_;
  std::vector<std::pair<TMenuItem*, TAction * TMorlenRedChart::*>> bound_;
  std::vector<TNoteHit> hits_;
};
