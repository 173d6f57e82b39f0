/*
 * Keeps chart series in step with the pins they show. AddPin builds a node whose constructor adds
 * a series to the chart and subscribes a set of handlers to the pin; from then on a change event
 * copies the changed property from the pin to the series. The container owns the nodes, and a
 * node's destructor takes its series off the chart and ends the subscription. Removal can start
 * from the container's callers or from the pin's own delete event.
 */
#include "viewer/MorlenRedChartContainer.h"

#include <algorithm>

#include "viewer/MorlenRedChart.h"

// The cast gives null once only the property base of a dying pin is left, so an event sent that
// late is dropped.
template <typename F>
void TMorlenRedChartNode::Handle(TMorlenBaseOutputPinProperty* sender, F apply) {
  auto* pin = dynamic_cast<TMorlenBaseOutputPin*>(sender);
  if (!pin || !sink_) return;
  apply(*pin);
}

TMorlenRedChartNode::TMorlenRedChartNode(TMorlenRedChart* chart, TMorlenBaseOutputPin* source,
                                         TMorlenRedChartContainer* container)
    : source_(source), sourceProperty_(source), chart_(chart), container_(container) {
  auto events = std::make_unique<TMorlenBasePinEvents>();
  events->OnItemLabelChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetItemLabel(p.ItemLabel()); }); };
  events->OnItemUnitsChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetItemUnits(p.ItemUnits()); }); };
  events->OnColourChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetColour(p.Colour()); }); };
  events->OnMinimumChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetMinimum(p.Minimum()); }); };
  events->OnMaximumChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetMaximum(p.Maximum()); }); };
  // Selection and active series are copied only when the pin's SourceChart is the sink's chart;
  // the other changes are applied without that test.
  events->OnSelectedChange = [this](auto* s) {
    Handle(s, [this](auto& p) {
      if (p.SourceChart == sink_->Chart()) sink_->SetSelected(p.Selected());
    });
  };
  events->OnActiveSeriesChange = [this](auto* s) {
    Handle(s, [this](auto& p) {
      if (p.SourceChart == sink_->Chart()) sink_->SetActiveSeries(p.ActiveSeries());
    });
  };
  events->OnVisibleChange = [this](auto* s) {
    Handle(s, [this](auto& p) {
      sink_->SetActive(p.Visible());
      if (chart_) chart_->ResetColorBands();
    });
  };
  events->OnStairsActiveChange = [this](auto* s) {
    Handle(s, [this](auto& p) { sink_->SetStairsActive(p.StairsActive()); });
  };
  events->OnNotesShowChange = [this](auto* s) { Handle(s, [this](auto& p) { sink_->SetNotesShow(p.NotesShow()); }); };
  // Compares pointers instead of going through Handle, whose cast would fail on a half-destroyed
  // pin and leave the node in the list.
  events->OnToDelete = [this](auto* s) {
    if (s == sourceProperty_ && container_) container_->FreeNode(this);
  };
  // The handlers drop events while sink_ is null, so the series is made before subscribing. The
  // unique_ptr still owns the handlers here, so a throw from AddSeries frees them.
  sink_ = chart_ ? chart_->AddSeries(source_) : nullptr;
  events_ = events.release();
  if (source_) source_->Subscribe(events_);
}

TMorlenRedChartNode::~TMorlenRedChartNode() {
  if (chart_) {
    // An exception leaving a destructor would end the program; catching it also lets the
    // unsubscribing below run.
    try {
      chart_->RemoveSeries(sink_);
    } catch (...) {
    }
  }
  if (sourceProperty_) {
    std::unique_ptr<TMorlenBasePinEvents> mine = sourceProperty_->Unsubscribe(events_);
    mine.reset();
    sourceProperty_->ClearSubscribers();
  } else {
    // Without a source nothing was subscribed, so the node still owns the handlers.
    std::unique_ptr<TMorlenBasePinEvents> mine(events_);
  }
}

TMorlenRedChartContainer::~TMorlenRedChartContainer() {
  ClearPins();
  SetChart(nullptr);
}

void TMorlenRedChartContainer::SetChart(TMorlenRedChart* chart) {
  chart_ = chart;
  for (auto& n : nodes_) n->SetChart(chart);
}

TMorlenRedChartNode* TMorlenRedChartContainer::AddPin(TMorlenBaseOutputPin* pin) {
  // There is no test for duplicates: a pin added twice gets two nodes, and RemovePin then takes
  // the earlier one.
  if (!chart_ || !pin || !pin->DastrelActive()) return nullptr;
  nodes_.push_back(std::make_unique<TMorlenRedChartNode>(chart_, pin, this));
  return nodes_.back().get();
}

void TMorlenRedChartContainer::FreeNode(TMorlenRedChartNode* node) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [node](const auto& n) { return n.get() == node; });
  if (it == nodes_.end()) return;
  // Out of the list first, then freed: the node's destructor may reach back here.
  std::unique_ptr<TMorlenRedChartNode> owned = std::move(*it);
  nodes_.erase(it);
}

bool TMorlenRedChartContainer::RemovePin(TMorlenBaseOutputPin* pin) {
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [pin](const auto& n) { return n->SourcePin() == pin; });
  if (it == nodes_.end()) return false;
  FreeNode(it->get());
  return true;
}

void TMorlenRedChartContainer::RemovePins(const std::vector<TMorlenBaseOutputPin*>& pins) {
  if (pins.empty()) return;
  // Each pin's first node left, as RemovePin takes it: the pins in order,
  // with how many nodes each still takes.
  std::vector<const TMorlenBaseOutputPin*> wanted(pins.begin(), pins.end());
  std::sort(wanted.begin(), wanted.end());
  std::vector<int> left;
  std::size_t distinct = 0;
  // Folds duplicates into counts. If A sorts before B, pins {B, A, A} give wanted {A, B} and left
  // {2, 1}; of the nodes A, A, A, B the third A stays.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (distinct > 0 && wanted[distinct - 1] == wanted[i]) {
      ++left.back();
      continue;
    }
    wanted[distinct++] = wanted[i];
    left.push_back(1);
  }
  wanted.resize(distinct);
  std::vector<std::unique_ptr<TMorlenRedChartNode>> going;
  for (auto& n : nodes_) {
    const auto w = std::lower_bound(wanted.begin(), wanted.end(), n->SourcePin());
    if (w == wanted.end() || *w != n->SourcePin() || left[std::size_t(w - wanted.begin())] == 0) continue;
    --left[std::size_t(w - wanted.begin())];
    // Leaves a null entry behind, so the vector keeps its size while the loop runs.
    going.push_back(std::move(n));
  }
  // Out of the list first, then freed: a node's destructor may reach back here.
  std::erase_if(nodes_, [](const auto& n) { return !n; });
  // Node destructors call RemoveSeries one by one, so they all run between Begin and End.
  if (chart_) chart_->BeginRemovingSeries();
  going.clear();
  if (chart_) chart_->EndRemovingSeries();
}

// Works with or without a chart. FreeNode shrinks nodes_, so the loop tests for empty instead of
// iterating, and takes the last node so that no others shift.
void TMorlenRedChartContainer::ClearPins() {
  if (chart_) {
    chart_->HideCursors();
    chart_->ZoomReset();
    chart_->ResetSeries();
  }
  while (!nodes_.empty()) FreeNode(nodes_.back().get());
}
