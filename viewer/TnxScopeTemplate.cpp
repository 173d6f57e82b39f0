/*
 * Saves a scope's look as an ini file and lays it over the items of the open file again.
 * CaptureTemplate fills a TScopeTemplate from the chart, the tab windows and the item data, and
 * WriteScopeTemplate turns it into sections. On the way back ReadScopeTemplate fills such a model;
 * LoadTemplateItems then looks its items up in the open file, rebuilds the scope from those found
 * and applies looks, offsets, windows and notes. The two sides share nothing but the model, so a
 * new item value has to be handled in all four functions.
 */
#include "viewer/TnxScopeTemplate.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignal.h"
#include "recording/TyvdSignalSet.h"

namespace {

const char* const kSettings = "ScopeSettings";
const char* const kNotes = "Notes";
const char* const kFormat = "TamrixScopeTemplate";

std::string ItemSection(size_t n) { return "Item" + std::to_string(n); }
std::string TabKey(size_t i) { return "ScopeTab" + std::to_string(i); }

void AppendHex(std::string& out, double v) {
  static const char digits[] = "0123456789ABCDEF";
  uint8_t bytes[8];
  std::memcpy(bytes, &v, 8);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
}

// Eight digit pairs from `at`, lowest byte first; a pair that is no
// hexadecimal number (or lies past the key's end) throws EConvertError.
double ReadHex(const std::string& key, size_t at) {
  uint8_t bytes[8];
  for (size_t i = 0; i < 8; ++i) {
    // The min keeps substr from throwing out_of_range on a short key; the empty rest leaves a bare
    // "$", which fails as a number instead.
    const size_t from = std::min(key.size(), at + 2 * i);
    bytes[i] = uint8_t(StrToInt("$" + key.substr(from, 2)));
  }
  double v = 0;
  std::memcpy(&v, bytes, 8);
  return v;
}

// The search goes on behind the inserted text, so a replacement is not searched again. `from` must
// not be empty: it would match at every place and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The name under which a channel goes into the template; LoadTemplateItems hands it to FindChannel
// to get the channel back.
std::string MdfChannelName(const TmdfCN& c) { return c.name.empty() ? c.shortName : c.name; }

}  // namespace

std::string ScopeNoteKey(double time, double value) {
  std::string key = "HexX(";
  AppendHex(key, time);
  key += ") HexY(";
  AppendHex(key, value);
  key += ")";
  return key;
}

// The first number takes characters 5 to 20, the separator 21 to 27 and the second number starts
// at 28. The length test only makes sure that both fixed parts can be compared; a second number
// cut short passes it and throws in ReadHex. The closing bracket is not checked.
bool ParseScopeNoteKey(const std::string& key, double& time, double& value) {
  if (key.size() < 28 || key.compare(0, 5, "HexX(") != 0 || key.compare(21, 7, ") HexY(") != 0) return false;
  time = ReadHex(key, 5);
  value = ReadHex(key, 28);
  return true;
}

// CR carries the line break, so CR LF gives one mark, not two. The text "a", CR, LF, "b=c" is
// stored as a\nb\eqc and decoded with a CR alone between a and b.
std::string EncodeScopeNoteText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') continue;
    if (c == '\r')
      out += "\\n";
    else if (c == '=')
      out += "\\eq";
    else
      out += c;
  }
  return out;
}

std::string DecodeScopeNoteText(const std::string& text) {
  return ReplaceAll(ReplaceAll(text, "\\n", "\r"), "\\eq", "=");
}

bool WriteScopeTemplate(const std::string& path, const TScopeTemplate& t, const std::string& applicationName,
                        std::string& error) {
  TMemIniFile ini(path);
  // The ini object starts with what the file at `path` already holds. Without the clear, higher
  // numbered item sections of a longer old template would stay, and the reader, which counts up
  // until a Name is missing, would take them in.
  ini.Clear();
  const std::string s = kSettings;
  ini.WriteString(s, "FileFormat", kFormat);
  ini.WriteString(s, "FileVersion", "1.0");
  ini.WriteString(s, "ApplicationName", applicationName);
  ini.WriteBool(s, "SeparateMode", t.SeparateMode);
  ini.WriteBool(s, "StepMode", t.StepMode);
  ini.WriteBool(s, "MultiAxisMode", t.MultiAxisMode);
  ini.WriteBool(s, "ShowPoints", t.ShowPoints);
  ini.WriteBool(s, "ShowLabels", t.ShowLabels);
  ini.WriteBool(s, "ShowDTCs", t.ShowDTCs);
  ini.WriteBool(s, "ShowEvents", t.ShowEvents);
  ini.WriteBool(s, "ShowLocator", t.ShowLocator);
  ini.WriteBool(s, "ShowCursors", t.ShowCursors);
  ini.WriteFloat(s, "Cursor1", t.Cursor1);
  ini.WriteFloat(s, "Cursor2", t.Cursor2);
  ini.WriteInteger(s, "ScopeColor", t.ScopeColor);
  ini.WriteInteger(s, "AxisColor", t.AxisColor);
  for (size_t i = 0; i < t.TabWindows.size(); ++i) {
    const TScopeTabWindow& w = t.TabWindows[i];
    ini.WriteFloat(s, TabKey(i) + "ScopeStartTime", w.ScopeStartTime);
    ini.WriteFloat(s, TabKey(i) + "ScopeEndTime", w.ScopeEndTime);
    ini.WriteFloat(s, TabKey(i) + "Time0", w.Time0);
    ini.WriteFloat(s, TabKey(i) + "Time1", w.Time1);
    ini.WriteInteger(s, TabKey(i) + "GPSPointCounter", w.GPSPointCounter);
    ini.WriteBool(s, TabKey(i) + "GPSVisible", w.GPSVisible);
  }
  ini.WriteBool(s, "ItemListVisible", t.ItemListVisible);
  ini.WriteBool(s, "FileListVisible", t.FileListVisible);
  ini.WriteBool(s, "ExplorerVisible", t.ExplorerVisible);
  ini.WriteInteger(s, "ItemListActiveAxisGroup", t.ItemListActiveAxisGroup);

  for (size_t n = 0; n < t.Items.size(); ++n) {
    const TScopeTemplateItem& item = t.Items[n];
    const std::string sec = ItemSection(n);
    ini.WriteString(sec, "Name", item.Name);
    // Left out for MDF items; the reader then gives an empty path and handle -1, which the lookup
    // in LoadTemplateItems takes as not given.
    if (t.Recording) {
      ini.WriteString(sec, "Path", item.Path);
      ini.WriteInteger(sec, "Handle", item.Handle);
    }
    ini.WriteInteger(sec, "GroupID", item.GroupID);
    ini.WriteString(sec, "GroupName", item.GroupName);
    ini.WriteBool(sec, "Visible", item.Visible);
    ini.WriteInteger(sec, "DisplayMode", item.DisplayMode);
    ini.WriteInteger(sec, "Color", item.Color);
    ini.WriteInteger(sec, "LineWidth", item.LineWidth);
    ini.WriteInteger(sec, "LineStyle", item.LineStyle);
    // Of these values the reader takes back only the three offsets. OffsetTime must be written for
    // each tab, as its absence is what ends the reader's tab loop.
    for (size_t j = 0; j < item.Tabs.size(); ++j) {
      const TTabInfo& tab = item.Tabs[j];
      const std::string k = "Tab" + std::to_string(j);
      ini.WriteBool(sec, k + "Initialized", tab.Initialized);
      ini.WriteBool(sec, k + "DoScale", tab.DoScale);
      ini.WriteBool(sec, k + "DoScaleBegin", tab.DoScaleBegin);
      ini.WriteFloat(sec, k + "OffsetTime", tab.OffsetTime);
      ini.WriteFloat(sec, k + "HexMinVal", tab.Hex.MinVal);
      ini.WriteFloat(sec, k + "HexMaxVal", tab.Hex.MaxVal);
      ini.WriteFloat(sec, k + "HexOffset", double(tab.Hex.Offset));
      ini.WriteFloat(sec, k + "PhysMinVal", tab.Phys.MinVal);
      ini.WriteFloat(sec, k + "PhysMaxVal", tab.Phys.MaxVal);
      ini.WriteFloat(sec, k + "PhysOffset", double(tab.Phys.Offset));
    }
  }
  // Position and value are the key itself, so a note returns to exactly the same point.
  for (const TScopeTemplateNote& note : t.Notes)
    ini.WriteString(kNotes, ScopeNoteKey(note.Time, note.Value), EncodeScopeNoteText(note.Text));
  if (!ini.UpdateFile()) {
    error = "The template file \"" + path + "\" cannot be written.";
    return false;
  }
  return true;
}

// `t` should come in filled with the present state, since its values are the defaults for missing
// settings. Both early returns leave it untouched. NoteError is set only when a key fails and not
// cleared here, so it should come in empty.
bool ReadScopeTemplate(const std::string& path, TScopeTemplate& t) {
  if (!FileExists(path)) return false;
  TMemIniFile ini(path);
  const std::string s = kSettings;
  if (ini.ReadString(s, "FileFormat", "") != kFormat) return false;
  t.SeparateMode = ini.ReadBool(s, "SeparateMode", t.SeparateMode);
  t.StepMode = ini.ReadBool(s, "StepMode", t.StepMode);
  t.MultiAxisMode = ini.ReadBool(s, "MultiAxisMode", t.MultiAxisMode);
  t.ShowPoints = ini.ReadBool(s, "ShowPoints", t.ShowPoints);
  t.ShowLabels = ini.ReadBool(s, "ShowLabels", t.ShowLabels);
  t.ShowDTCs = ini.ReadBool(s, "ShowDTCs", t.ShowDTCs);
  t.ShowEvents = ini.ReadBool(s, "ShowEvents", t.ShowEvents);
  t.ShowLocator = ini.ReadBool(s, "ShowLocator", t.ShowLocator);
  t.ShowCursors = ini.ReadBool(s, "ShowCursors", t.ShowCursors);
  t.Cursor1 = ini.ReadFloat(s, "Cursor1", t.Cursor1);
  t.Cursor2 = ini.ReadFloat(s, "Cursor2", t.Cursor2);
  t.ScopeColor = ini.ReadInt64(s, "ScopeColor", t.ScopeColor);
  t.AxisColor = ini.ReadInt64(s, "AxisColor", t.AxisColor);
  // Every tab window the file holds, beyond those of the scope as it is
  // before the load: the scope may have more tabs once the items are laid in.
  while (ini.ValueExists(s, TabKey(t.TabWindows.size()) + "ScopeStartTime")) t.TabWindows.push_back(TScopeTabWindow{});
  for (size_t i = 0; i < t.TabWindows.size(); ++i) {
    TScopeTabWindow& w = t.TabWindows[i];
    w.ScopeStartTime = ini.ReadFloat(s, TabKey(i) + "ScopeStartTime", w.ScopeStartTime);
    w.ScopeEndTime = ini.ReadFloat(s, TabKey(i) + "ScopeEndTime", w.ScopeEndTime);
    w.Time0 = ini.ReadFloat(s, TabKey(i) + "Time0", w.Time0);
    w.Time1 = ini.ReadFloat(s, TabKey(i) + "Time1", w.Time1);
    w.GPSVisible = ini.ReadBool(s, TabKey(i) + "GPSVisible", w.GPSVisible);
  }
  t.ItemListVisible = ini.ReadBool(s, "ItemListVisible", t.ItemListVisible);
  t.FileListVisible = ini.ReadBool(s, "FileListVisible", t.FileListVisible);
  t.ExplorerVisible = ini.ReadBool(s, "ExplorerVisible", t.ExplorerVisible);
  t.ItemListActiveAxisGroup = ini.ReadInteger(s, "ItemListActiveAxisGroup", t.ItemListActiveAxisGroup);

  t.Items.clear();
  // Items are numbered from 0 without gaps: if Item2 has no Name, Item3 and later ones are not
  // read.
  for (size_t n = 0;; ++n) {
    const std::string sec = ItemSection(n);
    if (!ini.ValueExists(sec, "Name")) break;
    TScopeTemplateItem item;
    item.Name = ini.ReadString(sec, "Name", "");
    item.Path = ini.ReadString(sec, "Path", "");
    item.Handle = ini.ReadInteger(sec, "Handle", -1);
    item.GroupID = ini.ReadInteger(sec, "GroupID", item.GroupID);
    item.GroupName = ini.ReadString(sec, "GroupName", item.GroupName);
    item.Visible = ini.ReadBool(sec, "Visible", item.Visible);
    item.DisplayMode = ini.ReadInteger(sec, "DisplayMode", item.DisplayMode);
    // -1 marks a colour, width or style the file does not give; LoadTemplateItems then leaves that
    // of the new curve alone. The wide type lets -1 stand apart from the colours.
    item.Color = ini.ReadInt64(sec, "Color", -1);
    item.LineWidth = ini.ReadInteger(sec, "LineWidth", -1);
    item.LineStyle = ini.ReadInteger(sec, "LineStyle", -1);
    for (size_t j = 0;; ++j) {
      const std::string k = "Tab" + std::to_string(j);
      if (!ini.ValueExists(sec, k + "OffsetTime")) break;
      TTabInfo tab;
      tab.OffsetTime = ini.ReadFloat(sec, k + "OffsetTime", 0);
      tab.Hex.Offset = ini.ReadFloat(sec, k + "HexOffset", 0);
      tab.Phys.Offset = ini.ReadFloat(sec, k + "PhysOffset", 0);
      item.Tabs.push_back(tab);
    }
    t.Items.push_back(std::move(item));
  }

  t.Notes.clear();
  std::vector<std::string> keys;
  ini.ReadSection(kNotes, keys);
  for (const std::string& key : keys) {
    TScopeTemplateNote note;
    // A key of the notes' shape whose digits are no number ends the notes
    // there: the load stops with the conversion's message.
    try {
      // A key of another shape is skipped and the loop goes on; only bad digits end it. The
      // function still returns true then, and LoadTemplateItems reports the failure after applying
      // the rest.
      if (!ParseScopeNoteKey(key, note.Time, note.Value)) continue;
    } catch (const EConvertError& e) {
      t.NoteError = e.what();
      break;
    }
    const std::string text = ini.ReadString(kNotes, key, "");
    if (Trim(text).empty()) continue;
    note.Text = DecodeScopeNoteText(text);
    t.Notes.push_back(std::move(note));
  }
  return true;
}

// ------------------------------------------------------------------ the scope's side

int TnxScope::CountSourceFiles() const {
  if (!mdf_ || !yvd_ || !pin_) return 0;
  // The set counts a file once however many items come from it. Calculated items are left out.
  std::set<std::string> files;
  for (const TScopeCustomData* d : AllItemData())
    if (d->Kind != TScopeItemKind::Calculated) files.insert(ItemFileName(*d));
  return int(files.size());
}

void TnxScope::CaptureTemplate(TScopeTemplate& t) const {
  t.ShowCursors = chart_.CursorsVisible();
  t.Cursor1 = chart_.Cursor1();
  t.Cursor2 = chart_.Cursor2();
  t.ScopeColor = chart_.BackgroundColor;
  t.AxisColor = chart_.DefaultColor();
  // Each tab's window as its record holds it: the one shown when the user
  // last left the tab.
  t.TabWindows = tabWindows_;
  t.Items.clear();
  // While the sample locator dims the other curves their drawn colour is the
  // pale one: their own colour is then the trace colour.
  const bool dimmed = chart_.Locator() != nullptr;
  // Copies what the scope knows of an item. Without a curve the colour, width and style keep the
  // defaults of TScopeTemplateItem.
  auto state = [dimmed](TScopeTemplateItem& item, const TScopeCustomData& d) {
    item.GroupID = d.GroupID;
    item.GroupName = d.GroupName;
    // An item hidden because it serves as X axis is stored as visible, so that the plot's setup
    // does not hide it after a load.
    item.Visible = d.HiddenAsXAxis ? true : d.Visible;
    item.DisplayMode = d.DisplayMode;
    if (d.Series) {
      item.Color = dimmed ? d.Series->TraceColour : d.Series->Colour();
      item.LineWidth = d.Series->LineWidth();
      item.LineStyle = int32_t(d.Series->LineStyle());
    }
    item.Tabs = d.Tabs;
  };
  t.Recording = false;
  // MDF items win when both sets hold some. Recording stays false unless recording items are
  // taken, and it decides whether paths and handles are written.
  if (mdf_ && mdf_->GetCount() > 0) {
    for (int i = 0; i < mdf_->GetCount(); ++i) {
      TmdfCN* c = mdf_->GetSignal(i);
      if (IsTimeChannel(c)) continue;
      TScopeTemplateItem item;
      item.Name = MdfChannelName(*c);
      // An item without scope data is still listed, with default looks, so that a load brings it
      // back.
      if (const TScopeCustomData* d = FindItemData(c)) state(item, *d);
      t.Items.push_back(std::move(item));
    }
  } else if (yvd_ && yvd_->GetCount() > 0) {
    t.Recording = true;
    for (int i = 0; i < yvd_->GetCount(); ++i) {
      TyvdSignal* s = yvd_->GetSignal(i);
      TScopeTemplateItem item;
      item.Name = s->Name;
      item.Path = s->Path;
      item.Handle = s->itemHandle;
      if (const TScopeCustomData* d = FindItemData(s)) state(item, *d);
      t.Items.push_back(std::move(item));
    }
  }
  t.Notes.clear();
  for (const auto& note : chart_.ScopeNotes()) t.Notes.push_back({note->Time, note->NoteValue, note->NoteText});
}

// Rebuilds the scope in a fixed order: find the file's root, build the new set, clear and refill
// the scope, then apply the looks. The root and the set must come first, because they are found
// through the present items, which the clear takes away. The result is false only for a damaged
// note key; true is also returned when a set is missing and nothing was done.
bool TnxScope::LoadTemplateItems(const TScopeTemplate& t) {
  if (!mdf_ || !yvd_ || !cs_ || !pin_) return true;
  TmdfRoot* mdfRoot = nullptr;
  TyvdRoot* yvdRoot = nullptr;
  if (mdf_->GetCount() > 0) {
    for (int i = 0; i < mdf_->GetCount() && !mdfRoot; ++i) mdfRoot = mdf_->GetSignal(i)->root;
  } else if (yvd_->GetCount() > 0) {
    yvdRoot = yvd_->GetSignal(0)->root;
  }
  std::unique_ptr<TmdfSignalSet> mdfSet;
  std::unique_ptr<TyvdSignalSet> yvdSet;
  // The template names the items; the new set lists them in the file's order.
  if (mdfRoot && readers_.Mdf) {
    // Names the file does not have are dropped here, so a template can be laid over a file that
    // holds only some of its items.
    std::set<const TmdfCN*> named;
    for (const TScopeTemplateItem& item : t.Items)
      if (const TmdfCN* c = mdfRoot->FindChannel(item.Name)) named.insert(c);
    mdfSet = readers_.Mdf->CreateSignalSet();
    for (TmdfCN* c : mdfRoot->channels)
      if (named.count(c) && !mdfSet->Contains(c)) mdfSet->Add(c);
  } else if (yvdRoot && readers_.Yvd) {
    std::set<const TyvdSignal*> named;
    for (const TScopeTemplateItem& item : t.Items) {
      // The path with the name is tried first, then the handle, and the name alone when neither is
      // given. Handle -1 has to be ruled out before the cast, which would turn it into 65535.
      const TyvdSignal* s = !item.Path.empty()  ? yvdRoot->FindSignalByPath(item.Path, item.Name)
                            : item.Handle == -1 ? yvdRoot->FindSignalByName(item.Name)
                                                : yvdRoot->FindSignalByHandle(uint16_t(item.Handle));
      if (s) named.insert(s);
    }
    yvdSet = readers_.Yvd->CreateSignalSet();
    for (const auto& owned : yvdRoot->signals) {
      TyvdSignal* s = owned.get();
      if (!named.count(s) || yvdSet->IndexOf(s) >= 0) continue;
      // A signal with a negative recording index gets index 0 before it joins the set; one chosen
      // already is kept.
      if (s->recordingIndex < 0) s->SetRecordingIndex(0);
      yvdSet->Add(s);
    }
    // No recording tab is chosen for them yet.
    yvdSet->SetTabForAll(-1);
  }
  // Emptying the scope here is not the user's closing of it, and what shows
  // the items' figures stays for the template's items.
  auto onEmpty = std::move(OnEmptyScope);
  // A moved-from std::function may still hold a target, so it is emptied explicitly. The handler
  // returns only after the refill.
  OnEmptyScope = nullptr;
  {
    // Lives for this block only, so it covers the clear and both additions and ends before the
    // range is shown.
    const TOpening opening(opening_);
    ClearScope();
    if (mdfSet) AddMDFItems(std::move(mdfSet));
    if (yvdSet) AddYVDItems(std::move(yvdSet));
  }
  OnEmptyScope = std::move(onEmpty);
  showPointsArmed_ = false;
  ShowTimeRange(true, 0, -1);
  FillItemGrid();

  for (const TScopeTemplateItem& item : t.Items) {
    void* object = nullptr;
    if (mdfRoot)
      object = mdfRoot->FindChannel(item.Name);
    else if (yvdRoot)
      object =
          item.Handle != -1 ? yvdRoot->FindSignalByHandle(uint16_t(item.Handle)) : yvdRoot->FindSignalByName(item.Name);
    // Looks are applied to the data made by the refill; any pointer to item data from before the
    // clear would be stale. Items not found are passed over.
    TScopeCustomData* d = object ? FindItemData(object) : nullptr;
    if (!d) continue;
    d->GroupID = item.GroupID;
    d->GroupName = item.GroupName;
    // The number comes from a file, so it is limited before the narrowing: 5 becomes 2 and -3
    // becomes 0, while a bare cast would turn 258 into 2 and -3 into 253.
    d->DisplayMode = uint8_t(std::clamp(item.DisplayMode, 0, 2));
    ApplyItemVisibility(*d, item.Visible);
    if (d->Series) {
      if (item.Color >= 0) SetItemsColour({d}, TColor(item.Color));
      if (item.LineWidth > 0) d->Series->SetLineWidth(item.LineWidth);
      if (item.LineStyle >= 0 && item.LineStyle <= int(TPenStyle::psClear))
        d->Series->SetLineStyle(TPenStyle(item.LineStyle));
    }
    // Stops at the shorter list. Only offsets are copied; the value ranges stay those of the data
    // now loaded.
    for (size_t j = 0; j < item.Tabs.size() && j < d->Tabs.size(); ++j) {
      d->Tabs[j].OffsetTime = item.Tabs[j].OffsetTime;
      d->Tabs[j].Hex.Offset = item.Tabs[j].Hex.Offset;
      d->Tabs[j].Phys.Offset = item.Tabs[j].Phys.Offset;
    }
  }

  // Windows beyond the scope's tabs are ignored, and tabs beyond the template's windows keep their
  // own.
  for (size_t i = 0; i < tabWindows_.size() && i < t.TabWindows.size(); ++i) {
    TScopeTabWindow& w = tabWindows_[i];
    w.ScopeStartTime = t.TabWindows[i].ScopeStartTime;
    w.ScopeEndTime = t.TabWindows[i].ScopeEndTime;
    w.Time0 = t.TabWindows[i].Time0;
    w.Time1 = t.TabWindows[i].Time1;
    w.GPSVisible = t.TabWindows[i].GPSVisible;
  }
  chart_.BackgroundColor = chart_.Color = TColor(t.ScopeColor);
  chart_.SetDefaultColor(TColor(t.AxisColor));
  chart_.ClearScopeNotes();
  for (const TScopeTemplateNote& note : t.Notes) chart_.AddScopeNote(note.Time, note.Value, note.Text);
  // A damaged note key stopped the read: what came before it stays applied.
  if (!t.NoteError.empty()) return false;

  SyncAxisGroups();
  // The chart's window again: the whole time range shown after the items
  // were laid in.
  const double t0 = chart_.Time0(), t1 = chart_.Time1();
  // The range is the chart's own, not one of the tab windows copied above; the mode only decides
  // which call shows it.
  if (plotMode_)
    ShowXYRange(false, t0, t1);
  else
    ShowTimeRange(false, t0, t1);
  FillItemGrid();
  Changed();
  return true;
}
