/*
 * Gathers signals from four kinds of source (MDF channels, recordings, calculated signals and PIN
 * channels) in one set per kind, and shows them as curves with a list of grid rows. Adding items,
 * scrolling or zooming in time leads to ShowTimeRange, which reads the sets in turn into pending
 * samples per item and hands those to the curves once the reads have finished. The item data
 * belongs to data_, while the sets hold raw pointers to it and ask for its release through
 * callbacks. currentTab_ picks the ranges and offsets that reading, scaling and grouping work on.
 */
#include "viewer/TnxScope.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

#include "formats/MdfSignalSet.h"
#include "formats/TPinChannelLive.h"
#include "formats/TPinReader.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "formats/TcsCalculation.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "recording/FastNumberText.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/TnxScopePins.h"
#include "viewer/TnxScopeRead.h"

namespace {

// Both sides are lower-cased, so names that differ in case alone count as equal, as the duplicate
// check in CollectFileNames needs.
bool LessText(const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); }

}  // namespace

// The order must match the values in NamedTraceColour, which pairs the two arrays by index.
const char* const kNamedTraceColours[19] = {"Maroon", "Green",      "Olive",   "Navy",   "Purple", "Teal",    "Gray",
                                            "Silver", "Red",        "Lime",    "Yellow", "Blue",   "Fuchsia", "Aqua",
                                            "White",  "MoneyGreen", "SkyBlue", "Cream",  "MedGray"};

// The comparison is case-sensitive, and a name not in the list gives 0, which is black.
TColor NamedTraceColour(const std::string& name) {
  static const TColor values[19] = {0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
                                    0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00,
                                    0xFFFFFF, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0};
  for (int i = 0; i < 19; ++i)
    if (name == kNamedTraceColours[i]) return values[i];
  return 0;
}

// Adds a tenth of the span on both sides, so 0 to 10 becomes -1 to 11. A flat range gets a fixed
// margin instead: 5 to 5 becomes 4.99 to 5.01. A bound that is NAN takes the other one's value,
// and two NAN bounds count as 0, giving -0.01 to 0.01. The result therefore has lo below hi for
// ordinary input, which an axis needs.
void ExpandRange(double& lo, double& hi) {
  if (std::isnan(lo) && std::isnan(hi)) {
    lo = hi = 0;
  } else if (std::isnan(lo)) {
    lo = hi;
  } else if (std::isnan(hi)) {
    hi = lo;
  }
  if (lo != hi) {
    const double d = (hi - lo) * 0.1;
    lo -= d;
    hi += d;
  } else {
    lo -= 0.01;
    hi += 0.01;
  }
}

// Counts like spreadsheet columns, with no digit for zero: 1 is A, 26 is Z, 27 is AA and 28 is AB.
// The subtraction of 1 before both the remainder and the division makes 26 come out as Z. Zero or
// less gives empty text, which is why NextGroupNumber starts at 1.
std::string GroupLetters(int number) {
  std::string text;
  for (int n = number; n > 0; n = (n - 1) / 26) text.insert(text.begin(), char('A' + (n - 1) % 26));
  return text;
}

std::string CursorDifferenceCaption(double cursor1, double cursor2) {
  return "Oscilloscope [Cursor difference: " + FormatFloat("#,##0.000", std::fabs(cursor1 - cursor2)) + " sec]";
}

// Works on its inputs alone and touches no scope state, so the enabled and visible flags can be
// computed for any combination of modes. An action set twice would keep the later entry.
std::map<std::string, TScopeActionState> ComputeScopeActions(const TScopeActionInputs& in) {
  const bool R = in.RecordingMode, E = in.RecordingEmpty, LE = in.LiveEmpty, O = in.Online, P = in.PlotMode;
  const bool D = in.LiveDataMode, B = in.DbPinMode, V = in.LiveChannels, T = in.TabMode;
  // Recording and live sides must both be empty before the general actions go grey.
  const bool empty = E && LE;
  std::map<std::string, TScopeActionState> a;
  auto set = [&](const std::string& name, bool enabled, bool visible = true) { a[name] = {visible, enabled}; };
  // The online action is shown in live data mode or outside recording mode, and it hides the file
  // and explorer panels' actions further down.
  const bool onlineVisible = in.UseOnlineMode && (!R || D);
  for (const char* n : {"actClear", "actSeparate", "actShowPoints", "actHide", "actShow", "actHideAllItems",
                        "actShowAllItems", "actSelectAll", "actDeselectAll", "actInvertSelection", "actCustomColor"})
    set(n, !empty);
  set("actAddPin", R);
  set("actRemovePin", (!E && in.ItemsPanelChecked) || !LE);
  // Live items are enough to allow cursors. Without them the recording must hold items and neither
  // online nor plot mode may be on: a filled recording viewed online with no live items gets no
  // cursors.
  const bool cursors = !((E || O || P) && LE);
  set("actCursors", cursors);
  set("actLockedCursors", cursors && in.CursorsChecked);
  set("actAxisMode", !empty && !in.SeparateChecked);
  for (const char* n : {"actZoomInHoriz", "actZoomOutHoriz", "actZoomResetHoriz", "actZoomCustomHoriz"})
    set(n, !empty && !O);
  // The value and combined zoom actions share the condition of the horizontal ones: something to
  // show, and not online.
  const bool horiz = !empty && !O;
  for (const char* n : {"actZoomInVert", "actZoomInBoth", "actZoomOutVert", "actZoomOutBoth", "actZoomResetVert"})
    set(n, horiz);
  set("actZoomResetBoth", horiz);
  set("actControlItemData", !E && !P && !O);
  // A recording in tab mode counts as having a position to show, as does an MDF file with the GPS
  // channel that ActionInputs looks for.
  const bool gps = T || in.MdfGpsItem;
  set("actControlGPS", gps);
  set("actControlTrackOverlay", gps && !D);
  set("actControlStatistic", (V || T) && !O);
  set("actControlHistogram", R && !E && !O);
  set("actPrint", in.ActiveSeries > 0 && !O);
  set("actStepMode", !empty && !P);
  set("actTextLabels", R && !E && !P && !O);
  set("actDTC", R && !E && !D && !P, !V);
  set("actEvents", !P && !((!R || E || D) && (!B || LE)), !V);
  set("actTemplate", R && !E);
  set("actTemplateSave", R && !E);
  set("actOnline", onlineVisible && !P && !((!D || E) && (R || LE)), onlineVisible);
  set("actExport", !empty && in.ExportAssigned);
  set("actSignalProperties", !E);
  set("actResetScaling", !((E || !in.ItemsPanelChecked || O) && LE));
  set("actGroupScaling", R && in.MarkedRows > 1 && in.ItemsPanelChecked && !O);
  set("actGroupScalingTo", R && !E && in.ItemsPanelChecked);
  // These change scaling or time offsets of recorded data, so they need recording mode, at least
  // one item and no online feed.
  for (const char* n :
       {"actGroupScalingByUnits", "actGroupScalingByEventList", "actCustomTimeOffset", "actSetFileTimeOffset"})
    set(n, R && !E && !O);
  set("actPlot", R && !E && !O && !in.ItemDataChecked && !in.LapMode, R && !E);
  set("actControlFiles", R && !onlineVisible && !E, !V);
  set("actControlExplorer", R && !onlineVisible && !E, !V);
  set("actCalculatedSignals", true, R && !V && !E);
  set("actEditCalculated", in.CalculatedSetExists && in.FocusedIsCalculated);
  set("actSaveCalculatedSignals", in.CalculatedSetExists && in.CalculatedSetHasItems);
  set("actClearCalculatedSignals", in.CalculatedSetExists && in.CalculatedSetHasItems);
  set("actImportSignalsDBC", R && !E && T);
  set("actImportMUX", R && !E && T);
  set("actShowLocator", in.ItemDataPanelVisible, R);
  return a;
}

// ------------------------------------------------------------------ life cycle

TnxScope::TnxScope(TMorlenRedChart& chart, TnxScopeReaders readers) : chart_(chart), readers_(readers) {
  container_.SetChart(&chart_);
  // A steady clock in milliseconds, unaffected by changes of the system time. ShowTimeRange and
  // Progress take differences of it, so the starting point does not matter. It is a replaceable
  // member, and Now() gives 0 when it is unset.
  Clock = [] {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
  };
  // Exists exactly when the scope was given a calculated-signal reader; OpenFile relies on this
  // when it resolves a loaded file.
  if (readers_.Ccs)
    calc_ = std::make_unique<TcsHeadlessCalculation>(*readers_.Ccs, readers_.Pin, readers_.Mdf, readers_.Yvd);
  // The chart keeps callbacks that point to this scope, so the destructor has to take them away
  // again.
  chart_.OnGetAxisLabel = [this](double seconds, const std::string& text) { return TimeAxisLabel(seconds, text); };
  chart_.OnGetValueAxisLabel = [this](const TChartAxis& axis, double value, const std::string& text) {
    return ValueAxisLabel(axis, value, text);
  };
  // Runs after the readers are stored, so the adding methods find a set to add to for the kinds
  // that have a reader.
  AttachEmptySets();
}

TnxScope::~TnxScope() {
  // Clearing the sets below runs callbacks; this flag keeps Changed from reporting a scope that is
  // being taken down.
  destroying_ = true;
  // The chart is held by reference and may outlive the scope, so it must not keep calling into it
  // for axis labels.
  chart_.OnGetValueAxisLabel = nullptr;
  chart_.OnGetAxisLabel = nullptr;
  // The sets release their items' data through the callbacks; the series go with them.
  mdf_.reset();
  yvd_.reset();
  cs_.reset();
  pin_.reset();
  // What the callbacks left over goes here, after the sets that hold raw pointers to it.
  data_.clear();
  dataOfItem_.clear();
  container_.ClearPins();
}

// Reads the settings file and applies the colours, symbols and modes to the chart at once. The
// flags are also returned, since some of them concern panels outside the chart. A key that is not
// in the file keeps the given fallback.
TScopeSettings TnxScope::ReadSettings(const std::string& fileName, TColor background) {
  const TMemIniFile ini(fileName);
  const std::string o = "nxOscilloscope";
  auto flag = [&](const char* key, bool fallback) { return ini.ReadInteger(o, key, fallback ? 1 : 0) != 0; };
  const TColor colour = TColor(ini.ReadInteger(o, "BackgroundColor", int32_t(background)));
  chart_.BackgroundColor = colour;
  chart_.Color = colour;
  chart_.SetDefaultColor(TColor(ini.ReadInteger(o, "AxisColor", 0)));
  // The keys count from 1 while the chart counts from 0, so trace 0 is read from "Line1Color". The
  // colour the chart has now is the fallback, which leaves traces without a key unchanged.
  for (int i = 0; i < chart_.TraceColorCount(); ++i)
    chart_.SetTraceColor(
        i, TColor(ini.ReadInteger(o, "Line" + std::to_string(i + 1) + "Color", int32_t(chart_.GetTraceColor(i)))));
  chart_.BottomAxis().GridVisible = flag("ShowGrid", true);
  TScopeSettings s;
  s.SeparateMode = flag("SeparateMode", false);
  s.StepMode = flag("StepMode", false);
  s.AxisMode = flag("AxisMode", false);
  s.ShowPoints = flag("ShowPoints", false);
  s.ShowLabels = flag("ShowLabels", true);
  s.ShowDTCs = flag("ShowDTCs", false);
  s.ShowEvents = flag("ShowEvents", false);
  s.ShowLocator = flag("ShowLocator", true);
  // Kept in the scope rather than returned: FillItemGrid looks at it after a forced read to group
  // new items by unit.
  GroupByUnitsSetting = flag("GroupByUnits", false);
  s.DistanceAxis = ini.ReadInteger("nxTrackOverlay", "DistanceAxis", 1) != 0;
  chart_.PointSymbol = ini.ReadInteger(o, "PointSymbol", 1);
  chart_.SymbolSize = ini.ReadInteger(o, "SymbolSize", 3);
  chart_.SetStairMode(s.StepMode);
  // The setting has the opposite sense of the chart's mode: AxisMode on means several value axes,
  // so single axis mode goes off.
  chart_.SetSingleAxisMode(!s.AxisMode);
  chart_.SetAnalysisMode(s.ShowPoints);
  chart_.Invalidate();
  return s;
}

// Fills in the sets that are missing and leaves existing ones alone, so it can be called again
// without losing items.
void TnxScope::AttachEmptySets() {
  if (readers_.Mdf && !mdf_) SetMDFSignalSet(readers_.Mdf->CreateSignalSet());
  if (readers_.Yvd && !yvd_) SetYVDSignalSet(readers_.Yvd->CreateSignalSet());
  if (readers_.Ccs && !cs_) SetCSSignalSet(readers_.Ccs->CreateSignalSet());
  if (readers_.Pin && !pin_) SetPinSignalSet(readers_.Pin->CreateSignalSet());
}

// The old set is cleared while its callback is still in place, so its items give up their data and
// curves before the set is destroyed. The new set gets the callback before the scope reads it.
// Losing the X item this way ends the XY view, hence the check at the end.
void TnxScope::SetMDFSignalSet(std::unique_ptr<TmdfSignalSet> set) {
  if (mdf_) mdf_->Clear();
  mdf_ = std::move(set);
  if (mdf_) mdf_->OnDataRelease = [this](void* d) { DisposeItemData(d); };
  LeaveXYViewOfLostXItem();
}

// Follows the order of SetMDFSignalSet: clear, replace, attach the callback, then check the X
// item.
void TnxScope::SetYVDSignalSet(std::unique_ptr<TyvdSignalSet> set) {
  if (yvd_) yvd_->Clear();
  yvd_ = std::move(set);
  if (yvd_) yvd_->OnDataRelease = [this](void* d) { DisposeItemData(d); };
  LeaveXYViewOfLostXItem();
}

// The same steps as for the other kinds, but this set reports through OnCustomBeforeDelete instead
// of OnDataRelease.
void TnxScope::SetCSSignalSet(std::unique_ptr<TcsSignalSet> set) {
  if (cs_) cs_->Clear();
  cs_ = std::move(set);
  if (cs_) cs_->OnCustomBeforeDelete = [this](void* d) { DisposeItemData(d); };
  LeaveXYViewOfLostXItem();
}

void TnxScope::SetPinSignalSet(std::unique_ptr<TPinSignalSet> set) {
  if (pin_) pin_->Clear();
  pin_ = std::move(set);
  if (pin_) pin_->OnDataRelease = [this](void* d) { DisposeItemData(d); };
  LeaveXYViewOfLostXItem();
}

// Time channels give the MDF curves their time base and are kept out of the curves, the counts and
// the grid rows.
bool TnxScope::IsTimeChannel(const TmdfCN* c) const { return c->kind == 1; }

double TnxScope::Now() const { return Clock ? Clock() : 0; }

// ------------------------------------------------------------------ adding items

void TnxScope::AddMDFItems(std::unique_ptr<TmdfSignalSet> set) {
  // The given set is a carrier: its signals are copied over as pointers, and it is destroyed
  // before the refresh. Channels already shown are skipped, so adding the same selection twice
  // changes nothing.
  if (!mdf_ || !set) return;
  for (int i = 0; i < set->GetCount(); ++i)
    if (!IsTimeChannel(set->GetSignal(i)) && !mdf_->Contains(set->GetSignal(i))) mdf_->Add(set->GetSignal(i));
  set.reset();
  AfterItemsAdded();
}

void TnxScope::AddYVDItems(std::unique_ptr<TyvdSignalSet> set) {
  if (!yvd_ || !set) return;
  if (tabModeRoot_ && readers_.Yvd && readers_.Yvd->FindFile(tabModeRoot_->fileName) != tabModeRoot_)
    tabModeRoot_ = nullptr;
  std::string refused;
  for (int i = 0; i < set->GetCount(); ++i) {
    TyvdSignal* s = set->GetSignal(i);
    // The GPS position is no curve: its eight bytes are a position, shown on the map.
    if (s->IsGpsPosition()) continue;
    // Tab mode shows the tabs of one recording, so signals of another are left out and named in
    // one message at the end, as in "A", "B".
    if (tabModeRoot_ && s->root != tabModeRoot_) {
      refused += (refused.empty() ? "\"" : ", \"") + s->Name + "\"";
      continue;
    }
    // In tab mode a signal follows the tab shown now. Outside it, a recording the signal already
    // has is kept, and a negative one becomes 0.
    if (tabModeRoot_ || s->recordingIndex < 0) s->SetRecordingIndex(tabModeRoot_ ? currentTab_ : 0);
    // A negative index means that the set did not take the signal, so there is no tab range to
    // fill in for it.
    const int added = yvd_->Add(s);
    if (added < 0) continue;
    // Outside tab mode a signal keeps the recording its set assigned it,
    // none included: the first refresh decides on tab mode by it.
    if (!tabModeRoot_) yvd_->GetTabRange(added)->tab = set->GetTabRange(i)->tab;
  }
  set.reset();
  AfterItemsAdded();
  // Shown after the refresh, so the accepted items are already on the chart while the message
  // waits for its answer.
  if (!refused.empty())
    MessageDlg("The following items are not added: " + refused +
                   ". When in Tab Mode only items from one yvd recording file can be showed.",
               mtWarning, TMsgDlgButtons{mbOK});
}

void TnxScope::AddCSItems(std::unique_ptr<TcsSignalSet> set) {
  if (!cs_ || !set) return;
  for (int i = 0; i < set->GetCount(); ++i)
    if (!cs_->Contains(set->GetSignal(i))) cs_->Add(set->GetSignal(i));
  set.reset();
  AfterItemsAdded();
}

// Works as for the other kinds, except that the refresh runs even before the first window has been
// read.
void TnxScope::AddPinItems(std::unique_ptr<TPinSignalSet> set) {
  if (!pin_ || !set) return;
  for (int i = 0; i < set->GetCount(); ++i)
    if (!pin_->Contains(set->GetSignal(i))) pin_->Add(set->GetSignal(i));
  set.reset();
  // Pins are shown at once, whether the scope has read a window yet or not.
  AfterItemsAdded(true);
}

void TnxScope::AfterItemsAdded(bool beforeFirstRefresh) {
  // Before the first refresh this does nothing, which lets OpenFile fill a set and then read it
  // once with its own forced call. BulkChange holds the refresh back in the same way while a
  // caller changes many items.
  if (!mdf_ || !yvd_ || !cs_ || !pin_ || (!firstRefreshDone_ && !beforeFirstRefresh) || BulkChange) return;
  // The cursors are taken away for the read and put back at the same two times. The read is not
  // forced, so items already shown keep their data and axis ranges.
  const bool cursors = chart_.CursorsVisible();
  const double c1 = chart_.Cursor1(), c2 = chart_.Cursor2();
  if (cursors) chart_.SetCursorsVisible(false);
  ShowTimeRange(false, chart_.Time0(), chart_.Time1());
  if (cursors) chart_.ShowCursorsAt(c1, c2);
  FillItemGrid();
  Changed();
}

// Picks the reader by the file extension, puts the file's signals in a set of that kind and then
// shows the whole time range. Returns false with a message in error when nothing could be shown.
// With reuseLoaded a file already loaded is shown again instead of refused, except for
// calculated-signal files, which are refused in both cases.
bool TnxScope::OpenFile(const std::string& path, std::string& error, bool reuseLoaded) {
  const TOpening opening(opening_);
  const std::string ext = LowerCase(ExtractFileExt(path));
  openWarnings_.clear();
  // Collects what the readers report while opening. On failure those words are preferred to the
  // general text; on success they end up in openWarnings_.
  TnxMessageCapture messages;
  // Returns false itself, so a branch can leave with a single return statement after setting the
  // message.
  auto fail = [&](const std::string& fallback) {
    error = messages.Text().empty() ? fallback : messages.Text();
    return false;
  };
  // A file opened here that shows nothing is closed again, with the reader's
  // words when it had any.
  const std::string empty = "The file \"" + ExtractFileName(path) + "\" holds no signal data.";
  auto nothing = [&] {
    error = messages.Text().empty() ? empty : messages.Text() + "\n" + empty;
    return false;
  };
  // A FIFO or a device would hang a reader or never end: only regular files
  // are opened, and the message says what the path is instead.
  const std::string problem = FileReadProblem(path);
  if (problem == "File does not exist.") return fail("The file \"" + path + "\" cannot be found.");
  if (!problem.empty()) return fail("The file \"" + path + "\" cannot be opened: " + problem + ".");
  if ((ext == ".yvd" || ext == ".ydf") && readers_.Yvd && yvd_) {
    TyvdRoot* root = readers_.Yvd->FindFile(path);
    if (root && !reuseLoaded) return fail("The file \"" + path + "\" is already loaded.");
    // Remembers whether this call loaded the file. One that was loaded before must stay loaded
    // when it turns out to hold nothing to show.
    const bool opened = !root;
    if (!root) {
      if (!readers_.Yvd->OpenFile(path)) return fail("The recording \"" + path + "\" cannot be read.");
      root = readers_.Yvd->FindFile(path);
      // Where the lookup by path fails although the load succeeded, the last file in the reader's
      // list is taken as the new one.
      if (!root) root = readers_.Yvd->GetFile(readers_.Yvd->GetCount() - 1);
    }
    // One tab of one signal with counted samples is enough for the recording to be shown.
    const bool data = std::any_of(root->signals.begin(), root->signals.end(), [](const auto& s) {
      return std::any_of(s->statistics.begin(), s->statistics.end(), [](const auto& t) { return t.samples > 0; });
    });
    if (!data) {
      if (opened) readers_.Yvd->CloseFile(root);
      return nothing();
    }
    auto set = readers_.Yvd->CreateSignalSet();
    for (const auto& s : root->signals) {
      if (s->recordingIndex < 0) s->SetRecordingIndex(0);
      set->Add(s.get());
    }
    // The whole recording: no signal is assigned a recording tab yet.
    set->SetTabForAll(-1);
    // With the flag down, AddYVDItems fills the set without reading, and the ShowTimeRange further
    // down sets up the tabs as part of its first refresh.
    firstRefreshDone_ = false;
    AddYVDItems(std::move(set));
  } else if ((ext == ".mdf" || ext == ".dat") && readers_.Mdf && mdf_) {
    TmdfRoot* root = readers_.Mdf->FindFile(path);
    if (root && !reuseLoaded) return fail("The file \"" + path + "\" is already loaded.");
    const bool opened = !root;
    if (!root) {
      // The count is compared as well as the result, so a reader that reports success without
      // adding a file is treated as a failure.
      const int before = readers_.Mdf->GetCount();
      if (!readers_.Mdf->OpenFile(path) || readers_.Mdf->GetCount() == before)
        return fail("The MDF file \"" + path + "\" cannot be read.");
      root = readers_.Mdf->FindFile(path);
      if (!root) root = readers_.Mdf->GetFile(readers_.Mdf->GetCount() - 1);
    }
    // The GPS position channel is no curve: its eight bytes are a position.
    std::vector<TmdfCN*> shown;
    for (TmdfCN* c : root->channels)
      if (!IsTimeChannel(c) && c->kind != 2) shown.push_back(c);
    // A channel counts when its group holds records; a file whose shown channels all sit in empty
    // groups is closed again.
    if (std::none_of(shown.begin(), shown.end(), [](TmdfCN* c) { return c->Group() && c->Group()->recordCount > 0; })) {
      if (opened) readers_.Mdf->CloseFile(root);
      return nothing();
    }
    auto set = readers_.Mdf->CreateSignalSet();
    for (TmdfCN* c : shown) set->Add(c);
    firstRefreshDone_ = false;
    AddMDFItems(std::move(set));
  } else if (ext == ".pin" && readers_.Pin && pin_) {
    TPinRoot* root = readers_.Pin->FindFile(path);
    if (root && !reuseLoaded) return fail("The file \"" + path + "\" is already loaded.");
    // A PIN file is shown even when its channels are empty, as there is no test for samples in
    // this branch.
    if (!root) root = readers_.Pin->OpenFile(path);
    if (!root) return fail("PIN structure cannot be read.");
    auto set = readers_.Pin->CreateSignalSet();
    for (const auto& c : root->Channels) set->Add(c.get());
    firstRefreshDone_ = false;
    AddPinItems(std::move(set));
  } else if (ext == ".ccs" && readers_.Ccs && cs_) {
    if (readers_.Ccs->FindRootByFileName(path)) return fail("The file \"" + path + "\" is already loaded.");
    if (!readers_.Ccs->LoadFromFile(path)) return fail("The calculated-signal file \"" + path + "\" cannot be read.");
    TcsRoot* root = readers_.Ccs->FindRootByFileName(path);
    if (!root) return fail("The calculated-signal file \"" + path + "\" cannot be read.");
    // References between the signals are resolved before they are added, because ReadCSWindow
    // skips signals that are not resolved. calc_ exists here, as the constructor makes it whenever
    // there is a calculated-signal reader.
    calc_->ResolveRoot(*root);
    auto set = readers_.Ccs->CreateSignalSet();
    for (const auto& s : root->Signals) set->Add(s.get());
    firstRefreshDone_ = false;
    AddCSItems(std::move(set));
  } else {
    return fail("The file \"" + ExtractFileName(path) + "\" is of a kind the scope cannot show.");
  }
  // Forced, from 0 to -1, which stands for the end of the data: item data is made anew and the
  // full range is read.
  ShowTimeRange(true, 0, -1);
  // Cursors left outside the time range now shown (those of a file shown
  // before) move into it.
  if (chart_.CursorsVisible()) {
    // Written as a negated range test so that a cursor at NAN also counts as outside; two plain
    // comparisons with NAN would both be false.
    const auto outside = [this](double t) { return !(t >= chart_.Time0() && t <= chart_.Time1()); };
    if (outside(chart_.Cursor1()) || outside(chart_.Cursor2())) chart_.ShowCursors();
  }
  FillItemGrid();
  Changed();
  openWarnings_ = messages.Text();
  return true;
}

// ------------------------------------------------------------------ item data

void TnxScope::InitTabs(TScopeCustomData& d) {
  // At least one tab is kept, so code that indexes Tabs with currentTab_ 0 finds an entry even
  // when the scope has no tabs of a recording.
  const size_t count = std::max<size_t>(1, tabWindows_.size());
  // Data streamed live count before their statistics are known.
  const bool scopeLive = (tabModeRoot_ && tabModeRoot_->live) || (pin_ && pin_->HasLiveChannels());
  // Adds the missing tabs and leaves existing ones untouched, so offsets and ranges survive. With
  // three windows and one tab present, tabs 1 and 2 are added. Tabs are not removed when the
  // windows get fewer.
  while (d.Tabs.size() < count) {
    const int tab = int(d.Tabs.size());
    TTabInfo t;
    // NAN marks a range that is still unknown; ExpandRange and the finite checks elsewhere can
    // tell it from a range of zero.
    t.XY.FullMin = t.XY.FullMax = NAN;
    switch (d.Kind) {
      case TScopeItemKind::Mdf: {
        auto* c = static_cast<TmdfCN*>(d.Item);
        // Samples alone are not enough: text and byte values, with a ValueKind other than 0, have
        // no curve and count as no data too. A numeric channel with records gives false, one
        // without gives true unless the scope is live.
        t.NoData = (c->Group() && c->Group()->recordCount > 0) || scopeLive ? d.ValueKind != 0 : true;
        t.Hex.LiveMin = t.Hex.LiveMax = t.Phys.LiveMin = t.Phys.LiveMax = NAN;
        break;
      }
      case TScopeItemKind::Recording: {
        auto* s = static_cast<TyvdSignal*>(d.Item);
        // A signal has data in a tab only when its statistics there count
        // samples; what a logger streams counts before they are known.
        const bool live = scopeLive || (s->root && s->root->live);
        const bool samples = size_t(tab) < s->statistics.size() && s->statistics[size_t(tab)].samples > 0;
        t.NoData = live ? false : samples ? d.ValueKind != 0 : true;
        // The tab's range starts as its statistics give it.
        if (size_t(tab) < s->statistics.size()) {
          t.Phys.MinVal = s->statistics[size_t(tab)].lowest;
          t.Phys.MaxVal = s->statistics[size_t(tab)].highest;
        }
        t.Hex.LiveMin = t.Hex.LiveMax = t.Phys.LiveMin = t.Phys.LiveMax = NAN;
        break;
      }
      case TScopeItemKind::Calculated:
        t.NoData = false;
        t.Hex.LiveMin = t.Hex.LiveMax = t.Phys.LiveMin = t.Phys.LiveMax = NAN;
        break;
      case TScopeItemKind::Pin: {
        auto* c = static_cast<TPinChannel*>(d.Item);
        // A counted sample, a held sample or a live source is enough for a numeric channel to
        // count as having data.
        t.NoData = c->SampleCount > 0 || !c->Samples.empty() || c->LiveChannel ? d.ValueKind != 0 : true;
        t.Hex.LiveMin = t.Hex.LiveMax = t.Phys.LiveMin = t.Phys.LiveMax = NAN;
        break;
      }
    }
    d.Tabs.push_back(std::move(t));
  }
}

// Builds the data, pin, axis and curve of one item and files it under data_ and dataOfItem_. The
// caller puts the returned address in the set, which is how later reads find it again.
TScopeCustomData& TnxScope::CreateItemData(TScopeItemKind kind, void* item) {
  auto owned = std::make_unique<TScopeCustomData>();
  TScopeCustomData& d = *owned;
  d.Kind = kind;
  d.Item = item;
  switch (kind) {
    case TScopeItemKind::Mdf: {
      auto* c = static_cast<TmdfCN*>(item);
      // ValueKind is 0 for numbers, 1 for text and 2 for bytes; the grid shows the last two as
      // ASCII and RAW.
      d.ValueKind = c->dataType == mdfString ? 1 : c->dataType == mdfByteArray ? 2 : 0;
      d.Convertible = c->conversion != nullptr;
      // Mode 2 shows converted values and mode 0 raw ones. An item that cannot be converted starts
      // in raw mode, where its axis labels are hexadecimal.
      d.DisplayMode = d.Convertible ? 2 : 0;
      break;
    }
    case TScopeItemKind::Recording: {
      auto* s = static_cast<TyvdSignal*>(item);
      d.ValueKind = s->numeric ? 0 : s->valueType == 2 ? 1 : 2;
      // A GPS value is physical as decoded: shown as such, never as raw hex.
      d.Convertible = s->identityConversion ? s->hasPhysicalValue : s->conversionKind != 0;
      d.DisplayMode = d.Convertible ? 2 : 0;
      break;
    }
    case TScopeItemKind::Calculated: {
      auto* s = static_cast<TcsData*>(item);
      d.Convertible = s->IsNumeric();
      d.DisplayMode = d.Convertible ? 2 : 0;
      // The scope provides the inputs of each evaluation.
      TcsHeadlessCalculation* calc = calc_.get();
      s->OnCCSBeforeCalculate = [calc](TcsData* signal) {
        if (calc) calc->BeforeCalculate(*signal);
      };
      s->OnCollectTimeArray = [calc](TcsData* signal, csTimeArray& times) {
        if (calc) calc->CollectTimeArray(*signal, times);
      };
      break;
    }
    case TScopeItemKind::Pin: {
      auto* c = static_cast<TPinChannel*>(item);
      d.ValueKind = c->DataKind == 1 ? 2 : c->DataKind == 2 ? 1 : 0;
      d.Convertible = c->DataKind >= 3 && c->DataKind <= 7;
      d.DisplayMode = d.Convertible ? 2 : 0;
      break;
    }
  }
  // A PIN channel fed by a live source pin is shown through that pin; the
  // scope makes a pin of its own for every other item.
  if (kind == TScopeItemKind::Pin)
    d.OutputPin = static_cast<TMorlenBaseOutputPin*>(static_cast<TPinChannel*>(item)->SourcePin);
  // The data owns a pin made here, while a source pin stays with whoever supplied it. In both
  // cases OutputPin is the one to use.
  if (!d.OutputPin) {
    d.OwnOutputPin = std::make_unique<TMorlenBaseOutputPin>(nullptr);
    d.OutputPin = d.OwnOutputPin.get();
  }
  d.OutputPin->SetItemLabel(GetItemName(d));
  d.OutputPin->SetItemUnits(GetItemUnits(d));
  // The chart may decline the pin, in which case Series stays null; that is why the other methods
  // test it before use.
  if (TMorlenRedChartNode* node = container_.AddPin(d.OutputPin)) {
    d.InputPin = node->SinkPin();
    d.Series = d.InputPin ? d.InputPin->Series() : nullptr;
  }
  if (d.Series) {
    // Colours are remembered by item, so an item whose data is remade by a forced read keeps its
    // colour. The next trace colour is used up only when the item is new to the map.
    auto [colour, fresh] = colours_.try_emplace(item, chart_.GetTraceColor(nextColour_));
    if (fresh) ++nextColour_;
    d.OutputPin->SetColour(colour->second);
    d.Series->Item = item;
    d.Series->TraceColour = colour->second;
    d.Series->SetStairMode(chart_.StairMode());
    // The pale variant dims the curve while another item's samples are
    // located, and fills the active item's axis band.
    d.Series->PaleColour = TnxGlobal::FadeColor(colour->second, chart_.Color, 80);
    if (d.Series->Axis()) {
      // A click on the arrows changes the axis itself; the handler copies the new range to the
      // item and its group.
      d.Series->Axis()->ArrowTool().OnClick = [this](TAxisArrowTool& arrows) { AxisArrowClicked(arrows.Axis); };
      d.Series->Axis()->ValueFormat = "0.###";
    }
    d.Series->OnNoteProcess = [this](TRedFastLineSeries* series, double time, const std::string& note) {
      StoreItemNote(series, time, note);
    };
  }
  // Tabs are made before the data is filed, so what finds the item through data_ can index its
  // tabs.
  InitTabs(d);
  data_.push_back(std::move(owned));
  // An item normally has one data record. If the same item turns up in two, the map keeps the
  // first and the flag sends lookups to a search of data_.
  if (!dataOfItem_.try_emplace(item, &d).second) itemDataTwice_ = true;
  chart_.SortSeriesByLabel();
  return d;
}

// The sets call this when an item leaves. The pointer is compared with known addresses before it
// is used, so a record that is already gone is ignored. Inside BeginDisposals and EndDisposals the
// record is merely marked; otherwise it is removed at once, curve first.
void TnxScope::DisposeItemData(void* data) {
  if (!data) return;
  if (disposals_ > 0) {
    const auto* held = static_cast<const TScopeCustomData*>(data);
    // heldData_ is the sorted list of records alive when the batch began, so this costs a binary
    // search and not a walk through data_.
    if (!std::binary_search(heldData_.begin(), heldData_.end(), held)) return;
    auto& d = *static_cast<TScopeCustomData*>(data);
    // A record reported twice in one batch must be counted and listed once.
    if (d.Disposed) return;
    d.Disposed = true;
    ++disposedCount_;
    // While PrepareItems remakes the data the item itself stays in its set, so it also stays the X
    // item.
    if (xItem_ && d.Item == xItem_ && !remakingData_) xItem_ = nullptr;
    if (OnItemDataDisposing) OnItemDataDisposing(d);
    if (d.OutputPin) disposedPins_.push_back(d.OutputPin);
    // The item can no longer be found by lookup from here on, although its record lives until
    // EndDisposals.
    if (!itemDataTwice_) dataOfItem_.erase(d.Item);
    return;
  }
  const auto find = [this, data] {
    return std::find_if(data_.begin(), data_.end(), [data](const auto& d) { return d.get() == data; });
  };
  auto it = find();
  if (it == data_.end()) return;
  // Kept as an index because the callbacks below may change data_ and make the iterator invalid.
  const auto at = it - data_.begin();
  if (xItem_ && (*it)->Item == xItem_ && !remakingData_) xItem_ = nullptr;
  if (OnItemDataDisposing) OnItemDataDisposing(**it);
  // The chart must let go of the pin first, since a pin the record owns is destroyed together with
  // it.
  if ((*it)->OutputPin) container_.RemovePin((*it)->OutputPin);
  // Where the callbacks above changed data_, the data is looked for again.
  it = at < std::ssize(data_) && data_[size_t(at)].get() == data ? data_.begin() + at : find();
  if (it == data_.end()) return;
  // Copied out before the erase, which frees the record it is read from.
  const void* item = (*it)->Item;
  data_.erase(it);
  if (!itemDataTwice_) {
    dataOfItem_.erase(item);
    return;
  }
  // Another record may exist for the same item, so erasing the key could lose it. The map is built
  // again from what is left, which also finds out whether a double remains.
  dataOfItem_.clear();
  itemDataTwice_ = false;
  for (const auto& d : data_)
    if (!dataOfItem_.try_emplace(d->Item, d.get()).second) itemDataTwice_ = true;
}

// Starts a batch so that removing many items costs one pass instead of a search and a shift of
// data_ for each. Calls may be nested: the outermost one takes the list, and the matching
// EndDisposals does the work.
void TnxScope::BeginDisposals() {
  if (disposals_++ > 0) return;
  heldData_.clear();
  heldData_.reserve(data_.size());
  for (const auto& d : data_) heldData_.push_back(d.get());
  std::sort(heldData_.begin(), heldData_.end());
  disposedPins_.reserve(data_.size());
}

void TnxScope::EndDisposals() {
  // An unmatched call does nothing, and an inner one just lowers the count.
  if (disposals_ == 0 || --disposals_ > 0) return;
  heldData_.clear();
  // Nothing was marked, so data_ and the chart are left as they are.
  if (disposedCount_ == 0) return;
  // The pins out of the chart first, then the item data (their own pins
  // among them), as one disposal at a time does it.
  std::vector<TMorlenBaseOutputPin*> pins = std::move(disposedPins_);
  disposedPins_.clear();
  container_.RemovePins(pins);
  // Marked records move here while the others close up in data_ in their old order: from a, b, c
  // with b marked, data_ becomes a, c.
  std::vector<std::unique_ptr<TScopeCustomData>> disposed;
  disposed.reserve(disposedCount_);
  size_t kept = 0;
  for (auto& d : data_) {
    if (d->Disposed)
      disposed.push_back(std::move(d));
    else
      data_[kept++] = std::move(d);
  }
  data_.resize(kept);
  disposedCount_ = 0;
  // The records are destroyed after data_ and the count are in order again, so code reached from a
  // destructor finds a consistent list.
  disposed.clear();
  if (!itemDataTwice_) return;
  dataOfItem_.clear();
  itemDataTwice_ = false;
  for (const auto& d : data_)
    if (!dataOfItem_.try_emplace(d->Item, d.get()).second) itemDataTwice_ = true;
}

int TnxScope::SetItemCount() const {
  return (mdf_ ? mdf_->GetCount() : 0) + (yvd_ ? yvd_->GetCount() : 0) + (cs_ ? cs_->GetCount() : 0) +
         (pin_ ? pin_->GetCount() : 0);
}

// Lists the item data by set: MDF, recordings, calculated signals, then PIN channels. Items that
// have not been read yet have no data and are left out, as are time channels. The vector is a
// copy, so a loop over it is not upset by changes to the sets, though records removed meanwhile
// would leave its pointers dangling.
std::vector<TScopeCustomData*> TnxScope::AllItemData() const {
  std::vector<TScopeCustomData*> out;
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      if (auto* d = static_cast<TScopeCustomData*>(mdf_->GetData(i)); d && !IsTimeChannel(mdf_->GetSignal(i)))
        out.push_back(d);
  if (yvd_)
    for (int i = 0; i < yvd_->GetCount(); ++i)
      if (auto* d = static_cast<TScopeCustomData*>(yvd_->GetData(i))) out.push_back(d);
  if (cs_)
    for (int i = 0; i < cs_->GetCount(); ++i)
      if (auto* d = static_cast<TScopeCustomData*>(cs_->GetData(i))) out.push_back(d);
  if (pin_)
    for (int i = 0; i < pin_->GetCount(); ++i)
      if (auto* d = static_cast<TScopeCustomData*>(pin_->GetData(i))) out.push_back(d);
  return out;
}

// Uses the map while items are unique. With doubles it searches data_ and passes over records
// already marked for disposal, which would otherwise hide the remaining one.
TScopeCustomData* TnxScope::FindItemData(const void* item) const {
  if (!itemDataTwice_) {
    const auto it = dataOfItem_.find(item);
    return it == dataOfItem_.end() ? nullptr : it->second;
  }
  for (const auto& d : data_)
    if (d->Item == item && !d->Disposed) return d.get();
  return nullptr;
}

std::string TnxScope::GetItemName(const TScopeCustomData& d) const {
  switch (d.Kind) {
    case TScopeItemKind::Mdf:
      return static_cast<TmdfCN*>(d.Item)->name;
    case TScopeItemKind::Recording:
      return static_cast<TyvdSignal*>(d.Item)->Name;
    case TScopeItemKind::Calculated:
      return static_cast<TcsData*>(d.Item)->Name;
    case TScopeItemKind::Pin:
      return static_cast<TPinChannel*>(d.Item)->Name;
  }
  return {};
}

std::string TnxScope::GetItemUnits(const TScopeCustomData& d) const {
  switch (d.Kind) {
    case TScopeItemKind::Mdf:
      return static_cast<TmdfCN*>(d.Item)->units;
    case TScopeItemKind::Recording:
      return static_cast<TyvdSignal*>(d.Item)->Units;
    case TScopeItemKind::Calculated:
      return static_cast<TcsData*>(d.Item)->Units;
    case TScopeItemKind::Pin:
      return static_cast<TPinChannel*>(d.Item)->Units;
  }
  return {};
}

std::string TnxScope::ItemFileName(const TScopeCustomData& d) const {
  switch (d.Kind) {
    case TScopeItemKind::Mdf: {
      const TmdfRoot* r = static_cast<TmdfCN*>(d.Item)->root;
      // The name the file was given comes first; the name it was read from is used when none was
      // given.
      return r ? (r->fileNameGiven.empty() ? r->fileNameRead : r->fileNameGiven) : std::string();
    }
    case TScopeItemKind::Recording:
      return static_cast<TyvdSignal*>(d.Item)->root->fileName;
    case TScopeItemKind::Calculated: {
      const TcsRoot* r = static_cast<TcsData*>(d.Item)->Root;
      return r ? r->FileName : std::string();
    }
    case TScopeItemKind::Pin: {
      const TPinRoot* r = static_cast<TPinChannel*>(d.Item)->Root;
      return r ? r->GetFileName() : std::string();
    }
  }
  return {};
}

// Rows count from 1, so row 1 is rows_[0]; 0, negative and too large rows give null. The lookup
// goes by item, so a row whose item has been removed gives null as well.
TScopeCustomData* TnxScope::ItemDataOfRow(int row) const {
  if (row < 1 || size_t(row) > rows_.size()) return nullptr;
  return FindItemData(rows_[size_t(row) - 1].Item);
}

void* TnxScope::GetRowItem(int row) const {
  const TScopeCustomData* d = ItemDataOfRow(row);
  return d ? d->Item : nullptr;
}

// An unknown or null item is taken as physical, mode 2.
uint8_t TnxScope::GetItemDisplayMode(const void* item) const {
  const TScopeCustomData* d = item ? FindItemData(item) : nullptr;
  return d ? d->DisplayMode : 2;
}

void TnxScope::SetItemVisible(const void* item, bool visible) {
  if (TScopeCustomData* d = FindItemData(item)) ApplyItemVisibility(*d, visible);
}

bool TnxScope::GetItemVisible(const void* item) const {
  const TScopeCustomData* d = FindItemData(item);
  return d && d->Visible;
}

// An MDF set that holds nothing but time channels still counts as empty. The other sets count by
// their size alone.
bool TnxScope::IsRecordingEmpty() const {
  if (mdf_)
    for (int i = 0; i < mdf_->GetCount(); ++i)
      if (!IsTimeChannel(mdf_->GetSignal(i))) return false;
  return !((yvd_ && yvd_->GetCount() > 0) || (cs_ && cs_->GetCount() > 0) || (pin_ && pin_->GetCount() > 0));
}

// Removing the item from its set triggers the release callback, which may destroy d. The item
// pointer is therefore copied first, and listeners are told while the record still exists.
bool TnxScope::RemoveItem(TScopeCustomData& d) {
  void* item = d.Item;
  if (OnItemRemoved) OnItemRemoved(item);
  switch (d.Kind) {
    case TScopeItemKind::Mdf:
      return mdf_ && mdf_->Remove(static_cast<TmdfCN*>(item));
    case TScopeItemKind::Recording:
      return yvd_ && yvd_->Remove(static_cast<TyvdSignal*>(item));
    case TScopeItemKind::Calculated:
      return cs_ && cs_->Remove(static_cast<TcsData*>(item));
    case TScopeItemKind::Pin:
      return pin_ && pin_->Remove(static_cast<TPinChannel*>(item));
  }
  return false;
}

// Ends tab mode as well, so the next recording opened can choose the mode afresh. Both the
// recording and the live side must be empty.
void TnxScope::CheckEmpty() {
  if (IsRecordingEmpty() && IsLiveEmpty()) {
    tabModeRoot_ = nullptr;
    if (OnEmptyScope) OnEmptyScope();
  }
}

// Returns the scope to its starting state while keeping the sets themselves. Listeners are told
// first, while the items can still be looked up.
void TnxScope::ClearScope() {
  // The XY view ends with its X item; nothing is left to read for the time view.
  if (plotMode_) EndXYView();
  // What shows an item apart from the chart (its data table) leaves with it.
  if (OnItemRemoved)
    for (TScopeCustomData* d : AllItemData()) OnItemRemoved(d->Item);
  // Repainting stays off until the sets, curves and marker lines are gone, so the chart is not
  // drawn half emptied.
  chart_.SetRepaintEnabled(false);
  BeginDisposals();
  if (mdf_) mdf_->Clear();
  if (yvd_) yvd_->Clear();
  if (cs_) cs_->Clear();
  if (pin_) pin_->Clear();
  EndDisposals();
  chart_.ClearDTCLines();
  chart_.ClearEventLines();
  chart_.SetRepaintEnabled(true);
  tabModeRoot_ = nullptr;
  // One default window remains, because currentTab_ 0 indexes this vector without a check in many
  // places.
  tabWindows_.assign(1, TScopeTabWindow{});
  currentTab_ = 0;
  firstRefreshDone_ = false;
  // With the map and the counter reset, the next item added starts again at the first trace
  // colour.
  colours_.clear();
  nextColour_ = 0;
  FillItemGrid();
  CheckEmpty();
  Changed();
}

void TnxScope::ViewerMessage(uint32_t message, const void* param) {
  // A note read for a signal: it is passed on by kind, and one for a signal not shown here is
  // ignored. Only recordings use the tab index.
  if (message == 0x8002) {
    const auto* note = static_cast<const TnxmsgNoteRead*>(param);
    const TScopeCustomData* d = note ? FindItemData(note->Signal) : nullptr;
    if (!d) return;
    switch (d->Kind) {
      case TScopeItemKind::Recording:
        AddRecordingNote(static_cast<const TyvdSignal*>(d->Item), note->TabIndex, note->Note, note->Time);
        break;
      case TScopeItemKind::Mdf:
        AddMdfNote(static_cast<const TmdfCN*>(d->Item), note->Note, note->Time);
        break;
      case TScopeItemKind::Calculated:
        AddCSNote(static_cast<const TcsData*>(d->Item), note->Note, note->Time);
        break;
      case TScopeItemKind::Pin:
        AddPinNote(static_cast<const TPinChannel*>(d->Item), note->Note, note->Time);
        break;
    }
    return;
  }
  // Rebuilds the rows and reports the change without reading data again.
  if (message == 0x8003) {
    FillItemGrid();
    Changed();
    return;
  }
  // What remains is the closing of a file, with param as its root. The pointer is compared with
  // the items' roots and is not followed.
  if (message != 0x8001 || !param) return;
  // The items are collected first and removed together afterwards, since removing them inside the
  // loop would free records it still has to visit.
  std::vector<void*> items;
  for (TScopeCustomData* d : AllItemData()) {
    const void* root = nullptr;
    switch (d->Kind) {
      case TScopeItemKind::Mdf:
        root = static_cast<TmdfCN*>(d->Item)->root;
        break;
      case TScopeItemKind::Recording:
        root = static_cast<TyvdSignal*>(d->Item)->root;
        break;
      case TScopeItemKind::Calculated:
        root = static_cast<TcsData*>(d->Item)->Root;
        break;
      case TScopeItemKind::Pin:
        root = static_cast<TPinChannel*>(d->Item)->Root;
        break;
    }
    if (root == param) items.push_back(d->Item);
  }
  // Taken before tabModeRoot_ is cleared, as the answer is needed again after the removal.
  const bool tabRootGoes = tabModeRoot_ && tabModeRoot_ == param;
  if (tabRootGoes) {
    // The tabs were the closing recording's: what stays is shown in one window.
    tabModeRoot_ = nullptr;
    currentTab_ = 0;
    tabWindows_.assign(1, TScopeTabWindow{});
    resetAxes_ = true;
  }
  if (items.empty()) return;
  RemoveItems(items);
  // The remaining items were read for a tab of the closed recording, so they are read again over
  // their full range.
  if (tabRootGoes && !IsRecordingEmpty()) {
    ShowTimeRange(false, 0, -1);
    Changed();
  }
  if (IsRecordingEmpty() && OnRecordingEmptied) OnRecordingEmptied();
}

// Tells whether something was removed, so a caller can skip the refresh. The batch around it
// delays the destruction of the records, which keeps the pointers in items usable for the whole
// loop.
bool TnxScope::RemoveItemData(const std::vector<TScopeCustomData*>& items) {
  bool removed = false;
  BeginDisposals();
  std::vector<TmdfCN*> channels;
  std::unordered_set<const TScopeCustomData*> seen;
  for (TScopeCustomData* d : items) {
    // A record listed twice is handled once.
    if (!seen.insert(d).second) continue;
    if (d->Kind == TScopeItemKind::Mdf && mdf_) {
      if (OnItemRemoved) OnItemRemoved(d->Item);
      // MDF channels are gathered and removed in a single call, while the other kinds go one at a
      // time.
      channels.push_back(static_cast<TmdfCN*>(d->Item));
    } else {
      // The call stands to the left of ||: the other way round, the first success would stop the
      // later items from being removed.
      removed = RemoveItem(*d) || removed;
    }
  }
  if (!channels.empty()) removed = mdf_->RemoveChannels(channels) > 0 || removed;
  EndDisposals();
  return removed;
}

// Turns items into records before removing anything and then refreshes rows, view and listeners
// once for the whole list. Unknown items are skipped.
void TnxScope::RemoveItems(const std::vector<void*>& items) {
  chart_.SetRepaintEnabled(false);
  std::vector<TScopeCustomData*> data;
  for (void* item : items)
    if (TScopeCustomData* d = FindItemData(item)) data.push_back(d);
  RemoveItemData(data);
  chart_.SetRepaintEnabled(true);
  FillItemGrid();
  LeaveXYViewOfLostXItem();
  CheckEmpty();
  Changed();
}

// With nothing left the view is just ended; with other items left LeaveXYView is used instead.
// While the X item exists, or outside the XY view, this does nothing.
void TnxScope::LeaveXYViewOfLostXItem() {
  if (!plotMode_ || xItem_) return;
  if (IsRecordingEmpty())
    EndXYView();
  else
    LeaveXYView();
}

// The X item cannot be removed by marking it in the XY view, as the other curves are drawn against
// it. When fewer than two rows remain there is no pair to plot, and the view is left.
void TnxScope::RemoveMarkedItems(const std::vector<void*>& items) {
  std::vector<void*> removed;
  for (void* item : items)
    if (!(plotMode_ && item == xItem_)) removed.push_back(item);
  RemoveItems(removed);
  if (plotMode_ && rows_.size() < 2) LeaveXYView();
}

void TnxScope::RemoveRootItems(const std::string& path) {
  if (!RemoveItemData(FileItems(path))) return;
  FillItemGrid();
  LeaveXYViewOfLostXItem();
  CheckEmpty();
  Changed();
}

// Events from the scope pass through here so that they stop once the destructor has begun.
void TnxScope::Changed() {
  if (OnChanged && !destroying_) OnChanged();
}

// ------------------------------------------------------------------ refresh

int TnxScope::GetScopeResolution() const {
  chart_.CalcLayout();
  const int w = chart_.ChartRect().Width();
  return std::max(1, w > 0 ? w : chart_.Width());
}

// In tab mode the shown tab applies to the recording signals alike. Otherwise the set's tab for
// this signal counts, then the signal's own recording. Negative values, meaning none assigned, are
// read as 0, so the result can be used as an index after a check of the upper end.
int TnxScope::ItemTab(const TyvdSignal* s) const {
  if (tabModeRoot_) return currentTab_;
  if (yvd_)
    if (const int i = yvd_->IndexOf(s); i >= 0) return std::max(0, yvd_->GetTabRange(i)->tab);
  return std::max(0, s->recordingIndex);
}

double TnxScope::GetTabEndTime() const {
  // Calculated signals show at least 100 s.
  double end = cs_ && cs_->GetCount() > 0 ? 100.0 : 0.0;
  // Read lap by lap, the data end with the longest lap.
  if (LapRead && LapEnd) return std::max(end, LapEnd());
  const size_t tab = size_t(currentTab_);
  for (TScopeCustomData* d : AllItemData()) {
    const double offset = tab < d->Tabs.size() ? d->Tabs[tab].OffsetTime : 0;
    switch (d->Kind) {
      case TScopeItemKind::Mdf: {
        const TmdfCG* g = static_cast<TmdfCN*>(d->Item)->Group();
        if (g) end = std::max(end, offset + g->duration);
        break;
      }
      case TScopeItemKind::Pin: {
        const auto* c = static_cast<TPinChannel*>(d->Item);
        if (!c->Samples.empty()) {
          end = std::max(end, offset + c->Samples.back().Time);
        } else {
          // A window start of 0xFFFFFFFF counts as none, so times are taken from 0. Times are
          // unsigned milliseconds, and the comparison below keeps the subtraction from wrapping: a
          // last time of 5500 and an origin of 1500 give 4 s.
          const uint32_t origin = pin_ && pin_->WindowStart != 0xFFFFFFFFu ? pin_->WindowStart : 0;
          if (c->LastTime >= origin) end = std::max(end, offset + (c->LastTime - origin) / 1000.0);
        }
        break;
      }
      case TScopeItemKind::Recording: {
        const auto* s = static_cast<TyvdSignal*>(d->Item);
        // The statistics give the last sample's time. Without samples in this tab the tab's own
        // duration stands in, and both are milliseconds.
        const size_t t = size_t(ItemTab(s));
        if (t < s->statistics.size() && s->statistics[t].samples > 0)
          end = std::max(end, offset + s->statistics[t].lastTime / 1000.0);
        else if (t < s->root->tabs.size())
          end = std::max(end, offset + s->root->tabs[t].duration / 1000.0);
        break;
      }
      case TScopeItemKind::Calculated:
        break;
    }
  }
  return end;
}

// With live pins the end is the last time found in the drawn curves. Otherwise the sets are asked,
// and calculated signals count for at least 100 s since they have no length of their own.
double TnxScope::GetDataEndTime() const {
  double end = 0;
  if (pins_ && !pins_->RecordingMode()) {
    for (const TRedFastLineSeries* s : chart_.ItemSeries())
      if (s->Count() > 0) end = std::max(end, s->Values().X(s->Count() - 1));
    return end;
  }
  if (mdf_) end = std::max(end, ScopeSetEndTime(*mdf_));
  if (yvd_) end = std::max(end, ScopeSetEndTime(*yvd_));
  if (pin_ && pin_->GetCount() > 0) end = std::max(end, ScopeSetEndTime(*pin_));
  if (cs_ && cs_->GetCount() > 0) end = std::max(end, 100.0);
  return end;
}

// Reads the window t0 to t1 into the curves; t1 = -1 asks for the end of the data. With force the
// item data is made anew. The samples of a read are held back in Pending, so an aborted read can
// be dropped without having touched the curves' points.
void TnxScope::ShowTimeRange(bool force, double t0, double t1) {
  // The XY view reads its own window in X units; one whose X item has gone
  // shows the time again.
  if (plotMode_ && !xItem_) EndXYView();
  if (plotMode_) {
    // A range that is not in order asks the XY view for its full extent, as force does.
    ShowXYRange(force || t1 <= t0, t0, t1);
    return;
  }
  // A window is waiting for the timer, so an ordinary call gives way to it. A forced call cancels
  // the waiting window and goes ahead.
  if (showPointsArmed_) {
    if (!force) return;
    showPointsArmed_ = false;
  }
  // The refreshing_ test matters because Progress lets messages be processed during a read, and
  // one of them could lead back here.
  if (BulkChange || !mdf_ || !yvd_ || !cs_ || !pin_ || refreshing_) return;
  // Clears the flag and reports the end of reading on every way out, including an aborted read or
  // an exception.
  struct Guard {
    bool& flag;
    const std::function<void(bool)>& reading;
    ~Guard() {
      flag = false;
      if (reading) reading(false);
    }
  } guard{refreshing_ = true, OnReading};
  if (OnReading) OnReading(true);
  // An empty or reversed window is widened to a millisecond, so t0 = 5 and t1 = 5 become 5 to
  // 5.001. The marker -1 is left alone.
  if (t1 > -1 && t1 <= t0) t1 = t0 + 0.001;
  if (!firstRefreshDone_) {
    firstRefreshDone_ = true;
    // Done once for newly opened data, before tabWindows_ is indexed below, because it sets the
    // number of tabs and goes back to tab 0.
    SetupRecordingTabs();
  }
  // Samples arrive with the position of their signal in the set, so the order has to be settled
  // before the reads start.
  mdf_->SortByName();
  yvd_->SortByName();
  cs_->SortByName();
  pin_->SortByName();
  // Assumed true here; PrepareItems lowers it when an item has not had its first range yet.
  rangesInitialised_ = true;
  // Holds the start as asked for, before 0 becomes -0.001, so ScopeScroll can recognise a repeated
  // request for 0.
  lastRequestedStart_ = t0;
  resolution_ = GetScopeResolution();
  if (t0 == 0) t0 = -0.001;
  TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  // A copy to go back to when the read is aborted, as the reads write the resolved end time into
  // w.
  const TScopeTabWindow before = w;
  w.ScopeStartTime = t0;
  w.ScopeEndTime = t1;
  appliedStart_ = t0;
  refreshStart_ = Now();
  madeNow_.clear();
  pinFeedOnly_ = false;

  // The && chain stops at the first aborted read. When the end is -1, the first kind that has
  // items replaces it with its own end time, and the kinds after it read the same window.
  const bool complete = ReadMDFWindow(force) && ReadYVDWindow(force) && ReadCSWindow(force) && ReadPinWindow(force);
  if (progressVisible_) {
    progressVisible_ = false;
    chartHidden_ = false;
    if (OnProgress) OnProgress(-1);
  }
  chart_.SetRepaintEnabled(true);
  if (!complete) {
    // A newer window is waiting: keep the shown one whole.
    for (const auto& d : data_) d->Pending.clear();
    w = before;
    return;
  }
  chart_.BeginSeriesUpdate();
  // The curves are filled after the last read has succeeded, in one update of the chart.
  for (TScopeItemKind kind :
       {TScopeItemKind::Mdf, TScopeItemKind::Recording, TScopeItemKind::Calculated, TScopeItemKind::Pin})
    FinishItems(kind);
  chart_.EndSeriesUpdate();
  // Comes after the reads because they may have replaced an end of -1 with the real end time.
  chart_.SetTimeWindow(w.ScopeStartTime, w.ScopeEndTime);
  RefreshItemVisibility();
  // Separate mode's stripes go to the items that have something to show now.
  if (chart_.Separate()) chart_.ArrangeAxesSeparate();
  // Series made by this read start without their points: "Show points"
  // reaches them now.
  chart_.SetAnalysisMode(chart_.AnalysisMode());
  resetAxes_ = false;
  // The interval follows the time the read took, with 70 ms as the least: a read of 250 ms gives
  // 250.
  showPointsInterval_ = std::max(70, int(std::lround(Now() - refreshStart_)));
  lastForce_ = force;
  // Some item got its first range in this read, so the groups' common ranges have to take it in.
  if (!rangesInitialised_) SyncAxisGroups();
  ++refreshCount_;
  RefreshCursorColumns();
  Changed();
  if (OnWindowRead && !destroying_) OnWindowRead();
}

// Makes sure the items of one kind have a record with the current tab, and readies it for new
// samples. The flags set here decide whether the read rescales the item. It must run before the
// samples arrive, since they are stored through the set's data pointer.
void TnxScope::PrepareItems(TScopeItemKind kind, bool force) {
  const size_t tab = size_t(currentTab_);
  // The chart lays out the curves made here once, when all are made.
  struct TAdding {
    TMorlenRedChart& chart;
    explicit TAdding(TMorlenRedChart& c) : chart(c) { chart.BeginAddingSeries(); }
    ~TAdding() { chart.EndAddingSeries(); }
    TAdding(const TAdding&) = delete;
    TAdding& operator=(const TAdding&) = delete;
  } adding(chart_);
  auto prepare = [&](void* item, int index, auto& set) {
    auto* d = static_cast<TScopeCustomData*>(set.GetData(index));
    if (force || !d) {
      if (d) {
        // The item stays in its set (and the X item the X item).
        remakingData_ = true;
        // The set's pointer is cleared before the record is freed, so the set does not hold a
        // stale address in between.
        set.SetData(index, nullptr);
        DisposeItemData(d);
        remakingData_ = false;
      }
      d = &CreateItemData(kind, item);
      madeNow_.insert(d);
      set.SetData(index, d);
      LoadItemNotes(*d);
      // DoScale asks for the range to be taken from the samples of this read, and DoScaleBegin
      // makes the first sample start that range. A new record gets both.
      d->Tabs[tab].DoScale = d->Tabs[tab].DoScaleBegin = true;
      if (OnItemDataCreated && (kind == TScopeItemKind::Mdf || kind == TScopeItemKind::Recording))
        OnItemDataCreated(*d);
    } else {
      InitTabs(*d);
      // An existing record is scaled on its first read in a tab and then keeps its range, so
      // zooming in time does not move the value axis.
      d->Tabs[tab].DoScale = d->Tabs[tab].DoScaleBegin = !d->Tabs[tab].Initialized;
    }
    TTabInfo& t = d->Tabs[tab];
    t.SampleTimes.clear();
    for (TRedFastLineSeries* lap : d->LapSeries) lap->Clear();
    if (!t.Initialized) rangesInitialised_ = false;
    // The axis as the user left it is saved, and FinishItems puts it back after the read. After a
    // change of tab the axis still shows the other tab's range, so resetAxes_ skips this.
    if (!resetAxes_ && d->Series && d->Series->Axis()) {
      d->Block(int(tab)).AxisMin = d->Series->Axis()->Minimum;
      d->Block(int(tab)).AxisMax = d->Series->Axis()->Maximum;
    }
    d->Pending.clear();
    return d;
  };
  switch (kind) {
    case TScopeItemKind::Mdf:
      for (int i = 0; i < mdf_->GetCount(); ++i) {
        TmdfCN* c = mdf_->GetSignal(i);
        if (IsTimeChannel(c)) continue;
        TScopeCustomData* d = prepare(c, i, *mdf_);
        // The file's own times know nothing of the offset set in the scope; the shift hands it to
        // the channel before the read.
        c->TimeShift = d->Tabs[tab].OffsetTime;
      }
      break;
    case TScopeItemKind::Recording:
      for (int i = 0; i < yvd_->GetCount(); ++i) {
        TyvdSignal* s = yvd_->GetSignal(i);
        TScopeCustomData* d = prepare(s, i, *yvd_);
        s->TimeShift = d->Tabs[tab].OffsetTime;
      }
      break;
    case TScopeItemKind::Calculated:
      for (int i = 0; i < cs_->GetCount(); ++i) prepare(cs_->GetSignal(i), i, *cs_);
      break;
    case TScopeItemKind::Pin:
      for (int i = 0; i < pin_->GetCount(); ++i) prepare(pin_->GetSignal(i), i, *pin_);
      break;
  }
}

// Takes one value read for the item: adds the user's offsets, widens the range while scaling, and
// stores the point in Pending. Values that are not finite are dropped before they can spoil the
// range.
void TnxScope::Sample(TScopeCustomData& d, double time, double raw, double phys) {
  TTabInfo& t = d.Tabs[size_t(currentTab_)];
  // Without a conversion both ranges follow the raw value.
  if (!d.Convertible) phys = raw;
  if (!std::isfinite(phys) || !std::isfinite(raw)) return;
  raw += double(t.Hex.Offset);
  phys += double(t.Phys.Offset);
  // MDF and recording items get their offset through TimeShift, and calculated signals pass times
  // that already include it. Pins have neither, so it is added here.
  if (d.Kind == TScopeItemKind::Pin) time += t.OffsetTime;
  if (t.DoScale) {
    // A recording signal's physical range comes from its statistics of the
    // whole tab when it has them, so a thinned first window scales to the
    // tab's true extremes.
    const TyvdSignalTabPointInfoRec* stats = nullptr;
    if (d.Kind == TScopeItemKind::Recording) {
      const auto* s = static_cast<const TyvdSignal*>(d.Item);
      const size_t st = size_t(ItemTab(s));
      if (st < s->statistics.size() && s->statistics[st].samples > 0 && s->hasPhysicalValue) stats = &s->statistics[st];
    }
    // The first sample replaces whatever the range held. With values 3, 7, 2 it goes from 3 to 3,
    // then 3 to 7, then 2 to 7.
    if (t.DoScaleBegin) {
      t.Hex.MinVal = t.Hex.MaxVal = raw;
      if (stats) {
        t.Phys.MinVal = stats->lowest + double(t.Phys.Offset);
        t.Phys.MaxVal = stats->highest + double(t.Phys.Offset);
      } else {
        t.Phys.MinVal = t.Phys.MaxVal = phys;
      }
      t.DoScaleBegin = false;
    } else {
      t.Hex.MinVal = std::min(t.Hex.MinVal, raw);
      t.Hex.MaxVal = std::max(t.Hex.MaxVal, raw);
      if (!stats) {
        t.Phys.MinVal = std::min(t.Phys.MinVal, phys);
        t.Phys.MaxVal = std::max(t.Phys.MaxVal, phys);
      }
    }
  }
  // Kept for calculated signals that take their times from this item.
  t.SampleTimes.push_back(time);
  d.Pending.emplace_back(time, d.DisplayMode == 2 ? phys : raw);
}

// Writes straight to the curve of its lap, without Pending and without changing the range. LapX,
// when set, replaces the time by the place along the lap. A lap number outside the list is
// ignored.
void TnxScope::LapSample(TScopeCustomData& d, int lap, double time, double raw, double phys) {
  if (lap < 0 || size_t(lap) >= d.LapSeries.size()) return;
  TTabInfo& t = d.Tabs[size_t(currentTab_)];
  if (!d.Convertible) phys = raw;
  if (!std::isfinite(phys) || !std::isfinite(raw)) return;
  const double value = d.DisplayMode == 2 ? phys + double(t.Phys.Offset) : raw + double(t.Hex.Offset);
  d.LapSeries[size_t(lap)]->AddXY(LapX ? LapX(lap, time) : time, value);
}

// Called by the reads to show progress and to ask whether to go on. A waiting window means that
// the user has moved on, and the read is aborted.
void TnxScope::Progress(int percent, bool& abort) {
  abort = showPointsArmed_;
  if (abort) return;
  if (percent >= 0) {
    if (progressVisible_) {
      if (OnProgress) OnProgress(std::min(percent, 100));
    } else if (Now() - refreshStart_ > 2000) {
      progressVisible_ = true;
      chartHidden_ = readingKind_ == TScopeItemKind::Recording;
      if (OnProgress) OnProgress(std::min(percent, 100));
    }
  }
  if (OnProcessMessages) OnProcessMessages();
  // Tested again because the messages just processed may have come from scrolling, which arms a
  // newer window.
  abort = showPointsArmed_;
}

bool TnxScope::ReadMDFWindow(bool force) {
  readingKind_ = TScopeItemKind::Mdf;
  bool any = false;
  // A set of time channels alone has no curve to read and counts as done.
  for (int i = 0; i < mdf_->GetCount() && !any; ++i) any = !IsTimeChannel(mdf_->GetSignal(i));
  if (!any) return true;
  TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  // When laps are read the end has to cover the longest lap; otherwise it is the end of the MDF
  // set.
  if (w.ScopeEndTime == -1) w.ScopeEndTime = LapRead && LapEnd ? GetTabEndTime() : ScopeSetEndTime(*mdf_);
  PrepareItems(TScopeItemKind::Mdf, force);
  double start = appliedStart_, end = w.ScopeEndTime;
  // The lap window may replace the bounds for this read, while the tab's stored window stays as it
  // was asked for.
  if (LapRead && LapReadWindow) LapReadWindow(start, end);
  if (readers_.Mdf) readers_.Mdf->SuppressMessages();
  const bool ok = ReadScopeWindow(
      *mdf_, resolution_, start, end,
      [this](const TScopeSample& s) {
        auto* d = static_cast<TScopeCustomData*>(mdf_->GetData(s.Index));
        if (!d) return;
        if (s.Lap < 0) {
          Sample(*d, s.Time, s.Raw, s.Phys);
        } else if (!mdf_->Roots.empty()) {
          // The set gives file times: count them from the lap's start.
          double lapStart = 0, lapEnd = 0;
          mdf_->Roots.front()->LapBounds(s.Lap, lapStart, lapEnd);
          if (s.Time - lapStart >= 0) LapSample(*d, s.Lap, s.Time - lapStart, s.Raw, s.Phys);
        }
      },
      [this](int p, bool& abort) { Progress(p, abort); }, LapRead);
  // Messages are held back during the read and let through again before returning, for an aborted
  // read too.
  if (readers_.Mdf) readers_.Mdf->RestoreMessages();
  return ok;
}

bool TnxScope::ReadYVDWindow(bool force) {
  readingKind_ = TScopeItemKind::Recording;
  if (yvd_->GetCount() == 0) return true;
  TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  // In tab mode the signals are pointed at the shown tab before the end time is asked for, since
  // the end depends on the tab.
  if (tabModeRoot_) yvd_->SetTabForAll(currentTab_);
  if (w.ScopeEndTime == -1) w.ScopeEndTime = LapRead && LapEnd ? GetTabEndTime() : ScopeSetEndTime(*yvd_);
  PrepareItems(TScopeItemKind::Recording, force);
  double start = appliedStart_, end = w.ScopeEndTime;
  if (LapRead && LapReadWindow) LapReadWindow(start, end);
  return ReadScopeWindow(
      *yvd_, resolution_, start, end,
      [this](const TScopeSample& s) {
        auto* d = static_cast<TScopeCustomData*>(yvd_->GetData(s.Index));
        if (d && s.Lap < 0) Sample(*d, s.Time, s.Raw, s.Phys);
        // Lap times go on as the set gives them, without taking a lap start off as the MDF read
        // does.
        if (d && s.Lap >= 0) LapSample(*d, s.Lap, s.Time, s.Raw, s.Phys);
      },
      [this](int p, bool& abort) { Progress(p, abort); }, LapRead);
}

bool TnxScope::ReadPinWindow(bool force) {
  readingKind_ = TScopeItemKind::Pin;
  if (pin_->GetCount() == 0) return true;
  TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  if (w.ScopeEndTime == -1) w.ScopeEndTime = ScopeSetEndTime(*pin_);
  PrepareItems(TScopeItemKind::Pin, force);
  // While online the live feed keeps the curves filled; only the chart's
  // "last seconds" command reads the held window into them.
  pinFeedOnly_ = pin_->OnlineMode && !chart_.ShowLastBusy;
  if (pinFeedOnly_) return true;
  const size_t tab = size_t(currentTab_);
  return ReadScopeWindow(
      *pin_, resolution_, appliedStart_, w.ScopeEndTime,
      [this, tab](const TScopeSample& s) {
        if (auto* d = static_cast<TScopeCustomData*>(pin_->GetData(s.Index))) {
          TTabInfo& t = d->Tabs[tab];
          // A pause of a live channel's source leaves a gap in its curve.
          if (s.Break) {
            d->Pending.emplace_back(s.Time + t.OffsetTime, NAN);
            return;
          }
          t.Hex.MinVal = t.Hex.MaxVal = 0;
          Sample(*d, s.Time, s.Raw, s.Phys);
        }
      },
      [this](int p, bool& abort) { Progress(p, abort); });
}

// Makes the evaluation times of a fixed-rate signal, at most about one per pixel column. For 0 to
// 1 s, a rate of 10 ms and 50 columns, a column is 20 ms wide; the steps kept are 0, 1, 3, 5 and
// so on to 99, which is 51 times instead of 101. The rate must be above zero, which the caller
// checks.
void FixedRateTimes(double t0, double t1, double rate, int resolution, std::vector<double>& times) {
  times.clear();
  double g = (t1 - t0) * 1000.0 / std::max(resolution, 1);
  // A window without length would make the column width zero, and column() would divide by it.
  if (g == 0) g = 1;
  // The steps k of the window (times k x rate ms), held where a double still
  // counts whole numbers one by one.
  constexpr double kWhole = 0x1p52;
  // Rounded outwards, so the step just before the window and the one just after it are included
  // and the curve reaches both edges.
  const double first = std::clamp(std::floor(t0 * 1000.0 / rate), -kWhole, kWhole);
  const double last = std::clamp(std::ceil(t1 * 1000.0 / rate), -kWhole, kWhole);
  // Written as a negation so that NAN bounds also end here.
  if (!(first <= last) || !std::isfinite(g)) return;
  const auto column = [&](double k) { return std::round(k * rate / g); };
  for (double k = first; k <= last;) {
    const double c = column(k);
    times.push_back(k * rate / 1000.0);
    // The first step of a later column: a guess from the column's edge, then
    // the exact one beside it; the steps between are never visited.
    double next = std::clamp(std::ceil((c + 0.5) * g / rate), k + 1, last + 1);
    while (next - 1 > k && column(next - 1) > c) --next;
    while (next <= last && column(next) <= c) ++next;
    k = next;
  }
}

// A signal with a rate of its own gets regular times. Otherwise it borrows the sample times of the
// item it names as its rate, and without such an item it gets none.
void TnxScope::CollectCSTimes(TcsData& signal, std::vector<double>& times) {
  const TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  if (signal.Rate > 0) {
    FixedRateTimes(w.ScopeStartTime, w.ScopeEndTime, signal.Rate, resolution_, times);
    return;
  }
  times.clear();
  TcsItemRecord* rate = signal.RateItemRecord;
  if (!rate || !rate->Item) return;
  TScopeCustomData* d = FindItemData(rate->Item);
  if (!d) return;
  // The named item may itself be calculated and not have its times yet, so they are worked out
  // first. The last comparison stops a signal that names itself.
  if (d->Kind == TScopeItemKind::Calculated && d->Tabs[size_t(currentTab_)].SampleTimes.empty() && d->Item != &signal)
    CollectCSTimes(*static_cast<TcsData*>(d->Item), d->Tabs[size_t(currentTab_)].SampleTimes);
  times = d->Tabs[size_t(currentTab_)].SampleTimes;
}

bool TnxScope::ReadCSWindow(bool force) {
  readingKind_ = TScopeItemKind::Calculated;
  if (cs_->GetCount() == 0) return true;
  TScopeTabWindow& w = tabWindows_[size_t(currentTab_)];
  // Calculated signals have no end of their own, so 100 s are shown when no other kind has set the
  // end before.
  if (w.ScopeEndTime == -1) w.ScopeEndTime = 100;
  PrepareItems(TScopeItemKind::Calculated, force);
  ResolveCalculatedReferences();
  const size_t tab = size_t(currentTab_);
  // Times are gathered for the whole set before anything is evaluated, because a signal may use
  // the times of one that comes later in the list.
  for (int i = 0; i < cs_->GetCount(); ++i) {
    TcsData* s = cs_->GetSignal(i);
    auto* d = static_cast<TScopeCustomData*>(cs_->GetData(i));
    s->RecordingIndex = uint16_t(currentTab_);
    CollectCSTimes(*s, d->Tabs[tab].SampleTimes);
  }
  for (int i = 0; i < cs_->GetCount(); ++i) {
    TcsData* s = cs_->GetSignal(i);
    auto* d = static_cast<TScopeCustomData*>(cs_->GetData(i));
    TTabInfo& t = d->Tabs[tab];
    // Calculated signals are scaled anew at each read, unlike file items, which keep their first
    // range.
    t.DoScale = t.DoScaleBegin = true;
    // Copied, since Sample adds the times it accepts to t.SampleTimes again while the loop runs.
    const std::vector<double> times = t.SampleTimes;
    t.SampleTimes.clear();
    if (!s->Resolved) continue;
    // The window's times are where the samples show: the item's time offset
    // later than the times they are evaluated for.
    const double offset = t.OffsetTime;
    for (double time : times) {
      s->CurrentTime = time - offset;
      s->Calculate(uint16_t(currentTab_), false);
      const double raw = s->Value;
      // Times without a usable result leave no point and no entry in SampleTimes.
      if (!std::isfinite(raw)) continue;
      Sample(*d, time, raw, s->ApplyConversion(raw));
    }
    bool abort = false;
    Progress(int((i + 1) * 100 / cs_->GetCount()), abort);
    if (abort) return false;
  }
  return true;
}

// Closes the ranges after a read. A range just taken from samples gets its margin; otherwise live
// extremes, once both ends are known, replace the old range. KeepRange protects a range the user
// has typed in from being replaced by live values.
void TnxScope::FinishTabRange(TTabInfo& t, bool) {
  if (t.DoScale) {
    ExpandRange(t.Hex.MinVal, t.Hex.MaxVal);
    ExpandRange(t.Phys.MinVal, t.Phys.MaxVal);
  } else if (!t.KeepRange) {
    for (TTabValueRange* b : {&t.Hex, &t.Phys}) {
      if (!std::isnan(b->LiveMin) && !std::isnan(b->LiveMax)) {
        b->MinVal = b->LiveMin;
        b->MaxVal = b->LiveMax;
        ExpandRange(b->MinVal, b->MaxVal);
      }
    }
  }
  t.DoScale = false;
}

// Hands the pending samples of one kind to the curves and settles the ranges and axes. Values go
// through the item's pin, so whatever else listens to that pin sees them as well.
void TnxScope::FinishItems(TScopeItemKind kind) {
  const size_t tab = size_t(currentTab_);
  // The live feed has already drawn these curves, and clearing them here would lose its points.
  if (kind == TScopeItemKind::Pin && pinFeedOnly_) return;
  // An online pin set's curves hold what the live feed drew; the window read
  // adds to them (the chart drops what it has drawn already).
  const bool keepLive = kind == TScopeItemKind::Pin && pin_ && pin_->OnlineMode;
  for (TScopeCustomData* d : AllItemData()) {
    if (d->Kind != kind) continue;
    if (d->Series) {
      // A curve made in this read holds nothing from the feed yet, so it is cleared even when live
      // points are kept.
      if (!keepLive || madeNow_.count(d)) d->Series->Clear();
      for (const auto& [t, v] : d->Pending) {
        // A gap goes to the curve alone: the pin's other listeners get values.
        if (std::isnan(v)) {
          // A gap at the start would separate nothing, so it is left out.
          if (d->Series->Count() > 0) d->Series->AddXY(t, v);
          continue;
        }
        d->OutputPin->LastSampleTime = t;
        d->OutputPin->SetValue(v);
      }
    }
    d->Pending.clear();
    d->Pending.shrink_to_fit();
    // Text and byte channels of an MDF file have no range to settle.
    if (kind == TScopeItemKind::Mdf && d->ValueKind != 0) continue;
    TTabInfo& t = d->Tabs[tab];
    // A live channel that holds no samples of its own is scaled to what its
    // whole run reached, at every read.
    if (kind == TScopeItemKind::Pin)
      if (const auto* c = static_cast<const TPinChannel*>(d->Item);
          c->LiveChannel && c->Samples.empty() && c->LiveChannel->SampleCount > 0) {
        t.Phys.MinVal = c->LiveChannel->Minimum + double(t.Phys.Offset);
        t.Phys.MaxVal = c->LiveChannel->Maximum + double(t.Phys.Offset);
        if (d->Series) d->Series->SetReceivedRange(t.Phys.MinVal, t.Phys.MaxVal);
        t.DoScale = true;
      }
    // Copied because FinishTabRange clears DoScale before the branch below needs it.
    const bool scaled = t.DoScale;
    FinishTabRange(t, scaled);
    TTabValueRange& b = d->Block(int(tab));
    TChartAxis* axis = d->Series ? d->Series->Axis() : nullptr;
    if (scaled) {
      if (axis) axis->SetMinMax(b.MinVal, b.MaxVal);
      // The first range is kept as the full range, to which ResetScaling goes back. Both the raw
      // and the physical block get it, so a change of display mode finds a range ready.
      if (!t.Initialized) {
        for (TTabValueRange* r : {&t.Hex, &t.Phys}) {
          r->FullMin = r->AxisMin = r->MinVal;
          r->FullMax = r->AxisMax = r->MaxVal;
        }
      }
    } else if (axis) {
      // No new range was taken, so the axis returns to what PrepareItems saved before the read.
      axis->SetMinMax(b.AxisMin, b.AxisMax);
    }
    t.Initialized = true;
  }
}

// ------------------------------------------------------------------ navigation

void TnxScope::ScopeScroll(double t0, double t1) {
  // Scroll events may repeat the same start; without this check they would set off reads of the
  // window already shown.
  if (t0 == lastRequestedStart_) return;
  pendingStart_ = t0;
  pendingEnd_ = t1;
  showPointsArmed_ = true;
}

// Like ScopeScroll but without the test for a repeated start, for when the window has to be read
// again.
void TnxScope::ArmRefresh(double t0, double t1) {
  pendingStart_ = t0;
  pendingEnd_ = t1;
  showPointsArmed_ = true;
}

void TnxScope::ShowPointsTimer() {
  // A forced refresh since (a new window, the XY view, a template) took the
  // waiting window's place: its time window is no longer the one to show.
  if (!showPointsArmed_) return;
  // Lowered before the call, because ShowTimeRange would otherwise turn back on seeing a window
  // still waiting.
  showPointsArmed_ = false;
  ShowTimeRange(false, pendingStart_, pendingEnd_);
}

// low and high are percentages of the present axis range. On an axis from 0 to 200, 10 and 90 give
// 20 to 180, while -10 and 110 widen it to -20 to 220. A reset goes back to the item's stored
// range instead, and items without an axis are skipped.
void TnxScope::ZoomValues(double low, double high, bool reset) {
  for (TScopeCustomData* d : AllItemData()) {
    TChartAxis* axis = d->Series ? d->Series->Axis() : nullptr;
    if (!axis) continue;
    if (reset) {
      axis->SetMinMax(d->Block(currentTab_).MinVal, d->Block(currentTab_).MaxVal);
      continue;
    }
    const double m = axis->Minimum, M = axis->Maximum;
    axis->SetMinMax(((100 - low) * m + low * M) / 100, ((100 - high) * m + high * M) / 100);
  }
  chart_.Invalidate();
}

// Takes a tenth off both ends: 0 to 10 s becomes 1 to 9 s.
void TnxScope::ZoomInHoriz() {
  const double t0 = chart_.Time0(), t1 = chart_.Time1(), span = t1 - t0;
  ShowTimeRange(false, t0 + span * 0.1, t1 - span * 0.1);
}

// Adds a tenth of the present span at both ends but does not start before 0. It does not exactly
// undo a zoom in: 1 to 9 s becomes 0.2 to 9.8 s.
void TnxScope::ZoomOutHoriz() {
  const double t0 = chart_.Time0(), t1 = chart_.Time1(), span = t1 - t0;
  ShowTimeRange(false, std::max(0.0, t0 - span * 0.1), t1 + span * 0.1);
}

// ------------------------------------------------------------------ tabs

void TnxScope::SetupRecordingTabs() {
  if (!mdf_ || !yvd_ || !cs_ || !pin_) return;
  if (tabModeRoot_ && (!readers_.Yvd || readers_.Yvd->FindFile(tabModeRoot_->fileName) != tabModeRoot_))
    tabModeRoot_ = nullptr;
  chart_.ClearDTCLines();
  chart_.ClearEventLines();
  // Tab mode starts for the signals of one recording none of which was
  // assigned a recording tab; signals assigned one (chosen in the item
  // manager) are read from it.
  if (!tabModeRoot_ && yvd_->GetCount() > 0 && yvd_->GetTabRange(0)->tab < 0) {
    TyvdRoot* root = yvd_->GetSignal(0)->root;
    bool single = true;
    for (int i = 1; i < yvd_->GetCount() && single; ++i) single = yvd_->GetSignal(i)->root == root;
    if (single) tabModeRoot_ = root;
  }
  currentTab_ = 0;
  // The axes still show ranges from before, which must not be saved as those of tab 0.
  resetAxes_ = true;
  size_t tabs = 1;
  if (tabModeRoot_) {
    yvd_->SetTabForAll(0);
    // At least one tab, and no more than MaxVisualRecordingTabs, however many the recording has.
    tabs = std::max<size_t>(1, std::min<size_t>(size_t(MaxVisualRecordingTabs), tabModeRoot_->tabs.size()));
  } else {
    // A signal without a recording tab is read from the current one.
    for (int i = 0; i < yvd_->GetCount(); ++i)
      if (yvd_->GetTabRange(i)->tab < 0) yvd_->GetTabRange(i)->tab = currentTab_;
  }
  // Stored windows are dropped together with the old number of tabs. The item data then gets the
  // tabs it lacks, as the reads index Tabs by currentTab_.
  tabWindows_.assign(tabs, TScopeTabWindow{});
  for (const auto& d : data_) InitTabs(*d);
}

// Every tab is visible unless hiding is switched on and a recording is in tab mode; then tabs with
// too few samples are marked false. The result has one entry per window.
std::vector<bool> TnxScope::TabVisibility() const {
  std::vector<bool> visible(tabWindows_.size(), true);
  if (!UseHidingChart || !tabModeRoot_) return visible;
  for (size_t i = visible.size(); i-- > 0;) visible[i] = !tabModeRoot_->TabHasFewSamples(int(i), ChartMinItemSamples);
  return visible;
}

std::vector<std::string> TnxScope::TabCaptions() const {
  std::vector<std::string> captions;
  if (!tabModeRoot_) return captions;
  // The program's own date and time format, which it installs as its
  // global one, whatever the system locale.
  const std::string format = FixedFormatSettings().ShortDateFormat + " " + FixedFormatSettings().LongTimeFormat;
  for (size_t i = 0; i < tabWindows_.size() && i < tabModeRoot_->tabs.size(); ++i)
    captions.push_back(FormatDateTime(format, tabModeRoot_->tabs[i].start));
  return captions;
}

// Saves the value axes and the time window of the current tab, for SelectTab to bring back. Has to
// run before currentTab_ changes.
void TnxScope::RememberTabView() {
  if (!mdf_ || !yvd_ || !cs_ || !pin_) return;
  const size_t tab = size_t(currentTab_);
  // The items in set order; an item not read yet (no item data) ends the
  // walk, and the tab keeps the view it had.
  std::vector<void*> items;
  for (int i = 0; i < mdf_->GetCount(); ++i)
    if (!IsTimeChannel(mdf_->GetSignal(i))) items.push_back(mdf_->GetData(i));
  for (int i = 0; i < yvd_->GetCount(); ++i) items.push_back(yvd_->GetData(i));
  for (int i = 0; i < cs_->GetCount(); ++i) items.push_back(cs_->GetData(i));
  for (int i = 0; i < pin_->GetCount(); ++i) items.push_back(pin_->GetData(i));
  for (void* data : items) {
    auto* d = static_cast<TScopeCustomData*>(data);
    if (!d) return;
    if (!d->Series || !d->Series->Axis() || tab >= d->Tabs.size()) continue;
    d->Block(int(tab)).AxisMin = d->Series->Axis()->Minimum;
    d->Block(int(tab)).AxisMax = d->Series->Axis()->Maximum;
  }
  tabWindows_[tab].Time0 = chart_.Time0();
  tabWindows_[tab].Time1 = chart_.Time1();
}

// Setting up the tabs goes back to tab 0, and the newest tab is then selected. With a single tab
// SelectTab would return without reading, so the range is read directly.
void TnxScope::RefreshLiveRecording() {
  if (readers_.Yvd) readers_.Yvd->RefreshLiveData();
  SetupRecordingTabs();
  for (const auto& d : data_) InitTabs(*d);
  if (const int last = int(tabWindows_.size()) - 1; last != currentTab_)
    SelectTab(last);
  else
    ShowTimeRange(false, 0, -1);
  Changed();
}

void TnxScope::SelectTab(int tab) {
  if (tab < 0 || size_t(tab) >= tabWindows_.size() || tab == currentTab_) return;
  // The order matters here: the view is saved under the old tab, and the axes on screen are then
  // marked as not belonging to the new one.
  RememberTabView();
  currentTab_ = tab;
  resetAxes_ = true;
  if (yvd_) yvd_->SetTabForAll(tab);
  // Records made while fewer tabs existed are extended before the new tab is indexed.
  for (const auto& d : data_) InitTabs(*d);
  const TScopeTabWindow& w = tabWindows_[size_t(tab)];
  // A recording keeps its notes per tab.
  ReloadItemNotes();
  ShowTimeRange(false, w.Time0, w.Time1);
  // Axis ranges the user had set in this tab come back with its window.
  for (TScopeCustomData* d : AllItemData()) {
    TTabInfo& t = d->Tabs[size_t(tab)];
    // With Time1 at -1 there is no window to restore, and the ranges found by the read stay.
    if (t.Initialized && w.Time1 != -1 && d->Series && d->Series->Axis())
      d->Series->Axis()->SetMinMax(d->Block(tab).AxisMin, d->Block(tab).AxisMax);
  }
  FillItemGrid();
  Changed();
}

// ------------------------------------------------------------------ grid

const std::vector<TScopeGridRow>& TnxScope::FillItemGrid() {
  if (BulkChange) return rows_;
  rows_.clear();
  std::vector<TScopeCustomData*> items;
  {
    // By name, case ignored (LessText), each name lower-cased once.
    const std::vector<TScopeCustomData*> all = AllItemData();
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) keys.emplace_back(LowerCase(GetItemName(*all[i])), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    items.reserve(all.size());
    for (const auto& k : keys) items.push_back(all[k.second]);
  }
  const std::vector<std::string> files = CollectFileNames();
  const std::string group = LowerCase(SelectedGroup);
  const size_t tab = size_t(currentTab_);
  int counter = 0;
  for (TScopeCustomData* d : items) {
    // Counted before the group filter, so an item has the same number in the full list and in its
    // group: the third of ten items stays 3 when it is listed alone.
    ++counter;
    if (!group.empty() && LowerCase(d->GroupName) != group) continue;
    d->Number = counter;
    TScopeGridRow row;
    row.Number = counter;
    row.Item = d->Item;
    row.Name = GetItemName(*d);
    // Outside tab mode signals of different recordings may share a name, so the row tells them
    // apart, counting from 1.
    if (d->Kind == TScopeItemKind::Recording && !tabModeRoot_)
      row.Name += " [Rec " + IntToStr(ItemTab(static_cast<TyvdSignal*>(d->Item)) + 1) + "]";
    if (ScopeGridFileIndicator && files.size() > 1) {
      const std::string file = ItemFileName(*d);
      size_t index = 0;
      while (index < files.size() && !SameText(files[index], file)) ++index;
      std::string name;
      for (char c : row.Name) name += c == ' ' ? std::string("&nbsp;") : std::string(1, c);
      row.Name =
          "(<a href=\"" + file + "\" title=\"" + file + "\">" + IntToStr(int64_t(index) + 1) + "</a>)&nbsp;" + name;
    }
    row.Units = GetItemUnits(*d);
    // The full range is shown, not the axis range, so zooming the axis leaves these two columns
    // alone.
    const TTabValueRange& b = d->Block(int(tab));
    row.Min = FloatToStr(b.FullMin);
    row.Max = FloatToStr(b.FullMax);
    if (d->ValueKind == 1) row.ColorText = "ASCII";
    if (d->ValueKind == 2) row.ColorText = "RAW";
    // Text and byte items also have NoData set, but they get a label of their own and are not
    // greyed.
    row.Greyed = d->ValueKind == 0 && tab < d->Tabs.size() && d->Tabs[tab].NoData;
    rows_.push_back(std::move(row));
  }
  RefreshCursorColumns();
  // Newly loaded items are grouped by their units when the settings say so.
  const bool byUnits = lastForce_ && GroupByUnitsSetting;
  // Lowered before grouping, because GroupByUnits ends in GroupingDone, which calls this method
  // again; with the flag still up the two would call each other without end.
  lastForce_ = false;
  if (byUnits) GroupByUnits();
  return rows_;
}

// Fills the two cursor values and their difference, second minus first. "--" stays where the
// cursors are hidden or a value is missing, and the difference needs both values.
void TnxScope::RefreshCursorColumns() {
  const bool shown = chart_.CursorsVisible();
  for (TScopeGridRow& row : rows_) {
    row.Cursor1 = row.Cursor2 = row.Difference = "--";
    const TScopeCustomData* d = shown ? FindItemData(row.Item) : nullptr;
    if (!d || !d->Series) continue;
    // In lap mode the values are on the lap curves: the first lap shown.
    TRedFastLineSeries* series = d->Series;
    for (TRedFastLineSeries* lap : d->LapSeries)
      if (lap->Active) {
        series = lap;
        break;
      }
    // Stair mode holds the last sample up to the next, so values between samples are interpolated
    // only outside it.
    const bool linear = !chart_.StairMode();
    const bool onLap = series != d->Series;
    const double v1 =
        onLap ? series->ValueAtTime(chart_.Cursor1(), linear) : CursorValueAt(*d, chart_.Cursor1(), linear);
    const double v2 =
        onLap ? series->ValueAtTime(chart_.Cursor2(), linear) : CursorValueAt(*d, chart_.Cursor2(), linear);
    if (!std::isnan(v1)) row.Cursor1 = FloatToStr(v1);
    if (!std::isnan(v2)) row.Cursor2 = FloatToStr(v2);
    if (!std::isnan(v2 - v1)) row.Difference = FloatToStr(v2 - v1);
  }
}

// Reads the value from the source of the item and not from the drawn curve, which may be thinned.
// The offset of the display mode in use is added, as Sample does for the drawn points. NAN means
// no value.
double TnxScope::CursorValueAt(const TScopeCustomData& d, double time, bool linear) {
  const size_t tab = size_t(currentTab_);
  if (tab >= d.Tabs.size() || !d.Series) return NAN;
  const TTabInfo& t = d.Tabs[tab];
  const bool physical = d.DisplayMode == 2;
  const double offset = physical ? double(t.Phys.Offset) : double(t.Hex.Offset);
  const bool convert = physical && d.Convertible;
  switch (d.Kind) {
    case TScopeItemKind::Mdf: {
      auto* c = static_cast<TmdfCN*>(d.Item);
      // The shift is taken off because the cursor stands at a displayed time and the channel works
      // in file time.
      return c->ValueAtTime(time - c->TimeShift, convert, linear) + offset;
    }
    case TScopeItemKind::Recording: {
      auto* s = static_cast<TyvdSignal*>(d.Item);
      s->cursorTime = time;
      s->ReadCursorValue(ItemTab(s), convert, !linear);
      return s->cursorValue + offset;
    }
    case TScopeItemKind::Calculated: {
      // Evaluated from its inputs in the files at the cursor, not from the
      // points drawn, which are thinned to the window shown.
      auto* c = static_cast<TcsData*>(d.Item);
      if (!c->Resolved) return NAN;
      c->RecordingIndex = uint16_t(currentTab_);
      c->CurrentTime = time - t.OffsetTime;
      if (calc_)
        calc_->InputReading =
            linear ? TcsHeadlessCalculation::TInputReading::Interpolated : TcsHeadlessCalculation::TInputReading::Held;
      c->Calculate(uint16_t(currentTab_), false);
      // Put back after the evaluation, so that the next window read does not use the cursor's way
      // of reading inputs.
      if (calc_) calc_->InputReading = TcsHeadlessCalculation::TInputReading::AsRead;
      const double raw = c->Value;
      if (!std::isfinite(raw)) return NAN;
      return (physical ? c->ApplyConversion(raw) : raw) + offset;
    }
    default:
      return d.Series->ValueAtTime(time, linear);
  }
}

// Names are trimmed and compared without regard to case; of several spellings the first one met is
// kept.
std::vector<std::string> TnxScope::AxisGroupTabs() const {
  std::vector<std::string> names;
  for (TScopeCustomData* d : AllItemData()) {
    const std::string name = Trim(d->GroupName);
    if (name.empty()) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); }))
      names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(), LessText);
  return names;
}

// ------------------------------------------------------------------ visibility

void TnxScope::ApplyItemVisibility(TScopeCustomData& d, bool visible) {
  // The XY view's X item is the horizontal axis: it is never a curve there.
  if (plotMode_ && xItem_ && d.Item == xItem_) visible = false;
  d.Visible = visible;
  if (!d.Series) return;
  const bool shown = visible && !d.Series->EmptyItem();
  // In lap mode the lap curves are drawn in place of the item's own.
  d.Series->Active = shown && d.LapSeries.empty();
  d.Series->SetNotesVisible(d.Series->Active && NotesShown());
  // Each lap curve is drawn while the item is shown and its lap is selected.
  for (size_t i = 0; i < d.LapSeries.size(); ++i) d.LapSeries[i]->Active = shown && LapShown && LapShown(i);
  if (TRedFastChartAxis* axis = d.Series->Axis()) {
    // With a single value axis the active series alone shows its axis.
    axis->Visible = shown && (!chart_.SingleAxisMode() || d.Series->ActiveSeries());
    // The axis line counts the axis in separate mode's bands and pages; a
    // hidden item has none, nor an arrow to scroll it by.
    axis->AxisPen.Visible = shown;
    axis->ArrowTool().Active = axis->Visible;
  }
  chart_.Invalidate();
}

void TnxScope::RefreshAxisArrowTools() {
  // With one value axis shown the arrows follow the active series.
  if (chart_.SingleAxisMode()) return;
  for (TRedFastLineSeries* s : chart_.ItemSeries())
    if (s->LapNumber == 0 && s->Axis()) s->Axis()->ArrowTool().Active = s->Active;
  chart_.Invalidate();
}

// Passes the stored wish through ApplyItemVisibility again after NoData may have changed with the
// window or the tab.
void TnxScope::RefreshItemVisibility() {
  const size_t tab = size_t(currentTab_);
  for (TScopeCustomData* d : AllItemData()) {
    if (!d->Series) continue;
    d->Series->SetEmptyItem(tab < d->Tabs.size() && d->Tabs[tab].NoData);
    ApplyItemVisibility(*d, d->Visible);
  }
}

// Makes the focused row's item the active one. If it is hidden or has no data, the first item that
// can be shown takes its place, and if there is none, no series is active. A row without an item
// changes nothing.
void TnxScope::ApplyGridSelection(int focusedRow) {
  TScopeCustomData* focused = ItemDataOfRow(focusedRow);
  if (!focused) return;
  const size_t tab = size_t(currentTab_);
  auto showable = [tab](TScopeCustomData* d) {
    return d->Series && d->Visible && !(tab < d->Tabs.size() && d->Tabs[tab].NoData);
  };
  TScopeCustomData* active = showable(focused) ? focused : nullptr;
  const std::vector<TScopeCustomData*> items = AllItemData();
  if (!active)
    for (TScopeCustomData* d : items)
      if (showable(d)) {
        active = d;
        break;
      }
  for (TScopeCustomData* d : items) {
    if (!d->Series) continue;
    const bool isActive = d == active;
    d->Series->SetActiveSeries(isActive);
    for (TRedFastLineSeries* lap : d->LapSeries) lap->SetActiveSeries(isActive);
    if (TRedFastChartAxis* axis = d->Series->Axis()) {
      axis->Visible = chart_.SingleAxisMode() ? isActive : showable(d) && !d->Series->EmptyItem();
      axis->SetSelected(isActive);
    }
  }
  chart_.Invalidate();
}

void TnxScope::SetItemsColour(const std::vector<TScopeCustomData*>& items, TColor colour) {
  // The pale colour is the chosen one moved 80 % towards the background.
  const TColor pale = TnxGlobal::FadeColor(colour, chart_.Color, 80);
  for (TScopeCustomData* d : items) {
    if (!d->Series) continue;
    // Stored by item as well, so the choice survives when a forced read makes the item's data
    // again.
    colours_[d->Item] = colour;
    d->OutputPin->SetColour(colour);
    d->Series->TraceColour = colour;
    d->Series->PaleColour = pale;
  }
  chart_.Invalidate();
}

int TnxScope::CountActiveSeries() const {
  int n = 0;
  for (TRedFastLineSeries* s : chart_.ItemSeries()) n += s->Active ? 1 : 0;
  return n;
}

void TnxScope::SetDisplayMode(const std::vector<TScopeCustomData*>& items, uint8_t mode) {
  // The modes are set for all the items first: GetItemAxisRange reads the ranges of group members
  // through their own mode, and a half changed group would mix raw and physical values.
  for (TScopeCustomData* d : items) d->DisplayMode = mode;
  for (TScopeCustomData* d : items) {
    double lo, hi;
    GetItemAxisRange(*d, mode, lo, hi);
    d->Block(currentTab_).MinVal = lo;
    d->Block(currentTab_).MaxVal = hi;
    ApplyItemAxisRange(*d);
  }
  // The curves still hold values of the old mode, so the window is read again.
  ShowTimeRange(false, chart_.Time0(), chart_.Time1());
}

// ------------------------------------------------------------------ axes and groups

void TnxScope::SetUseRealDateTime(bool on, double base) {
  useRealDateTime_ = on;
  // The base is a date in days. Switching off leaves it as it was.
  if (on) realDateTimeBase_ = base;
  chart_.Invalidate();
}

std::string TnxScope::TimeAxisLabel(double seconds, const std::string& text) const {
  // The XY view's bottom axis carries its X item's values.
  if (plotMode_) return text;
  // No time before the data's start: its labels are empty.
  std::string number = text;
  // The text may carry thousands separators, as in "-1,250.5", which would keep it from being read
  // as a number.
  std::erase(number, ',');
  if (double value = 0; TryStrToFloat(number, value) && value < 0) return {};
  if (!useRealDateTime_) return text;
  // Dates count in days, hence the division by the 86400 seconds of a day: 43200 s adds half a
  // day.
  return FormatDateTime("mm/dd/yy hh:nn:ss", realDateTimeBase_ + seconds / 86400);
}

bool TnxScope::ApplyAxisSettings(bool fullTimeAxis, bool distanceTitle) {
  if (fullTimeAxis) {
    // MDF files, recordings and pin files count; calculated signals' do not.
    if (CollectFileNames(false).size() > 1) return false;
    // The start is taken from the shown tab of a recording, else from the first MDF channel's
    // file, else from the first PIN channel's file. Where none applies it stays 0.
    double base = 0;
    if (tabModeRoot_ && size_t(currentTab_) < tabModeRoot_->tabs.size()) {
      base = tabModeRoot_->tabs[size_t(currentTab_)].start;
    } else if (TmdfRoot* m = readers_.Mdf && mdf_ && mdf_->GetCount() > 0 ? mdf_->GetSignal(0)->root : nullptr;
               m && m->hd) {
      base = m->hd->recordingTime;
    } else if (pin_ && pin_->GetCount() > 0 && pin_->GetSignal(0)->Root) {
      base = pin_->GetSignal(0)->Root->TimeStamp;
    }
    SetUseRealDateTime(true, base);
  } else {
    SetUseRealDateTime(false);
  }
  // The XY view's bottom axis is its X item's.
  if (plotMode_) return false;
  chart_.BottomAxis().Title = distanceTitle ? "Distance [meters]" : useRealDateTime_ ? "Date logged" : "Time [seconds]";
  return true;
}

// Replaces the labels of items shown raw by hexadecimal ones and leaves other axes' text as it is.
std::string TnxScope::ValueAxisLabel(const TChartAxis& axis, double value, const std::string& text) const {
  const TScopeCustomData* d = FindItemByAxis(&axis);
  if (!d || d->DisplayMode != 0) return text;
  int bits = 0;
  switch (d->Kind) {
    case TScopeItemKind::Mdf:
      bits = static_cast<const TmdfCN*>(d->Item)->bitCount;
      break;
    case TScopeItemKind::Recording:
      bits = static_cast<const TyvdSignal*>(d->Item)->GetBitCount();
      break;
    case TScopeItemKind::Calculated:
      bits = static_cast<const TcsData*>(d->Item)->GetBitWidth();
      break;
    case TScopeItemKind::Pin:
      // A PIN channel states no raw width.
      return text;
  }
  // Every label of a raw axis is hexadecimal: a whole number of 64 bits,
  // negative ones as their two's complement and those from 2^63 on (an
  // unsigned 64-bit channel's upper half) as they are. A place beyond what
  // 64 bits hold (the margin above or below such a channel) gets no label
  // rather than a decimal one.
  uint64_t number = 0;
  if (!WholeNumberBits(std::nearbyint(value), number)) return {};
  // Two digits per started byte: 8 bits give two digits and 12 bits give four. A width of 0 is
  // treated as one byte.
  const int digits = std::max(1, (bits + 7) / 8) * 2;
  std::string hex;
  FastIntToHex64(number, digits, hex);
  return "0x" + hex;
}

// Rounds to three places before formatting, so 1.2346 becomes 1.235.
std::string AxisMarginText(double value) { return FormatFloat("#,##0.000", std::trunc(value * 1000 + 0.5) / 1000); }

// Room for value labels, found by measuring the ends of the items' ranges and adding 20. With
// several axes outside separate mode the axes take care of their own room, and 5 is enough.
int TnxScope::AxisMargin(const std::function<int(const std::string&)>& measure) const {
  if (!chart_.SingleAxisMode() && !chart_.Separate()) return 5;
  int widest = 5;
  for (TScopeCustomData* d : AllItemData()) {
    if (size_t(currentTab_) >= d->Tabs.size()) continue;
    const TTabValueRange& b = d->Block(currentTab_);
    for (double v : {b.MinVal, b.MaxVal})
      if (std::isfinite(v)) widest = std::max(widest, measure(AxisMarginText(v)));
  }
  return widest + 20;
}

TScopeCustomData* TnxScope::FindItemByAxis(const TChartAxis* axis) const {
  if (!axis) return nullptr;
  // An axis one curve draws on is that curve's item's, the only item whose
  // curve it is (a paint asks once per label of every axis).
  if (const auto* own = dynamic_cast<const TRedFastChartAxis*>(axis); own && own->Users() == 1 && own->Series())
    if (TScopeCustomData* d = FindItemData(own->Series()->Item); d && d->Series && d->Series->Axis() == axis) return d;
  for (TScopeCustomData* d : AllItemData())
    if (d->Series && d->Series->Axis() == axis) return d;
  return nullptr;
}

// The axis has moved already, so its range is copied to the item, and from there to the group when
// it has one.
void TnxScope::AxisArrowClicked(const TChartAxis* axis) {
  TScopeCustomData* d = FindItemByAxis(axis);
  if (!d) return;
  TTabValueRange& b = d->Block(currentTab_);
  b.MinVal = axis->Minimum;
  b.MaxVal = axis->Maximum;
  if (d->GroupID >= 0) ApplyItemAxisRange(*d);
  chart_.Invalidate();
}

// The item's stored range is the source: it goes to the item's own axis and to the ranges and axes
// of the other group members, so that a group keeps one scale.
void TnxScope::ApplyItemAxisRange(TScopeCustomData& d) {
  const TTabValueRange& b = d.Block(currentTab_);
  const double lo = b.MinVal, hi = b.MaxVal;
  if (d.Series && d.Series->Axis()) d.Series->Axis()->SetMinMax(lo, hi);
  if (d.GroupID < 0) return;
  for (TScopeCustomData* o : AllItemData()) {
    if (o == &d || o->GroupID != d.GroupID) continue;
    o->Block(currentTab_).MinVal = lo;
    o->Block(currentTab_).MaxVal = hi;
    if (o->Series && o->Series->Axis()) o->Series->Axis()->SetMinMax(lo, hi);
  }
}

// For a grouped item the range covers the full ranges of the members: 0 to 5 and 2 to 9 give 0 to
// 9. The item's own block follows the mode passed in, not the one it has set.
void TnxScope::GetItemAxisRange(TScopeCustomData& d, uint8_t mode, double& lo, double& hi) {
  const TTabInfo& t = d.Tabs[size_t(currentTab_)];
  const TTabValueRange& own = mode == 2 ? t.Phys : t.Hex;
  lo = own.FullMin;
  hi = own.FullMax;
  if (d.GroupID < 0) return;
  for (TScopeCustomData* o : AllItemData()) {
    if (o == &d || o->GroupID != d.GroupID) continue;
    lo = std::min(lo, o->Block(currentTab_).FullMin);
    hi = std::max(hi, o->Block(currentTab_).FullMax);
  }
}

int TnxScope::NextGroupNumber() const {
  int largest = -1;
  for (TScopeCustomData* d : AllItemData()) largest = std::max(largest, d->GroupID);
  // At least 1, since GroupLetters has no text for 0.
  return std::max(largest + 1, 1);
}

// Gives two or more items one range per tab that covers them and makes them a new group. Tabs are
// handled one by one, as the data may differ much between them.
void TnxScope::GroupAndRescale(const std::vector<TScopeCustomData*>& items) {
  if (items.size() < 2) return;
  const int number = NextGroupNumber();
  for (size_t tab = 0; tab < tabWindows_.size(); ++tab) {
    double lo = INFINITY, hi = -INFINITY;
    bool any = false;
    for (TScopeCustomData* d : items) {
      // A tab that has not been read has no range yet; it would drag the common range to
      // meaningless values.
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      any = true;
      // Starting from infinity lets the first value win, and a NAN bound is passed over because
      // comparisons with it are false.
      lo = std::min(lo, d->Block(int(tab)).FullMin);
      hi = std::max(hi, d->Block(int(tab)).FullMax);
    }
    if (!any) continue;
    ExpandRange(lo, hi);
    for (TScopeCustomData* d : items) {
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      TTabValueRange& b = d->Block(int(tab));
      b.MinVal = b.AxisMin = lo;
      b.MaxVal = b.AxisMax = hi;
      // The axis shows the current tab, so ranges of other tabs are stored and not applied.
      if (int(tab) == currentTab_ && d->Series && d->Series->Axis()) d->Series->Axis()->SetMinMax(lo, hi);
    }
  }
  for (TScopeCustomData* d : items) {
    d->GroupID = number;
    d->GroupName = GroupLetters(number);
  }
  GroupingDone();
}

// Proposes a range for the scaling dialog. Items that already share a range get it back unchanged;
// otherwise it is the full range of them all with a margin. An empty list gives NAN for both.
void TnxScope::ProposeScaleTo(const std::vector<TScopeCustomData*>& items, double& lo, double& hi) {
  lo = NAN;
  hi = NAN;
  if (items.empty()) return;
  bool same = true;
  const TTabValueRange& first = items.front()->Block(currentTab_);
  double fullLo = INFINITY, fullHi = -INFINITY;
  for (TScopeCustomData* d : items) {
    const TTabValueRange& b = d->Block(currentTab_);
    same = same && b.MinVal == first.MinVal && b.MaxVal == first.MaxVal;
    fullLo = std::min(fullLo, b.FullMin);
    fullHi = std::max(fullHi, b.FullMax);
  }
  if (same) {
    lo = first.MinVal;
    hi = first.MaxVal;
    return;
  }
  lo = fullLo;
  hi = fullHi;
  ExpandRange(lo, hi);
}

// Applies the same typed range to all read tabs, unlike GroupAndRescale, which works one out per
// tab. KeepRange holds it against later live values.
void TnxScope::GroupAndScaleTo(const std::vector<TScopeCustomData*>& items, double lo, double hi) {
  const int number = NextGroupNumber();
  for (TScopeCustomData* d : items) {
    for (size_t tab = 0; tab < d->Tabs.size(); ++tab) {
      if (!d->Tabs[tab].Initialized) continue;
      d->Tabs[tab].KeepRange = true;
      TTabValueRange& b = d->Block(int(tab));
      b.MinVal = b.AxisMin = lo;
      b.MaxVal = b.AxisMax = hi;
    }
    if (d->Series && d->Series->Axis()) d->Series->Axis()->SetMinMax(lo, hi);
    d->GroupID = number;
    d->GroupName = GroupLetters(number);
  }
  GroupingDone();
}

// Groups the listed rows whose units match, ignoring case and surrounding blanks. Items without
// units stay ungrouped. It works from rows_, so with a group selected it concerns that group's
// items alone.
void TnxScope::GroupByUnits() {
  std::vector<TScopeCustomData*> listed;
  for (const TScopeGridRow& r : rows_)
    if (TScopeCustomData* d = FindItemData(r.Item)) listed.push_back(d);
  // Old groups are dissolved first, so an item without units does not keep an earlier one.
  for (TScopeCustomData* d : listed) {
    d->GroupID = -1;
    d->GroupName.clear();
  }
  for (size_t tab = 0; tab < tabWindows_.size(); ++tab) {
    std::vector<std::string> units;
    std::vector<std::pair<double, double>> ranges;
    for (TScopeCustomData* d : listed) {
      if (tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      const std::string u = Trim(GetItemUnits(*d));
      if (u.empty()) continue;
      // A unit's position in the list serves as the group number and as the index of its range:
      // with V, A, V the items get 0, 1 and 0.
      size_t index = 0;
      while (index < units.size() && !SameText(units[index], u)) ++index;
      if (index == units.size()) {
        units.push_back(u);
        ranges.emplace_back(INFINITY, -INFINITY);
      }
      d->GroupID = int(index);
      d->GroupName = "[" + units[index] + "]";
      ranges[index].first = std::min(ranges[index].first, d->Block(int(tab)).FullMin);
      ranges[index].second = std::max(ranges[index].second, d->Block(int(tab)).FullMax);
    }
    // The margin is added once the range is complete; done item by item it would grow with each
    // member.
    for (auto& [lo, hi] : ranges) ExpandRange(lo, hi);
    for (TScopeCustomData* d : listed) {
      if (d->GroupID < 0 || tab >= d->Tabs.size() || !d->Tabs[tab].Initialized) continue;
      TTabValueRange& b = d->Block(int(tab));
      b.MinVal = b.AxisMin = ranges[size_t(d->GroupID)].first;
      b.MaxVal = b.AxisMax = ranges[size_t(d->GroupID)].second;
      if (int(tab) == currentTab_ && d->Series && d->Series->Axis()) d->Series->Axis()->SetMinMax(b.MinVal, b.MaxVal);
    }
  }
  GroupingDone();
}

void TnxScope::ResetScaling(const std::vector<TScopeCustomData*>& items) {
  Ungroup(items);
  GroupingDone();
}

// Gives items back the full range of their first read, in both raw and physical form, and takes
// them out of their group. Tabs that were not read are left alone.
void TnxScope::Ungroup(const std::vector<TScopeCustomData*>& items) {
  for (TScopeCustomData* d : items) {
    for (TTabInfo& t : d->Tabs) {
      if (!t.Initialized) continue;
      for (TTabValueRange* b : {&t.Hex, &t.Phys}) {
        b->MinVal = b->AxisMin = b->FullMin;
        b->MaxVal = b->AxisMax = b->FullMax;
      }
      t.KeepRange = false;
    }
    const TTabValueRange& b = d->Block(currentTab_);
    if (d->Series && d->Series->Axis()) d->Series->Axis()->SetMinMax(b.FullMin, b.FullMax);
    d->GroupID = -1;
    d->GroupName.clear();
  }
  // The group shown may have lost its last member; the selection is then dropped, or the grid
  // would stay empty.
  if (!SelectedGroup.empty()) {
    const std::vector<std::string> tabs = AxisGroupTabs();
    if (std::none_of(tabs.begin(), tabs.end(), [&](const std::string& n) { return SameText(n, SelectedGroup); }))
      SelectedGroup.clear();
  }
}

void TnxScope::GroupingDone(bool resetMarks) {
  marksReset_ = resetMarks && !SelectedGroup.empty();
  FillItemGrid();
  Changed();
}

// The members are collected before Ungroup clears the names they are found by.
void TnxScope::CloseGroup(const std::string& name) {
  std::vector<TScopeCustomData*> members;
  for (TScopeCustomData* d : AllItemData())
    if (d->GroupName == name) members.push_back(d);
  if (SameText(SelectedGroup, name)) SelectedGroup.clear();
  Ungroup(members);
  // The closed tab was not the one shown: the group listed keeps its rows,
  // marks and focus.
  GroupingDone(false);
}

// Joins the ranges again for the current tab after items were read for the first time, so a group
// does not fall back to separate scales.
void TnxScope::SyncAxisGroups() {
  if (AxisGroupTabs().empty()) return;
  const std::vector<TScopeCustomData*> items = AllItemData();
  std::map<int, std::pair<double, double>> ranges;
  for (TScopeCustomData* d : items) {
    if (d->GroupID < 0) continue;
    auto [it, fresh] = ranges.try_emplace(d->GroupID, INFINITY, -INFINITY);
    it->second.first = std::min(it->second.first, d->Block(currentTab_).FullMin);
    it->second.second = std::max(it->second.second, d->Block(currentTab_).FullMax);
  }
  // Done after all members are counted, so the margin is added a single time per group.
  for (auto& [id, r] : ranges) ExpandRange(r.first, r.second);
  for (TScopeCustomData* d : items) {
    if (d->GroupID < 0) continue;
    TTabValueRange& b = d->Block(currentTab_);
    b.MinVal = b.AxisMin = ranges[d->GroupID].first;
    b.MaxVal = b.AxisMax = ranges[d->GroupID].second;
    if (d->Series && d->Series->Axis()) d->Series->Axis()->SetMinMax(b.MinVal, b.MaxVal);
  }
}

// ------------------------------------------------------------------ files and offsets

std::vector<std::string> TnxScope::CollectFileNames(bool withCalculated) const {
  std::vector<std::string> names;
  for (TScopeCustomData* d : AllItemData()) {
    if (!withCalculated && d->Kind == TScopeItemKind::Calculated) continue;
    const std::string name = ItemFileName(*d);
    auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return !LessText(n, name); });
    if (at != names.end() && SameText(*at, name)) continue;
    names.insert(at, name);
  }
  return names;
}

std::vector<TScopeCustomData*> TnxScope::FileItems(const std::string& path) const {
  std::vector<TScopeCustomData*> items;
  for (TScopeCustomData* d : AllItemData())
    if (SameText(ItemFileName(*d), path)) items.push_back(d);
  return items;
}

// Compares the offsets exactly and gives NAN when they differ or the list is empty. With 1, 1 and
// 2 the third item ends the loop.
double TnxScope::CommonTimeOffset(const std::vector<TScopeCustomData*>& items) const {
  double offset = NAN;
  for (size_t i = 0; i < items.size(); ++i) {
    const double o = items[i]->Tabs[size_t(currentTab_)].OffsetTime;
    if (i == 0)
      offset = o;
    else if (o != offset)
      return NAN;
  }
  return offset;
}

double TnxScope::GetFileTimeOffset(const std::string& path) const { return CommonTimeOffset(FileItems(path)); }

std::vector<TScopeFileRow> TnxScope::FilesRows() const {
  std::vector<TScopeFileRow> rows;
  for (const std::string& path : CollectFileNames()) {
    const double offset = GetFileTimeOffset(path);
    // NAN from the common offset means that the file's items disagree, which is shown as mixed.
    rows.push_back({path, ExtractFileName(path), ExtractFileDir(path),
                    std::isnan(offset) ? std::string("mixed") : FloatToStr(offset) + " sec"});
  }
  return rows;
}

// The offset belongs to the current tab alone. The window is read again because the shift takes
// effect while samples are read.
void TnxScope::SetTimeOffset(const std::vector<TScopeCustomData*>& items, double offset) {
  for (TScopeCustomData* d : items) d->Tabs[size_t(currentTab_)].OffsetTime = offset;
  ShowTimeRange(false, chart_.Time0(), chart_.Time1());
  Changed();
}

// Fills in what the scope itself knows; the remaining inputs keep their defaults for the caller to
// set before ComputeScopeActions.
TScopeActionInputs TnxScope::ActionInputs() const {
  TScopeActionInputs in;
  in.RecordingEmpty = IsRecordingEmpty();
  in.TabMode = tabModeRoot_ != nullptr;
  in.LiveChannels = pin_ && pin_->HasLiveChannels();
  in.MdfGpsItem = mdf_ && mdf_->Roots.size() == 1 && mdf_->Roots.front()->FindChannel("Sorva GPS");
  in.CursorsChecked = chart_.CursorsVisible();
  in.SeparateChecked = chart_.Separate();
  in.CalculatedSetExists = cs_ != nullptr;
  in.CalculatedSetHasItems = cs_ && cs_->GetCount() > 0;
  in.ActiveSeries = CountActiveSeries();
  return in;
}
