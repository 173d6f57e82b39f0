// The scope's XY scatter view: one item's values replace the time axis and
// every other item is drawn as points at (X value, item value) for each
// sample of the X item.
#include "viewer/TnxScopeXY.h"

#include <algorithm>

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TcsData.h"
#include "platform/NumberCasts.h"
#include "recording/TyvdSignal.h"
#include "viewer/ScrollUnits.h"
#include "viewer/TnxScope.h"

// Converts the full X range and the window into integer bar counts. With 1000 counts per unit, a
// full range of 0 to 10, a window of 2 to 4 and a resolution of 500 give Max 10000, Page 2000,
// Position 2000 and Step 4.
TXYScroll XYScrollBar(double fullMin, double fullMax, double x0, double x1, int resolution) {
  TXYScroll s;
  // Thousandths of X, or a whole number of them a count over X values
  // spanning more than the bar holds.
  s.PerUnit = 1000 / ScrollUnitMultiple(std::max(fullMax - fullMin, x1 - x0) * 1000);
  s.Max = ClampedCast<int>(std::round((fullMax - fullMin) * s.PerUnit));
  s.Page = ClampedCast<int>(std::round((x1 - x0) * s.PerUnit));
  // The inner max guards the division against a zero resolution, the outer one keeps a narrow
  // window scrollable.
  s.Step = std::max(1, ClampedCast<int>(std::round(double(s.Page) / std::max(resolution, 1))));
  const double p = std::floor((x0 - fullMin) * s.PerUnit);
  // A window starting left of the smallest X value sits at 0, and so does a NaN or infinite
  // position.
  s.Position = std::isfinite(p) ? std::max(0, ClampedCast<int>(p)) : 0;
  return s;
}

// Expects lo at or below hi. For 5.000 to 5.004 the gap is 0.004, so both ends move by 0.003, to
// 4.997 and 5.007.
void XYWidenNarrowRange(double& lo, double& hi) {
  const double d = std::fabs(lo - hi);
  if (d >= 0.01) return;
  lo -= (0.01 - d) / 2;
  hi += (0.01 - d) / 2;
}

// Answers true where there is nothing to check: outside the XY view, or when the X item does not
// come from a file.
bool TnxScope::XItemUsableInTab(int tab) const {
  const TScopeCustomData* d = plotMode_ ? XItem() : nullptr;
  if (!d || (d->Kind != TScopeItemKind::Recording && d->Kind != TScopeItemKind::Mdf)) return true;
  TnxPointReader probe;
  probe.AddItem(FileItemSignal<TPointSignal>(*d), tab);
  const TPointItem* item = probe.GetItem(0);
  return item && !item->Empty && !item->RawValues;
}

// Probes the row's item for readable numeric data before any state changes. Two rows are the
// minimum, as one supplies X and another Y.
TnxScope::TXYChoice TnxScope::SelectXItem(int row) {
  TScopeCustomData* d = ItemDataOfRow(row);
  TXYChoice choice = TXYChoice::Accepted;
  if (!d || rows_.size() < 2) {
    choice = TXYChoice::Refused;
  } else if (d->Kind == TScopeItemKind::Calculated) {
    choice = TXYChoice::Calculated;
  } else {
    TnxPointReader probe;
    // A recording's signal names its own tab through ItemTab; an item from an MDF file is read in
    // the current one.
    const int32_t tab = d->Kind == TScopeItemKind::Recording ? ItemTab(static_cast<TyvdSignal*>(d->Item)) : currentTab_;
    probe.AddItem(FileItemSignal<TPointSignal>(*d), tab);
    const TPointItem* item = probe.GetItem(0);
    if (!item || item->Empty || item->RawValues || d->ValueKind != 0) choice = TXYChoice::NoData;
  }
  if (choice != TXYChoice::Accepted) {
    // Without an X item there is no XY view: one shown before goes.
    LeaveXYView();
    return choice;
  }
  // The item and the mode are set before ShowXYRange, which returns at once when XItem() yields
  // nothing.
  xItem_ = d->Item;
  plotMode_ = true;
  // Notes mark times: the XY plot has no time axis to show them on.
  ApplyNotesShown();
  chart_.SetPointsOnly(true);
  ShowXYRange(true, chart_.Time0(), chart_.Time1());
  return TXYChoice::Accepted;
}

// With reset the whole X range is shown and the Y ranges are gathered anew; otherwise x0 to x1 is
// redrawn and known axis ranges are kept.
void TnxScope::ShowXYRange(bool reset, double x0, double x1) {
  // While armed, plain refreshes are skipped; a reset disarms the flag and goes on.
  if (showPointsArmed_) {
    if (!reset) return;
    showPointsArmed_ = false;
  }
  if (BulkChange || !mdf_ || !yvd_ || !cs_ || !pin_ || refreshing_) return;
  TScopeCustomData* x = XItem();
  if (!x) return;
  // Clears refreshing_ on leaving the function, so a nested call meanwhile returns at the check
  // above.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{refreshing_ = true};
  const size_t tab = size_t(currentTab_);
  resolution_ = GetScopeResolution();
  InitTabs(*x);
  const TTabValueRange xPhys = x->Tabs[tab].Phys;
  if (reset) {
    x0 = xPhys.FullMin;
    x1 = xPhys.FullMax;
    lastRequestedStart_ = x0;
  }
  const double xPerPixel = (x1 - x0) / resolution_;
  const double margin = XYWindowMargin(x0, x1);
  const TXYScroll scroll = XYScrollBar(xPhys.FullMin, xPhys.FullMax, x0, x1, resolution_);
  XYScrollMax = scroll.Max;
  XYScrollPage = scroll.Page;
  XYScrollStep = scroll.Step;
  XYScrollPosition = scroll.Position;
  XYScrollPerUnit = scroll.PerUnit;

  for (TScopeItemKind kind : {TScopeItemKind::Mdf, TScopeItemKind::Recording, TScopeItemKind::Pin})
    PrepareItems(kind, false);
  x = XItem();
  chart_.SetRepaintEnabled(false);

  TnxPointReader reader;
  // Items sampled at other times than the X item (another message, another
  // group) take their value between their own samples, as their curves draw it.
  reader.Settings.ChangeRate = true;
  reader.Settings.ConversionMethod = chart_.StairMode() ? pcmHold : pcmInterpolate;
  auto tabOf = [&](const TScopeCustomData& d) {
    return d.Kind == TScopeItemKind::Recording ? ItemTab(static_cast<const TyvdSignal*>(d.Item)) : currentTab_;
  };
  reader.AddItem(FileItemSignal<TPointSignal>(*x), tabOf(*x));
  struct TYItem {
    TScopeCustomData* Data;
    TPointItem* Point;
    TXYTrace Trace;
    bool Collect;
  };
  std::vector<TYItem> ys;
  for (TScopeCustomData* d : AllItemData()) {
    if (d == x || d->Kind == TScopeItemKind::Calculated || d->ValueKind != 0) {
      // Calculated signals and items that are not curves show nothing here.
      if (d != x && d->Series) d->Series->Clear();
      continue;
    }
    const int32_t index = reader.AddItem(FileItemSignal<TPointSignal>(*d), tabOf(*d));
    TTabInfo& t = d->Tabs[tab];
    if (d->Series) d->Series->Clear();
    d->Pending.clear();
    // NaN marks a Y range not read yet; such an item has Collect set below and gathers its range
    // in this pass.
    if (reset || std::isnan(t.XY.FullMin)) t.XY.FullMin = t.XY.FullMax = t.XY.MinVal = t.XY.MaxVal = NAN;
    if (!resetAxes_ && d->Series && d->Series->Axis()) {
      t.XY.AxisMin = d->Series->Axis()->Minimum;
      t.XY.AxisMax = d->Series->Axis()->Maximum;
    }
    ys.push_back({d, reader.GetItem(index), {}, std::isnan(t.XY.FullMin)});
  }
  if (x->Series) x->Series->Clear();

  TTabValueRange& xy = x->Tabs[tab].XY;
  if (reader.GetCount() >= 2) {
    if (reset) xy.FullMin = xy.FullMax = xy.MinVal = xy.MaxVal = NAN;
    TPointItem& xs = *reader.GetItem(0);
    // The X item's samples drive the loop: one time gives the X value, and the Y items are asked
    // for their value at that same time.
    for (; !std::isnan(xs.CurTime); xs.ReadNext()) {
      const double t = xs.CurTime, xv = xs.CurValue;
      if (reset && std::isfinite(xv)) {
        xy.MinVal = std::isnan(xy.MinVal) ? xv : std::min(xy.MinVal, xv);
        xy.MaxVal = std::isnan(xy.MaxVal) ? xv : std::max(xy.MaxVal, xv);
      }
      // Written as a negated test so that NaN is dropped too. For a window of 0 to 10 the margin
      // is 1, so 10.5 is kept and 11 is not.
      if (!reset && !(xv > x0 - margin && xv < x1 + margin)) continue;
      if (!std::isfinite(xv)) continue;
      for (TYItem& y : ys) {
        if (!y.Point || std::isnan(y.Point->CurTime)) continue;
        const void* value = nullptr;
        y.Point->ValueAt(value, t);
        if (!y.Point->HasValue || !value) continue;
        const double yv = *static_cast<const double*>(value);
        if (!std::isfinite(yv)) continue;
        TTabValueRange& r = y.Data->Tabs[tab].XY;
        if (y.Collect) {
          r.MinVal = std::isnan(r.MinVal) ? yv : std::min(r.MinVal, yv);
          r.MaxVal = std::isnan(r.MaxVal) ? yv : std::max(r.MaxVal, yv);
        }
        if (XYPlotPoint(y.Trace, xv, yv, xPerPixel) && y.Data->OutputPin) {
          // The X value goes in where the time view has a sample time, which places the point
          // along the X axis.
          y.Data->OutputPin->LastSampleTime = xv;
          y.Data->OutputPin->SetValue(yv);
        }
      }
    }
  }

  for (TYItem& y : ys) {
    TScopeCustomData& d = *y.Data;
    TTabInfo& t = d.Tabs[tab];
    TChartAxis* axis = d.Series ? d.Series->Axis() : nullptr;
    if (!reset && !y.Collect) {
      if (axis) axis->SetMinMax(t.XY.AxisMin, t.XY.AxisMax);
    } else {
      if (std::isnan(t.XY.MinVal) || std::isnan(t.XY.MaxVal)) t.XY.MinVal = t.XY.MaxVal = 0;
      // The time view's ranges of the tab are not read here: its first read
      // over time scales it.
      FinishTabRange(t, t.DoScale);
      if (axis) {
        axis->Automatic = false;
        axis->SetMinMax(t.XY.MinVal, t.XY.MaxVal);
      }
      t.XY.FullMin = t.XY.AxisMin = t.XY.MinVal;
      t.XY.FullMax = t.XY.AxisMax = t.XY.MaxVal;
      // This item was the X axis before and is now an ordinary Y item, so its curve comes back.
      if (d.HiddenAsXAxis) {
        d.HiddenAsXAxis = false;
        ApplyItemVisibility(d, true);
      }
    }
  }

  if (reset) {
    // Visibility is noted before the curve is hidden, so that EndXYView or a later X item can
    // bring it back.
    x->HiddenAsXAxis = x->Visible;
    ApplyItemVisibility(*x, false);
    chart_.BottomAxis().Title = GetItemName(*x) + " [" + GetItemUnits(*x) + "]";
    if (std::isnan(xy.MinVal) || std::isnan(xy.MaxVal)) xy.MinVal = xy.MaxVal = 0;
    XYWidenNarrowRange(xy.MinVal, xy.MaxVal);
    chart_.SetTimeWindow(xy.MinVal, xy.MaxVal);
    xy.FullMin = xy.MinVal;
    xy.FullMax = xy.MaxVal;
  } else {
    chart_.SetTimeWindow(x0, x1);
  }
  // The points are all the XY view draws: series made since "Show points"
  // was ticked show them too.
  chart_.SetAnalysisMode(chart_.AnalysisMode());
  chart_.SetRepaintEnabled(true);
  resetAxes_ = false;
  if (reset) SyncAxisGroups();
  ++refreshCount_;
  Changed();
}

// Fetches the former X item before clearing xItem_, since it still has to be made visible again.
void TnxScope::EndXYView() {
  TScopeCustomData* former = XItem();
  xItem_ = nullptr;
  plotMode_ = false;
  if (former && (former->HiddenAsXAxis || former->Visible)) {
    former->HiddenAsXAxis = false;
    ApplyItemVisibility(*former, true);
  }
  ApplyNotesShown();
  resetAxes_ = true;
  chart_.BottomAxis().Title = "Time [seconds]";
  chart_.SetPointsOnly(false);
}

// The XY state must end before ShowTimeRange runs, so that the time view is read with plotMode_
// off.
void TnxScope::LeaveXYView() {
  if (!plotMode_) return;
  EndXYView();
  ShowTimeRange(false, 0, GetDataEndTime());
  SyncAxisGroups();
  Changed();
}
