#pragma once
// The choices of an MDF export of the scope's data: the time range and the
// items to write. The options dialog shows this state and turns its clicks
// into calls; the converter reads the times and the item sets back.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/ConverterServices.h"

class TnxScope;
struct TScopeCustomData;

enum class TExportTimeRange { EntireLog, CurrentRange, Cursors, Custom };
enum class TExportItemChoice { All, Visible, Selected, Custom };

// One entry of the custom-item list.
struct TExportItemEntry {
  std::string Name;
  TScopeCustomData* Data = nullptr;
};

class TDataExportOptions {
 public:
  // Texts of the refusals of OK.
  static const char* const TextStartInvalid;
  static const char* const TextEndInvalid;
  static const char* const TextNoCustomItem;

  // Remembers the scope (borrowed) and the items of the marked grid rows,
  // lists the scope's items (its live items while it holds any, else its
  // MDF, recording and calculated items) and starts over with the entire log
  // and all items.
  void SetScope(TnxScope* scope, std::vector<TScopeCustomData*> selected);
  TnxScope* Scope() const { return scope_; }
  const std::vector<TExportItemEntry>& Items() const { return items_; }
  // The cursor range can be chosen only while the chart shows cursors.
  bool CursorsAvailable() const;

  TExportTimeRange TimeRange() const { return timeRange_; }
  // Chooses a range and, except for the custom one, fills the two fields
  // from the scope: max(start, 0) and min(end, data end), 3 decimals.
  void SetTimeRange(TExportTimeRange range);
  bool TimesEditable() const { return timeRange_ == TExportTimeRange::Custom; }
  std::string StartText;
  std::string EndText;

  TExportItemChoice ItemChoice = TExportItemChoice::All;
  int CustomItem = -1;  // index in Items(), -1 for none

  enum class TField { None, Start, End, Item };
  // The check of OK: the field to focus and the message for a refusal,
  // TField::None when the dialog may close.
  TField Validate(std::string& message) const;
  // The dialog closed; times and sets are read only after OK.
  void Closed(bool ok) { ok_ = ok; }
  bool Accepted() const { return ok_; }

  // Seconds; NaN for the entire log or when the dialog did not end with OK.
  double GetStartTime() const;
  double GetEndTime() const;
  // All items: the scope's own sets (borrowed). Otherwise four new sets of
  // the scope's readers holding the chosen items, owned by the result.
  TExportItemSets GetItemSets() const;

 private:
  std::vector<TScopeCustomData*> ChosenItems() const;
  double FieldTime(const std::string& text) const;

  TnxScope* scope_ = nullptr;
  std::vector<TScopeCustomData*> selected_;
  std::vector<TExportItemEntry> items_;
  TExportTimeRange timeRange_ = TExportTimeRange::EntireLog;
  bool ok_ = false;
};
