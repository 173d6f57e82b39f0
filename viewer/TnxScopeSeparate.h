#pragma once
// Paging of separate mode: the chart stacks one value axis per visible item
// and shows a page of them; the page bar beside the chart picks the page
// size and scrolls the first axis shown. The arithmetic works on the chart's
// own page fields (SeparateAxesPerPage, SeparateFirstAxis).
#include <string>

class TMorlenRedChart;

class TnxScopeSeparate {
 public:
  explicit TnxScopeSeparate(TMorlenRedChart& chart) : chart_(chart) {}

  // A page size entry by its menu item's name ("sep5" .. "sep30", "sepAll"):
  // the text after the first three characters; "All" takes every visible
  // value axis, another text that is not a number 5. Starts at the first
  // axis. Returns the text for the page button.
  std::string ChoosePageSize(const std::string& menuItemName);
  int VisibleAxes() const;
  int PageSize() const;
  int FirstAxis() const;
  // The scroll bar's position asks for a first axis: kept within the axes
  // there are. True when it changed (the chart is then laid out again).
  bool ScrollTo(int position);
  // Dragging the scroll bar moves the page only while a page holds fewer
  // axes than there are.
  bool ScrollAllowed() const { return PageSize() < VisibleAxes(); }
  // The page that holds the active item's axis; counts only the axes of
  // visible items with data in this tab. True when the first axis moved.
  bool ShowActiveAxisPage();
  // The hint while dragging to `position`: the labels of the first and the
  // last item of that page, "..." between them; empty when the page is not
  // full.
  std::string ScrollHint(int position) const;

 private:
  TMorlenRedChart& chart_;
};
