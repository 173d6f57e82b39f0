#pragma once
// Binds the output pins of displayed items to a scope chart: one node per pin
// creates the pin's series and applies every display change of the pin to it.
#include <memory>
#include <vector>

#include "foundation/MorlenBasePin.h"

class TMorlenRedChart;
class TMorlenRedFastLineInputPin;
class TMorlenRedChartContainer;

class TMorlenRedChartNode {
 public:
  // Creates the pin's series on the chart and subscribes to the pin.
  TMorlenRedChartNode(TMorlenRedChart* chart, TMorlenBaseOutputPin* source, TMorlenRedChartContainer* container);
  ~TMorlenRedChartNode();
  TMorlenRedChartNode(const TMorlenRedChartNode&) = delete;
  TMorlenRedChartNode& operator=(const TMorlenRedChartNode&) = delete;

  TMorlenBaseOutputPin* SourcePin() const { return source_; }
  TMorlenRedFastLineInputPin* SinkPin() const { return sink_; }
  TMorlenRedChart* Chart() const { return chart_; }
  void SetChart(TMorlenRedChart* chart) { chart_ = chart; }

 private:
  // Runs `apply` for a pin Sender when the node has a sink pin.
  template <typename F>
  void Handle(TMorlenBaseOutputPinProperty* sender, F apply);
  TMorlenBasePinEvents* events_ = nullptr;  // owned by the pin once subscribed
  TMorlenBaseOutputPin* source_;
  // The same pin as its property base: the pin tells its subscribers to let go
  // from the base's destructor, when only that part is left.
  TMorlenBaseOutputPinProperty* sourceProperty_;
  TMorlenRedChart* chart_;
  TMorlenRedFastLineInputPin* sink_ = nullptr;
  TMorlenRedChartContainer* container_;
};

class TMorlenRedChartContainer {
 public:
  TMorlenRedChartContainer() = default;
  ~TMorlenRedChartContainer();
  TMorlenRedChartContainer(const TMorlenRedChartContainer&) = delete;
  TMorlenRedChartContainer& operator=(const TMorlenRedChartContainer&) = delete;

  TMorlenRedChart* Chart() const { return chart_; }
  void SetChart(TMorlenRedChart* chart);
  // Null when there is no chart or the pin does not take part in charts.
  TMorlenRedChartNode* AddPin(TMorlenBaseOutputPin* pin);
  bool RemovePin(TMorlenBaseOutputPin* pin);
  // RemovePin of each pin in turn, in one pass over the nodes and the chart.
  void RemovePins(const std::vector<TMorlenBaseOutputPin*>& pins);
  void ClearPins();
  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  TMorlenRedChartNode* Node(int index) const { return nodes_.at(index).get(); }
  // Frees a node (its pin asked every subscriber to let go).
  void FreeNode(TMorlenRedChartNode* node);

 private:
  TMorlenRedChart* chart_ = nullptr;
  std::vector<std::unique_ptr<TMorlenRedChartNode>> nodes_;
};
