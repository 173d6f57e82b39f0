/*
 * Stores the display state of a signal on its source pin and spreads the changes. A setter writes
 * its field and then, for most properties, fires one event through the subscriber list; a few also
 * or only call the pin's change callback. Sink pins keep no copy of this state: their getters and
 * DoSet methods look up the connected source on every call, so a change made through a sink
 * reaches the subscribers by way of the source's setter. Handlers run inside the setter, before it
 * returns.
 */
#include "foundation/MorlenBasePinProperties.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TMorlenBasePinEventList

void TMorlenBasePinEventList::Add(TMorlenBasePinEvents* events) {
  if (!events) return;
  // Records are compared by address. Listing one twice would give it two owning pointers and free
  // it twice.
  for (const auto& item : items_)
    if (item.get() == events) return;
  items_.emplace_back(events);
}

std::unique_ptr<TMorlenBasePinEvents> TMorlenBasePinEventList::Remove(TMorlenBasePinEvents* events) {
  for (auto it = items_.begin(); it != items_.end(); ++it)
    if (it->get() == events) {
      // Ownership moves out before the erase, which would otherwise free the record. A caller that
      // ignores the result frees it at once.
      std::unique_ptr<TMorlenBasePinEvents> out = std::move(*it);
      items_.erase(it);
      return out;
    }
  return nullptr;
}

void TMorlenBasePinEventList::Clear() {
  // Last first; each record is taken off the list before it is freed.
  while (!items_.empty()) {
    // The record lives on in this local until the end of the pass, so the list is already shorter
    // when its handlers are destroyed.
    std::unique_ptr<TMorlenBasePinEvents> last = std::move(items_.back());
    items_.pop_back();
  }
}

// The member pointer picks which handler of each record to call, so one loop serves all events but
// OnToDelete. Handlers called from here must not remove records, because h refers into the record
// itself. A record added meanwhile lands behind the index and is not called in this round.
void TMorlenBasePinEventList::fire(TPinNotifyEvent TMorlenBasePinEvents::*handler) {
  for (int i = Count() - 1; i >= 0; --i) {
    const TPinNotifyEvent& h = items_[i].get()->*handler;
    if (h) h(pin_);
  }
}

void TMorlenBasePinEventList::DoToDelete() {
  int i = Count() - 1;
  while (i >= 0) {
    // A copy, because the handler may free its own record.
    TPinNotifyEvent h = items_[i]->OnToDelete;
    if (h) h(pin_);
    // Keeps the index inside a list that may have shrunk. With three records and i at 2, a handler
    // that removes its own record leaves two, and min(1, 1) goes on with record 1; one that clears
    // the list gives min(1, -1), which ends the loop.
    i = std::min(i - 1, Count() - 1);
  }
}

void TMorlenBasePinEventList::DoFixedAxisChange() { fire(&TMorlenBasePinEvents::OnFixedAxisChange); }
void TMorlenBasePinEventList::DoFixedColorAxisChange() { fire(&TMorlenBasePinEvents::OnFixedColorAxisChange); }
void TMorlenBasePinEventList::DoItemLabelChange() { fire(&TMorlenBasePinEvents::OnItemLabelChange); }
void TMorlenBasePinEventList::DoItemUnitsChange() { fire(&TMorlenBasePinEvents::OnItemUnitsChange); }
void TMorlenBasePinEventList::DoColourChange() { fire(&TMorlenBasePinEvents::OnColourChange); }
void TMorlenBasePinEventList::DoSelectedChange() { fire(&TMorlenBasePinEvents::OnSelectedChange); }
void TMorlenBasePinEventList::DoActiveSeriesChange() { fire(&TMorlenBasePinEvents::OnActiveSeriesChange); }
void TMorlenBasePinEventList::DoVisibleChange() { fire(&TMorlenBasePinEvents::OnVisibleChange); }
void TMorlenBasePinEventList::DoMinimumChange() { fire(&TMorlenBasePinEvents::OnMinimumChange); }
void TMorlenBasePinEventList::DoMaximumChange() { fire(&TMorlenBasePinEvents::OnMaximumChange); }
void TMorlenBasePinEventList::DoCursor1Change() { fire(&TMorlenBasePinEvents::OnCursor1Change); }
void TMorlenBasePinEventList::DoCursor2Change() { fire(&TMorlenBasePinEvents::OnCursor2Change); }
void TMorlenBasePinEventList::DoDastrelActiveChange() { fire(&TMorlenBasePinEvents::OnDastrelActiveChange); }
void TMorlenBasePinEventList::DoStairsActiveChange() { fire(&TMorlenBasePinEvents::OnStairsActiveChange); }
void TMorlenBasePinEventList::DoGroupChange() { fire(&TMorlenBasePinEvents::OnGroupChange); }
void TMorlenBasePinEventList::DoGroupIdChange() { fire(&TMorlenBasePinEvents::OnGroupIdChange); }
void TMorlenBasePinEventList::DoGroupOverlayChange() { fire(&TMorlenBasePinEvents::OnGroupOverlayChange); }
void TMorlenBasePinEventList::DoFromFileChange() { fire(&TMorlenBasePinEvents::OnFromFileChange); }
void TMorlenBasePinEventList::DoNotesShowChange() { fire(&TMorlenBasePinEvents::OnNotesShowChange); }

// ---------------------------------------------------------------------------
// TMorlenBaseOutputPinProperty

TMorlenBaseOutputPinProperty::TMorlenBaseOutputPinProperty(TComponent* owner, TDispatchHandler dispatch,
                                                           TChangeEvent onChange)
    : TOWFloatSourcePin(std::move(dispatch)),
      owner_(owner),
      subscribers_(std::make_unique<TMorlenBasePinEventList>(this)),
      onChange_(std::move(onChange)) {}

TMorlenBaseOutputPinProperty::~TMorlenBaseOutputPinProperty() {
  // Must come before Clear, which frees the handlers. Derived destructors have already run, so a
  // handler may use Sender only for the state kept in this class and its base.
  subscribers_->DoToDelete();
  subscribers_->Clear();
  onChange_ = nullptr;
}

void TMorlenBaseOutputPinProperty::Subscribe(TMorlenBasePinEvents* events) { subscribers_->Add(events); }

std::unique_ptr<TMorlenBasePinEvents> TMorlenBaseOutputPinProperty::Unsubscribe(TMorlenBasePinEvents* events) {
  return subscribers_->Remove(events);
}

// The change callback is set only in the constructor, so it cannot be put back after this. New
// records can still be subscribed.
void TMorlenBaseOutputPinProperty::ClearSubscribers() {
  subscribers_->Clear();
  onChange_ = nullptr;
}

// Virtual, so a derived pin can step in when the colour, label, units or description is set.
void TMorlenBaseOutputPinProperty::DoChange() {
  if (onChange_) onChange_(this);
}

void TMorlenBaseOutputPinProperty::SetSelected(bool v) {
  // Stored before the event, so a handler reading Selected() from Sender gets the new value; the
  // other setters keep this order too. Without an equality check, setting true twice notifies
  // twice, and a handler must not set the same property again or it would recurse.
  selected_ = v;
  subscribers_->DoSelectedChange();
}

void TMorlenBaseOutputPinProperty::SetActiveSeries(bool v) {
  activeSeries_ = v;
  subscribers_->DoActiveSeriesChange();
}

void TMorlenBaseOutputPinProperty::SetColour(TColor v) {
  colour_ = v;
  // Subscribers hear of the colour before the change callback does.
  subscribers_->DoColourChange();
  DoChange();
}

void TMorlenBaseOutputPinProperty::SetItemLabel(const std::string& v) {
  // An equal text ends here with no event, so a handler that writes the same label back does not
  // start another round.
  if (v == itemLabel_) return;
  itemLabel_ = v;
  subscribers_->DoItemLabelChange();
  DoChange();
}

void TMorlenBaseOutputPinProperty::SetItemUnits(const std::string& v) {
  itemUnits_ = v;
  subscribers_->DoItemUnitsChange();
  DoChange();
}

void TMorlenBaseOutputPinProperty::SetItemDescription(const std::string& v) {
  itemDescription_ = v;
  // The description has no subscriber event; only the change callback learns of it.
  DoChange();
}

void TMorlenBaseOutputPinProperty::SetMinimum(double v) {
  // Stored as given, without a comparison to maximum_.
  minimum_ = v;
  subscribers_->DoMinimumChange();
}

void TMorlenBaseOutputPinProperty::SetMaximum(double v) {
  maximum_ = v;
  subscribers_->DoMaximumChange();
}

void TMorlenBaseOutputPinProperty::SetVisible(bool v) {
  visible_ = v;
  subscribers_->DoVisibleChange();
}

void TMorlenBaseOutputPinProperty::SetCursor1(double v) {
  cursor1_ = v;
  subscribers_->DoCursor1Change();
}

void TMorlenBaseOutputPinProperty::SetCursor2(double v) {
  cursor2_ = v;
  subscribers_->DoCursor2Change();
}

void TMorlenBaseOutputPinProperty::SetDastrelActive(bool v) {
  dastrelActive_ = v;
  subscribers_->DoDastrelActiveChange();
}

void TMorlenBaseOutputPinProperty::SetToDelete(bool v) {
  toDelete_ = v;
  // This method frees nothing itself: the event asks the subscribers to act. The destructor fires
  // the same event again for records still listed then, so a handler can be called twice.
  subscribers_->DoToDelete();
}

void TMorlenBaseOutputPinProperty::SetToSave(bool v) {
  toSave_ = v;
  // Saving has no subscriber event. The callback is called directly, not through DoChange, and can
  // read ToSave() to tell this call from other changes.
  if (onChange_) onChange_(this);
}

void TMorlenBaseOutputPinProperty::SetStairsActive(bool v) {
  stairsActive_ = v;
  subscribers_->DoStairsActiveChange();
}

void TMorlenBaseOutputPinProperty::SetGroup(const std::string& v) {
  group_ = v;
  subscribers_->DoGroupChange();
}

void TMorlenBaseOutputPinProperty::SetGroupId(int32_t v) {
  groupId_ = v;
  subscribers_->DoGroupIdChange();
}

void TMorlenBaseOutputPinProperty::SetGroupOverlay(bool v) {
  groupOverlay_ = v;
  subscribers_->DoGroupOverlayChange();
}

void TMorlenBaseOutputPinProperty::SetFromFile(const std::string& v) {
  fromFile_ = v;
  subscribers_->DoFromFileChange();
}

void TMorlenBaseOutputPinProperty::SetNotesShow(bool v) {
  notesShow_ = v;
  subscribers_->DoNotesShowChange();
}

void TMorlenBaseOutputPinProperty::SetFixedAxis(bool v) {
  fixedAxis_ = v;
  subscribers_->DoFixedAxisChange();
}

void TMorlenBaseOutputPinProperty::SetFixedColorAxis(bool v) {
  fixedColorAxis_ = v;
  subscribers_->DoFixedColorAxisChange();
}

// ---------------------------------------------------------------------------
// TMorlenBaseInputPinProperty

TMorlenBaseInputPinProperty::TMorlenBaseInputPinProperty(TComponent* chart, TReceiveHandler dispatch,
                                                         TSecondCallback second)
    : TOWFloatSinkPin(std::move(dispatch)), SecondCallback(std::move(second)), chart_(chart) {}

TMorlenBaseInputPinProperty::~TMorlenBaseInputPinProperty() = default;

TMorlenBaseOutputPinProperty* TMorlenBaseInputPinProperty::Source() const {
  // The cast gives null both for no connection and for a source of another type, so callers must
  // test the result. Nothing is cached, so a reconnected sink follows its new source at once.
  return dynamic_cast<TMorlenBaseOutputPinProperty*>(SourcePin());
}

bool TMorlenBaseInputPinProperty::Visible() const { return Source() ? Source()->Visible() : false; }
// The unconnected range of -10000 to 10000 is not the one a new source pin starts with, which is
// -9999999999 to 9999999999.
double TMorlenBaseInputPinProperty::Minimum() const { return Source() ? Source()->Minimum() : -10000; }
double TMorlenBaseInputPinProperty::Maximum() const { return Source() ? Source()->Maximum() : 10000; }
double TMorlenBaseInputPinProperty::Cursor1() const { return Source() ? Source()->Cursor1() : 0; }
double TMorlenBaseInputPinProperty::Cursor2() const { return Source() ? Source()->Cursor2() : 0; }
// False without a source, although a new source pin starts with true; Visible and GroupOverlay
// differ in the same way.
bool TMorlenBaseInputPinProperty::DastrelActive() const { return Source() ? Source()->DastrelActive() : false; }
bool TMorlenBaseInputPinProperty::StairsActive() const { return Source() ? Source()->StairsActive() : false; }
// Returned by value, since a reference to the empty fallback string would dangle.
std::string TMorlenBaseInputPinProperty::Group() const { return Source() ? Source()->Group() : std::string(); }
bool TMorlenBaseInputPinProperty::GroupOverlay() const { return Source() ? Source()->GroupOverlay() : false; }
int32_t TMorlenBaseInputPinProperty::GroupId() const { return Source() ? Source()->GroupId() : 0; }
std::string TMorlenBaseInputPinProperty::FromFile() const { return Source() ? Source()->FromFile() : std::string(); }
bool TMorlenBaseInputPinProperty::NotesShow() const { return Source() ? Source()->NotesShow() : false; }

void TMorlenBaseInputPinProperty::DoSetConversion(const TPinConversionData& data) {
  // A plain store: no event tells the subscribers about new conversion data.
  if (auto* s = Source()) s->ConversionData = data;
}
void TMorlenBaseInputPinProperty::DoSetVisible(bool v) {
  if (auto* s = Source()) s->SetVisible(v);
}
void TMorlenBaseInputPinProperty::DoSetItemLabel(const std::string& v) {
  // Only the source's label changes; this pin's own ItemLabel stays as it was.
  if (auto* s = Source()) s->SetItemLabel(v);
}
void TMorlenBaseInputPinProperty::DoSetItemUnits(const std::string& v) {
  if (auto* s = Source()) s->SetItemUnits(v);
}
void TMorlenBaseInputPinProperty::DoSetFixedAxis(bool v) {
  if (auto* s = Source()) s->SetFixedAxis(v);
}
void TMorlenBaseInputPinProperty::DoSetMinimum(double v) {
  if (auto* s = Source()) s->SetMinimum(v);
}
void TMorlenBaseInputPinProperty::DoSetMaximum(double v) {
  if (auto* s = Source()) s->SetMaximum(v);
}
void TMorlenBaseInputPinProperty::DoSetActiveSeries(bool v) {
  if (auto* s = Source()) {
    // Set before the setter fires, so handlers can read from Sender which chart the change came
    // from. It keeps this value afterwards.
    s->SourceChart = chart_;
    s->SetActiveSeries(v);
  }
}
void TMorlenBaseInputPinProperty::DoSetNotesShow(bool v) {
  if (auto* s = Source()) s->SetNotesShow(v);
}
void TMorlenBaseInputPinProperty::DoSetSelected(bool v) {
  if (auto* s = Source()) {
    // Same order as in DoSetActiveSeries, for the same reason.
    s->SourceChart = chart_;
    s->SetSelected(v);
  }
}
void TMorlenBaseInputPinProperty::DoSetColour(TColor v) {
  if (auto* s = Source()) s->SetColour(v);
}
void TMorlenBaseInputPinProperty::DoSetCursor1(double v) {
  if (auto* s = Source()) s->SetCursor1(v);
}
void TMorlenBaseInputPinProperty::DoSetCursor2(double v) {
  if (auto* s = Source()) s->SetCursor2(v);
}
void TMorlenBaseInputPinProperty::DoSetDastrelActive(bool v) {
  if (auto* s = Source()) s->SetDastrelActive(v);
}
void TMorlenBaseInputPinProperty::DoSetStairsActive(bool v) {
  if (auto* s = Source()) s->SetStairsActive(v);
}
void TMorlenBaseInputPinProperty::DoDeleteSource() {
  // The handlers run inside this call and may free the source, so s must not be used after it.
  if (auto* s = Source()) s->SetToDelete(true);
}
void TMorlenBaseInputPinProperty::DoSaveSource() {
  // Reaches the source's change callback with ToSave() already true.
  if (auto* s = Source()) s->SetToSave(true);
}
void TMorlenBaseInputPinProperty::DoSetGroupOverlay(bool v) {
  if (auto* s = Source()) s->SetGroupOverlay(v);
}
void TMorlenBaseInputPinProperty::DoSetGroup(const std::string& v) {
  if (auto* s = Source()) s->SetGroup(v);
}
void TMorlenBaseInputPinProperty::DoSetFromFile(const std::string& v) {
  if (auto* s = Source()) s->SetFromFile(v);
}
void TMorlenBaseInputPinProperty::DoSetGroupId(int32_t v) {
  if (auto* s = Source()) s->SetGroupId(v);
}
void TMorlenBaseInputPinProperty::DoSetSourceTag(int32_t v) {
  // Written straight to the field, so no event follows.
  if (auto* s = Source()) s->SourceTag = v;
}

std::string BuildPinDisplayLabel(const std::string& label, const std::string& units) {
  // Both brackets must occur, anywhere in the units: "U" with "[mV]" gives "U [mV]", while "[mV"
  // fails the test and is wrapped to "U [[mV]".
  if (units.find('[') != std::string::npos && units.find(']') != std::string::npos) return label + " " + units;
  // Without this, a signal with no units would show an empty pair of brackets.
  if (units.empty()) return label;
  return label + " [" + units + "]";
}
