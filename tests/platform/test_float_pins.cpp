/*
 * Tests a source pin that passes values to its connected sink pins. Both sides know of the link,
 * so destroying or moving either one must update the other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/FloatPins.h"

TEST(FloatPins, DispatchesToEverySinkAndDisconnectsOnDestruction) {
  std::vector<double> got;
  auto source = std::make_unique<TOWFloatSourcePin>();
  // Only this sink has a handler, so a single entry in the list proves that the repeated Connect
  // did not deliver twice.
  TOWFloatSinkPin a([&](TOWFloatSinkPin&, double v) { got.push_back(v); });
  auto b = std::make_unique<TOWFloatSinkPin>();
  source->Connect(a);
  source->Connect(*b);
  source->Connect(a);  // already connected: no second entry
  EXPECT_EQ(source->SinkCount(), 2);
  source->SetValue(1.5);
  EXPECT_EQ(got, std::vector<double>{1.5});
  EXPECT_DOUBLE_EQ(b->Value(), 1.5);
  EXPECT_EQ(b->SourcePin(), source.get());

  b.reset();
  EXPECT_EQ(source->SinkCount(), 1);
  source.reset();
  EXPECT_FALSE(a.IsConnected());
}

TEST(FloatPins, DispatchHandlerDecidesWhatArrivesAndSinksMayLeaveMidway) {
  TOWFloatSourcePin source([](TOWFloatSinkPin& sink, double v) { sink.Receive(v * 2); });
  TOWFloatSinkPin second;
  // The first sink removes the second while SetValue is still going through the sinks, so dispatch
  // must cope with its list shrinking midway.
  TOWFloatSinkPin first([&](TOWFloatSinkPin&, double) { second.Disconnect(); });
  source.Connect(first);
  source.Connect(second);
  source.SetValue(3);
  EXPECT_DOUBLE_EQ(first.Value(), 6);
  EXPECT_DOUBLE_EQ(second.Value(), 0);  // left before its turn

  TOWFloatSourcePin other;
  // A sink has one source at a time: connecting it here takes it off the old source, whose count
  // drops to 0.
  other.Connect(first);  // moves the sink
  EXPECT_EQ(source.SinkCount(), 0);
  EXPECT_EQ(first.SourcePin(), &other);
}
