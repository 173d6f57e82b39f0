#pragma once
// Glyphs of the chart's zoom buttons. The time, value and combined zooms share
// their captions ("Zoom in", "Zoom out"); the glyph shows which axes a button
// zooms: a magnifier with a plus or a minus and the arrows of its axes.
#include <QIcon>

enum class TZoomAxes { Time, Value, All };

QIcon ZoomGlyph(TZoomAxes axes, bool zoomIn);
