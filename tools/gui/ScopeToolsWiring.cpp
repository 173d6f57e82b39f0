/*
 * Fills a scope frame's hooks with lambdas that open the signal tools' dialogs modally over the
 * frame. The usual course is to load a local dialog from the caller's values, run it, and copy the
 * result back or add the chosen items after OK. The lambdas that need the frame hold its plain
 * address; they are stored in that frame, so they must not be passed on to another one. Readers
 * and viewer state are looked up when a hook runs, not when it is wired.
 */
#include "tools/gui/ScopeToolsWiring.h"

// The readers before Qt: a recording's headers use a name Qt takes as a keyword.
#include "formats/MdfSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignalSet.h"

#include <QCheckBox>
#include <QLineEdit>

#include "platform/FixedFormats.h"
#include "tools/CUnitNXMuxImport.h"
#include "tools/gui/CFormNXAddSignal.h"
#include "tools/gui/CFormNXCustomScale.h"
#include "tools/gui/CFormNXImportSignals.h"
#include "tools/gui/CFormNXScopeColumns.h"
#include "tools/gui/CFormNXSetName.h"
#include "tools/gui/CFormNXSignalDetails.h"
#include "tools/gui/CFormNXTimeAxis.h"
#include "tools/gui/CFormNXTimeOffset.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

void WireScopeTools(TnxFrameScope& frame) {
  TnxFrameScope* f = &frame;
  frame.ShowItemDetails = [f](TScopeCustomData& data, int tab) {
    TfrmSignalDetails dialog(f);
    TnxSignalDetails& details = dialog.Details();
    // Item is cast by Kind alone, so the two must belong together; a wrong Kind would read the
    // object as another class. Pins answer false before the window is shown.
    switch (data.Kind) {
      case TScopeItemKind::Mdf:
        details.MdfChannel = static_cast<TmdfCN*>(data.Item);
        break;
      case TScopeItemKind::Recording:
        details.YvdSignal = static_cast<TyvdSignal*>(data.Item);
        break;
      case TScopeItemKind::Calculated:
        details.CsSignal = static_cast<TcsData*>(data.Item);
        break;
      case TScopeItemKind::Pin:
        return false;
    }
    details.ScopeData = &data;
    details.Scope = &f->Core();
    details.TabIndex = tab;
    // OK alone is not enough: without DisplayChanged the answer is false as well.
    return dialog.exec() == QDialog::Accepted && details.DisplayChanged;
  };
  frame.ShowFileDetails = [f](const std::string& path) {
    // The readers that do not know the file give nothing.
    const TnxScopeReaders& r = f->Core().Readers();
    TmdfRoot* mdf = r.Mdf ? r.Mdf->FindFile(path) : nullptr;
    TyvdRoot* yvd = r.Yvd ? r.Yvd->FindFile(path) : nullptr;
    TcsRoot* cs = r.Ccs ? r.Ccs->FindRootByFileName(path) : nullptr;
    // A file that no reader has loaded opens no window.
    if (!mdf && !yvd && !cs) return;
    TfrmSignalDetails dialog(f);
    dialog.Details().MdfFile = mdf;
    dialog.Details().YvdFile = yvd;
    dialog.Details().CsFile = cs;
    dialog.exec();
  };
  frame.AskScopeName = [f](std::string& name) {
    TfrmSetName dialog(f);
    dialog.edtScopeName->setText(QString::fromStdString(name));
    // A cancel leaves the caller's name untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    name = dialog.edtScopeName->text().toStdString();
    return true;
  };
  frame.AskScaleRange = [f](double& lo, double& hi, TColor& colour, bool& recolour) {
    TfrmCustomScale dialog(f);
    dialog.edtAxisScaleMin->setText(QString::fromStdString(FloatToStr(lo)));
    dialog.edtAxisScaleMax->setText(QString::fromStdString(FloatToStr(hi)));
    dialog.edtColor->SetSelectedColor(ToQColor(colour));
    if (dialog.exec() != QDialog::Accepted) return false;
    lo = dialog.AxisMin();
    hi = dialog.AxisMax();
    // A new colour needs both the tick and a valid choice, and colour is written only then, so
    // callers look at recolour first. On cancel all four values stay as they were.
    recolour = dialog.cbChangeColor->isChecked() && dialog.edtColor->SelectedColor().isValid();
    if (recolour) colour = FromQColor(dialog.edtColor->SelectedColor());
    return true;
  };
  frame.AskTimeWindow = [f](double& t0, double& t1) {
    TfrmTimeAxis dialog(f);
    dialog.TimeFrom = t0;
    dialog.TimeTo = t1;
    const bool ok = dialog.exec() == QDialog::Accepted;
    // The times are copied back after a cancel too, so the returned flag, and not a change in t0
    // or t1, tells whether they count.
    t0 = dialog.TimeFrom;
    t1 = dialog.TimeTo;
    return ok;
  };
  frame.AskTimeOffset = [f](const QString& proposal, double& value) {
    TfrmTimeOffset dialog(f);
    dialog.edtTimeOffset->setText(proposal);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.TimeOffset();
    return true;
  };
  frame.OnAddItem = [f] {
    const TnxScopeReaders& r = f->Core().Readers();
    TfrmAddSignal manager(r.Ccs, r.Mdf, r.Yvd, f);
    // Templates are loaded through the frame's own template commands.
    manager.SetAllowTemplates(false);
    // Without the viewer state form the manager still runs, but with neither of these two save
    // handlers.
    if (frmGlobal) {
      manager.OnSaveCS = [] { frmGlobal->Core().SaveUnsavedCalculatedSignals({}); };
      manager.OnChangeCS = [](TcsRoot* root) { frmGlobal->Core().SaveChangedContainer(root); };
    }
    // The choice is kept in the readers as their selected signals, and the sets below are made
    // from that selection, so they can only be built after OK.
    if (manager.exec() != QDialog::Accepted) return;
    // Items already shown stay as they are; the sets add only new ones.
    if (r.Mdf) f->Core().AddMDFItems(r.Mdf->CreateSelectedSignalSet());
    if (r.Yvd) f->Core().AddYVDItems(r.Yvd->CreateSelectedSignalSet());
    if (r.Ccs) f->Core().AddCSItems(r.Ccs->CreateSelectedSignalSet());
  };
  frame.ChooseDbcSignals = [f](TyvdRoot* recording) -> std::unique_ptr<Tmonitor_remote_list_struct> {
    TfrmImportSignals dialog(f);
    if (frmGlobal) dialog.SettingsFileName = frmGlobal->Core().GetSettingsFileName();
    dialog.SetRecording(recording);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    // The list is moved out before the dialog is destroyed; the caller owns it. Null stands for a
    // cancelled dialog.
    return std::move(dialog.MonitorList);
  };
  frame.ReadMuxMarks = [](const std::string& file, std::vector<TMuxMark>& marks) { return ReadMuxMarks(file, marks); };
  frame.CustomizeColumns = [f] {
    const std::string settings = frmGlobal ? frmGlobal->Core().GetSettingsFileName() : std::string();
    // ScopeColumns is the program-wide layout and not a property of this frame. Without the viewer
    // state form the settings file name is empty.
    TfrmScopeColumns dialog(ScopeColumns, settings, f);
    return dialog.exec() == QDialog::Accepted;
  };
}
