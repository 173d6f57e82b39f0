/*
 * Applies DBC definitions to the scope's tab-mode recording. ImportSignals adds new items, while
 * ImportMux sends each mark through AssignMultiplexInfo and, if one took hold, has the derived
 * data rebuilt and the window read again. Without a tab-mode recording both return false.
 */
#include "viewer/TnxScopeImports.h"

#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/TnxScope.h"

namespace {
// Source kind of the signals a CAN monitor records.
constexpr uint8_t kCanMonitorSource = 4;
}  // namespace

bool MuxMarkHolds(uint8_t muxKind, int32_t muxValue) { return muxKind != 2 || (muxValue >= 0 && muxValue <= 0x7F); }

uint8_t MuxMarkOf(uint8_t muxKind, int32_t muxValue) {
  if (muxKind == 1) return 1;
  // Bit 7 tells a multiplexed signal from a plain one: value 5 gives 0x85, and value 0 gives 0x80
  // instead of the plain 0.
  if (muxKind == 2 && MuxMarkHolds(muxKind, muxValue)) return uint8_t(muxValue | 0x80);
  return 0;
}

bool AssignMultiplexInfo(TyvdRoot& root, uint16_t identifier, const std::string& name, uint8_t mark) {
  bool any = false;
  for (const auto& s : root.signals) {
    if (s->sourceKind != kCanMonitorSource || s->Name != name) continue;
    // An identifier 0x18FF1234 compares as 0x1234, so messages that differ only in their upper
    // bits all take the mark.
    const uint16_t low = uint16_t(root.GetMessageIdentifier(s->messageHandle) & 0xFFFF);
    if (low == 0 || low != identifier) continue;
    s->SetMultiplexMark(mark);
    any = true;
  }
  return any;
}

TyvdRoot* TnxScopeImports::Recording() const { return scope_.TabModeRoot(); }

bool TnxScopeImports::ImportSignals(const Tmonitor_remote_list_struct& list) {
  TyvdRoot* root = Recording();
  if (!root) return false;
  std::unique_ptr<TyvdSignalSet> set = root->ImportDbcSignals(list);
  if (!set) return false;
  scope_.AddYVDItems(std::move(set));
  scope_.FillItemGrid();
  return true;
}

bool TnxScopeImports::ImportMux(const std::vector<TMuxMark>& marks) {
  TyvdRoot* root = Recording();
  if (!root) return false;
  bool any = false;
  for (const TMuxMark& m : marks)
    if (AssignMultiplexInfo(*root, m.Identifier, m.Name, m.Mark)) any = true;
  if (!any) return false;
  // Run once after the last mark, so that links and statistics see all of them.
  root->LinkMultiplexedSignals();
  root->BuildTabPointInfo();
  TMorlenRedChart& chart = scope_.Chart();
  if (scope_.PlotMode())
    scope_.ShowXYRange(false, chart.Time0(), chart.Time1());
  else
    scope_.ShowTimeRange(false, chart.Time0(), chart.Time1());
  return true;
}
