#pragma once
// A chart of a fixed size with pins made on demand, a hand-driven clock and
// a recorder for message boxes.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/MessageDialogs.h"
#include "viewer/MorlenRedChart.h"
#include "viewer/MorlenRedChartContainer.h"

namespace charttest {

struct ChartFixture : ::testing::Test {
  THeadlessMessageService boxes;
  TScopedMessageService scope{boxes};
  double now = 1000;
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  THeadlessChartForms forms;
  TMorlenRedChart chart;

  ChartFixture() {
    chart.Clock = [this] { return now; };
    chart.SetForms(&forms);
    chart.SetSize(800, 600);
  }
  ~ChartFixture() override {
    // Series first: their sink pins are connected to the pins below.
    while (chart.PinCount() > 0) chart.RemoveSeries(chart.ItemSeries().back()->InputPin());
  }

  TMorlenBaseOutputPin* Pin(const std::string& label, const std::vector<std::pair<double, double>>& samples = {}) {
    pins.push_back(std::make_unique<TMorlenBaseOutputPin>(nullptr));
    TMorlenBaseOutputPin* p = pins.back().get();
    p->SetItemLabel(label);
    for (auto [t, v] : samples) p->AddSample(t, v);
    return p;
  }
  TRedFastLineSeries* Add(TMorlenBaseOutputPin* pin) { return chart.AddSeries(pin)->Series(); }
  TRedFastLineSeries* AddLine(const std::string& label, const std::vector<std::pair<double, double>>& samples) {
    return Add(Pin(label, samples));
  }
  // Sends a live value as a producer does: the time first, then the value.
  static void Send(TMorlenBaseOutputPin* pin, double t, double v) {
    pin->AddSample(t, v);
    pin->SetValue(v);
  }
  int X(double t) { return static_cast<int>(std::lround(chart.BottomAxis().CalcPosValue(t))); }
  int Y(TRedFastLineSeries* s, double v) { return static_cast<int>(std::lround(s->GetVertAxis()->CalcPosValue(v))); }
};

}  // namespace charttest
