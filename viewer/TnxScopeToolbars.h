#pragma once
// Sizes of the scope's tool bars: the buttons as the dock a bar sits in
// wants them, and whether the zoom tool bar fits beside the scope tool bar.

struct TToolButtonSize {
  int Width = 0, Height = 0;
  bool operator==(const TToolButtonSize&) const = default;
};

// A bar docked at the top or bottom (or floating) lines its buttons up
// 24 pixels high, 24 wide or 36 with a drop-down arrow; docked at the left or
// right 24 wide, 24 high or 36 with an arrow.
TToolButtonSize DockedButtonSize(bool vertical, bool dropDown);

// The zoom tool bar stays on the scope tool bar's row while its width fits
// in what the dock leaves right of the scope tool bar (4 pixels apart).
bool ZoomToolbarFitsBeside(int dockWidth, int scopeLeft, int scopeWidth, int zoomWidth);
