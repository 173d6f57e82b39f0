#pragma once
// Gives a scope frame the signal tools' windows: the frame lives below the
// tools and calls them through its hooks, which this fills. Called where a
// frame is created.
class TnxFrameScope;

void WireScopeTools(TnxFrameScope& frame);
