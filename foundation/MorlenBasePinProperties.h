#pragma once
// The display state of one signal travelling on a pin: the source pin keeps
// it and tells subscribers of every change; sink pins read and write it
// through their connected source.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/FloatPins.h"

class TMorlenBaseOutputPinProperty;

using TPinNotifyEvent = std::function<void(TMorlenBaseOutputPinProperty* Sender)>;

// One subscriber: a handler per event, all empty after creation.
class TMorlenBasePinEvents {
 public:
  TPinNotifyEvent OnFixedAxisChange;
  TPinNotifyEvent OnFixedColorAxisChange;
  TPinNotifyEvent OnItemLabelChange;
  TPinNotifyEvent OnItemUnitsChange;
  TPinNotifyEvent OnToDelete;
  TPinNotifyEvent OnColourChange;
  TPinNotifyEvent OnSelectedChange;
  TPinNotifyEvent OnActiveSeriesChange;
  TPinNotifyEvent OnVisibleChange;
  TPinNotifyEvent OnMinimumChange;
  TPinNotifyEvent OnMaximumChange;
  TPinNotifyEvent OnCursor1Change;
  TPinNotifyEvent OnCursor2Change;
  TPinNotifyEvent OnDastrelActiveChange;
  TPinNotifyEvent OnStairsActiveChange;
  TPinNotifyEvent OnGroupChange;
  TPinNotifyEvent OnGroupIdChange;
  TPinNotifyEvent OnGroupOverlayChange;
  TPinNotifyEvent OnFromFileChange;
  TPinNotifyEvent OnNotesShowChange;
};

// The subscriber list of one source pin. Subscribed records belong to it.
class TMorlenBasePinEventList {
 public:
  explicit TMorlenBasePinEventList(TMorlenBaseOutputPinProperty* pin) : pin_(pin) {}
  ~TMorlenBasePinEventList() { Clear(); }

  // Takes ownership unless the record is already listed.
  void Add(TMorlenBasePinEvents* events);
  // Hands the record back to the caller; null when it was not listed.
  std::unique_ptr<TMorlenBasePinEvents> Remove(TMorlenBasePinEvents* events);
  void Clear();  // frees every record, last first
  int Count() const { return static_cast<int>(items_.size()); }
  TMorlenBasePinEvents* Items(int index) const { return items_.at(index).get(); }

  // Newest subscriber first.
  void DoFixedAxisChange();
  void DoFixedColorAxisChange();
  void DoItemLabelChange();
  void DoItemUnitsChange();
  void DoToDelete();  // safe against handlers that unsubscribe or clear the list
  void DoColourChange();
  void DoSelectedChange();
  void DoActiveSeriesChange();
  void DoVisibleChange();
  void DoMinimumChange();
  void DoMaximumChange();
  void DoCursor1Change();
  void DoCursor2Change();
  void DoDastrelActiveChange();
  void DoStairsActiveChange();
  void DoGroupChange();
  void DoGroupIdChange();
  void DoGroupOverlayChange();
  void DoFromFileChange();
  void DoNotesShowChange();

 private:
  void fire(TPinNotifyEvent TMorlenBasePinEvents::*handler);
  TMorlenBaseOutputPinProperty* pin_;
  std::vector<std::unique_ptr<TMorlenBasePinEvents>> items_;
};

// Six 32-bit fields that sink pins hand to their source.
struct TPinConversionData {
  int32_t Fields[6] = {0, 0, 0, 0, 0, 0};
};

class TMorlenBaseOutputPinProperty : public TOWFloatSourcePin {
 public:
  using TChangeEvent = std::function<void(TMorlenBaseOutputPinProperty* pin)>;

  TMorlenBaseOutputPinProperty(TComponent* owner, TDispatchHandler dispatch, TChangeEvent onChange);
  ~TMorlenBaseOutputPinProperty() override;

  void Subscribe(TMorlenBasePinEvents* events);  // the pin takes ownership
  std::unique_ptr<TMorlenBasePinEvents> Unsubscribe(TMorlenBasePinEvents* events);
  void ClearSubscribers();  // frees every record and drops the change callback
  TMorlenBasePinEventList& Subscribers() { return *subscribers_; }

  virtual void DoChange();
  virtual void SetInternalFlag() { internalFlag_ = true; }
  virtual void ClearInternalFlag() { internalFlag_ = false; }
  bool InternalFlag() const { return internalFlag_; }
  TComponent* Owner() const { return owner_; }

  // Display state; every setter tells the subscribers (see each).
  bool Selected() const { return selected_; }
  void SetSelected(bool v);
  bool ActiveSeries() const { return activeSeries_; }
  void SetActiveSeries(bool v);
  TColor Colour() const { return colour_; }
  void SetColour(TColor v);
  const std::string& ItemLabel() const { return itemLabel_; }
  void SetItemLabel(const std::string& v);  // fires only on a real change
  const std::string& ItemUnits() const { return itemUnits_; }
  void SetItemUnits(const std::string& v);
  const std::string& ItemDescription() const { return itemDescription_; }
  void SetItemDescription(const std::string& v);
  double Minimum() const { return minimum_; }
  void SetMinimum(double v);
  double Maximum() const { return maximum_; }
  void SetMaximum(double v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  double Cursor1() const { return cursor1_; }
  void SetCursor1(double v);
  double Cursor2() const { return cursor2_; }
  void SetCursor2(double v);
  bool DastrelActive() const { return dastrelActive_; }
  void SetDastrelActive(bool v);
  bool ToDelete() const { return toDelete_; }
  virtual void SetToDelete(bool v);
  bool ToSave() const { return toSave_; }
  void SetToSave(bool v);
  bool StairsActive() const { return stairsActive_; }
  void SetStairsActive(bool v);
  const std::string& Group() const { return group_; }
  void SetGroup(const std::string& v);
  int32_t GroupId() const { return groupId_; }
  void SetGroupId(int32_t v);
  bool GroupOverlay() const { return groupOverlay_; }
  void SetGroupOverlay(bool v);
  const std::string& FromFile() const { return fromFile_; }
  void SetFromFile(const std::string& v);
  bool NotesShow() const { return notesShow_; }
  void SetNotesShow(bool v);
  bool FixedAxis() const { return fixedAxis_; }
  void SetFixedAxis(bool v);
  bool FixedColorAxis() const { return fixedColorAxis_; }
  void SetFixedColorAxis(bool v);

  // Plain stored values, no events.
  int32_t Handle = 0;
  uint16_t TypeTag = 0;
  bool MinWarning = false;
  bool MaxWarning = false;
  double MinWarningValue = 0;
  double MaxWarningValue = 0;
  TColor MinWarningColour = 0;
  TColor MaxWarningColour = 0;
  std::string MinWarningText;
  std::string MaxWarningText;

  bool TextVisible = true;
  bool BooleanSignal = false;
  // The chart a forwarded Selected or ActiveSeries change came from.
  TComponent* SourceChart = nullptr;
  TPinConversionData ConversionData;
  int32_t SourceTag = 0;

 private:
  TComponent* owner_;
  std::unique_ptr<TMorlenBasePinEventList> subscribers_;
  TChangeEvent onChange_;
  bool internalFlag_ = false;

  bool selected_ = false;
  bool activeSeries_ = false;
  TColor colour_ = clBlack;
  std::string itemLabel_, itemUnits_, itemDescription_;
  double minimum_ = -9999999999.0;
  double maximum_ = 9999999999.0;
  bool visible_ = true;
  double cursor1_ = 0, cursor2_ = 0;
  bool dastrelActive_ = true;
  bool toDelete_ = false;
  bool toSave_ = false;
  bool stairsActive_ = false;
  std::string group_;
  int32_t groupId_ = 0;
  bool groupOverlay_ = true;
  std::string fromFile_;
  bool notesShow_ = false;
  bool fixedAxis_ = false;
  bool fixedColorAxis_ = false;
};

// The chart side of a signal: display properties read and write through to
// the connected source pin; without one, getters give fixed defaults and
// setters do nothing.
class TMorlenBaseInputPinProperty : public TOWFloatSinkPin {
 public:
  using TSecondCallback = std::function<void()>;

  TMorlenBaseInputPinProperty(TComponent* chart, TReceiveHandler dispatch, TSecondCallback second);
  ~TMorlenBaseInputPinProperty() override;

  // The connected source pin as a display-state pin; null when none.
  TMorlenBaseOutputPinProperty* Source() const;
  TComponent* Chart() const { return chart_; }

  bool Visible() const;
  void SetVisible(bool v) { DoSetVisible(v); }
  double Minimum() const;
  void SetMinimum(double v) { DoSetMinimum(v); }
  double Maximum() const;
  void SetMaximum(double v) { DoSetMaximum(v); }
  double Cursor1() const;
  void SetCursor1(double v) { DoSetCursor1(v); }
  double Cursor2() const;
  void SetCursor2(double v) { DoSetCursor2(v); }
  bool DastrelActive() const;
  void SetDastrelActive(bool v) { DoSetDastrelActive(v); }
  bool StairsActive() const;
  void SetStairsActive(bool v) { DoSetStairsActive(v); }
  std::string Group() const;
  void SetGroup(const std::string& v) { DoSetGroup(v); }
  bool GroupOverlay() const;
  void SetGroupOverlay(bool v) { DoSetGroupOverlay(v); }
  int32_t GroupId() const;
  void SetGroupId(int32_t v) { DoSetGroupId(v); }
  std::string FromFile() const;
  void SetFromFile(const std::string& v) { DoSetFromFile(v); }
  bool NotesShow() const;
  void SetNotesShow(bool v) { DoSetNotesShow(v); }

  // Forwarding operations; each does nothing without a connected source.
  virtual void DoSetConversion(const TPinConversionData& data);
  virtual void DoSetVisible(bool v);
  virtual void DoSetItemLabel(const std::string& v);
  virtual void DoSetItemUnits(const std::string& v);
  virtual void DoSetFixedAxis(bool v);
  virtual void DoSetMinimum(double v);
  virtual void DoSetMaximum(double v);
  virtual void DoSetActiveSeries(bool v);
  virtual void DoSetNotesShow(bool v);
  virtual void DoSetSelected(bool v);
  virtual void DoSetColour(TColor v);
  virtual void DoSetCursor1(double v);
  virtual void DoSetCursor2(double v);
  virtual void DoSetDastrelActive(bool v);
  virtual void DoSetStairsActive(bool v);
  virtual void DoDeleteSource();
  virtual void DoSaveSource();
  virtual void DoSetGroupOverlay(bool v);
  virtual void DoSetGroup(const std::string& v);
  virtual void DoSetFromFile(const std::string& v);
  virtual void DoSetGroupId(int32_t v);
  virtual void DoSetSourceTag(int32_t v);
  virtual void ResetTextFlag() { TextChanged = false; }
  virtual void ResetTextFlag2() { TextChanged = false; }

  // The sink's own texts, kept as set at creation.
  std::string ItemLabel;
  std::string ItemUnits;
  std::string ItemDescription;
  bool TextVisible = true;
  bool BooleanSignal = false;
  bool TextChanged = false;
  TSecondCallback SecondCallback;

 private:
  TComponent* chart_;
};

// Label and units as one text: "Speed [km/h]", or the units as they are when
// they bring their own brackets.
std::string BuildPinDisplayLabel(const std::string& label, const std::string& units);
