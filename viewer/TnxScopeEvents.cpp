/*
 * Turns trouble-code time points and logged events into marker lines on the scope's chart, and
 * gives signals of one event list a common value range. The free functions do the grouping on
 * plain data, with callbacks for names and trigger details, and touch neither chart nor scope. The
 * TnxScope methods collect their input from the recording or the MDF file and pass the grouped
 * result on to the chart or the items. Line positions are in seconds, whatever unit the source
 * uses.
 */
#include "viewer/TnxScopeEvents.h"

#include <cmath>

#include "formats/MdfSignalSet.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"
#include "recording/TyvdYVS.h"
#include "recording/YvdHelpers.h"
#include "viewer/TnxScope.h"

namespace {

// A negative time means none and gives an empty cell; 0 is a real value and shows as "0".
std::string LogText(int v) { return v < 0 ? std::string() : IntToStr(v); }

TScopeEventPreview Preview(const std::string& title, const TyvsTriggerFields& f) {
  return {title, f.Action, f.SampleMethod, f.Options, LogText(f.TimeWindow), LogText(f.PostLogTime)};
}

// Two hex digits, high half first: status 0x2F gives "$2F". An item without a status gives an
// empty text, which differs from "$00".
std::string DtcState(const TyvdDtcItem& item) {
  if (!item.hasStatus) return {};
  static const char digits[] = "0123456789ABCDEF";
  return std::string("$") + digits[item.status >> 4] + digits[item.status & 15];
}

}  // namespace

// Points of the given tab that fall in the same second share one line, and their codes are
// appended to its rows. keys and lines grow together, so index i means the same group in both.
// Lines keep the order in which their second first appears.
std::vector<TScopeDtcLine> GroupDtcTimePoints(const std::vector<TyvdDtcTimePoint>& points, int tab,
                                              TDateTime tabStart) {
  std::vector<TScopeDtcLine> lines;
  std::vector<std::string> keys;
  for (const TyvdDtcTimePoint& p : points) {
    if (p.tab != tab || p.items.empty()) continue;
    // "nn" is minutes, since "mm" is the month. The text has no fraction of a second, which is
    // what joins points within a second; it is also the caption.
    const std::string key = FormatDateTime("dd/mm/yyyy hh:nn:ss", p.dateTime);
    size_t i = 0;
    while (i < keys.size() && keys[i] != key) ++i;
    if (i == keys.size()) {
      keys.push_back(key);
      // TDateTime counts days, so the difference times 86400 is seconds: 0.001 day gives 86.4. The
      // first point of a second sets the position for the later ones.
      lines.push_back({(p.dateTime - tabStart) * 86400.0, key, {}});
    }
    for (const TyvdDtcItem& item : p.items)
      lines[i].Rows.push_back({yvd::FreezeFrameDtcText(item.code), "", DtcState(item)});
  }
  return lines;
}

// Events with exactly the same time stamp share one line: their names are joined in its text, and
// each event with trigger details adds a preview. times runs parallel to lines.
std::vector<TScopeEventLine> GroupRecordingEvents(const std::vector<TyvdEventItem>& items, double startMs,
                                                  const TEventNameLookup& name, const TEventTriggerLookup& trigger) {
  std::vector<TScopeEventLine> lines;
  std::vector<uint32_t> times;
  for (const TyvdEventItem& e : items) {
    std::string eventName;
    // Skipped before a line is opened, so a time with only unnamed events leaves no line behind.
    if (!name(e.event_id, eventName)) continue;
    size_t i = 0;
    while (i < times.size() && times[i] != e.time) ++i;
    if (i == times.size()) {
      times.push_back(e.time);
      // Subtracting as double lets an event before the start get a negative position instead of
      // wrapping round. With startMs 2000, time 3500 lands at 1.5 s.
      lines.push_back({(double(e.time) - startMs) / 1000.0, {}, {}});
    }
    lines[i].Text += eventName + "\r";
    TyvsTriggerFields fields;
    if (trigger(e.event_id, fields)) lines[i].Previews.push_back(Preview(eventName, fields));
  }
  // Each name was added with a "\r" after it; trimming takes off the last one, so "A\rB\r" becomes
  // "A\rB".
  for (TScopeEventLine& line : lines) line.Text = Trim(line.Text);
  return lines;
}

// Unpacks the fixed 55-byte record: time in bytes 0 to 3, name length in byte 12, name from byte
// 13, trigger fields from byte 48. Numbers are put together low byte first, independent of the
// machine's byte order.
TMdfEventRecord ParseMdfEventRecord(const std::array<uint8_t, 55>& r) {
  TMdfEventRecord e;
  e.TimeMs = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24;
  // The name field holds 35 bytes (13 to 47); a larger length byte would otherwise pull the
  // trigger fields into the name.
  const size_t length = std::min<size_t>(r[12], 35);
  e.Name.assign(reinterpret_cast<const char*>(&r[13]), length);
  // The name also ends at its first zero byte; without one, find gives npos and substr keeps it
  // whole.
  e.Name = Trim(e.Name.substr(0, e.Name.find('\0')));
  e.TriggerKind = r[48];
  e.Operator = r[49];
  e.Action = r[50];
  e.Index = uint16_t(r[51] | r[52] << 8);
  e.Value = uint16_t(r[53] | r[54] << 8);
  return e;
}

// Like GroupRecordingEvents, but times count from zero and every record gets a preview, since its
// trigger fields are in the record itself.
std::vector<TScopeEventLine> GroupMdfEvents(const std::vector<TMdfEventRecord>& records,
                                            const TMdfTriggerDescriber& describe) {
  std::vector<TScopeEventLine> lines;
  std::vector<uint32_t> times;
  for (const TMdfEventRecord& e : records) {
    size_t i = 0;
    while (i < times.size() && times[i] != e.TimeMs) ++i;
    if (i == times.size()) {
      times.push_back(e.TimeMs);
      lines.push_back({e.TimeMs / 1000.0, {}, {}});
    }
    lines[i].Text += e.Name + "\r";
    TyvsTriggerFields fields;
    describe(e, fields);
    lines[i].Previews.push_back(Preview(e.Name, fields));
  }
  for (TScopeEventLine& line : lines) line.Text = Trim(line.Text);
  return lines;
}

// GroupOf has one entry per input, in input order: the group's index in Names, Min and Max, or -1
// for an empty key. Keys are compared with SameText, and the first spelling names the group.
// Ranges 0 to 10 and -5 to 8 under one key merge to -5 to 10.
TEventListGroups GroupByEventList(const std::vector<TEventListGroupInput>& items) {
  TEventListGroups g;
  std::vector<std::string> keys;
  for (const TEventListGroupInput& item : items) {
    if (item.Key.empty()) {
      g.GroupOf.push_back(-1);
      continue;
    }
    size_t i = 0;
    while (i < keys.size() && !SameText(keys[i], item.Key)) ++i;
    if (i == keys.size()) {
      keys.push_back(item.Key);
      g.Names.push_back("[" + item.Key + "]");
      g.Min.push_back(item.FullMin);
      g.Max.push_back(item.FullMax);
    } else {
      g.Min[i] = std::min(g.Min[i], item.FullMin);
      g.Max[i] = std::max(g.Max[i], item.FullMax);
    }
    g.GroupOf.push_back(int(i));
  }
  // Done once after all merging, so that the members of a group get the same final range.
  for (size_t i = 0; i < g.Min.size(); ++i) ExpandRange(g.Min[i], g.Max[i]);
  return g;
}

// ------------------------------------------------------------------ the scope's lines

void TnxScope::BuildDtcLines() {
  TyvdRoot* root = tabModeRoot_;
  if (!root) return;
  root->ReadDtcTimePoints(false);
  chart_.ClearDTCLines();
  const TDateTime start = size_t(currentTab_) < root->tabs.size() ? root->tabs[size_t(currentTab_)].start : 0;
  for (const TScopeDtcLine& spec : GroupDtcTimePoints(root->dtcTimePoints, currentTab_, start)) {
    TScopeDTCLine* line = chart_.AddDTCLine(spec.Caption, spec.X);
    if (!line) continue;
    // The preview's row 0 is its header: the codes take rows 1 to n.
    line->SetPreviewRowCount(int(spec.Rows.size()));
    for (size_t r = 0; r < spec.Rows.size(); ++r)
      line->SetPreviewRow(int(r) + 1, spec.Rows[r][0], spec.Rows[r][1], spec.Rows[r][2]);
    line->FitPreviewColumns();
    line->Show();
  }
}

// True means a source was found and handled, even if it gave no lines; false means there is
// neither a recording nor a single MDF file with events. A recording takes precedence.
bool TnxScope::BuildEventLines() {
  if (TyvdRoot* root = tabModeRoot_) {
    chart_.ClearEventLines();
    TyvdEventTable* table = root->events ? root->events->FindTable(uint16_t(currentTab_)) : nullptr;
    if (!table) return true;
    const TyvdYVS* yvs = root->yvs.get();
    // Times of a table already rebased count from the tab's start.
    const double start = root->events->rebased || size_t(currentTab_) >= root->tabs.size()
                             ? 0
                             : double(root->tabs[size_t(currentTab_)].firstTimeStamp);
    // Without yvs no event has a name, so the whole table yields no lines.
    const auto lines = GroupRecordingEvents(
        table->items, start,
        [yvs](uint8_t id, std::string& name) {
          if (!yvs || yvs->IndexOfEvent(id) < 0) return false;
          name = yvs->GetEventName(id);
          return true;
        },
        [yvs](uint8_t id, TyvsTriggerFields& fields) { return yvs && yvs->GetTriggerFields(id, fields); });
    for (const TScopeEventLine& spec : lines) {
      TScopeEvent* line = chart_.AddEventLine(spec.Text, spec.X);
      if (!line) continue;
      for (const TScopeEventPreview& p : spec.Previews)
        line->AddPreviewEvent(p.Title, p.Action, p.SampleMethod, p.Options, p.PreLog, p.PostLog);
    }
    return true;
  }
  // A single MDF file that carries the logger's events.
  if (!readers_.Mdf || readers_.Mdf->GetCount() != 1) return false;
  TmdfRoot* root = readers_.Mdf->GetFile(0);
  if (!root || !root->hd || !root->hd->program || root->hd->program->events.empty()) return false;
  std::vector<TMdfEventRecord> records;
  for (const auto& r : root->hd->program->events) records.push_back(ParseMdfEventRecord(r));
  // Used only to put the record's trigger codes into preview fields; the callback holds it by
  // reference while the records are grouped.
  TyvdYVS describer(nullptr, nullptr);
  const auto lines = GroupMdfEvents(records, [&describer](const TMdfEventRecord& e, TyvsTriggerFields& fields) {
    describer.DescribeTrigger(e.Action, e.TriggerKind, e.Operator, e.Index, e.Value, fields);
    fields.TriggerName = e.Name;
  });
  for (const TScopeEventLine& spec : lines) {
    TScopeEvent* line = chart_.AddEventLine(spec.Text, spec.X);
    if (!line) continue;
    for (const TScopeEventPreview& p : spec.Previews)
      line->AddPreviewEvent(p.Title, p.Action, p.SampleMethod, p.Options, p.PreLog, p.PostLog);
    line->Show();
  }
  return true;
}

void TnxScope::GroupScalingByEventList() {
  // The items the grid lists, in its order (with a group's tab shown, that group's).
  std::vector<TScopeCustomData*> items;
  for (const TScopeGridRow& r : rows_)
    if (TScopeCustomData* d = FindItemData(r.Item)) items.push_back(d);
  // Cleared first, so that an item that no longer belongs to a group does not keep its old one.
  for (TScopeCustomData* d : items) {
    d->GroupID = -1;
    d->GroupName.clear();
  }
  for (size_t tab = 0; tab < tabWindows_.size(); ++tab) {
    std::vector<TEventListGroupInput> inputs;
    std::vector<TScopeCustomData*> members;
    for (TScopeCustomData* d : items) {
      // Left out of both vectors, so inputs[i], members[i] and GroupOf[i] stay the same item.
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      const TTabValueRange& b = d->DisplayMode == 2 ? d->Tabs[tab].Phys : d->Tabs[tab].Hex;
      std::string key;
      // The kind is tested before the cast, which holds only for a recording's signal. Every item
      // that is not an event list keeps an empty key and thus its own range.
      if (d->Kind == TScopeItemKind::Recording)
        if (auto* s = dynamic_cast<TyvdSignalEventList*>(static_cast<TyvdSignal*>(d->Item))) key = s->Protocol;
      inputs.push_back({key, b.FullMin, b.FullMax});
      members.push_back(d);
    }
    const TEventListGroups g = GroupByEventList(inputs);
    for (size_t i = 0; i < members.size(); ++i) {
      const int group = g.GroupOf[i];
      if (group < 0) continue;
      TScopeCustomData& d = *members[i];
      d.GroupID = group;
      d.GroupName = g.Names[size_t(group)];
      TTabValueRange& b = d.DisplayMode == 2 ? d.Tabs[tab].Phys : d.Tabs[tab].Hex;
      // Only the shown range and the axis take the merged values. FullMin and FullMax stay the
      // item's own, so a later run merges from the original ranges again.
      b.MinVal = b.AxisMin = g.Min[size_t(group)];
      b.MaxVal = b.AxisMax = g.Max[size_t(group)];
      // The chart's axis follows only for the tab on display; for other tabs the range is just
      // stored.
      if (int(tab) == currentTab_ && d.Series && d.Series->Axis()) d.Series->Axis()->SetMinMax(b.MinVal, b.MaxVal);
    }
  }
  GroupingDone();
}
