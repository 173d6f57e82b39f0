// The readers before Qt, whose keyword macros would meet a recording's "signals".
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignal.h"

#include "tools/gui/CScopeFramePanels.h"

#include <QLayout>

#include "tools/gui/CFormNXCalculated.h"
#include "tools/gui/CFormNXHistograms.h"
#include "tools/gui/CFormNXTable.h"
#include "viewer/gui/CFrameNXScope.h"

// Connects the frame to the table, histogram and calculated signal windows by storing callbacks in
// it. The callbacks keep the frame's address and live in the frame itself.
void WireScopeFramePanels(TnxFrameScope& frame) {
  TnxFrameScope* f = &frame;
  frame.CreateItemDataWindow = [f](QWidget* parent, TScopeCustomData& d) -> QWidget* {
    const TDataTableItem item = FileItemSignal<TDataTableItem>(d);
    // Without a signal behind the item there is nothing to list, and the caller gets null instead
    // of a window.
    if (std::holds_alternative<std::monostate>(item)) return nullptr;
    auto* table = new TfrmTable(item, parent);
    // The table goes to this frame's cursors and moves its sample locator.
    table->SetScope(f);
    // The item is looked up again by its address when the user asks for it, since the reference d
    // is valid just during this call. An item no longer found opens nothing.
    table->ShowItemProperties = [f, object = d.Item] {
      TScopeCustomData* data = f->Core().FindItemData(object);
      if (data && f->ShowItemDetails) f->ShowItemDetails(*data, f->Core().CurrentTab());
    };
    // A negative index, -1 for example, selects recording 0.
    if (d.Kind == TScopeItemKind::Recording)
      table->SetRecording(std::max(0, static_cast<TyvdSignal*>(d.Item)->recordingIndex));
    table->LoadTable();
    return table;
  };
  // Other windows fail the cast and are left alone; so are tables of items that are not
  // recordings, by SetRecording's own check.
  frame.SetItemDataWindowTab = [](QWidget* window, int tab) {
    if (auto* table = qobject_cast<TfrmTable*>(window)) table->SetRecording(std::max(0, tab));
  };
  // The readers are copied once, so they must be in place in the core before this function is
  // called.
  const TnxScopeReaders readers = frame.Core().Readers();
  frame.NewCalculatedSignal = [f, readers](const std::string& preselect) -> std::unique_ptr<TcsData> {
    // The new signal is created in the default root, so without one the editor does not open.
    if (!readers.Ccs || !readers.Ccs->GetDefaultRoot()) return nullptr;
    TfrmCalculated editor(readers.Ccs, f);
    editor.SetReaders(readers.Mdf, readers.Yvd);
    editor.PreselectFile = preselect;
    if (editor.exec() != QDialog::Accepted) return nullptr;
    return editor.CreateSignal(readers.Ccs->GetDefaultRoot());
  };
  frame.EditCalculatedSignal = [f, readers](TcsData* signal) {
    if (!readers.Ccs) return false;
    TfrmCalculated editor(readers.Ccs, f);
    editor.SetReaders(readers.Mdf, readers.Yvd);
    editor.SetEditedSignal(signal);
    if (editor.exec() != QDialog::Accepted) return false;
    // The edited signal is updated after OK; Cancel returns before this.
    editor.UpdateSignal();
    return true;
  };
  // Each body keeps one histogram widget, which is used again for the next item. The tab matters
  // for recordings alone.
  frame.FillHistogram = [](QWidget* body, TScopeCustomData& d, int tab) {
    auto* histograms = body->findChild<TfrmHistograms*>(QString(), Qt::FindDirectChildrenOnly);
    if (!histograms) {
      histograms = new TfrmHistograms(body);
      body->layout()->addWidget(histograms);
    }
    switch (d.Kind) {
      case TScopeItemKind::Recording:
        histograms->ShowYVDSignal(static_cast<TyvdSignal*>(d.Item), uint16_t(tab));
        return true;
      case TScopeItemKind::Mdf:
        histograms->ShowMDFChannel(static_cast<TmdfCN*>(d.Item));
        return true;
      case TScopeItemKind::Pin:
        histograms->ShowPinChannel(static_cast<TPinChannel*>(d.Item));
        return true;
      // Calculated items have no histogram here, and false tells the caller so.
      case TScopeItemKind::Calculated:
        break;
    }
    return false;
  };
  frame.ForgetHistogramItem = [](QWidget* body, const void* item) {
    if (!body) return;
    if (auto* histograms = body->findChild<TfrmHistograms*>(QString(), Qt::FindDirectChildrenOnly))
      histograms->Forget(item);
  };
}
