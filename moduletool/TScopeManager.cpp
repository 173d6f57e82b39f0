/*
 * Holds the scope channels of live measurement, stores their names and states in an ini file, and
 * turns traced frames into sampled values. The manager owns a name table per node and the signal
 * list: AddSignal writes a signal's name into the table, RefreshSignalNames copies names back for
 * the current node. LoadFromFile builds signals through OnCreateSignal, which must be set first.
 * ProcessTraceFrame decodes a frame with DecodeChannelValue, converts through the
 * TConvTableManager and feeds the signals; LinearChannelScale and ChannelConversionKey describe
 * that same conversion.
 */
#include "moduletool/TScopeManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/CUnitNXUtils.h"
#include "foundation/CommonFunc.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"

namespace qdek::moduletool {

// ---------------------------------------------------------------- list

int TQDekSignalList::AddOrUpdate(std::unique_ptr<TQDekSignal> signal) {
  if (!signal) return 0;
  // An entry with the same label stays in place and takes over the state; its ChannelIndex is left
  // alone, and the passed signal is destroyed on return.
  if (TQDekSignal* same = FindByLabel(signal->ItemLabel())) {
    if (same != signal.get()) {
      same->Active = signal->Active;
      same->ChannelName = signal->ChannelName;
      same->SetItemUnits(signal->ItemUnits());
      same->FrameId = signal->FrameId;
    } else {
      // The pointer is the list's own entry: letting unique_ptr delete it would leave items_ with
      // a dangling pointer.
      signal.release();  // already ours
    }
    return 0;
  }
  items_.push_back(std::move(signal));
  return 1;
}

bool TQDekSignalList::RemoveChannel(int channel) {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if ((*it)->ChannelIndex == channel) {
      // Searching from the end removes the entry added last. base() points one element past the
      // reverse iterator, so stepping on first makes erase hit the match itself.
      items_.erase(std::next(it).base());
      return true;
    }
  return false;
}

TQDekSignal* TQDekSignalList::FindByChannel(int channel) const {
  for (const auto& s : items_)
    if (s->ChannelIndex == channel) return s.get();
  return nullptr;
}

TQDekSignal* TQDekSignalList::FindByLabel(const std::string& label) const {
  for (const auto& s : items_)
    if (s->ItemLabel() == label) return s.get();
  return nullptr;
}

TQDekSignal* TQDekSignalList::GetItem(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

void TQDekSignalList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

// ---------------------------------------------------------------- manager

TScopeManager::TScopeManager() { SetNodeCount(1); }

TScopeManager::~TScopeManager() {
  // A destructor returns nothing, so a failed write is reported here. Without a FileName nothing
  // is saved.
  if (!FileName.empty() && !SaveToFile(FileName, false)) MessageDlg(saveFailure_, mtError, {mbOK});
}

int TScopeManager::AddSignal(std::unique_ptr<TQDekSignal> signal) {
  if (!signal) return 0;
  // Must come before the move below, which leaves signal empty.
  SetChannelName(signal->ChannelName, CurrentNode, signal->ChannelIndex);
  return Signals.AddOrUpdate(std::move(signal));
}

std::string TScopeManager::GetChannelName(int node, int channel) const {
  if (node < 0) node = CurrentNode;
  if (node >= static_cast<int>(ChannelNames.size()) || channel < 0 || channel >= ChannelCount) return {};
  return ChannelNames[static_cast<size_t>(node)][static_cast<size_t>(channel)];
}

void TScopeManager::SetChannelName(const std::string& name, int node, int channel) {
  if (node < 0) node = 0;
  if (channel < 0 || channel >= ChannelCount || node >= static_cast<int>(ChannelNames.size())) return;
  ChannelNames[static_cast<size_t>(node)][static_cast<size_t>(channel)] = name;
}

void TScopeManager::SetNodeCount(int count) {
  // NodeCount is a uint8_t, hence 255. The table only grows: going from 4 nodes to 2 keeps rows 2
  // and 3, and SaveToFile still writes them.
  count = std::clamp(count, 1, 255);
  NodeCount = static_cast<uint8_t>(count);
  if (ChannelNames.size() < static_cast<size_t>(count))
    ChannelNames.resize(static_cast<size_t>(count), std::vector<std::string>(ChannelCount));
}

void TScopeManager::ClearNames() {
  for (auto& node : ChannelNames)
    for (auto& n : node) n.clear();
}

void TScopeManager::RefreshSignalNames() {
  for (int i = 0; i < Signals.Count(); ++i) {
    TQDekSignal* s = Signals.GetItem(i);
    s->ChannelName = GetChannelName(CurrentNode, s->ChannelIndex);
  }
}

void TScopeManager::SetSignalFrameId(int channel, uint32_t id) {
  // Runs through the whole list, so duplicates of a channel all get the identifier that
  // ProcessTraceFrame matches frames by.
  for (int i = Signals.Count() - 1; i >= 0; --i) {
    TQDekSignal* s = Signals.GetItem(i);
    if (s->ChannelIndex != channel) continue;
    s->FrameId = id;
    s->SetHexId(IntToHex(id, 3));
  }
}

void TScopeManager::LoadFromFile(const std::string& fileName, bool namesOnly) {
  FileName = fileName;
  TMemIniFile ini(fileName);
  for (size_t i = 0; i < ChannelNames.size(); ++i)
    for (int j = 0; j < ChannelCount; ++j)
      ChannelNames[i][static_cast<size_t>(j)] =
          ini.ReadString("CHANNEL_NAMES", "NODE_" + std::to_string(i) + "_CHANNEL_" + std::to_string(j), "");
  // Loaded is not set here, so a full save after reading names alone still carries over sections
  // of channels the list lacks.
  if (namesOnly) return;
  std::vector<std::string> sections;
  ini.ReadSections(sections);
  for (const auto& section : sections) {
    // Only sections ending in a digit can be channels: CHIDX_5 gives channel 5, CHANNEL_NAMES
    // drops out.
    if (section.empty() || !std::isdigit(static_cast<unsigned char>(section.back()))) continue;
    std::string scan = section;
    const int32_t n = ExtractUnsignedInteger(scan, false, false);
    if (n == NoNumber || n >= ChannelCount || !OnCreateSignal) continue;
    auto signal = OnCreateSignal(n);
    if (!signal) continue;
    signal->Active = ini.ReadBool(section, "ACTIVE", true);
    // AddSignal writes this name back into the table; without it the name just read would be
    // replaced by whatever the new signal carries.
    signal->ChannelName = GetChannelName(CurrentNode, n);
    AddSignal(std::move(signal));
  }
  Loaded = true;
}

bool TScopeManager::SaveToFile(const std::string& fileName, bool namesOnly) {
  saveFailure_.clear();
  const std::string file = fileName.empty() ? FileName : fileName;
  if (file.empty()) return false;
  // A run that never started live measurement has not read the channels:
  // its save must not take them from the user.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> kept;
  // The old content is read before the new file replaces it. After a full load the list alone
  // decides, so a removed channel's section disappears with the next full save.
  if (namesOnly || !Loaded) {
    const TMemIniFile old(file);
    std::vector<std::string> sections;
    old.ReadSections(sections);
    for (const std::string& section : sections) {
      if (section == "CHANNEL_NAMES") continue;
      bool held = false;
      // Sections of listed channels are written from the list further down. With namesOnly the
      // loop does not run and their old sections are kept.
      for (int i = 0; !namesOnly && i < Signals.Count(); ++i)
        held = held || section == "CHIDX_" + std::to_string(Signals.GetItem(i)->ChannelIndex);
      if (held) continue;
      auto& values = kept.emplace_back(section, std::vector<std::pair<std::string, std::string>>()).second;
      old.ForEachValue(
          section, [&values](const std::string& key, const std::string& value) { values.emplace_back(key, value); });
    }
  }
  // Written anew beside the old file and renamed over it: a write that
  // fails leaves the old file.
  TMemIniFile ini{std::string()};
  // With false the old file's content is not loaded, so only what is written below reaches the new
  // one.
  ini.Rename(file, false);
  for (size_t i = 0; i < ChannelNames.size(); ++i)
    for (int j = 0; j < ChannelCount; ++j)
      ini.WriteString("CHANNEL_NAMES", "NODE_" + std::to_string(i) + "_CHANNEL_" + std::to_string(j),
                      ChannelNames[i][static_cast<size_t>(j)]);
  for (const auto& [section, values] : kept)
    for (const auto& [key, value] : values) ini.WriteString(section, key, value);
  if (!namesOnly)
    for (int i = 0; i < Signals.Count(); ++i) {
      const TQDekSignal* s = Signals.GetItem(i);
      const std::string section = "CHIDX_" + std::to_string(s->ChannelIndex);
      ini.WriteString(section, "NAME", s->ItemLabel());
      ini.WriteBool(section, "ACTIVE", s->Active);
    }
  if (ini.UpdateFile()) return true;
  saveFailure_ = UpdateFailureText(ini);
  return false;
}

bool TScopeManager::SetChannelUnits(int channel, const std::string& units) {
  TQDekSignal* s = Signals.FindByChannel(channel);
  if (!s) return false;
  s->SetItemUnits(units);
  return true;
}

bool TScopeManager::ToggleChannelActive(int channel) {
  TQDekSignal* s = Signals.FindByChannel(channel);
  if (!s) return false;
  s->Active = !s->Active;
  return true;
}

// ---------------------------------------------------------------- decoding

namespace {

// The modules send their live counts as 16-bit two's complement (the stored
// calibration values use another encoding, which RawToValue keeps).
int signedCount(const uint8_t raw[2]) { return static_cast<int16_t>(static_cast<uint16_t>(raw[0] | (raw[1] << 8))); }

}  // namespace

// A code other than 1 to 3 gives 0, so that input decodes to 0 whatever its count.
double SoftwareRangeFactor(uint8_t code) {
  switch (code) {
    case 1:
      return 4;
    case 2:
      return 2;
    case 3:
      return 1;
    default:
      return 0;
  }
}

bool DecodeChannelValue(TConvTableManager& m, const TTraceFrameRec& frame, int channel, double& value, uint8_t raw[4],
                        int& rawCount) {
  // A channel outside 0 to 22 returns false with value, raw and rawCount untouched.
  const bool motorola = m.Motorola;
  auto pair = [&](int at) {
    // Least significant byte first in raw, whatever the frame's order.
    raw[0] = motorola ? frame.Data[at + 1] : frame.Data[at];
    raw[1] = motorola ? frame.Data[at] : frame.Data[at + 1];
    rawCount = 2;
  };
  if (channel >= 0 && channel <= 7) {
    // Four channels share a frame at two bytes each: channel 5 gives 5 % 4 = 1 and reads bytes 2
    // and 3.
    pair(2 * (channel % 4));
    m.SignBit = 0x8000;
    m.Scale = m.AdcScale() * m.RangeFactor * SoftwareRangeFactor(m.Bytes[static_cast<size_t>(channel)]);
    value = signedCount(raw) * m.Scale / m.AdcUnits;
    return true;
  }
  if (channel >= 8 && channel <= 10) {
    for (int i = 0; i < 4; ++i) raw[i] = motorola ? frame.Data[3 - i] : frame.Data[i];
    rawCount = 4;
    const uint32_t count = MakeLongWord(raw[0], raw[1], raw[2], raw[3]);
    value = count * TConvTableManager::FunctionFactor(m.ChannelFunction(channel));
    return true;
  }
  if (channel >= 11 && channel <= 18) {
    // Channel 16 gives (16 - 11) % 4 = 1, so bytes 2 and 3. At 0.0625 a step, count 400 is 25 and
    // 0xFFF0, read as -16, is -1.
    pair(2 * ((channel - 11) % 4));
    m.SignBit = 0x8000;
    m.Scale = 0.0625;
    value = signedCount(raw) * m.Scale;
    return true;
  }
  if (channel >= 19 && channel <= 22) {
    raw[0] = frame.Data[0];
    rawCount = 1;
    // The four channels take one bit each of byte 0: channel 21 reads bit 2, so 0x04 gives 1.
    value = (frame.Data[0] >> (channel - 19)) & 1;
    return true;
  }
  return false;
}

bool LinearChannelScale(TConvTableManager& m, int channel, double& factor, double& offset) {
  // The scales below repeat those of DecodeChannelValue; a change to one needs the same change in
  // the other.
  offset = 0;
  if (channel >= 0 && channel <= 7)
    factor = m.AdcScale() * m.RangeFactor * SoftwareRangeFactor(m.Bytes[static_cast<size_t>(channel)]) / m.AdcUnits;
  else if (channel >= 8 && channel <= 10)
    factor = TConvTableManager::FunctionFactor(m.ChannelFunction(channel));
  else if (channel >= 11 && channel <= 18)
    factor = 0.0625;
  else
    return false;
  if (!m.GetChannelTableName(-1, channel).empty()) return false;
  const TFormulaData f = m.GetFormula(-1, channel, false);
  if (!f.Use || !f.Present) return true;
  if (std::min(f.Coefficients.size(), static_cast<size_t>(std::max(f.Count, 0))) > 2) return false;
  // Two evaluations fix the line. With a scale of 0.5 and a formula 2x + 3, count 0 gives the
  // offset 3 and count 1 gives 4, so factor becomes 4 - 3 = 1.
  offset = m.EvaluateChannelFormula(channel, 0);
  factor = m.EvaluateChannelFormula(channel, factor) - offset;
  return true;
}

std::string ChannelConversionKey(TConvTableManager& m, int channel) {
  double factor = 0, offset = 0;
  const bool linear = LinearChannelScale(m, channel, factor, offset);
  std::string key = m.GetChannelUnits(channel) + "|" + FloatToStr(factor) + "|" + FloatToStr(offset);
  // For a line, units, factor and offset say it all. Digital channels end here too, with factor
  // and offset still 0.
  if (linear || channel > 18) return key;
  const std::string table = m.GetChannelTableName(-1, channel);
  if (!table.empty()) {
    key += "|table " + table;
    // The points join the name in the key, so editing a table under the same name changes the key.
    for (const TConvTablePoint& p : m.FindTable(table, false).Points)
      key += "|" + FloatToStr(p.X) + ":" + FloatToStr(p.Y);
    return key;
  }
  const TFormulaData f = m.GetFormula(-1, channel, false);
  key += "|formula";
  for (size_t i = 0; i < std::min(f.Coefficients.size(), static_cast<size_t>(std::max(f.Count, 0))); ++i)
    key += "|" + FloatToStr(f.Coefficients[i]);
  return key;
}

namespace {

int groupOf(int channel) {
  // Channels with equal results share a frame. The pulse inputs give 18 to 20, clear of the other
  // groups' 0 to 4.
  if (channel < 0) return -1;
  if (channel <= 3) return 0;
  if (channel <= 7) return 1;
  if (channel <= 10) return 10 + channel;  // each pulse input alone
  if (channel <= 14) return 2;
  if (channel <= 18) return 3;
  return 4;
}

}  // namespace

void ProcessTraceFrame(TConvTableManager& m, TScopeManager& scope, const TTraceFrameRec& frame, bool scopeOnline,
                       const std::function<void(TQDekSignal&, double)>& onValue) {
  const int c = m.FindChannelByFrame(frame.Id);
  if (c < 0) return;
  m.OutputUnits = m.GetChannelUnits(m.CurrentChannel);
  const int current = m.CurrentChannel;
  // c only tells which group the frame belongs to; equal groups mean it carries the current
  // channel too. A negative current channel gives -1, which no found channel has, and digital
  // channels are left out.
  if (current < 19 && groupOf(current) == groupOf(c)) {
    uint8_t raw[4];
    int n = 0;
    double value = 0;
    if (DecodeChannelValue(m, frame, current, value, raw, n)) {
      m.CurrentRaw = value;
      // DisplayMode is on for this one conversion only; the scope conversions below run with it
      // off.
      m.DisplayMode = true;
      m.CurrentValue = m.ConvertValue(current, value);
      m.DisplayMode = false;
    }
  }
  if (!scopeOnline) return;
  for (int i = 0; i < scope.Signals.Count(); ++i) {
    TQDekSignal& s = *scope.Signals.GetItem(i);
    if (s.FrameId != frame.Id) continue;
    double value = 0;
    uint8_t raw[4];
    int rawCount = 0;
    if (!DecodeChannelValue(m, frame, s.ChannelIndex, value, raw, rawCount)) continue;
    if (s.LiveChannel) s.LiveChannel->SetUnits(s.ItemUnits());
    s.SampleTime = frame.Time / 1000.0;
    s.AData->RawData.assign(raw, raw + rawCount);
    const double out = s.ChannelIndex <= 18 ? m.ConvertValue(s.ChannelIndex, value) : value;
    s.AddSample(s.SampleTime, out);
    s.SetValue(out);
    s.WriteLiveValue();
    if (onValue) onValue(s, out);
  }
}

}  // namespace qdek::moduletool
