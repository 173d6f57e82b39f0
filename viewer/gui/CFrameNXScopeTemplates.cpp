// The scope frame's templates: saving the look of the scope, and laying a
// template chosen in the open dialog or from the recent list over the
// scope's items.
#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/MessageDialogs.h"
#include "viewer/TnxScopeTemplate.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

// Saves the look of the scope to a template file and lays a stored one over the scope. The open
// dialog and the recent entries both end in LoadTemplate, which reads the file into a
// TScopeTemplate, has the core load the items and then sets the actions, chart and panels from it.
// SaveTemplate fills the same structure from the core and the actions. Where frmGlobal exists it
// supplies the recent list and the file dialog; without it a plain dialog is used and the recent
// entries stay hidden.
void TnxFrameScope::BuildTemplateActions() {
  QAction* save = AddAction("actTemplateSave", "Save template");
  save->setToolTip("Save current scope settings as template");
  connect(save, &QAction::triggered, this, [this] { SaveTemplate(); });
  QAction* load = AddAction("actTemplate", "Load template");
  load->setToolTip("Load scope settings from template");
  connect(load, &QAction::triggered, this, [this] {
    // The chooser is a replaceable callback, and calling an empty std::function throws, so an
    // unset one counts as no file chosen.
    const std::string file = ChooseTemplateFile ? ChooseTemplateFile(false, {}) : std::string();
    if (file.empty()) return;
    FillRecentTemplates();
    LoadTemplate(file);
  });
  popupTemplates_ = new QMenu(this);
  popupTemplates_->setObjectName("popupTemplates");
  // The entries and their handlers are made once; later fills work on the same popupTemplates_.
  for (int i = 1; i <= 10; ++i) {
    QAction* entry = popupTemplates_->addAction(QString());
    entry->setObjectName(QString("Template%1").arg(i));
    entry->setVisible(false);
    // The entry's hint holds the file.
    connect(entry, &QAction::triggered, this, [this, entry] {
      // The path is copied out first, because refilling the list can put another file into this
      // entry's hint before LoadTemplate uses it.
      const std::string file = entry->toolTip().toStdString();
      if (frmGlobal) frmGlobal->Core().AddRecentTemplate(file);
      FillRecentTemplates();
      LoadTemplate(file);
    });
  }
  load->setMenu(popupTemplates_);
  FillRecentTemplates();
  ChooseTemplateFile = [this](bool forSave, const std::string& defaultName) -> std::string {
    // Checked at each call, not once when the chooser is set. Both callers take an empty result as
    // nothing chosen and stop without a message.
    if (frmGlobal) return frmGlobal->ChooseSettingsFile(0, defaultName, forSave, this);
    return ChooseFile({.Title = forSave ? "Save template" : "Load template",
                       .Filter = "Scope templates (*.yst)|*.yst",
                       .FileName = defaultName,
                       .DefaultExt = "yst",
                       .Save = forSave},
                      this);
  };
}

void TnxFrameScope::FillRecentTemplates() {
  if (frmGlobal) frmGlobal->FillRecentTemplatesMenu(popupTemplates_);
}

// Sets the marks from what the chart shows. setChecked emits toggled where a mark changes, so the
// handlers connected to it run then.
void TnxFrameScope::SyncViewActions() {
  Action("actSeparate")->setChecked(Chart().Separate());
  Action("actCursors")->setChecked(Chart().CursorsVisible());
  // Left alone in separate mode, where SetSeparate does not apply this switch to the chart either.
  // Checked means several axes, the opposite of SingleAxisMode.
  if (!Chart().Separate()) Action("actAxisMode")->setChecked(!Chart().SingleAxisMode());
  Action("actLockedCursors")->setChecked(Chart().LockedCursors());
  Action("actLockedCursors")->setEnabled(Chart().CursorsVisible());
  Action("actShowPoints")->setChecked(Chart().AnalysisMode());
}

// True only when the file was written. Any count but exactly one source file is refused with a
// message, zero included; a cancelled choice ends quietly.
bool TnxFrameScope::SaveTemplate() {
  if (core_->CountSourceFiles() != 1) {
    MessageDlg(
        "Template files cannot contain data for multiple files.\r\nYou must load items from single file before saving "
        "template file.",
        mtWarning, TMsgDlgButtons{mbOK});
    return false;
  }
  const std::string file = ChooseTemplateFile ? ChooseTemplateFile(true, scopeName_) : std::string();
  if (file.empty()) return false;
  TScopeTemplate t;
  // The core fills t first, so the switches stored below win wherever both set the same field.
  core_->CaptureTemplate(t);
  t.SeparateMode = Action("actSeparate")->isChecked();
  t.StepMode = Action("actStepMode")->isChecked();
  t.MultiAxisMode = Action("actAxisMode")->isChecked();
  t.ShowPoints = Action("actShowPoints")->isChecked();
  if (QAction* labels = Action("actTextLabels")) t.ShowLabels = labels->isChecked();
  t.ShowDTCs = Chart().DTCSwitch();
  t.ShowEvents = Chart().EventSwitch();
  t.ShowLocator = Chart().LocationLineSwitch();
  t.ItemListVisible = PanelAction(TScopePanel::Grid)->isChecked();
  t.FileListVisible = PanelAction(TScopePanel::Files)->isChecked();
  t.ExplorerVisible = PanelAction(TScopePanel::Explorer)->isChecked();
  // A tab bar without tabs reports -1, which is stored as group 0.
  t.ItemListActiveAxisGroup = std::max(0, pgAxisGroups_->currentIndex());
  std::string error;
  const std::string variant = frmGlobal ? frmGlobal->Core().VariantName : std::string();
  if (!WriteScopeTemplate(file, t, variant, error)) {
    MessageDlg(error, mtError, TMsgDlgButtons{mbOK});
    return false;
  }
  return true;
}

// A file that cannot be read returns false before the scope is touched. A damaged note also
// returns false, but by then the items, switches and panels have been changed.
bool TnxFrameScope::LoadTemplate(const std::string& file) {
  TScopeTemplate t;
  // The switches start as they are; a key the file lacks keeps them.
  t.SeparateMode = Action("actSeparate")->isChecked();
  t.StepMode = Action("actStepMode")->isChecked();
  t.MultiAxisMode = Action("actAxisMode")->isChecked();
  t.ShowPoints = Action("actShowPoints")->isChecked();
  t.ShowDTCs = Chart().DTCSwitch();
  t.ShowEvents = Chart().EventSwitch();
  t.ShowLocator = Chart().LocationLineSwitch();
  t.ShowCursors = Chart().CursorsVisible();
  t.ScopeColor = Chart().BackgroundColor;
  t.AxisColor = Chart().DefaultColor();
  t.ItemListVisible = PanelAction(TScopePanel::Grid)->isChecked();
  t.FileListVisible = PanelAction(TScopePanel::Files)->isChecked();
  t.ExplorerVisible = PanelAction(TScopePanel::Explorer)->isChecked();
  t.TabWindows = core_->TabWindows();
  if (!ReadScopeTemplate(file, t)) return false;

  // Off before the items are replaced. It also makes the setChecked(true) further down a real
  // change, without which toggled would not be emitted for the new items.
  Action("actCursors")->setChecked(false);
  // The result is kept and acted on only after the view is set, so a load that stopped early still
  // gets its tabs, switches and grid.
  const bool whole = core_->LoadTemplateItems(t);
  // The tab bar of the new items.
  RebuildRecordingTabs();

  Action("actSeparate")->setChecked(t.SeparateMode);
  Action("actStepMode")->setChecked(t.StepMode);
  Action("actAxisMode")->setChecked(t.MultiAxisMode);
  Action("actShowPoints")->setChecked(t.ShowPoints);
  if (QAction* labels = Action("actTextLabels")) labels->setChecked(t.ShowLabels);
  if (QAction* dtc = Action("actDTC")) dtc->setChecked(t.ShowDTCs);
  // Called besides the action, here and for events and locator: the action may not exist, and
  // setChecked emits nothing when the mark already matches.
  Chart().ShowDTCLines(t.ShowDTCs);
  if (QAction* events = Action("actEvents")) events->setChecked(t.ShowEvents);
  Chart().ShowEventLines(t.ShowEvents);
  if (QAction* locator = Action("actShowLocator")) locator->setChecked(t.ShowLocator);
  Chart().ShowLocationLine(t.ShowLocator);
  Action("actCursors")->setChecked(t.ShowCursors);
  if (t.ShowCursors) {
    // Comes after the switch, so the template's positions decide where the cursors end up;
    // CursorsChanged then runs with those positions.
    Chart().ShowCursorsAt(t.Cursor1, t.Cursor2);
    CursorsChanged();
  }
  PanelAction(TScopePanel::Grid)->setChecked(t.ItemListVisible);
  PanelAction(TScopePanel::Files)->setChecked(t.FileListVisible);
  PanelAction(TScopePanel::Explorer)->setChecked(t.ExplorerVisible);
  // A template that hides every panel would leave the frame blank, so the chart's panel is shown.
  if (CountShownPanels() == 0) PanelAction(TScopePanel::Scope)->setChecked(true);
  LayoutPanels();
  FillItemGrid();
  // A stored group that does not exist selects the first one.
  const int group = t.ItemListActiveAxisGroup;
  // With three tabs a stored 2 is kept, while 3 and -1 both give 0.
  pgAxisGroups_->setCurrentIndex(group >= 0 && group < pgAxisGroups_->count() ? group : 0);
  // A damaged note key stopped the load: what it read stays, the rest of
  // the load does not run.
  if (!whole) {
    UpdateActions();
    chartWidget_->update();
    MessageDlg(t.NoteError, mtError, TMsgDlgButtons{mbOK});
    return false;
  }
  // Runs after the switches are set, so a mark that differs from what the chart ended up showing
  // is brought into line.
  SyncViewActions();
  CoreChanged();
  TabShown();
  return true;
}
