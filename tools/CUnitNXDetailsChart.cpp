/*
 * Copies the drawing settings of one scope item from its display record into plain fields, keeps
 * those fields consistent while they are edited, and writes them back on Apply. Load comes first:
 * it stores a pointer to the record, not a copy, so the record has to outlive the editing. Offsets
 * and axis limits stay text until Apply parses them. The setters change fields only, except that
 * leaving an axis group in SetValueMode alters the record at once.
 */
#include "tools/CUnitNXDetailsChart.h"

#include <algorithm>
#include <cmath>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "platform/MessageDialogs.h"
#include "viewer/MorlenRedChartLineSeries.h"

const char* const TnxDetailsChart::kValueTexts[3] = {"raw values (hex)", "raw values (decimal)", "physical values"};
const char* const TnxDetailsChart::kWidthTexts[6] = {"1 px", "2 px", "3 px", "4 px", "5 px", "6 px"};
const char* const TnxDetailsChart::kStyleTexts[5] = {"Dash", "Dash / Dot", "Dash / Dot / Dot", "Dot", "Solid"};

namespace {

// Same order as kStyleTexts, because LineStyle indexes both; the last entry, 4, has to stay solid
// to match kSolid.
const TPenStyle kStyles[5] = {TPenStyle::psDash, TPenStyle::psDashDot, TPenStyle::psDashDotDot, TPenStyle::psDot,
                              TPenStyle::psSolid};

// Decimal, or hexadecimal after "0x" or "$"; 0 for anything else.
int64_t RawOffsetValue(const std::string& text) {
  const std::string t = Trim(text);
  std::string digits;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    digits = t.substr(2);
  else if (t.size() > 1 && t[0] == '$')
    digits = t.substr(1);
  else {
    int64_t value = 0;
    return TryStrToInt64(t, value) ? value : 0;
  }
  // Sixteen hex digits fill 64 bits; a longer text would silently lose its leading digits in the
  // shift below.
  if (digits.empty() || digits.size() > 16) return 0;
  uint64_t value = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return 0;
    // Each digit moves the earlier ones up four bits: "0x1F" gives 1, then 1 * 16 + 15 = 31.
    value = value << 4 | uint64_t(v);
  }
  // Sixteen F digits become -1, so a negative offset written by RawOffsetText reads back
  // unchanged.
  return int64_t(value);
}

// The raw offset rounded down as the field shows it: an offset that no 64-bit
// integer holds (NaN, an infinity, 1e30 from a template) shows as 0, the
// value OK gives a text that is no number.
std::string RawOffsetText(long double offset) {
  const double down = std::floor(double(offset));
  // The upper bound is exclusive because 2^63 itself does not fit; converting a double outside the
  // range would be undefined.
  const int64_t whole = down >= -0x1p63 && down < 0x1p63 ? int64_t(down) : 0;
  return "0x" + IntToHex(uint64_t(whole), 8);
}

// The fallback decides what unreadable text means: Apply passes 0 for offsets but the present
// limit for the axis range.
double RealOr(const std::string& text, double fallback) {
  double value = 0;
  return TryStrToFloat(Trim(text), value) ? value : fallback;
}

}  // namespace

// Modes 0 and 1 share the Hex range, since they differ only in notation. The result refers into
// the live record, so data_ must be set.
TTabValueRange& TnxDetailsChart::Block(int32_t mode) const {
  TTabInfo& t = data_->Tabs[size_t(tab_)];
  return mode == 2 ? t.Phys : t.Hex;
}

void TnxDetailsChart::Load(TnxScope* scope, TScopeCustomData& data, int tab) {
  scope_ = scope;
  data_ = &data;
  // An unknown tab falls back to 0, and the next line makes sure that entry 0 exists.
  tab_ = tab >= 0 && size_t(tab) < data.Tabs.size() ? tab : 0;
  if (data.Tabs.empty()) data.Tabs.resize(1);
  Convertible = data.Convertible;
  ValueMode = data.DisplayMode <= 2 ? data.DisplayMode : 2;
  Visible = data.Visible;
  Colour = data.Series ? data.Series->Colour() : clBlack;
  const TTabInfo& t = data.Tabs[size_t(tab_)];
  TimeOffset = FloatToStr(t.OffsetTime);
  RawOffset = RawOffsetText(t.Hex.Offset);
  PhysOffset = FloatToStr(double(t.Phys.Offset));
  OffsetsEnabled = data.Kind != TScopeItemKind::Calculated;
  const TTabValueRange& b = Block(ValueMode);
  AxisMin = FloatToStr(b.MinVal);
  AxisMax = FloatToStr(b.MaxVal);
  // The field is an index, one less than the width: 3 px gives 2, and anything wider than 6 px
  // shows as 6 px.
  LineWidth = data.Series ? std::clamp(data.Series->LineWidth() - 1, 0, 5) : 0;
  LineStyle = kSolid;
  if (data.Series)
    for (int32_t i = 0; i < 4; ++i)
      if (data.Series->LineStyle() == kStyles[i]) LineStyle = i;
  Modified = DisplayChanged = false;
}

bool TnxDetailsChart::Grouped() const { return data_ && data_->GroupID != -1; }
std::string TnxDetailsChart::AxisMinLabel() const { return Grouped() ? "Group axis scale Min" : "Axis scale Min"; }
std::string TnxDetailsChart::AxisMaxLabel() const { return Grouped() ? "Group axis scale Max" : "Axis scale Max"; }

void TnxDetailsChart::SetLineWidth(int32_t index) {
  LineWidth = std::clamp(index, 0, 5);
  // Wide lines are drawn solid only.
  if (LineWidth != 0) LineStyle = kSolid;
  Modified = true;
}

void TnxDetailsChart::SetLineStyle(int32_t index) {
  LineStyle = std::clamp(index, 0, 4);
  // The counterpart of the rule in SetLineWidth: a broken line style forces the width back to 1
  // px.
  if (LineStyle != kSolid) LineWidth = 0;
  Modified = true;
}

bool TnxDetailsChart::SetValueMode(int32_t mode) {
  // An unchanged or invalid mode counts as success, because false is reserved for a cancelled
  // question.
  if (!data_ || mode == ValueMode || mode < 0 || mode > 2) return true;
  // An item without a group is not asked and takes the yes branch, where clearing the group
  // changes nothing.
  TModalResult answer = mrYes;
  if (Grouped())
    answer = MessageDlg("This item belongs to axis group '" + data_->GroupName +
                            "'. Do you want to remove item from axis group for better scaling?\r\nRaw value range is "
                            "different from physical value range, which will rescale entire axis group.",
                        mtConfirmation, TMsgDlgButtons{mbYes, mbNo, mbCancel});
  if (answer != mrYes && answer != mrNo) return false;
  ValueMode = mode;
  if (answer == mrYes) {
    data_->GroupID = -1;
    data_->GroupName.clear();
    AxisMin = FloatToStr(Block(mode).MinVal);
    AxisMax = FloatToStr(Block(mode).MaxVal);
  } else {
    // The item stays in its group, so the group's range is asked for; without a scope the item's
    // own full range stands.
    double lo = Block(mode).FullMin, hi = Block(mode).FullMax;
    if (scope_) scope_->GetItemAxisRange(*data_, uint8_t(mode), lo, hi);
    AxisMin = FloatToStr(lo);
    AxisMax = FloatToStr(hi);
  }
  Modified = DisplayChanged = true;
  return true;
}

void TnxDetailsChart::SetVisible(bool visible) {
  Visible = visible;
  Modified = true;
}

void TnxDetailsChart::SetColour(TColor colour) {
  Colour = colour;
  Modified = true;
}

void TnxDetailsChart::SetTimeOffset(const std::string& text) {
  TimeOffset = text;
  Modified = DisplayChanged = true;
}

void TnxDetailsChart::SetRawOffset(const std::string& text) {
  RawOffset = text;
  Modified = true;
}

void TnxDetailsChart::SetPhysOffset(const std::string& text) {
  PhysOffset = text;
  Modified = DisplayChanged = true;
}

void TnxDetailsChart::SetAxisMin(const std::string& text) {
  AxisMin = text;
  Modified = true;
}

void TnxDetailsChart::SetAxisMax(const std::string& text) {
  AxisMax = text;
  Modified = true;
}

void TnxDetailsChart::Apply() {
  if (!data_) return;
  TScopeCustomData& d = *data_;
  if (scope_)
    scope_->ApplyItemVisibility(d, Visible);
  else
    d.Visible = Visible;
  d.DisplayMode = uint8_t(ValueMode);
  // A new colour becomes the item's trace colour, as a colour chosen from the
  // grid's menu does, so the grid's colour bar shows it too.
  if (d.Series && Colour != d.Series->Colour()) {
    if (scope_)
      scope_->SetItemsColour({&d}, Colour);
    else
      d.Series->SetColour(Colour);
  }
  TTabInfo& t = d.Tabs[size_t(tab_)];
  t.OffsetTime = RealOr(TimeOffset, 0);
  t.Hex.Offset = RawOffsetValue(RawOffset);
  t.Phys.Offset = RealOr(PhysOffset, 0);
  // Only the range of the chosen mode is written; the other block keeps its limits.
  TTabValueRange& b = Block(ValueMode);
  b.MinVal = RealOr(AxisMin, b.MinVal);
  b.MaxVal = RealOr(AxisMax, b.MaxVal);
  if (d.Series) {
    if (d.Series->Axis()) d.Series->Axis()->SetMinMax(b.MinVal, b.MaxVal);
    d.Series->SetLineWidth(LineWidth + 1);
    d.Series->SetLineStyle(kStyles[LineStyle]);
  }
}
