// Mouse and keyboard handling of the scope chart.
#include <algorithm>

#include "viewer/MorlenRedChart.h"

TRedFastChartAxis* TMorlenRedChart::SelectAxisAt(int x, int y) {
  TRedFastChartAxis* hit = nullptr;
  for (auto& a : axes_) {
    TRedFastLineSeries* s = a->Series();
    if (!s || !s->InputPin()) continue;
    if (a->Clicked(x, y)) {
      s->InputPin()->DoSetSelected(true);
      s->SetSelected(true);
      hit = a.get();
    } else {
      s->InputPin()->DoSetSelected(false);
    }
  }
  return hit;
}

void TMorlenRedChart::ChartMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  CalcLayout();
  CancelMouse = false;
  // 1. Only the left button does anything here.
  if (button == mbRight) CursorShape = 0;
  if (button != mbLeft) return;
  // An axis' scroll arrow takes the press whole.
  for (auto* t : std::vector<TChartTool*>(Tools())) {
    auto* arrows = dynamic_cast<TAxisArrowTool*>(t);
    if (arrows && !shift.Double && arrows->Click(x, y)) {
      Invalidate();
      return;
    }
  }
  leftDown_ = true;
  // Clicks on notes reach their handlers first (a sample note records its box).
  noteRect_.reset();
  clickShift_ = shift;
  for (auto* t : std::vector<TChartTool*>(Tools())) {
    auto* note = dynamic_cast<TAnnotationTool*>(t);
    if (note && note->Clicked(x, y) && note->OnClick) {
      note->OnClick(*note, true, shift.Double);
      break;
    }
  }
  // 2. A free note, else an axis.
  grabbedNote_ = nullptr;
  for (auto it = scopeNotes_.rbegin(); it != scopeNotes_.rend(); ++it)
    if ((*it)->Clicked(x, y)) {
      grabbedNote_ = it->get();
      break;
    }
  grabbedAxis_ = grabbedNote_ ? nullptr : SelectAxisAt(x, y);
  // 3. Double click: both cursors to the pressed pixel.
  if (shift.Double) {
    const bool onNote = noteRect_ && noteRect_->StrictlyContains(x, y);
    if (!onNote && !grabbedAxis_ && !grabbedNote_) {
      for (auto& c : cursors_)
        if (c) c->MoveToPixel(x);
      if (cursors_[0] && cursors_[1]) {
        ApplyCursors(nullptr);
        if (OnChangeCursors) OnChangeCursors();
      }
      Invalidate();
    }
    return;
  }
  // 4. Single click: a possible zoom rectangle and cursor drag.
  dragX_ = x;
  dragY_ = y;
  if (singleAxisMode_ && ZoomDirectionSwitch)
    zoomDirection_ = shift.Alt     ? TTeeZoomDirection::tzdBoth
                     : shift.Shift ? TTeeZoomDirection::tzdVertical
                                   : TTeeZoomDirection::tzdHorizontal;
  else
    zoomDirection_ = TTeeZoomDirection::tzdHorizontal;
  startTime_ = BottomAxis().CalcPosPoint(x);
  startValue_ = LeftAxis().CalcPosPoint(y);
  draggedCursor_ = nullptr;
  for (auto& c : cursors_)
    if (c) {
      const bool handle = c->HandleAt(x, y);
      c->BeginDrag();
      if (!draggedCursor_ && !grabbedAxis_ && !grabbedNote_ && (handle || c->Clicked(x, y))) draggedCursor_ = c.get();
    }
  for (auto& l : dtcLines_) l->SetMarkVisible(false);
  for (auto& l : eventLines_) l->SetMarkVisible(false);
  // The engine's rubber band, unless something else took the press.
  if (!grabbedAxis_ && !grabbedNote_ && !draggedCursor_ && ChartRect().Contains(x, y)) {
    Zoom.Active = true;
    Zoom.X0 = Zoom.X1 = x;
    Zoom.Y0 = Zoom.Y1 = y;
    Zoom.Direction = zoomDirection_;
  }
  Invalidate();
}

void TMorlenRedChart::ChartMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  CalcLayout();
  // 1. Labels back; one notice when a cursor moved.
  bool anyMoved = false;
  for (auto& c : cursors_)
    if (c) {
      c->SetMarkVisible(true);
      anyMoved = anyMoved || c->Moved();
    }
  if (anyMoved && OnCursorChanged) OnCursorChanged();
  for (auto& l : dtcLines_) l->Refresh();
  for (auto& l : eventLines_) l->Refresh();
  // 2./3. The zoom rectangle, reported to the owner (the engine never zooms itself).
  const bool grabbed = grabbedAxis_ || grabbedNote_;
  bool reported = false;
  Zoom.Active = false;
  // A press the chart did not take (an axis arrow's) ends no zoom drag.
  if (button == mbLeft && leftDown_ && !grabbed && !anyMoved) {
    const bool horizontal = zoomDirection_ != TTeeZoomDirection::tzdVertical;
    const bool vertical = zoomDirection_ != TTeeZoomDirection::tzdHorizontal;
    double t0 = -1, t1 = -1, v0 = -1, v1 = -1;
    if (horizontal) {
      endTime_ = BottomAxis().CalcPosPoint(x);
      t0 = std::min(startTime_, endTime_);
      t1 = std::max(std::max(startTime_, endTime_), t0 + 0.001);
    }
    if (vertical) {
      endValue_ = LeftAxis().CalcPosPoint(y);
      v0 = std::min(startValue_, endValue_) - LeftAxis().Minimum;
      v1 = std::max(startValue_, endValue_) - LeftAxis().Minimum;
    }
    const bool wideEnough = std::abs(x - dragX_) > MinZoomPixels;
    const bool tallEnough = std::abs(y - dragY_) > MinZoomPixels;
    switch (zoomDirection_) {
      case TTeeZoomDirection::tzdHorizontal:
        if (wideEnough && OnMouseSelection) {
          OnMouseSelection(t0, t1, -1, -1, TTeeZoomDirection::tzdHorizontal, x < dragX_);
        }
        reported = wideEnough;
        break;
      case TTeeZoomDirection::tzdVertical:
        if (tallEnough && OnMouseSelection) {
          OnMouseSelection(-1, -1, v0, v1, TTeeZoomDirection::tzdVertical, y < dragY_);
        }
        reported = tallEnough;
        break;
      case TTeeZoomDirection::tzdBoth:
        if (wideEnough && tallEnough && OnMouseSelection) {
          OnMouseSelection(t0, t1, v0, v1, TTeeZoomDirection::tzdBoth, x < dragX_ && y < dragY_);
        }
        reported = wideEnough && tallEnough;
        break;
    }
  }
  // 4. The engine ignores a release that ended an axis or note drag.
  if (grabbed) CancelMouse = true;
  grabbedAxis_ = nullptr;
  grabbedNote_ = nullptr;
  draggedCursor_ = nullptr;
  // 5. A right release with the left still held ends the left press.
  if (button == mbLeft || (button == mbRight && shift.Left)) leftDown_ = false;
  // 6. Ctrl+click: a note for the curve under the mouse, else a free note.
  if (shift.Ctrl && !reported && button == mbLeft) {
    if (!EditNoteAt(x, y)) AddScopeNoteAt(x, y);
  }
  Invalidate();
}

void TMorlenRedChart::ChartMouseMove(TShiftState shift, int x, int y) {
  CalcLayout();
  // 1. Right button held.
  if (shift.Right) {
    CursorShape = 0;
    return;
  }
  const TPixelRect& plot = ChartRect();
  // 2. A grabbed axis follows the mouse inside the plot, or leaves it as a drag.
  if (grabbedAxis_ && shift.Left) {
    if (plot.Contains(x, y)) {
      const double ratio =
          grabbedAxis_->OtherSide ? double(plot.Right - x) / plot.Width() : double(x - plot.Left) / plot.Width();
      if (!singleAxisMode_) grabbedAxis_->PositionPercent = ratio * 100;
      CancelMouse = true;
      Invalidate();
    } else if (TRedFastLineSeries* s = grabbedAxis_->Series()) {
      if (TMorlenBaseOutputPin* pin = s->SourcePin()) {
        s->InputPin()->DoSetSourceTag(1);
        pin->DoChange();
      }
      grabbedAxis_ = nullptr;
      if (OnStartDrag) OnStartDrag(s);
    }
    return;
  }
  // 3. A grabbed note moves by the offset from the last place.
  if (grabbedNote_ && shift.Left) {
    grabbedNote_->MoveBy(x - dragX_, y - dragY_);
    dragX_ = x;
    dragY_ = y;
    CancelMouse = true;
    CursorShape = 2020;
    Invalidate();
    return;
  }
  // A cursor being dragged follows the mouse (the engine's cursor tool).
  if (draggedCursor_ && shift.Left) {
    draggedCursor_->DragTo(std::clamp(x, plot.Left, plot.Right));
    return;
  }
  if (Zoom.Active && shift.Left) {
    Zoom.X1 = x;
    Zoom.Y1 = y;
    if (Zoom.Direction == TTeeZoomDirection::tzdHorizontal) {
      Zoom.Y0 = plot.Top;
      Zoom.Y1 = plot.Bottom;
    } else if (Zoom.Direction == TTeeZoomDirection::tzdVertical) {
      Zoom.X0 = plot.Left;
      Zoom.X1 = plot.Right;
    }
    Invalidate();
    return;
  }
  HoverLines(x, y);
  // 4. Otherwise the hint goes, except in real-time mode.
  if (!realTimeMode_) HintVisible = false;
}

void TMorlenRedChart::ChartKeyDown(int& key, TShiftState shift) {
  auto half = [](double v) { return static_cast<int>(std::nearbyint(v)); };  // halves to even
  if (key == 'M' && shift.Ctrl) {
    FollowMode = !FollowMode;
  } else if (key == VK_ADD) {
    FollowMode = true;
    ShowLastSeconds(half(2 * ScrollTimeDistance));
    FollowMode = true;
  } else if (key == VK_SUBTRACT) {
    FollowMode = true;
    if (ScrollTimeDistance > 1) ShowLastSeconds(half(ScrollTimeDistance / 2));
    FollowMode = true;
  }
}
