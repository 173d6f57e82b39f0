// The chart's event and DTC lines grouped by time, MDF event records, and the
// event-list grouping of items.
#include <gtest/gtest.h>

#include <map>

#include "recording/TyvdRoot.h"
#include "recording/TyvdYVS.h"
#include "viewer/TnxScopeEvents.h"

namespace {

// TDateTime counts in days, so the seconds since midnight are divided by 86400: 10:00:05.2 adds
// 36005.2 / 86400 to the date.
TDateTime At(int hour, int minute, double second) {
  return EncodeDate(2024, 3, 1) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Every code gets the same flag and the same 0x2F byte, so the tests vary only tab, time and
// codes. An empty list gives a point without items.
TyvdDtcTimePoint Point(uint16_t tab, TDateTime when, const std::vector<uint16_t>& codes) {
  TyvdDtcTimePoint p;
  p.tab = tab;
  p.dateTime = when;
  for (uint16_t c : codes) p.items.push_back({c, true, 0x2F});
  return p;
}

TEST(ScopeEvents, DtcTimePointsOfOneSecondShareALine) {
  const TDateTime start = At(10, 0, 0);
  // The top two bits of a code choose the letter: 0x0123 reads P0123, 0x4001 reads C0001 and
  // 0xC005 reads U0005. The points at 5.2 s and 5.7 s fall in the same second and merge.
  const std::vector<TyvdDtcTimePoint> points = {
      Point(0, At(10, 0, 5.2), {0x0123}),  Point(0, At(10, 0, 5.7), {0x4001, 0}),
      Point(0, At(10, 0, 9.0), {}),        // no DTCs: no line
      Point(1, At(10, 0, 7.0), {0x0200}),  // another tab
      Point(0, At(10, 0, 12.0), {0xC005}),
  };
  const auto lines = GroupDtcTimePoints(points, 0, start);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Caption, "01/03/2024 10:00:05");
  // X keeps the fraction of the first point in the group, while the caption is cut to whole
  // seconds. The tolerance is needed because a double holding days since the epoch resolves only
  // about 0.6 microseconds at this date.
  EXPECT_NEAR(lines[0].X, 5.2, 1e-6);
  ASSERT_EQ(lines[0].Rows.size(), 3u);
  EXPECT_EQ(lines[0].Rows[0][0], "P0123");
  EXPECT_EQ(lines[0].Rows[1][0], "C0001");
  // Code 0 still takes a row, with this text in place of a DTC.
  EXPECT_EQ(lines[0].Rows[2][0], "No freeze frame stored");
  EXPECT_EQ(lines[0].Rows[0][2], "$2F");
  EXPECT_EQ(lines[1].Rows[0][0], "U0005");
  EXPECT_NEAR(lines[1].X, 12, 1e-6);
}

TEST(ScopeEvents, RecordingEventsOfOneMillisecondShareALine) {
  std::vector<TyvdEventItem> items(4);
  items[0].event_id = 1, items[0].time = 11500;
  items[1].event_id = 2, items[1].time = 11500;
  items[2].event_id = 9, items[2].time = 12000;  // not in the configuration
  items[3].event_id = 1, items[3].time = 13250;
  const std::map<uint8_t, std::string> names = {{1, "Start"}, {2, " Brake "}};
  // The second argument is the start in milliseconds and is subtracted before the conversion to
  // seconds: (11500 - 1000) / 1000 = 10.5.
  const auto lines = GroupRecordingEvents(
      items, 1000,
      [&](uint8_t id, std::string& name) {
        // Returning false drops the event, so id 9 at 12000 ms leaves no line.
        if (!names.count(id)) return false;
        name = names.at(id);
        return true;
      },
      [](uint8_t id, TyvsTriggerFields& f) {
        f.Action = "Log";
        // A negative time gives an empty preview text, as checked for event 2.
        f.PostLogTime = id == 1 ? 5 : -1;
        f.TimeWindow = 2;
        return true;
      });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[0].X, 10.5);
  // Names are joined by a carriage return. The trailing blank of " Brake " is gone but the leading
  // one stays.
  EXPECT_EQ(lines[0].Text, "Start\r Brake");
  ASSERT_EQ(lines[0].Previews.size(), 2u);
  EXPECT_EQ(lines[0].Previews[0].Title, "Start");
  EXPECT_EQ(lines[0].Previews[0].PostLog, "5");
  EXPECT_EQ(lines[0].Previews[1].PostLog, "");
  EXPECT_EQ(lines[0].Previews[1].PreLog, "2");
  EXPECT_DOUBLE_EQ(lines[1].X, 12.25);
  EXPECT_EQ(lines[1].Text, "Start");
}

TEST(ScopeEvents, MdfEventRecordsAreReadAndGrouped) {
  std::array<uint8_t, 55> r{};
  // Numbers are stored low byte first: 0xD0 + 0x07 * 256 = 2000.
  r[0] = 0xD0, r[1] = 0x07;  // 2000 ms
  const std::string name = "Overheat  ";
  // The length byte counts the two padding blanks too; the parser strips them from the name.
  r[12] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 13);
  r[48] = 3, r[49] = 4, r[50] = 5;
  r[51] = 0x34, r[52] = 0x12;
  r[53] = 0x78, r[54] = 0x56;
  const TMdfEventRecord e = ParseMdfEventRecord(r);
  EXPECT_EQ(e.TimeMs, 2000u);
  EXPECT_EQ(e.Name, "Overheat");
  EXPECT_EQ(e.TriggerKind, 3);
  EXPECT_EQ(e.Operator, 4);
  EXPECT_EQ(e.Action, 5);
  EXPECT_EQ(e.Index, 0x1234);
  EXPECT_EQ(e.Value, 0x5678);
  // The copy keeps TimeMs, which is what puts both records on one line.
  TMdfEventRecord other = e;
  other.Name = "Stop";
  const auto lines = GroupMdfEvents({e, other}, [](const TMdfEventRecord& rec, TyvsTriggerFields& f) {
    f.Action = "A" + std::to_string(rec.Action);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].X, 2);
  EXPECT_EQ(lines[0].Text, "Overheat\rStop");
  ASSERT_EQ(lines[0].Previews.size(), 2u);
  EXPECT_EQ(lines[0].Previews[1].Title, "Stop");
  EXPECT_EQ(lines[0].Previews[1].Action, "A5");
}

TEST(ScopeEvents, EventListGroupsIgnoreCaseAndSpanTheirMembers) {
  // Group names take the first spelling met, and an item with an empty list name gets -1 instead
  // of a group.
  const TEventListGroups g = GroupByEventList({{"J1939", 0, 10}, {"", 5, 6}, {"j1939", -10, 5}, {"KWP", 3, 3}});
  EXPECT_EQ(g.GroupOf, (std::vector<int>{0, -1, 0, 1}));
  EXPECT_EQ(g.Names, (std::vector<std::string>{"[J1939]", "[KWP]"}));
  // The members span -10 to 10, and each end is widened by 2, a tenth of that span. KWP has no
  // span, so it gets 0.01 on each side to keep a usable range.
  EXPECT_DOUBLE_EQ(g.Min[0], -12);
  EXPECT_DOUBLE_EQ(g.Max[0], 12);
  EXPECT_DOUBLE_EQ(g.Min[1], 2.99);
  EXPECT_DOUBLE_EQ(g.Max[1], 3.01);
  EXPECT_TRUE(GroupByEventList({{"", 0, 1}}).Names.empty());
}

}  // namespace
