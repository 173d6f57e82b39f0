#pragma once
// The marker lines of the scope's chart: the logger's events and the fault
// codes (DTCs) read out during a recording, grouped by time into one line
// each with its preview rows. The scope builds the chart's lines from these
// (TnxScope::BuildDtcLines, BuildEventLines).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateTime.h"

struct TyvdDtcTimePoint;
struct TyvdEventItem;
struct TyvsTriggerFields;

struct TScopeDtcLine {
  double X = 0;  // seconds from the tab's start
  std::string Caption;
  std::vector<std::array<std::string, 3>> Rows;  // code, description, state
};

// One line per distinct time (to the second) of the tab's time points that
// hold DTCs, in order of first occurrence; every time point of that second
// adds its DTCs to the line.
std::vector<TScopeDtcLine> GroupDtcTimePoints(const std::vector<TyvdDtcTimePoint>& points, int tab, TDateTime tabStart);

struct TScopeEventPreview {
  std::string Title, Action, SampleMethod, Options, PreLog, PostLog;
};

struct TScopeEventLine {
  double X = 0;      // seconds
  std::string Text;  // the names of the events at that time, one a line
  std::vector<TScopeEventPreview> Previews;
};

// What the recording's configuration says of an event id: its name (false
// when the configuration does not list it) and its trigger fields (false
// when they cannot be read).
using TEventNameLookup = std::function<bool(uint8_t id, std::string& name)>;
using TEventTriggerLookup = std::function<bool(uint8_t id, TyvsTriggerFields& fields)>;

// Events of a recording tab: one line per distinct millisecond, x = (time -
// startMs) / 1000; unknown event ids are left out.
std::vector<TScopeEventLine> GroupRecordingEvents(const std::vector<TyvdEventItem>& items, double startMs,
                                                  const TEventNameLookup& name, const TEventTriggerLookup& trigger);

// One 55-byte event record of an MDF file.
struct TMdfEventRecord {
  uint32_t TimeMs = 0;
  std::string Name;
  uint8_t TriggerKind = 0, Operator = 0, Action = 0;
  uint16_t Index = 0, Value = 0;
};
TMdfEventRecord ParseMdfEventRecord(const std::array<uint8_t, 55>& record);

// Describes an MDF event's trigger (kind, operator, action, index, value).
using TMdfTriggerDescriber = std::function<void(const TMdfEventRecord& record, TyvsTriggerFields& fields)>;
std::vector<TScopeEventLine> GroupMdfEvents(const std::vector<TMdfEventRecord>& records,
                                            const TMdfTriggerDescriber& describe);

// An event-list item's group key and range for "Group by EventList and
// rescale": items with keys equal but for case share one group, named
// "[" + the first key met + "]", whose range spans all of theirs.
struct TEventListGroupInput {
  std::string Key;  // empty: not an event-list item
  double FullMin = 0, FullMax = 0;
};
struct TEventListGroups {
  std::vector<int> GroupOf;  // per input, -1 when ungrouped
  std::vector<std::string> Names;
  std::vector<double> Min, Max;  // widened by the range margin
};
TEventListGroups GroupByEventList(const std::vector<TEventListGroupInput>& items);
