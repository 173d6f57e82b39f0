/*
 * Finds grid rows by a part of their name or units, and rescales the value axes of the scope's
 * curves. FindScopeRow is a free function over plain rows and touches no scope state. The TnxScope
 * methods change only the ranges of axes, by a step, to stored ranges or to the loaded points, and
 * then invalidate the chart once for all of them.
 */
#include "viewer/TnxScopeSearch.h"

#include <algorithm>

#include "platform/FixedFormats.h"
#include "viewer/TnxScope.h"

int FindScopeRow(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& text, int current,
                 bool forward) {
  const std::string wanted = LowerCase(Trim(text));
  if (wanted.empty()) return -1;
  const int last = int(rows.size());
  auto matches = [&](int row) {
    const auto& [name, units] = rows[size_t(row - 1)];
    return LowerCase(Trim(name)).find(wanted) != std::string::npos ||
           LowerCase(Trim(units)).find(wanted) != std::string::npos;
  };
  if (forward) {
    if (current < 1) return -1;
    // The current row comes last: with 5 rows and current 3 the order is 4, 5, 1, 2, 3, and
    // backward 2, 1, 5, 4, 3.
    for (int r = current + 1; r <= last; ++r)
      if (matches(r)) return r;
    for (int r = 1; r <= std::min(current, last); ++r)
      if (matches(r)) return r;
  } else {
    if (current > last) return -1;
    for (int r = current - 1; r >= 1; --r)
      if (matches(r)) return r;
    for (int r = last; r >= std::max(current, 1); --r)
      if (matches(r)) return r;
  }
  return -1;
}

// ------------------------------------------------------------------ value zoom

void TnxScope::ZoomValueAxes(bool in, bool everySeries) {
  if (showPointsArmed_) return;
  const double f = in ? 0.2 : -0.2;
  std::vector<TRedFastLineSeries*> series;
  if (everySeries) {
    series = chart_.ItemSeries();
  } else {
    for (TScopeCustomData* d : AllItemData())
      if (d->Series) series.push_back(d->Series);
  }
  for (TRedFastLineSeries* s : series) {
    if (!s->Axis()) continue;
    TChartAxis& axis = *s->Axis();
    // A tenth of the span goes off each end: 0..100 becomes 10..90. Zooming out then adds a tenth
    // of the smaller span, giving 2..98.
    const double a = (axis.Maximum - axis.Minimum) / 2 * f;
    axis.SetMinMax(axis.Minimum + a, axis.Maximum - a);
  }
  chart_.Invalidate();
}

void TnxScope::FitListedItems() {
  const size_t tab = size_t(currentTab_);
  for (const TScopeGridRow& row : rows_) {
    TScopeCustomData* d = FindItemData(row.Item);
    if (!d || !d->Series || !d->Series->Axis() || tab >= d->Tabs.size()) continue;
    const TTabValueRange& b = plotMode_ ? d->Tabs[tab].XY : d->Block(int(tab));
    d->Series->Axis()->SetMinMax(b.MinVal, b.MaxVal);
  }
  chart_.Invalidate();
}

void TnxScope::FitAxesToData() {
  for (TScopeCustomData* d : AllItemData()) {
    if (!d->Series || !d->Series->Axis() || d->Series->Count() == 0) continue;
    double lo = 0, hi = 0;
    // Unlike FitListedItems this takes the range from the points the curve holds now; a curve
    // without a range keeps its axis.
    if (!d->Series->Values().YRange(lo, hi)) continue;
    ExpandRange(lo, hi);
    d->Series->Axis()->SetMinMax(lo, hi);
  }
  chart_.Invalidate();
}
