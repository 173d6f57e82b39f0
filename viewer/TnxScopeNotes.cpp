// The notes behind the scope's curves: read from the notes files beside the
// items' files when a curve is made or the tab changes, and stored there when
// the user types one on a curve.
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsData.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/LastFailure.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"

namespace {

// Runs `read` with the reader's note event also handing each note to `take`,
// and gives the event back as it was.
template <typename Event, typename Take, typename Read>
void ReadNotesInto(Event& event, Take take, Read read) {
  Event previous = event;
  event = [&previous, &take](auto item, auto... rest) {
    if (previous) previous(item, rest...);
    take(item, rest...);
  };
  read();
  event = std::move(previous);
}

}  // namespace

void TnxScope::LoadItemNotes(TScopeCustomData& d) {
  if (!d.Series) return;
  d.Series->ClearNotes();
  d.Series->OnAddLabel = nullptr;
  d.Series->SetNotesVisible(NotesShown() && d.Series->Active);
  // The readers hand each note back through their note events, relayed to
  // every registered window that shows the item; the item's own curve takes
  // them here as well, so that a scope no relay reaches shows the notes its
  // files keep.
  switch (d.Kind) {
    case TScopeItemKind::Mdf: {
      auto* c = static_cast<TmdfCN*>(d.Item);
      if (!readers_.Mdf) return c->LoadNotes();
      ReadNotesInto(
          readers_.Mdf->OnMDFNoteRead,
          [this](const TmdfCN* item, double time, const std::string& note) { AddMdfNote(item, note, time); },
          [c] { c->LoadNotes(); });
      break;
    }
    case TScopeItemKind::Recording: {
      auto* s = static_cast<TyvdSignal*>(d.Item);
      if (!readers_.Yvd) return s->ReadNotes(ItemTab(s));
      ReadNotesInto(
          readers_.Yvd->OnYvdNoteRead,
          [this](const TyvdSignal* item, uint16_t tab, double time, const std::string& note) {
            AddRecordingNote(item, tab, note, time);
          },
          [this, s] { s->ReadNotes(ItemTab(s)); });
      break;
    }
    case TScopeItemKind::Calculated: {
      auto* c = static_cast<TcsData*>(d.Item);
      if (!readers_.Ccs) return c->ReadNotes();
      ReadNotesInto(
          readers_.Ccs->OnCSNoteRead,
          [this](const TcsData* item, double time, const std::string& note) { AddCSNote(item, note, time); },
          [c] { c->ReadNotes(); });
      break;
    }
    case TScopeItemKind::Pin: {
      auto* c = static_cast<TPinChannel*>(d.Item);
      if (!readers_.Pin) return c->LoadNotes();
      ReadNotesInto(
          readers_.Pin->OnPinNoteRead,
          [this](const TPinChannel* item, double time, const std::string& note) { AddPinNote(item, note, time); },
          [c] { c->LoadNotes(); });
      break;
    }
  }
}

void TnxScope::ReloadItemNotes() {
  for (TScopeCustomData* d : AllItemData()) LoadItemNotes(*d);
  chart_.Invalidate();
}

bool TnxScope::StoreItemNote(TRedFastLineSeries* series, double time, const std::string& note) {
  TScopeCustomData* d = nullptr;
  for (TScopeCustomData* candidate : AllItemData())
    if (candidate->Series == series) d = candidate;
  if (!d) return false;
  if (!showLabels_ && OnLabelsWanted) OnLabelsWanted();
  // A notes file that cannot be written is said at once: the note stays on
  // the curve only while the file is loaded.
  TLastFailure failure;
  bool saved = true;
  {
    TFailureScope scope(failure);
    switch (d->Kind) {
      case TScopeItemKind::Mdf:
        saved = static_cast<TmdfCN*>(d->Item)->SetNote(note, time);
        break;
      case TScopeItemKind::Recording: {
        auto* s = static_cast<TyvdSignal*>(d->Item);
        saved = s->WriteNote(ItemTab(s), note, time);
        break;
      }
      case TScopeItemKind::Calculated:
        saved = static_cast<TcsData*>(d->Item)->AddNote(note, time);
        break;
      case TScopeItemKind::Pin:
        saved = static_cast<TPinChannel*>(d->Item)->SetNote(note, time);
        break;
    }
  }
  // Without a relay (no viewer state) the curve takes the note here; with
  // one it has it already and keeps it.
  SetItemNote(d, note, time);
  if (!saved) MessageDlg(failure.Text(), mtError, {mbOK});
  return true;
}

void TnxScope::SetItemNote(TScopeCustomData* d, const std::string& note, double time) {
  if (!d || !d->Series) return;
  d->Series->SetNote(note, time);
  chart_.Invalidate();
}

void TnxScope::AddRecordingNote(const TyvdSignal* signal, int tab, const std::string& note, double time) {
  if (!yvd_ || yvd_->IndexOf(signal) < 0) return;
  // A recording keeps its notes per tab: only the tab shown takes them.
  if (tab != ItemTab(signal)) return;
  SetItemNote(FindItemData(signal), note, time);
}

void TnxScope::AddMdfNote(const TmdfCN* channel, const std::string& note, double time) {
  if (mdf_ && mdf_->IndexOf(channel) >= 0) SetItemNote(FindItemData(channel), note, time);
}

void TnxScope::AddCSNote(const TcsData* signal, const std::string& note, double time) {
  if (cs_ && cs_->Contains(signal)) SetItemNote(FindItemData(signal), note, time);
}

void TnxScope::AddPinNote(const TPinChannel* channel, const std::string& note, double time) {
  if (pin_ && pin_->Contains(channel)) SetItemNote(FindItemData(channel), note, time);
}

void TnxScope::SetShowLabels(bool on) {
  showLabels_ = on;
  ApplyNotesShown();
}

void TnxScope::ApplyNotesShown() {
  for (TScopeCustomData* d : AllItemData())
    if (d->Series) d->Series->SetNotesVisible(NotesShown() && d->Series->Active);
  chart_.ShowScopeNotes(NotesShown());
  chart_.Invalidate();
}
