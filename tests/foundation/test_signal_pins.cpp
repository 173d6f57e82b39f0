/*
 * Drives a source pin and a sink pin through their public calls and watches what the subscriber
 * records hear. Handlers append "name:event" strings to a log owned by the test, so one comparison
 * checks both which events fired and in what order. The last test connects a sink to a source:
 * writes made on the sink arrive at the source, and the source's value is read back through the
 * sink.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/MorlenBasePin.h"

namespace {

// A subscriber that logs its name for the events it hears.
TMorlenBasePinEvents* logger(std::vector<std::string>& log, const std::string& name) {
  // The record is handed over raw because the pin keeps what it is given to Subscribe; Unsubscribe
  // returns it as a unique_ptr.
  auto* e = new TMorlenBasePinEvents;
  e->OnColourChange = [&log, name](TMorlenBaseOutputPinProperty*) { log.push_back(name + ":colour"); };
  e->OnItemLabelChange = [&log, name](TMorlenBaseOutputPinProperty*) { log.push_back(name + ":label"); };
  e->OnToDelete = [&log, name](TMorlenBaseOutputPinProperty*) { log.push_back(name + ":delete"); };
  return e;
}

}  // namespace

TEST(SignalPins, DefaultsOfANewSourcePin) {
  TMorlenBaseOutputPin pin(nullptr);
  EXPECT_EQ(pin.Minimum(), -9999999999.0);
  EXPECT_EQ(pin.Maximum(), 9999999999.0);
  EXPECT_TRUE(pin.Visible());
  EXPECT_TRUE(pin.DastrelActive());
  EXPECT_TRUE(pin.GroupOverlay());
  EXPECT_TRUE(pin.TextVisible);
  EXPECT_EQ(pin.Colour(), clBlack);
  EXPECT_EQ(pin.Samples.size(), 1000u);
  EXPECT_EQ(pin.SampleCount, 0);
}

TEST(SignalPins, EventsReachNewestSubscriberFirst) {
  // Declared before the pin so that it outlives it: destroying the pin fires OnToDelete, and the
  // handlers still write here then.
  std::vector<std::string> log;
  int changes = 0;
  TMorlenBaseOutputPin pin(nullptr, {}, [&](TMorlenBaseOutputPinProperty*) { ++changes; });
  TMorlenBasePinEvents* a = logger(log, "A");
  pin.Subscribe(a);
  pin.Subscribe(logger(log, "B"));
  pin.Subscribe(a);  // already there
  // The repeated Subscribe neither adds an entry nor moves A to the front, which is why B still
  // comes first below.
  EXPECT_EQ(pin.Subscribers().Count(), 2);

  pin.SetItemLabel("Speed");
  pin.SetItemLabel("Speed");  // same text: nothing at all
  pin.SetColour(clRed);
  pin.SetColour(clRed);  // fires again
  EXPECT_EQ(log, (std::vector<std::string>{"B:label", "A:label", "B:colour", "A:colour", "B:colour", "A:colour"}));
  // The pin's own callback runs once per change, not once per subscriber: one label plus two
  // colours make 3.
  EXPECT_EQ(changes, 3);

  std::unique_ptr<TMorlenBasePinEvents> back = pin.Unsubscribe(a);
  EXPECT_EQ(back.get(), a);
  EXPECT_EQ(pin.Subscribers().Count(), 1);
}

TEST(SignalPins, DestructionToleratesSubscribersThatLeaveInsideOnToDelete) {
  std::vector<std::string> log;
  {
    auto pin = std::make_unique<TMorlenBaseOutputPin>(nullptr);
    pin->Subscribe(logger(log, "A"));
    // B lets go of its own record from inside the handler, as a chart node does.
    auto* b = new TMorlenBasePinEvents;
    // The push comes before the Unsubscribe because the stored handler, with its captures, belongs
    // to the record that call gives up.
    b->OnToDelete = [&log, b](TMorlenBaseOutputPinProperty* sender) {
      log.push_back("B:delete");
      sender->Unsubscribe(b);  // the returned record is freed here
    };
    pin->Subscribe(b);
    pin->Subscribe(logger(log, "C"));
    bool destroyed = false;
    pin->OnDestroy = [&](TMorlenBaseOutputPin*) { destroyed = true; };
    pin.reset();
    EXPECT_TRUE(destroyed);
  }
  // B leaving in the middle of the walk must not make it skip A.
  EXPECT_EQ(log, (std::vector<std::string>{"C:delete", "B:delete", "A:delete"}));

  // A subscriber that clears the whole list ends the walk without touching freed records.
  log.clear();
  {
    TMorlenBaseOutputPin pin(nullptr);
    pin.Subscribe(logger(log, "A"));
    auto* clearer = new TMorlenBasePinEvents;
    clearer->OnToDelete = [&log](TMorlenBaseOutputPinProperty* sender) {
      log.push_back("X:delete");
      sender->ClearSubscribers();
    };
    pin.Subscribe(clearer);
    // Announces the deletion without destroying the pin. X is newest and runs first; its clearing
    // drops A before A is told, so the log holds X alone.
    pin.SetToDelete(true);
    EXPECT_EQ(pin.Subscribers().Count(), 0);
  }
  EXPECT_EQ(log, std::vector<std::string>{"X:delete"});
}

TEST(SignalPins, DisplayLabelAndSampleGrowth) {
  TMorlenBaseOutputPin pin(nullptr);
  pin.SetItemLabel("Speed");
  struct Case {
    const char* units;
    const char* label;
  } cases[] = {{"", "Speed"}, {"km/h", "Speed [km/h]"}, {"[km/h]", "Speed [km/h]"}};
  for (const auto& c : cases) {
    pin.SetItemUnits(c.units);
    EXPECT_EQ(pin.DisplayLabel(), c.label);
  }
  // Samples.size() is the room and SampleCount the part in use: 1000 samples just fill the initial
  // room, and the 1001st lands at index 1000 after it grows to 2000.
  for (int i = 0; i < 1000; ++i) pin.AddSample(i * 0.1, i);
  EXPECT_EQ(pin.Samples.size(), 1000u);
  pin.AddSample(100.0, -1);
  EXPECT_EQ(pin.Samples.size(), 2000u);
  EXPECT_EQ(pin.SampleCount, 1001);
  EXPECT_DOUBLE_EQ(pin.LastSampleTime, 100.0);
  EXPECT_DOUBLE_EQ(pin.Samples[1000].Value, -1);
}

TEST(SignalPins, SinkForwardsToItsSourceOrKeepsDefaults) {
  TComponent chart;
  TMorlenBaseInputPin sink(&chart);
  EXPECT_EQ(sink.Minimum(), -10000);
  EXPECT_EQ(sink.Maximum(), 10000);
  EXPECT_FALSE(sink.Visible());
  sink.SetMinimum(5);  // no source: ignored
  sink.DoDeleteSource();
  EXPECT_EQ(sink.Minimum(), -10000);

  TMorlenBaseOutputPin source(nullptr);
  std::vector<std::string> log;
  auto* e = new TMorlenBasePinEvents;
  e->OnSelectedChange = [&](TMorlenBaseOutputPinProperty* s) {
    // While a sink passes the selection on, SourceChart holds the chart that sink was built with,
    // so a handler can tell where the change came from.
    log.push_back(s->SourceChart == &chart ? "selected from chart" : "selected");
  };
  source.Subscribe(e);
  source.Connect(sink);
  sink.SetMinimum(-3);
  sink.DoSetSelected(true);
  sink.DoSetSourceTag(42);
  TPinConversionData conv;
  conv.Fields[1] = 7;
  sink.DoSetConversion(conv);
  EXPECT_EQ(source.Minimum(), -3);
  EXPECT_TRUE(source.Selected());
  EXPECT_EQ(source.SourceTag, 42);
  EXPECT_EQ(source.ConversionData.Fields[1], 7);
  EXPECT_EQ(log, std::vector<std::string>{"selected from chart"});
  source.SetValue(2.5);
  EXPECT_DOUBLE_EQ(sink.Value(), 2.5);
  sink.ItemLabel = "Rpm";
  sink.ItemUnits = "1/min";
  EXPECT_EQ(sink.DisplayLabel(), "Rpm [1/min]");
}
