#pragma once
// Gives a scope frame the signal tools it shows in its side panels: a data
// table per item in the item data panel and the histogram of the selected
// item in the histogram panel.
class TnxFrameScope;

void WireScopeFramePanels(TnxFrameScope& frame);
