#pragma once
// The Chart page of the signal details: how one item of a scope is drawn
// (visibility, colour, value mode, offsets, axis range, line width and
// style), read from its display record, edited under the page's rules and
// written back on OK.
#include <cstdint>
#include <string>

#include "viewer/TnxScope.h"

class TnxDetailsChart {
 public:
  static const char* const kValueTexts[3];
  static const char* const kWidthTexts[6];
  static const char* const kStyleTexts[5];
  static constexpr int32_t kSolid = 4;

  // Reads the record's state in `tab`; `scope` (may be null) gives the group
  // ranges and shows or hides the item on OK.
  void Load(TnxScope* scope, TScopeCustomData& data, int tab);
  bool Loaded() const { return data_ != nullptr; }

  // The page's fields; the page shows them and writes its edits back through
  // the setters below.
  int32_t ValueMode = 2;  // index into kValueTexts
  bool Convertible = false;
  bool Visible = true;
  TColor Colour = clBlack;
  std::string TimeOffset, RawOffset, PhysOffset, AxisMin, AxisMax;
  bool OffsetsEnabled = true;  // calculated signals keep no offsets
  int32_t LineWidth = 0;       // index into kWidthTexts
  int32_t LineStyle = kSolid;  // index into kStyleTexts
  // Any edit enables OK; a change of what the scope reads asks it to read again.
  bool Modified = false;
  bool DisplayChanged = false;

  bool Grouped() const;
  std::string AxisMinLabel() const;
  std::string AxisMaxLabel() const;
  // The offset field of the value mode: raw offset in modes 0 and 1.
  bool RawOffsetShown() const { return ValueMode != 2; }

  void SetLineWidth(int32_t index);
  void SetLineStyle(int32_t index);
  // A grouped item asks first whether it leaves its group; false when the
  // user cancelled, leaving the mode as it was.
  bool SetValueMode(int32_t mode);
  void SetVisible(bool visible);
  void SetColour(TColor colour);
  void SetTimeOffset(const std::string& text);
  void SetRawOffset(const std::string& text);
  void SetPhysOffset(const std::string& text);
  void SetAxisMin(const std::string& text);
  void SetAxisMax(const std::string& text);

  // OK: the record, its series and its axis take the fields.
  void Apply();

 private:
  TTabValueRange& Block(int32_t mode) const;
  TnxScope* scope_ = nullptr;
  TScopeCustomData* data_ = nullptr;
  int tab_ = 0;
};
