/*
 * Builds the chart's pop-up menu and its eight time-scale actions once, then refreshes the menu
 * each time it opens. The refresh goes through a table that pairs entries with the chart members
 * holding their actions, so it takes the actions the chart has at that moment. The same call
 * collects the curves under the mouse and makes one note entry for each, whose Tag is the index
 * into the collected hits. A click on a note entry looks its curve up by that index, so entries
 * and hits must be rebuilt together.
 */
#include "viewer/CModuleScopeActions.h"

#include "viewer/MorlenRedChart.h"

// The children are held by unique_ptr, so the returned pointer stays valid when Items grows. The
// popup members of TModuleScopeActions rely on this.
TMenuItem* TMenuItem::Add(const std::string& name, const std::string& caption, const std::string& hint) {
  auto item = std::make_unique<TMenuItem>();
  item->Name = name;
  item->Caption = caption;
  item->Hint = hint;
  Items.push_back(std::move(item));
  return Items.back().get();
}

// Searches depth first and tests the entry itself before its children; the first match wins, and
// null means that no entry has the name.
TMenuItem* TMenuItem::Find(const std::string& name) {
  if (Name == name) return this;
  for (auto& i : Items)
    if (TMenuItem* f = i->Find(name)) return f;
  return nullptr;
}

void TMenuItem::Click() {
  if (Action) {
    Action->Execute();
    return;
  }
  if (OnClick) OnClick(this);
}

// Takes a snapshot: a later change of the action shows only after another SetAction. Null removes
// the link but keeps the last caption and state. Visible is left to the caller.
void TMenuItem::SetAction(TAction* action) {
  Action = action;
  if (!action) return;
  Caption = action->Caption;
  Hint = action->Hint;
  Enabled = action->Enabled;
  Checked = action->Checked;
}

TModuleScopeActions::TModuleScopeActions(TMorlenRedChart* chart) : chart_(chart) {
  struct Scale {
    TAction* action;
    const char* name;
    int tag;
    const char* caption;
    const char* span;
  };
  // The tag is the span in seconds that reaches ShowLast, so 5 minutes is 5 * 60 = 300.
  const Scale scales[] = {{&act1Second, "act1Second", 1, "1 second", "1 second"},
                          {&act5Seconds, "act5Seconds", 5, "5 seconds", "5 seconds"},
                          {&act10Seconds, "act10Seconds", 10, "10 seconds", "10 seconds"},
                          {&act20Seconds, "act20Seconds", 20, "20 seconds", "20 seconds"},
                          {&act30Seconds, "act30Seconds", 30, "30 seconds", "30 seconds"},
                          {&act1Minute, "act1Minute", 60, "1 minute", "1 minute"},
                          {&act5Minutes, "act5Minutes", 300, "5 minutes", "5 minutes"},
                          {&act10Minutes, "act10Minutes", 600, "10 minutes", "10 minutes"}};
  for (const Scale& s : scales) {
    s.action->Name = s.name;
    s.action->Tag = s.tag;
    s.action->Caption = s.caption;
    s.action->Hint = std::string("Show last ") + s.span + " of logged data";
    s.action->Category = "scale";
    // One handler serves all eight actions and tells them apart by the sender's Tag.
    s.action->OnExecute = [this](TAction* sender) { act1SecondExecute(sender); };
    // ActionList, the handlers and the menu hold addresses inside this object, so it has to stay
    // where it was built.
    ActionList.push_back(s.action);
  }

  TMenuItem& m = PopupMenuGeneral;
  m.Name = "PopupMenuGeneral";
  popupSetNoteTo = m.Add("popupSetNoteTo", "Set note to (Ctrl+Click)");
  m.Add("N5", "-");
  popupSeparate = m.Add("popupSeparate", "Separate");
  popupStepMode = m.Add("popupStepMode", "StepMode");
  popupAxisMode = m.Add("popupAxisMode", "AxisMode");
  popupShowPoints = m.Add("popupShowPoints", "ShowPoints");
  popupCursors = m.Add("popupCursors", "Cursors");
  popupCursorsLocked = m.Add("popupCursorsLocked", "CursorsLocked");
  popupShowLabels = m.Add("popupShowLabels", "ShowLabels");
  m.Add("N3", "-");
  Scale2 = m.Add("Scale2", "Scale");
  for (TAction* a : ActionList) {
    TMenuItem* item = Scale2->Add(a->Name + "Item", a->Caption, a->Hint);
    // Bound here once and not in bound_, so opening the menu does not refresh these entries.
    item->SetAction(a);
  }
  Scale2->Add("N2", "-");
  popupZoomReset = Scale2->Add("popupZoomReset", "ZoomReset");
  popupZoomIn = Scale2->Add("popupZoomIn", "ZoomIn");
  popupZoomOut = Scale2->Add("popupZoomOut", "ZoomOut");
  popupBackgroundColor = m.Add("popupBackgroundColor", "BackgroundColor", "Adjust background colour");
  popupAxisColor = m.Add("popupAxisColor", "AxisColor", "Adjust foreground colour");
  m.Add("N4", "-");
  popupClear = m.Add("popupClear", "Clear");
  popupPrint = m.Add("popupPrint", "Print");
  m.Add("N1", "-");
  popupSaveImage = m.Add("popupSaveImage", "SaveImage", "Save scope to image file");
  popupCopyToClipboard = m.Add("popupCopyToClipboard", "CopyToClipboard", "Copy scope to clipboard");

  // Holds pointers to chart members, not to actions, so the chart may set or exchange its actions
  // after this constructor. popupSetNoteTo is left out because its visibility is worked out from
  // the hits.
  bound_ = {{popupSeparate, &TMorlenRedChart::extSeparateAction},
            {popupStepMode, &TMorlenRedChart::extStepModeAction},
            {popupAxisMode, &TMorlenRedChart::extAxisModeAction},
            {popupShowPoints, &TMorlenRedChart::extShowPointsAction},
            {popupCursors, &TMorlenRedChart::extCursorsModeAction},
            {popupCursorsLocked, &TMorlenRedChart::extCursorsLockedModeAction},
            {popupShowLabels, &TMorlenRedChart::extShowLabelsAction},
            {popupZoomReset, &TMorlenRedChart::extZoomResetAction},
            {popupZoomIn, &TMorlenRedChart::extZoomInAction},
            {popupZoomOut, &TMorlenRedChart::extZoomOutAction},
            {popupBackgroundColor, &TMorlenRedChart::extBackgroundColorChange},
            {popupAxisColor, &TMorlenRedChart::extAxisColorChange},
            {popupClear, &TMorlenRedChart::extClearScopeAction},
            {popupPrint, &TMorlenRedChart::extPrintAction},
            {popupSaveImage, &TMorlenRedChart::extScopeToFile},
            {popupCopyToClipboard, &TMorlenRedChart::extScopeToClipboard}};
}

void TModuleScopeActions::act1SecondExecute(TAction* Sender) {
  if (ShowLast && Sender) ShowLast(Sender->Tag);
}

void TModuleScopeActions::PopupMenuGeneralPopup(int x, int y) {
  // 1./2. Bind every entry to its action link; no visible action, no entry.
  for (auto& [item, link] : bound_) {
    TAction* action = chart_->*link;
    item->Action = nullptr;
    // Binding also replaces a constructor caption such as "StepMode" with the action's own.
    item->SetAction(action);
    item->Visible = action && action->Visible;
  }
  // 3. The curves under the mouse, while the label entry shows.
  popupSetNoteTo->Visible = popupShowLabels->Visible;
  // Hits and entries of an earlier opening stay in place then, out of reach while their parent
  // entry is hidden.
  if (!popupSetNoteTo->Visible) return;
  try {
    // Cleared before the calls that may throw. After a failure the old entries may remain, but
    // their Tags find no hit and popupSetNoteToClick turns them away.
    hits_.clear();
    // The hit test depends on where the curves lie now, so the layout is worked out first.
    chart_->CalcLayout();
    hits_ = chart_->FindNoteHits(x, y);
    popupSetNoteTo->Items.clear();
    for (std::size_t i = 0; i < hits_.size(); ++i) {
      const TNoteHit& hit = hits_[i];
      TMorlenBaseOutputPin* pin = hit.Series->SourcePin();
      TMenuItem* entry = popupSetNoteTo->Add("popupSeries" + std::to_string(i), pin ? pin->ItemLabel() : std::string());
      entry->Tag = static_cast<int>(i);
      entry->BandColour = hit.Series->TraceColour;
      entry->OnClick = [this](TMenuItem* sender) { popupSetNoteToClick(sender); };
    }
    popupSetNoteTo->Visible = !popupSetNoteTo->Items.empty();
  } catch (...) {
    // The menu still opens.
  }
}

void TModuleScopeActions::popupSetNoteToClick(TMenuItem* Sender) {
  if (!Sender || Sender->Tag < 0 || static_cast<std::size_t>(Sender->Tag) >= hits_.size()) return;
  // A copy, so that a refill of hits_ while the note is being edited cannot pull the hit away.
  const TNoteHit hit = hits_[Sender->Tag];
  hit.Series->EditSampleNote(hit.X, hit.Y);
}
