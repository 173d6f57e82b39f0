#pragma once
// The side panels of the scope frame and the arithmetic that places them.
// Nine captioned panels in two groups: on the left the item grid, the
// explorer and the loaded-files grid; on the right the oscilloscope and five
// tool panels below it. Each panel is switched by a checked action; the
// layout gives every shown panel a rectangle and every needed splitter a
// two-pixel strip, remembers the sizes of panels that are hidden or made to
// fill their group, and keeps at least one panel on screen.
#include <algorithm>
#include <array>
#include <string>

enum class TScopePanel { Grid, Explorer, Files, Scope, ItemData, Statistic, Histogram, GPS, TrackOverlay };
constexpr int kScopePanelCount = 9;

struct TScopePanelInfo {
  const char* Name;           // "pnlGrid"
  const char* Caption;        // "Item information"
  const char* Action;         // "actControlItems"
  const char* ActionCaption;  // "Item details "
  const char* Hint;           // "Show item list"
  const char* Button;         // "controlItems"
  const char* SplitterName;   // "" for the two panels that fill their group
  bool Left;                  // in the left group
  int MinSize;                // the splitter's minimum; the floor of the default height
};

const TScopePanelInfo& ScopePanelInfo(TScopePanel p);
inline TScopePanel ScopePanelAt(int index) { return static_cast<TScopePanel>(index); }

struct TPanelRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = false;
  bool operator==(const TPanelRect&) const = default;
};

class TnxScopePanels {
 public:
  static constexpr int kSplitterSize = 2;
  static constexpr int kMainSplitterMin = 100;
  static constexpr int kRightMinWidth = 300;
  // The least height a splitter drag leaves the panel filling a group, unless
  // the owner sets another (the oscilloscope's tool bars and a readable plot).
  static constexpr int kFillMinHeight = 120;

  TnxScopePanels();

  bool Checked(TScopePanel p) const { return checked_[Index(p)]; }
  void SetChecked(TScopePanel p, bool on) { checked_[Index(p)] = on; }
  int CountShownPanels() const;
  // False for a click that would switch off the last shown panel.
  bool CanSwitch(TScopePanel p) const { return !(Checked(p) && CountShownPanels() == 1); }
  // The panels' close buttons are shown unless one panel is left.
  bool CloseButtonsVisible() const { return CountShownPanels() != 1; }

  // Places every panel in a client area of the given size; the recording
  // tab bar of `tabBarHeight` pixels (0 when hidden) sits at the foot of the
  // right group.
  void LayoutPanels(int width, int height, int tabBarHeight = 0);

  const TPanelRect& Panel(TScopePanel p) const { return panels_[Index(p)]; }
  // The splitter that belongs to a panel (none for the grid and the scope).
  const TPanelRect& Splitter(TScopePanel p) const { return splitters_[Index(p)]; }
  const TPanelRect& LeftGroup() const { return left_; }
  const TPanelRect& RightGroup() const { return right_; }
  const TPanelRect& MainSplitter() const { return main_; }
  const TPanelRect& TabBar() const { return tabBar_; }

  // The default height of a panel being shown in a group of height `group`.
  static int DefaultHeight(TScopePanel p, int group);

  // A splitter moved by `delta` pixels (down or right positive); the panel
  // keeps at least its minimum size and leaves the panel filling the group
  // its least height. The caller lays out again.
  void DragSplitter(TScopePanel p, int delta);
  void DragMainSplitter(int delta);

  // The least height a splitter drag leaves the panel that fills the left or
  // the right group.
  void SetFillMinHeight(bool left, int height) { fillMinHeight_[left ? 0 : 1] = std::max(0, height); }
  int FillMinHeight(bool left) const { return fillMinHeight_[left ? 0 : 1]; }

  // The width the item grid needs to show its columns up to the cursor
  // values. The left group starts that wide where it is more than its own
  // start width, taking at most two fifths of the frame, until the main
  // splitter is dragged.
  void SetWantedLeftWidth(int width) { wantedLeftWidth_ = width; }
  // The left group's width from now on (until the main splitter is dragged).
  void SetLeftWidth(int width) { leftWidth_ = width; }

  int LeftWidth() const { return leftWidth_; }
  // Remembered height of a panel (-1 when never set).
  int RememberedHeight(TScopePanel p) const { return heights_[Index(p)]; }

 private:
  enum class TAlign { None, Top, Bottom, Client };
  static size_t Index(TScopePanel p) { return static_cast<size_t>(p); }
  void LayoutGroup(bool left, const TPanelRect& area);

  std::array<bool, kScopePanelCount> checked_{};
  std::array<TAlign, kScopePanelCount> align_{};
  std::array<int, kScopePanelCount> heights_{};
  std::array<TPanelRect, kScopePanelCount> panels_{};
  std::array<TPanelRect, kScopePanelCount> splitters_{};
  TPanelRect left_, right_, main_, tabBar_;
  std::array<int, 2> fillMinHeight_{kFillMinHeight, kFillMinHeight};
  int leftWidth_ = 277;
  int wantedLeftWidth_ = 0;
  bool leftDragged_ = false;
  int rememberedLeftWidth_ = -1;
  bool leftClient_ = false;
};
