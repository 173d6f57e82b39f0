// "Show labels" and the notes on the curves: Ctrl+click on a curve (or the
// chart menu's "Set note to (Ctrl+Click)") opens the note editor, and the
// note is stored beside the item's file by its reader.
#include <QAction>

#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildNoteActions() {
  QAction* labels = AddAction("actTextLabels", "Show labels", QKeySequence(Qt::CTRL | Qt::Key_L), true);
  labels->setToolTip("Show point labels");
  labels->setChecked(true);
  connect(labels, &QAction::toggled, this, [this](bool on) {
    core_->SetShowLabels(on);
    chartWidget_->update();
  });
  // A note typed while the labels are off would not show: they come on.
  core_->OnLabelsWanted = [this] { Action("actTextLabels")->setChecked(true); };
  // So does a note typed on the chart, through the labels' command.
  Chart().OnScopeNoteAdd = [labels](TScopeNote*) {
    if (!labels->isChecked()) labels->trigger();
  };
}
