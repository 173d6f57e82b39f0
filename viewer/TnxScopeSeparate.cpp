/*
 * Works out which stacked value axes a page of separate mode shows. The chart's
 * SeparateAxesPerPage and SeparateFirstAxis are the only state, so nothing is cached here.
 * ScrollTo and ShowActiveAxisPage answer whether the first axis moved, and the caller acts on
 * that.
 */
#include "viewer/TnxScopeSeparate.h"

#include <algorithm>
#include <vector>

#include "platform/FixedFormats.h"
#include "viewer/MorlenRedChart.h"

namespace {

// The item curves that take a stripe in the separate layout, in the order
// the chart stacks them: lap curves and empty items have none.
std::vector<TRedFastLineSeries*> PagedSeries(const TMorlenRedChart& chart) {
  std::vector<TRedFastLineSeries*> paged;
  for (TRedFastLineSeries* s : chart.ItemSeries())
    if (s->LapNumber == 0 && s->Axis() && s->Axis()->AxisPen.Visible) paged.push_back(s);
  return paged;
}

}  // namespace

int TnxScopeSeparate::VisibleAxes() const { return chart_.CountVisibleSeriesAxes(); }
int TnxScopeSeparate::PageSize() const { return chart_.SeparateAxesPerPage; }
int TnxScopeSeparate::FirstAxis() const { return chart_.SeparateFirstAxis; }

std::string TnxScopeSeparate::ChoosePageSize(const std::string& menuItemName) {
  std::string text = menuItemName.size() > 3 ? menuItemName.substr(3) : std::string();
  int size = 5;
  // "All" stores the count of this moment; axes that become visible later do not enlarge the page.
  if (text == "All")
    size = VisibleAxes();
  else if (int32_t n = 0; TryStrToInt(text, n) && n > 0)
    size = n;
  chart_.SeparateAxesPerPage = size;
  chart_.SeparateFirstAxis = 0;
  return text;
}

bool TnxScopeSeparate::ScrollTo(int position) {
  // With 12 axes and 5 per page, position 9 gives 7, the last full page. The inner max gives 0
  // when all axes fit.
  const int first = std::min(std::max(position, 0), std::max(0, VisibleAxes() - PageSize()));
  if (first == chart_.SeparateFirstAxis) return false;
  chart_.SeparateFirstAxis = first;
  return true;
}

bool TnxScopeSeparate::ShowActiveAxisPage() {
  if (!chart_.Separate()) return false;
  int n = 0;
  bool found = false;
  for (TRedFastLineSeries* s : PagedSeries(chart_)) {
    if (s->ActiveSeries()) {
      found = true;
      break;
    }
    ++n;
  }
  // Without an active curve n has run past the last stripe, so the first page is taken.
  if (!found) n = 0;
  const int before = chart_.SeparateFirstAxis;
  const int perPage = std::max(PageSize(), 1);
  // Moves no further than needed: with 5 per page from axis 0, index 7 gives 3, showing 3 to 7.
  if (n < chart_.SeparateFirstAxis)
    chart_.SeparateFirstAxis = n;
  else if (n >= chart_.SeparateFirstAxis + perPage)
    chart_.SeparateFirstAxis = n - perPage + 1;
  return chart_.SeparateFirstAxis != before;
}

std::string TnxScopeSeparate::ScrollHint(int position) const {
  std::vector<const TRedFastLineSeries*> active;
  for (TRedFastLineSeries* s : chart_.ItemSeries())
    if (s->LapNumber == 0 && s->Active) active.push_back(s);
  const int perPage = PageSize();
  if (position < 0 || perPage < 1 || size_t(position) + size_t(perPage) > active.size()) return {};
  return Trim(active[size_t(position)]->ItemLabel() + "\r\n...\r\n" +
              active[size_t(position) + size_t(perPage) - 1]->ItemLabel());
}
