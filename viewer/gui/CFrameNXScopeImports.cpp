// The scope frame's DBC imports for its tab-mode recording: new CAN monitor
// signals from the import-signals dialog of the layer above, and
// multiplexer information read from a DBC file onto the recording's signals.
// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "recording/CDLLStructure.h"
#include "recording/TyvdRoot.h"

#include <QAction>
#include <QApplication>
#include <QTableWidget>

#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/MessageDialogs.h"
#include "viewer/gui/CFrameNXScope.h"

void TnxFrameScope::BuildImportActions() {
  imports_ = std::make_unique<TnxScopeImports>(*core_);
  QAction* signalsAction = AddAction("actImportSignalsDBC", "Import signals");
  signalsAction->setToolTip("Import signal definitions from DBC");
  connect(signalsAction, &QAction::triggered, this, [this] { ImportSignalsDBC(); });
  QAction* mux = AddAction("actImportMUX", "Import MUX");
  mux->setToolTip("Import MUX information from DBC");
  connect(mux, &QAction::triggered, this, [this] { ImportMUX(); });
  ChooseDbcFile = [this]() -> std::string {
    return ChooseFile(
        {.Title = "Load DBC file", .Filter = "DBC Files (*.dbc)|*.dbc", .DefaultExt = "dbc", .Save = false}, this);
  };
}

bool TnxFrameScope::ImportSignalsDBC() {
  TyvdRoot* root = imports_->Recording();
  if (!root || !ChooseDbcSignals) return false;
  std::unique_ptr<Tmonitor_remote_list_struct> list = ChooseDbcSignals(root);
  if (!list) return false;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool imported = imports_->ImportSignals(*list);
  QApplication::restoreOverrideCursor();
  if (!imported) {
    MessageDlg("Signals cannot be assigned!", mtError, TMsgDlgButtons{mbOK});
    return false;
  }
  CoreChanged();
  if (Chart().Separate()) SetSeparate(true);
  return true;
}

bool TnxFrameScope::ImportMUX() {
  if (!imports_->Recording() || !ChooseDbcFile) return false;
  const std::string file = ChooseDbcFile();
  if (file.empty()) return false;
  // A file that cannot be read, or that marks nothing, changes nothing and
  // says nothing. What the reader left out of a file it read is said, so a
  // file read in part does not pass for a whole one.
  std::vector<TMuxMark> marks;
  std::string leftOut;
  {
    TnxMessageCapture messages;
    TFileMessageScope fileMessages(file);
    if (!ReadMuxMarks || !ReadMuxMarks(file, marks)) return false;
    leftOut = messages.Text();
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool marked = imports_->ImportMux(marks);
  QApplication::restoreOverrideCursor();
  if (marked) CoreChanged();
  if (!leftOut.empty()) MessageDlg(leftOut, mtWarning, TMsgDlgButtons{mbOK});
  return marked;
}
