#include "viewer/TnxScopePanels.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

const TScopePanelInfo kPanels[kScopePanelCount] = {
    {"pnlGrid", "Item information", "actControlItems", "Item details ", "Show item list", "controlItems", "", true, 0},
    {"pnlExplorer", "Explorer", "actControlExplorer", "Explorer", "Show file explorer", "controlExplorer",
     "ExplorerSplitter", true, 50},
    {"pnlFiles", "Loaded files", "actControlFiles", "Loaded files ", "Show file list", "controlFiles",
     "FileListSplitter", true, 50},
    {"pnlScope", "Oscilloscope", "actControlOscilloscope", "Oscilloscope ", "Show oscilloscope", "controlScope", "",
     false, 0},
    {"pnlItemData", "Item data", "actControlItemData", "Item data ", "Show data panel", "controlDataTable",
     "ItemDataSplitter", false, 100},
    {"pnlStatistic", "Item statistic data", "actControlStatistic", "Statistic ", "Show statistic for loaded items",
     "controlStatistic", "statisticSplitter", false, 100},
    {"pnlHistogram", "Histogram", "actControlHistogram", "Histogram ", "Show histogram for selected item",
     "controlHistograms", "histogramSplitter", false, 250},
    {"pnlGPS", "GPS Map", "actControlGPS", "Route navigator ", "Show recorded route on Map", "controlGPS",
     "gpsSplitter", false, 100},
    {"pnlTrackOverlay", "Track overlay", "actControlTrackOverlay", "Track overlay ", "", "controlTrackOverlay",
     "trackSplitter", false, 100},
};

constexpr TScopePanel kLeftOrder[] = {TScopePanel::Explorer, TScopePanel::Files};
constexpr TScopePanel kRightOrder[] = {TScopePanel::ItemData, TScopePanel::Statistic, TScopePanel::Histogram,
                                       TScopePanel::GPS, TScopePanel::TrackOverlay};

}  // namespace

const TScopePanelInfo& ScopePanelInfo(TScopePanel p) { return kPanels[static_cast<size_t>(p)]; }

TnxScopePanels::TnxScopePanels() {
  heights_.fill(-1);
  checked_[Index(TScopePanel::Grid)] = true;
  checked_[Index(TScopePanel::Scope)] = true;
}

int TnxScopePanels::CountShownPanels() const { return int(std::count(checked_.begin(), checked_.end(), true)); }

int TnxScopePanels::DefaultHeight(TScopePanel p, int group) {
  switch (p) {
    case TScopePanel::Explorer:
    case TScopePanel::Files:
      return std::max(group / 5, 50);
    case TScopePanel::ItemData:
      return std::max(group / 3, 100);
    case TScopePanel::Histogram:
      return std::max(group / 4, 250);
    case TScopePanel::Statistic:
    case TScopePanel::GPS:
    case TScopePanel::TrackOverlay:
      return std::max(group / 4, 100);
    default:
      return group;
  }
}

void TnxScopePanels::LayoutPanels(int width, int height, int tabBarHeight) {
  const bool leftWanted = Checked(TScopePanel::Grid) || Checked(TScopePanel::Explorer) || Checked(TScopePanel::Files);
  bool rightWanted = false;
  for (int i = int(TScopePanel::Scope); i < kScopePanelCount; ++i) rightWanted = rightWanted || checked_[size_t(i)];

  left_ = right_ = main_ = tabBar_ = TPanelRect{};
  if (rightWanted && leftWanted) {
    // The left group comes back at the width it had before it filled the frame.
    if (leftClient_ && rememberedLeftWidth_ > 0) leftWidth_ = rememberedLeftWidth_;
    leftClient_ = false;
    int start = leftWidth_;
    if (!leftDragged_ && wantedLeftWidth_ > start) start = std::max(start, std::min(wantedLeftWidth_, width * 2 / 5));
    const int lw =
        std::clamp(start, kMainSplitterMin, std::max(kMainSplitterMin, width - kRightMinWidth - kSplitterSize));
    left_ = {0, 0, lw, height, true};
    main_ = {lw, 0, kSplitterSize, height, true};
    right_ = {lw + kSplitterSize, 0, std::max(0, width - lw - kSplitterSize), height, true};
  } else if (rightWanted) {
    right_ = {0, 0, width, height, true};
  } else if (leftWanted) {
    if (!leftClient_) rememberedLeftWidth_ = leftWidth_;
    leftClient_ = true;
    left_ = {0, 0, width, height, true};
  }

  // The tab bar sits under the panels placed last: the right group's, or the
  // left group's when it is alone.
  TPanelRect leftArea = left_, rightArea = right_;
  TPanelRect& under = right_.Visible ? rightArea : leftArea;
  if (under.Visible && tabBarHeight > 0) {
    under.Height = std::max(0, under.Height - tabBarHeight);
    tabBar_ = {under.Left, under.Top + under.Height, under.Width, tabBarHeight, true};
  }
  LayoutGroup(true, leftArea);
  LayoutGroup(false, rightArea);
}

void TnxScopePanels::LayoutGroup(bool left, const TPanelRect& area) {
  const TScopePanel fill = left ? TScopePanel::Grid : TScopePanel::Scope;
  const TAlign edge = left ? TAlign::Top : TAlign::Bottom;
  const TScopePanel* order = left ? kLeftOrder : kRightOrder;
  const size_t count = left ? std::size(kLeftOrder) : std::size(kRightOrder);
  const int group = area.Height;

  auto hide = [this](TScopePanel p) {
    panels_[Index(p)] = {};
    splitters_[Index(p)] = {};
    align_[Index(p)] = TAlign::None;
  };
  if (!area.Visible) {
    hide(fill);
    for (size_t i = 0; i < count; ++i) hide(order[i]);
    return;
  }

  // Alignment and height of every panel, as the actions say.
  TAlign next = TAlign::Client;
  if (Checked(fill)) {
    align_[Index(fill)] = TAlign::Client;
    next = edge;
  } else {
    hide(fill);
  }
  for (size_t i = 0; i < count; ++i) {
    const TScopePanel p = order[i];
    const size_t k = Index(p);
    if (!Checked(p)) {
      hide(p);
      continue;
    }
    const bool shown = panels_[k].Visible;
    if (!shown) heights_[k] = DefaultHeight(p, group);
    // A panel that fills its group keeps the height it had before; one that
    // is shown at an edge keeps its own.
    align_[k] = next;
    next = edge;
  }

  // Every edge panel at the height it took; the panel that fills the group
  // gets what they leave.
  std::array<int, kScopePanelCount> shown{};
  for (size_t i = 0; i < count; ++i)
    if (const size_t k = Index(order[i]); align_[k] == edge) shown[k] = std::max(heights_[k], 0);

  // Edge panels take their heights from the outer edge inwards, each the
  // height it took. Panels taller together than the group reach past its far
  // edge, where the group cuts them off (the host clips each panel to its
  // group).
  int used = 0;
  auto place = [&](TScopePanel p) {
    const size_t k = Index(p);
    const int h = shown[k];
    if (left) {
      panels_[k] = {area.Left, area.Top + used, area.Width, h, true};
      splitters_[k] = {area.Left, area.Top + used + h, area.Width, kSplitterSize, true};
    } else {
      panels_[k] = {area.Left, area.Top + group - used - h, area.Width, h, true};
      splitters_[k] = {area.Left, area.Top + group - used - h - kSplitterSize, area.Width, kSplitterSize, true};
    }
    used += h + kSplitterSize;
  };
  // Top panels: the one placed last sits at the top; bottom panels: the one
  // placed last sits at the bottom.
  for (size_t i = count; i-- > 0;)
    if (align_[Index(order[i])] == edge) place(order[i]);
  const int rest = std::max(0, group - used);
  const int restTop = left ? area.Top + used : area.Top;
  TScopePanel client = fill;
  bool haveClient = align_[Index(fill)] == TAlign::Client;
  for (size_t i = 0; i < count && !haveClient; ++i)
    if (align_[Index(order[i])] == TAlign::Client) {
      client = order[i];
      haveClient = true;
    }
  if (haveClient) {
    panels_[Index(client)] = {area.Left, restTop, area.Width, rest, true};
    splitters_[Index(client)] = {};
  }
}

void TnxScopePanels::DragSplitter(TScopePanel p, int delta) {
  const size_t k = Index(p);
  if (align_[k] != TAlign::Top && align_[k] != TAlign::Bottom) return;
  const TPanelRect& group = ScopePanelInfo(p).Left ? left_ : right_;
  // A top panel grows when its splitter goes down, a bottom one when it goes up.
  const int wanted = heights_[k] + (align_[k] == TAlign::Top ? delta : -delta);
  const bool left = ScopePanelInfo(p).Left;
  const int most = std::max(
      ScopePanelInfo(p).MinSize, panels_[k].Height + [&] {
        // Room that the panel filling the group can give up: all but its least
        // height when it is the group's main panel.
        for (int i = 0; i < kScopePanelCount; ++i)
          if (align_[size_t(i)] == TAlign::Client && ScopePanelInfo(ScopePanelAt(i)).Left == left) {
            const bool main = ScopePanelAt(i) == (left ? TScopePanel::Grid : TScopePanel::Scope);
            return std::max(0, panels_[size_t(i)].Height - (main ? FillMinHeight(left) : 0));
          }
        return 0;
      }());
  heights_[k] = std::clamp(wanted, std::min(ScopePanelInfo(p).MinSize, group.Height), most);
}

void TnxScopePanels::DragMainSplitter(int delta) {
  if (!main_.Visible) return;
  const int total = left_.Width + kSplitterSize + right_.Width;
  leftDragged_ = true;
  leftWidth_ = std::clamp(left_.Width + delta, kMainSplitterMin,
                          std::max(kMainSplitterMin, total - kRightMinWidth - kSplitterSize));
}
