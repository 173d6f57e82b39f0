/*
 * Keeps the choices for an export and turns them into a start time, an end time and sets of
 * signals. SetScope comes first: it lists the scope's items and resets every choice, after which
 * SetTimeRange fills the two text fields. Validate checks the texts and the custom item, and
 * Closed records whether the dialog ended with OK. The time getters give NaN until that has
 * happened, while GetItemSets does not look at it. The scope and its items are borrowed and must
 * outlive this object's use of them.
 */
#include "tools/CUnitNXDataExportOptions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "platform/FixedFormats.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"

const char* const TDataExportOptions::TextStartInvalid = "Start date field is in incorrect format!";
const char* const TDataExportOptions::TextEndInvalid = "End date field is in incorrect format!";
const char* const TDataExportOptions::TextNoCustomItem = "Custom item is not specified!";

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounded to 3 decimals (halves to even) in general number format.
std::string TimeText(double seconds) {
  const double scaled = seconds * 1000;
  // For example 0.0625 s is 62.5 ms, which rounds to 62 and gives "0.062".
  double rounded = std::nearbyint(scaled);  // the default rounding mode rounds halves to even
  // NaN and infinity are shown as 0.
  if (!std::isfinite(rounded)) rounded = 0;
  std::string text = FloatToStr(rounded / 1000);
  // A small negative time such as -0.0001 rounds to minus zero, whose sign should not show.
  return text == "-0" ? "0" : text;
}

}  // namespace

void TDataExportOptions::SetScope(TnxScope* scope, std::vector<TScopeCustomData*> selected) {
  scope_ = scope;
  selected_ = std::move(selected);
  items_.clear();
  if (scope_) {
    // A live scope lists its live items; any other its MDF channels (time
    // channels never), recording signals and calculated signals, in the
    // order of the scope's sets.
    const TPinSignalSet* pins = scope_->PinSet();
    const bool live = pins && pins->HasLiveChannels();
    for (TScopeCustomData* d : scope_->AllItemData()) {
      const bool pin = d->Kind == TScopeItemKind::Pin;
      // Item is cast to a pin channel only after the kind has been tested, since the cast itself
      // checks nothing.
      if (live ? pin && static_cast<const TPinChannel*>(d->Item)->LiveChannel : !pin)
        items_.push_back({scope_->GetItemName(*d), d});
    }
  }
  ItemChoice = TExportItemChoice::All;
  CustomItem = -1;
  ok_ = false;
  // Comes last because it reads the new scope to fill the texts.
  SetTimeRange(TExportTimeRange::EntireLog);
}

bool TDataExportOptions::CursorsAvailable() const { return scope_ && scope_->Chart().CursorsVisible(); }

// The custom range leaves the texts alone, so editing starts from the values of the range chosen
// before.
void TDataExportOptions::SetTimeRange(TExportTimeRange range) {
  timeRange_ = range;
  if (range == TExportTimeRange::Custom || !scope_) return;
  const double end = scope_->GetDataEndTime();
  double t0 = 0, t1 = end;
  if (range == TExportTimeRange::CurrentRange) {
    t0 = scope_->Chart().Time0();
    t1 = scope_->Chart().Time1();
  } else if (range == TExportTimeRange::Cursors) {
    // Either cursor may be the left one, so the two are put in order.
    const double c1 = scope_->Chart().Cursor1(), c2 = scope_->Chart().Cursor2();
    t0 = std::min(c1, c2);
    t1 = std::max(c1, c2);
  }
  // With cursors at 7 and -2 and data that ends at 5, the fields become "0" and "5".
  StartText = TimeText(std::max(t0, 0.0));
  EndText = TimeText(std::min(t1, end));
}

// The first field that fails decides the result. Both texts are checked for every range, not just
// the custom one.
TDataExportOptions::TField TDataExportOptions::Validate(std::string& message) const {
  double value = 0;
  if (!TryStrToFloat(Trim(StartText), value)) {
    message = TextStartInvalid;
    return TField::Start;
  }
  if (!TryStrToFloat(Trim(EndText), value)) {
    message = TextEndInvalid;
    return TField::End;
  }
  if (ItemChoice == TExportItemChoice::Custom && (CustomItem < 0 || size_t(CustomItem) >= items_.size())) {
    message = TextNoCustomItem;
    return TField::Item;
  }
  message.clear();
  return TField::None;
}

// The entire log gives NaN although SetTimeRange has filled the fields. Any other range gives the
// time as typed or as rounded to 3 decimals.
double TDataExportOptions::FieldTime(const std::string& text) const {
  if (!ok_ || timeRange_ == TExportTimeRange::EntireLog) return kNaN;
  return StrToFloatDef(Trim(text), kNaN);
}

double TDataExportOptions::GetStartTime() const { return FieldTime(StartText); }
double TDataExportOptions::GetEndTime() const { return FieldTime(EndText); }

// All gives an empty list, because GetItemSets handles that choice before it calls this.
// Visibility is read now and not when the list was made, and a custom index out of range chooses
// nothing.
std::vector<TScopeCustomData*> TDataExportOptions::ChosenItems() const {
  std::vector<TScopeCustomData*> chosen;
  switch (ItemChoice) {
    case TExportItemChoice::All:
      break;
    case TExportItemChoice::Visible:
      for (const TExportItemEntry& e : items_)
        if (e.Data->Visible) chosen.push_back(e.Data);
      break;
    case TExportItemChoice::Selected:
      chosen = selected_;
      break;
    case TExportItemChoice::Custom:
      if (CustomItem >= 0 && size_t(CustomItem) < items_.size()) chosen.push_back(items_[size_t(CustomItem)].Data);
      break;
  }
  return chosen;
}

TExportItemSets TDataExportOptions::GetItemSets() const {
  TExportItemSets sets;
  if (!scope_) return sets;
  if (ItemChoice == TExportItemChoice::All) {
    // The scope's own sets are handed out, so they stay valid only as long as the scope keeps
    // them.
    sets.Mdf = scope_->MdfSet();
    sets.Yvd = scope_->YvdSet();
    sets.Cs = scope_->CsSet();
    sets.Pin = scope_->PinSet();
    return sets;
  }
  const TnxScopeReaders& readers = scope_->Readers();
  // A kind without a reader still gets an empty set, so none of the four pointers set at the end
  // is null.
  sets.OwnedMdf = readers.Mdf ? readers.Mdf->CreateSignalSet() : std::make_unique<TmdfSignalSet>(nullptr);
  sets.OwnedYvd = readers.Yvd ? readers.Yvd->CreateSignalSet() : std::make_unique<TyvdSignalSet>(nullptr);
  sets.OwnedCs = readers.Ccs ? readers.Ccs->CreateSignalSet() : std::make_unique<TcsSignalSet>(nullptr);
  sets.OwnedPin = readers.Pin ? readers.Pin->CreateSignalSet() : std::make_unique<TPinSignalSet>(nullptr);
  for (TScopeCustomData* d : ChosenItems()) {
    // Kind alone tells which type stands behind Item; a wrong pairing here would go unnoticed by
    // the compiler.
    switch (d->Kind) {
      case TScopeItemKind::Mdf:
        sets.OwnedMdf->Add(static_cast<TmdfCN*>(d->Item));
        break;
      case TScopeItemKind::Recording:
        sets.OwnedYvd->Add(static_cast<TyvdSignal*>(d->Item));
        break;
      case TScopeItemKind::Calculated:
        sets.OwnedCs->Add(static_cast<TcsData*>(d->Item));
        break;
      case TScopeItemKind::Pin:
        sets.OwnedPin->Add(static_cast<TPinChannel*>(d->Item));
        break;
    }
  }
  // The plain pointers lead to the owned sets, which stay at their addresses when the result is
  // moved.
  sets.Mdf = sets.OwnedMdf.get();
  sets.Yvd = sets.OwnedYvd.get();
  sets.Cs = sets.OwnedCs.get();
  sets.Pin = sets.OwnedPin.get();
  return sets;
}
