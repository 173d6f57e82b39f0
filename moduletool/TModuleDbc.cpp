/*
 * Writes module settings to DBC files and reads them back. Export loads each module into
 * tool_.Pages, and BuildModuleProject turns the pages into messages and signals of a new dbc_
 * project; settings that DBC has no field for travel as "key: value" items in the comments. Import
 * takes format and serials from the version text, splits the messages by serial and hands them to
 * the analog, digital, conversion and name readers. Those find the channel by the digits in signal
 * names. FModuleIndex and ImportedVersion must be set before the builders or readers run, and both
 * directions must use the same keys.
 */
#include "moduletool/TModuleDbc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "foundation/CommonFunc.h"
#include "moduletool/InterfaceTree.h"
#include "moduletool/TModuleSettings.h"
#include "moduletool/TPageHandlers.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

namespace qdek::moduletool {

namespace {

// Pin 4 sends no frame of its own: its message is numbered from 0xCFFFFFFF
// on, one more per project. A DBC file carries at most 29 bits of an
// identifier, so the message gets those 29 bits as an extended identifier
// (0x10000000 for the first project), the number every reader made of it.
constexpr uint32_t kPin4BaseId = 0xCFFFFFFFu;
constexpr uint32_t kExtendedIdBits = 0x1FFFFFFFu;
// These texts go into the "Mode Out" and "Edge" items. ImportDigitalMessage compares with "3.3 V"
// and "Falling" word for word, so a change here has to be made there too.
const char* const kOutModes[2] = {"Open collector", "3.3 V"};
const char* const kEdges[2] = {"Rising", "Falling"};

// The analog boxes in export order: message name, first channel, base.
// The analog group boxes in the order of TModulePages::Groups.
const char* const kAnalogGroups[4] = {"egbADC03", "egbADC47", "egbTC03", "egbTC47"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. An empty search text would never end the loop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void replaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The ", " between items is part of the format: KeyNumber ends a value at the next comma, and
// removeItem looks for exactly this separator.
void appendItem(std::string& text, const std::string& item) { text += (text.empty() ? "" : ", ") + item; }

std::string general(double value) { return FloatToStrGeneral(value, 15); }

// A text without a number, such as an unused identifier, gives the identifier 0.
uint32_t idOf(const std::string& comboText) {
  const auto n = ComboNumber(comboText);
  return n ? static_cast<uint32_t>(*n) : 0;
}

// The last run of digits in the text as a number; fallback when none.
int lastNumber(std::string_view text, int fallback) {
  std::string scan(text);
  const int32_t n = ExtractUnsignedInteger(scan, false, false);
  return n == NoNumber ? fallback : n;
}

int firstNumber(std::string_view text, int fallback) {
  std::string scan(text);
  const int32_t n = ExtractUnsignedInteger(scan, false, true);
  return n == NoNumber ? fallback : n;
}

// Rounds a half to the even neighbour.
double roundHalfEven(double v) { return std::nearbyint(v); }

// The name with "," removed, as the channel-name items carry it.
std::string withoutCommas(std::string text) {
  // A comma inside a name would look like the end of its item when the comment is read back.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  return text;
}

// Removes one "key: value" item, with the separator in front when there is one.
template <class Text>
void removeItem(Text& comment, const std::string& key, const std::string& value) {
  // Tries the item with its leading separator first, so "Rate: 100 ms, SG Dummy: ADC2_3" becomes
  // "Rate: 100 ms". The plain search after it serves an item at the start: "SG Dummy: ADC2_3, SG
  // Name: Oil" becomes "SG Name: Oil".
  const std::string withSeparator = ", " + key + ": " + value;
  size_t at = comment.find(withSeparator);
  if (at != std::string::npos) comment.erase(at, withSeparator.size());
  const std::string plain = key + ": " + value;
  at = comment.find(plain);
  if (at != std::string::npos) {
    size_t end = at + plain.size();
    // The first item loses the separator behind it.
    if (comment.compare(end, 2, ", ") == 0) end += 2;
    comment.erase(at, end - at);
  }
}

// A message's identifier, comment and DLC, and each of its signals under the
// same name with its layout, scaling, comment and value descriptions: what a
// project built from another takes over (the transmitter is the caller's).
void copyMessageBody(const TCANMessage& from, TCANMessage& to) {
  to.SetID(from.ID);
  to.SetComment(from.Comment);
  to.SetDLC(from.DLC);
  // Signals are added to what the target already holds, so the target should be a newly added
  // message.
  for (int k = 0; k < from.GetSignalCount(); ++k) {
    const TCANSignal* a = from.GetSignal(k);
    TCANSignal* b = to.AddSignal(a->Name);
    b->SetFactor(a->Factor);
    b->SetOffset(a->Offset);
    b->SetUnit(a->Unit);
    b->SetMinimum(a->Minimum);
    b->SetMaximum(a->Maximum);
    b->SetComment(a->Comment);
    b->SetLength(a->Length);
    b->SetValueType(a->ValueType);
    b->SetByteOrder(a->ByteOrder);
    b->SetStartBit(a->StartBit);
    for (const auto& e : a->ValueDescriptions) b->AddValueDescription(e.Value, e.Description);
  }
}

}  // namespace

TModuleDbc::TModuleDbc(TModuleTool& tool, TDBCProcess& dbc, TStatusMessageList& status)
    : tool_(tool), dbc_(dbc), status_(status) {}

std::string TModuleDbc::DbcName(const std::string& text) {
  std::string out = text;
  // Blanks become underscores before the commas go, so "Oil temp, rear" reaches MakeDBCIdentifier
  // as "Oil_temp_rear".
  std::replace(out.begin(), out.end(), ' ', '_');
  return MakeDBCIdentifier(withoutCommas(out));
}

int32_t TModuleDbc::KeyNumber(std::string_view text, const std::string& key, int32_t fallback) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return fallback;
  // Skips the key and the colon behind it; the min keeps substr from throwing when the text ends
  // with the key.
  std::string rest(text.substr(std::min(text.size(), at + key.size() + 1)));
  // A value runs to the next item.
  rest = rest.substr(0, rest.find(','));
  // The fallback serves a missing key only. An item that is there but has no digits, such as
  // "Rate: Not Use", gives NoNumber, which rateText tests for. Without the cut at the comma,
  // "Rate: Not Use, Hw Range: 2" would yield a rate of 2.
  return ExtractUnsignedInteger(rest, false, true);
}

double TModuleDbc::KeyFloat(std::string_view text, const std::string& key, double fallback) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return fallback;
  std::string rest = Trim(GetKeyValue(text, key, ""));
  double v = 0;
  // Unlike KeyNumber, the fallback is also returned when the item is present but its value is not
  // a number.
  return TryStrToFloat(rest, v) ? v : fallback;
}

// ---------------------------------------------------------------- export

int TModuleDbc::NameNode() const { return tool_.FMultiModule ? tool_.SelectedNode() - 1 : -1; }

bool TModuleDbc::LoadModule() {
  const int page = tool_.FPageCode;
  // The load runs with the analog page set, and the page that was open is put back afterwards. The
  // result is true whatever Load did, so it does not tell whether the module answered.
  tool_.SetPage(pcAnalog);
  tool_.Load();
  tool_.SetPage(page);
  return true;
}

// Runs in three stages: find out whether a device answers, build one project per module (each
// written to its own file if wanted), then for several modules merge the projects into one more
// file. Every way out after FDbcExporting is set passes through FinishExport, and with several
// modules selectKeptNode comes before it.
void TModuleDbc::Export() {
  std::vector<std::string> suffixes{""};
  bool loaded = true;
  WrittenFiles.clear();
  status_.SetStatusMessagesOn(false);
  const bool answering = tool_.CheckInterface(true);
  status_.SetStatusMessagesOn(true);
  // With several modules and an answer neither branch applies; their suffixes are filled in one by
  // one in the loop below, once each serial has been read.
  if (answering && !tool_.FMultiModule) {
    if (LoadAtExport) LoadModule();
    tool_.ReadIdentity(cmd::InquireRevision);
    tool_.ReadIdentity(cmd::InquireSerial);
    suffixes[0] = "_SN_" + Trim(tool_.Pages.SerialNumber);
  } else if (!answering) {
    if (LoadAtExport && ShowWarning)
      ShowWarning("Can not load settings from Q-Dek device.\r\nDefault settings will be exported.");
    if (HWVersionChange) HWVersionChange();
    const std::string serial = Trim(tool_.Pages.SerialNumber);
    if (serial != "0" && !serial.empty()) suffixes[0] = "_SN_" + serial;
    // Clearing this also clears multi below, so a multi-module tool without an answer exports one
    // project from the pages as they stand.
    loaded = false;
  }

  FDbcExporting = true;
  // The pause ends with the export, however it ends.
  auto pause = tool_.PauseDeviceCheck();
  DefaultExtension = "dbc";
  const std::string prefix = "Q-Dek_Cal_";
  const std::string date = DateText ? DateText() : FormatDateTime("dd-mm-yy", Now());
  dbc_.ClearProjects();
  bool separate = true;
  int keptNodeIndex = tool_.NodeIndex;
  const bool multi = tool_.FMultiModule && loaded;
  // Reading every module passes each one's values through the pages: the
  // selected module's come back at the end, so that the pages, the
  // hardware version and whatever Commit writes next are its own.
  const TModulePages keptPages = tool_.Pages;
  const int32_t keptHwVersions[2] = {tool_.Calibration.HwVersionNumber(), tool_.ConvTables.HwVersionNumber()};
  // The modules are addressed one by one as the node box would address them,
  // without what choosing a node does besides: the managers keep the current
  // node, and a live measurement goes on as it was. What the measurement
  // decodes the selected module's frames with (their identifiers, byte
  // order and ranges, which each module's reading sets) is its own again
  // after the export, also when it ends before that module came round.
  TConvTableManager& conv = tool_.ConvTables;
  const auto keptFrames = conv.ChannelFrames;
  const auto keptRangeBytes = conv.Bytes;
  const uint8_t keptRangeFactor = conv.RangeFactor;
  const bool keptMotorola = conv.Motorola;
  auto selectKeptNode = [&] {
    tool_.NodeIndex = keptNodeIndex;
    conv.ChannelFrames = keptFrames;
    conv.Bytes = keptRangeBytes;
    conv.RangeFactor = keptRangeFactor;
    conv.Motorola = keptMotorola;
    // The scope signals get their frame identifiers again from the restored ChannelFrames, since
    // reading the other modules changed those.
    for (int c = 0; c < TScopeManager::ChannelCount; ++c) tool_.Scope.SetSignalFrameId(c, conv.GetChannelFrame(c));
    tool_.Pages = keptPages;
    TCustomManager* managers[2] = {&tool_.Calibration, &tool_.ConvTables};
    // Takes the number apart the way SetHardwareVersion put it together: 402 gives major 4 and
    // minor 2. Going through the setter also brings back the version text, on which AdcScale
    // depends.
    for (int i = 0; i < 2; ++i)
      managers[i]->SetHardwareVersion(static_cast<uint8_t>(keptHwVersions[i] / 100),
                                      static_cast<uint8_t>(keptHwVersions[i] % 100));
  };
  if (multi) {
    tool_.Scope.LoadFromFile(ScopeIniFile, true);
    // The table names stay as the manager holds them: the choices made since
    // the start are in no file yet.
    suffixes.assign(tool_.NodeItems.size(), "");
    // Stays off for the whole multi-module run, including the merged file; FinishExport turns it
    // on again.
    OverwritePrompt = false;
    // Without a question callback the modules go into separate files. The merged file is offered
    // in both cases.
    separate = !AskYesNo || AskYesNo("Do you want to export all configurations in different files?");
  }

  auto choose = [&](const std::string& proposed) -> std::string {
    if (ChooseSaveFile) return ChooseSaveFile(FDbcFolder, proposed, OverwritePrompt);
    return IncludeTrailingPathDelimiter(FDbcFolder.empty() ? std::string(".") : FDbcFolder) + proposed;
  };
  auto write = [&](TDBCProject* project, const std::string& file) {
    if (dbc_.SaveToFile(project, file)) return true;
    // The writer's words say why.
    const std::string& why = dbc_.LastError();
    status_.AddStatusMessage("Export DBC", "", smError,
                             "The Configuration was not saved in file: " + QuoteText(ExtractFileName(file)) +
                                 (why.empty() ? "" : " (" + why + ")"));
    return false;
  };

  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (multi) {
      // Module by module from the one after the selected node, so that the
      // selected one comes last.
      tool_.NodeIndex = static_cast<int>((static_cast<size_t>(std::max(keptNodeIndex, 0)) + 1 + i) % suffixes.size());
      LoadModule();
      tool_.ReadIdentity(cmd::InquireRevision);
      tool_.ReadIdentity(cmd::InquireSerial);
      suffixes[i] = "_SN_" + Trim(tool_.Pages.SerialNumber);
    }
    // The builders look up tables, formulas and names by this index, so it has to be set before
    // BuildModuleProject. The suffix must therefore already hold the serial.
    FModuleIndex = tool_.FindNodeBySerial(suffixes[i]);
    const std::string proposed = prefix + date + suffixes[i] + ".dbc";
    // The project is built but not written here; it waits in dbc_ for MergeProjects.
    if (!separate) {
      dbc_.AddProject(suffixes[i]);
      BuildModuleProject();
      continue;
    }
    const std::string file = choose(proposed);
    // No project has been added yet, so a cancelled choice leaves this module out of the merged
    // file as well.
    if (file.empty()) continue;
    TDBCProject* project = dbc_.AddProject(suffixes[i]);
    BuildModuleProject();
    // parseVersion reads this text at import: the digits before "_SN_" give the format version,
    // and the hexadecimal digits after it give the serial.
    project->Version = std::string("QDEK_") + kDbcConfigVersion + suffixes[i];
    // One failed write ends the whole export. Files written before it stay on disk and in
    // WrittenFiles, and the selected module's state is put back first.
    if (!write(project, file)) {
      if (multi) selectKeptNode();
      FinishExport();
      return;
    }
    WrittenFiles.push_back(file);
    FDbcFolder = ExtractFilePath(file);
    status_.AddStatusMessage("Export DBC", "", smDone, "The Configuration was saved");
    if (suffixes.size() > 1) status_.AddStatusMessage("", "", smHint, "in file: " + QuoteText(ExtractFileName(file)));
  }

  if (multi) {
    selectKeptNode();
    if (tool_.CheckDuplicateIds(true)) {
      status_.AddStatusMessage("Export DBC", "", smError, "Not exported. Duplicate ID found.");
    } else {
      // Has to come before the merge: modules share signal names such as "ADC_3", and the dummy
      // names put the module's number into them. The separate files are already written by now and
      // keep the plain names.
      StripDummies();
      const std::string file = choose(prefix + date + "_All.dbc");
      if (!file.empty()) {
        TDBCProject* all = dbc_.AddProject("All");
        MergeProjects();
        std::string version = std::string("MULTI_QDEK_") + kDbcConfigVersion;
        // The suffixes follow one another, so the text ends like "_SN_0001A2B3_SN_0001A2B4", and
        // parseVersion collects each serial in turn.
        for (const auto& s : suffixes) version += s;
        all->Version = version;
        if (write(all, file)) {
          WrittenFiles.push_back(file);
          status_.AddStatusMessage("Export DBC", "", smDone, "The Configuration was saved");
          status_.AddStatusMessage("", "", smHint, "in file: " + QuoteText(ExtractFileName(file)));
        }
      }
    }
  }
  FinishExport();
}

// Shared by the normal end and the end after a failed write, so that both bring back the overwrite
// question and the "txt" extension and clear the exporting flag.
void TModuleDbc::FinishExport() {
  OverwritePrompt = true;
  DefaultExtension = "txt";
  FDbcExporting = false;
}

void TModuleDbc::BuildModuleProject() {
  TDBCProject* project = dbc_.CurrentProject;
  if (!project) return;
  FDbcNodeName = "QDek" + project->FileName;
  project->AddNode(FDbcNodeName);
  // Loaded pages show the module's own byte order as well.
  FMotorolaData = tool_.Pages.EndianIndex == 1;
  for (int box = 0; box < 4; ++box) BuildAnalogMessage(box);
  BuildDigitalMessage(true);
  BuildDigitalMessage(false);
  for (int pin = 1; pin <= 4; ++pin) BuildPinMessage(pin);
}

// Returns the signal's name and, as a second result, leaves FDummyName for the caller to put into
// the comment. The dummy is set only for several modules and a channel without a user name:
// channel 3 of the module with index 1 is named "ADC_3" and gets the dummy "ADC2_3". It is cleared
// first so that the previous signal's dummy does not carry over.
std::string TModuleDbc::AnalogSignalName(const std::string& base, int c, int channel, bool& userName) {
  const std::string user = tool_.Scope.GetChannelName(NameNode(), channel);
  FDummyName.clear();
  userName = !user.empty();
  std::string name = user;
  if (!userName) {
    name = base + IntToStr(c);
    if (tool_.FMultiModule) {
      std::string dummy = base;
      replaceFirst(dummy, "_", IntToStr(FModuleIndex + 1) + "_");
      FDummyName = dummy + IntToStr(c);
    }
  }
  return DbcName(name);
}

void TModuleDbc::AnalogScaling(TCANSignal& s, int c, bool adc) {
  TConvTableManager& conv = tool_.ConvTables;
  if (!adc) {
    // One count is a sixteenth of a degree, so a raw 400 reads 25 deg C. When TcRange does not
    // know the type, minimum and maximum stay as the signal was created.
    s.SetFactor(0.0625);
    s.SetOffset(0);
    s.SetUnit("deg C");
    double lo = 0, hi = 0;
    if (TCustomManager::TcRange(static_cast<uint8_t>(tool_.Pages.TcTypeIndex), lo, hi)) {
      s.SetMinimum(lo);
      s.SetMaximum(hi);
    }
    return;
  }
  const int sw = tool_.Pages.SwRangeIndex[static_cast<size_t>(c)] + 1;
  // S is the number of millivolts per count and U turns it into the unit shown. With hardware
  // version 4.2, the first hardware range and a software factor of 1, S is 0.265249: in mV the
  // maximum is 0.265249 * 32767.5, rounded to 8692; in V (U = 1000) it is 8.69, rounded to 9.
  const double S = (tool_.Pages.HwRangeIndex + 1) * conv.AdcScale() * SoftwareRangeFactor(static_cast<uint8_t>(sw));
  const double U = conv.AdcUnits;
  // The module's own formula, the one its "FX" items carry.
  const TFormulaData f = conv.GetFormula(FModuleIndex, c, false);
  if (f.Use && f.Present) {
    const double a0 = f.Coefficients.size() > 0 ? f.Coefficients[0] : 0;
    const double a1 = f.Coefficients.size() > 1 ? f.Coefficients[1] : 0;
    // A DBC signal scales linearly, so only the first two coefficients reach offset and factor.
    // The slope is multiplied by S / U because the formula takes the scaled value, not the count.
    // The limits below use the whole formula, and the "FX" items carry all its coefficients.
    s.SetFactor(a1 * S / U);
    s.SetOffset(a0);
    s.SetUnit(f.UnitsY);
    s.SetMaximum(TConvTableManager::EvaluateFormula(f, S * 32767.5 / U));
    s.SetMinimum(TConvTableManager::EvaluateFormula(f, -S * 32767.5 / U));
    return;
  }
  s.SetFactor(S / U);
  s.SetOffset(0);
  s.SetUnit(conv.AdcUnits == 1000 ? "V" : "mV");
  const double max = roundHalfEven(S * 32767.5 / U);
  s.SetMaximum(max);
  s.SetMinimum(-max);
}

// Builds the message of one analog group box: its name and channels come from the caption, the
// identifier and rate from the page group with the same index. The order of kAnalogGroups and of
// Pages.Groups must therefore match.
void TModuleDbc::BuildAnalogMessage(int box) {
  // Name, first channel and base come from the box's caption: " TC (4-7) "
  // gives "TC_4_7", channel 4 and "TC_".
  const std::string caption = GroupBoxCaption(kAnalogGroups[box]);
  std::string name;
  for (char ch : caption)
    if (ch != ' ' && ch != ')') name += ch == '(' || ch == '-' ? '_' : ch;
  std::string numbers = caption;
  if (const auto dash = numbers.find('-'); dash != std::string::npos) numbers[dash] = '@';
  const int32_t firstNumber = ExtractUnsignedInteger(numbers, false, true);
  const std::string base = contains(caption, "ADC") ? "ADC_" : "TC_";
  const TModulePages::Group& g = tool_.Pages.Groups[static_cast<size_t>(box)];
  TCANMessage* m = dbc_.CurrentProject->AddMessage(name);
  m->SetTransmitter(FDbcNodeName);
  m->SetID(idOf(g.IdText));
  const bool adc = base == "ADC_";
  std::string comment = "Rate: " + g.RateText;
  if (adc) {
    comment += ", Hw Range: " + IntToStr(tool_.Pages.HwRangeIndex + 1);
    // The item is written for volts only; when it is absent, ImportAnalogMessage sets millivolts.
    if (tool_.ConvTables.AdcUnits == 1000) comment += ", ADC Units: 1";
  }
  m->SetComment(comment);
  // A caption without a number leaves the message without signals.
  if (firstNumber == NoNumber) return;
  for (int k = 0; k < 4; ++k) {
    const int c = firstNumber + k;
    // Thermocouples follow the eight ADC inputs and three pin channels, so TC0 is channel 11 and
    // TC4 is channel 15.
    const int channel = adc ? c : c + 11;
    bool user = false;
    TCANSignal* s = m->AddSignal(AnalogSignalName(base, c, channel, user));
    AnalogScaling(*s, c, adc);
    std::string text = adc ? "Sw Range: " + IntToStr(tool_.Pages.SwRangeIndex[static_cast<size_t>(c)] + 1)
                           : "TC Type: " + IntToStr(tool_.Pages.TcTypeIndex & 0xFF);
    // AppendTableInfo reads and extends the signal's own comment, so the text has to be stored
    // before the call and fetched again after it. AppendFormulaInfo works on the local text
    // instead.
    s->SetComment(text);
    if (adc) {
      AppendTableInfo(*s, c);
      text = s->Comment;
      AppendFormulaInfo(c, text);
    }
    AppendChannelName(channel, text);
    // A user's name hides which input the signal belongs to. ImportDbc takes the channel name back
    // from this item before any reader looks for digits in the name.
    if (user) appendItem(text, "SG Channel: " + base + IntToStr(c));
    if (!FDummyName.empty()) appendItem(text, "SG Dummy: " + FDummyName);
    s->SetComment(text);
    s->SetLength(16);
    s->SetValueType(1);
    s->SetByteOrder(FMotorolaData ? 1 : 0);
    // In DBC a Motorola signal starts at its most significant bit and an Intel signal at its least
    // significant one. The second signal (k = 1) thus starts at bit 23 or at bit 16, and covers
    // bytes 2 and 3 either way.
    s->SetStartBit(16 * k + (FMotorolaData ? 7 : 0));
  }
}

// Pins 1 to 4 of the inputs are channels 19 to 22 and may carry a user name, which also drops the
// dummy. Outputs have no name of their own. For group "Inputs", pin 2 and module index 0, the name
// is "Inputs_PIN2" and the dummy "Inputs1_PIN2".
std::string TModuleDbc::DigitalSignalName(const std::string& group, int i, bool& userName) {
  std::string name = group + "_PIN" + IntToStr(i);
  FDummyName.clear();
  userName = false;
  if (tool_.FMultiModule) {
    FDummyName = name;
    replaceFirst(FDummyName, "_", IntToStr(FModuleIndex + 1) + "_");
  }
  if (!contains(name, "Outputs")) {
    const std::string user = tool_.Scope.GetChannelName(NameNode(), 18 + i);
    if (!user.empty()) {
      name = user;
      FDummyName.clear();
      userName = true;
    }
  }
  return DbcName(name);
}

void TModuleDbc::BuildDigitalMessage(bool inputs) {
  // The caption as it stands: the writer keeps only what a DBC name may hold.
  const std::string caption = GroupBoxCaption(inputs ? "egbDigitalInputs" : "egbDigitalOutputs");
  TCANMessage* m = dbc_.CurrentProject->AddMessage(caption);
  m->SetTransmitter(FDbcNodeName);
  // The outputs' message gets no rate item; the import reads only an identifier for it.
  if (inputs) m->SetComment("Rate: " + tool_.Pages.Groups[4].RateText);
  m->SetID(idOf(inputs ? tool_.Pages.Groups[4].IdText : tool_.Pages.DigitOutIdText));
  m->SetDLC(1);
  std::string group;
  for (char ch : Trim(caption))
    if (ch != ' ') group += ch;
  // Shortens the caption to "Inputs" or "Outputs". These words matter beyond this method:
  // DigitalSignalName tests for "Outputs", and the import finds box and channel by them.
  replaceAll(group, "DigitalInputsStatus", "Inputs");
  replaceAll(group, "DigitalOutputsControl", "Outputs");
  for (int i = 1; i <= 4; ++i) {
    bool user = false;
    TCANSignal* s = m->AddSignal(DigitalSignalName(group, i, user));
    std::string text;
    if (user)
      text = "SG Name: " +
             [&] {
               std::string n = withoutCommas(std::string(s->Name));
               std::replace(n.begin(), n.end(), '_', ' ');
               return n;
             }() +
             ", SG Channel: " + group + "_PIN" + IntToStr(i);
    if (!FDummyName.empty()) appendItem(text, "SG Dummy: " + FDummyName);
    s->SetComment(text);
    s->SetMinimum(0);
    s->SetMaximum(1);
    s->SetLength(1);
    s->SetByteOrder(0);
    // The four pins share one byte, pin 1 in bit 0 up to pin 4 in bit 3.
    s->SetStartBit(i - 1);
    s->AddValueDescription("0", "Low");
    s->AddValueDescription("1", "High");
  }
}

void TModuleDbc::BuildPinMessage(int n) {
  const TModulePages::Pin& pin = tool_.Pages.Pins[static_cast<size_t>(n - 1)];
  const uint8_t code = DigitalFunctionCode(pin.Function);
  // " Digital 4 / +4.5V inst " gives "CH4".
  std::string name;
  for (char ch : GroupBoxCaption("egbPIN" + IntToStr(n)))
    if (ch != ' ') name += ch;
  replaceAll(name, "Digital", "CH");
  replaceAll(name, "/+4.5Vinst", "");
  replaceAll(name, ",", "");
  std::string function = DigitalFunctionName(code);
  // The slash has to be replaced before the blanks: "A/B c" becomes "A__B_c". ImportDigitalMessage
  // turns "__" back into "/" first and a single "_" into a blank after that.
  replaceAll(function, "/", "__");
  std::replace(function.begin(), function.end(), ' ', '_');
  TCANMessage* m = dbc_.CurrentProject->AddMessage(name);
  bool named = false;
  std::string signalName = name;
  // Pins 1 to 3 are channels 8 to 10 and can have a user name. Pin 4 has no channel, so it keeps
  // "CH4".
  if (n < 4) {
    const std::string user = tool_.Scope.GetChannelName(NameNode(), n + 7);
    if (!user.empty()) {
      signalName = DbcName(user);
      named = true;
    }
  }
  FDummyName.clear();
  // The dummy puts the module's number in front of the pin's: pin 1 of the module with index 2
  // gives "CH3_1".
  if ((!named || n == 4) && tool_.FMultiModule) {
    FDummyName = signalName;
    replaceFirst(FDummyName, "CH", "CH" + IntToStr(FModuleIndex + 1) + "_");
  }
  m->SetTransmitter(FDbcNodeName);
  std::string comment = "Mode Func: " + function;
  if (n < 4) {
    comment += std::string(", Edge: ") + kEdges[pin.EdgeIndex == 1 ? 1 : 0];
    comment += ", Rate: " + tool_.Pages.Groups[static_cast<size_t>(4 + n)].RateText;
  }
  comment += std::string(", Mode Out: ") + kOutModes[pin.OutModeIndex == 1 ? 1 : 0];
  // For a pin the dummy goes into the message's comment, not the signal's. StripDummies looks
  // there first.
  if (!FDummyName.empty()) comment += ", SG Dummy: " + FDummyName;
  m->SetComment(comment);
  // Page groups 0 to 3 belong to the analog boxes and 4 to the digital inputs, so pins 1 to 3 use
  // groups 5 to 7. Pin 4 has no group and gets a number that grows with the project count, which
  // keeps it different in each module's project.
  m->SetID(n < 4 ? idOf(tool_.Pages.Groups[static_cast<size_t>(4 + n)].IdText)
                 : (kPin4BaseId + static_cast<uint32_t>(dbc_.GetProjectCount())) & kExtendedIdBits);
  TCANSignal* s = m->AddSignal(signalName);
  s->SetMessageID(m->ID);
  PinScaling(*s, code, n);
  if (named) {
    std::string text(s->Comment);
    // Gives the import a name that starts with "CH" and the pin number, as an unnamed signal's
    // does.
    appendItem(text, "SG Channel: " + name + "_" + function);
    s->SetComment(text);
  }
  // Needs the factor and offset from PinScaling, so it has to follow that call. The range is that
  // of an unsigned 32-bit count: a factor of 0.01 and an offset of 0 give a maximum of
  // 42949672.95.
  s->SetMaximum(s->Factor * 4294967295.0 + s->Offset);
  s->SetMinimum(s->Offset);
  s->SetLength(32);
  s->SetByteOrder(0);
  s->SetStartBit(0);
  s->SetValueType(0);
}

// Sets the unit and factor of the pin's function first, then lets a formula change them. Pin 4
// returns early because tables, formulas and names exist for channels 8 to 10 only.
void TModuleDbc::PinScaling(TCANSignal& s, uint8_t code, int n) {
  s.SetUnit(TConvTableManager::FunctionUnits(code));
  s.SetFactor(TConvTableManager::FunctionFactor(code));
  s.SetOffset(0);
  if (n >= 4) return;
  const int p = n + 7;
  AppendTableInfo(s, p);
  std::string text(s.Comment);
  AppendFormulaInfo(p, text);
  AppendChannelName(p, text);
  s.SetComment(text);
  const TFormulaData f = tool_.ConvTables.GetFormula(FModuleIndex, p, false);
  if (f.Use && f.Present) {
    s.SetUnit(f.UnitsY);
    // Reads the function's factor before replacing it: a slope of 2 on a factor of 0.01 gives 0.02
    // per count.
    s.SetFactor((f.Coefficients.size() > 1 ? f.Coefficients[1] : 0) * s.Factor);
    s.SetOffset(f.Coefficients.empty() ? 0 : f.Coefficients[0]);
  }
}

void TModuleDbc::AppendTableInfo(TCANSignal& s, int channel) {
  TConvTableManager& conv = tool_.ConvTables;
  const std::string name = conv.GetChannelTableName(FModuleIndex, channel);
  if (name.empty()) return;
  const TConvTableData t = conv.FindTable(name, false);
  // An empty name is how FindTable says that there is no such table; the signal then gets no "CT"
  // items at all.
  if (t.Name.empty()) return;
  std::string text(s.Comment);
  appendItem(text, "CT Name: " + name);
  text += ", CT Units: " + t.YUnits;
  s.SetComment(text);
  for (const auto& p : t.Points) {
    int64_t centi = 0;
    // The key of a DBC value description is an integer, so the input is stored in hundredths:
    // 12.34 becomes 1234. ImportConversion reverses this with CentiToValue.
    if (TConvTableManager::ValueToCenti(p.X, centi)) {
      s.AddValueDescription(IntToStr(centi), general(p.Y));
      continue;
    }
    // An input no integer of hundredths can hold is left out, and said so.
    status_.AddStatusMessage("Export DBC", "", smWarning,
                             "Conversion table " + QuoteText(name) + ": the point with the input " + general(p.X) +
                                 " cannot be written to a DBC file; it is left out.");
  }
}

void TModuleDbc::AppendFormulaInfo(int channel, std::string& text) {
  const TFormulaData f = tool_.ConvTables.GetFormula(FModuleIndex, channel, false);
  if (!f.Use) return;
  appendItem(text, "FX Count: " + IntToStr(f.Count));
  // Missing coefficients are written as 0, so that the number of items agrees with the count. With
  // a count of 3 and two coefficients 1 and 0.5, the items are A0: 1, A1: 0.5 and A2: 0.
  for (int k = 0; k < f.Count; ++k)
    text += ", FX A" + IntToStr(k) + ": " +
            general(k < static_cast<int>(f.Coefficients.size()) ? f.Coefficients[static_cast<size_t>(k)] : 0);
}

void TModuleDbc::AppendChannelName(int channel, std::string& text) {
  const std::string name = withoutCommas(tool_.Scope.GetChannelName(FModuleIndex, channel));
  if (!name.empty()) appendItem(text, "SG Name: " + name);
}

// Renames each signal that has an "SG Dummy" item to the item's value and takes the item out, in
// all projects. It changes the projects in place.
void TModuleDbc::StripDummies() {
  for (int p = 0; p < dbc_.GetProjectCount(); ++p) {
    TDBCProject* project = dbc_.GetProject(p);
    for (int i = 0; i < project->GetMessageCount(); ++i) {
      TCANMessage* m = project->GetMessage(i);
      for (int k = 0; k < m->GetSignalCount(); ++k) {
        TCANSignal* s = m->GetSignal(k);
        // The message's item names its signal, else the signal's own does.
        const auto takeDummy = [s](auto& comment) {
          if (!contains(comment, "SG Dummy")) return false;
          const std::string value = GetKeyValue(comment, "SG Dummy", "");
          s->SetName(value);
          removeItem(comment, "SG Dummy", value);
          return true;
        };
        // A pin message has one signal, which the message's item names. The item is gone after its
        // first use, so it cannot rename a second signal.
        if (!takeDummy(m->Comment)) takeDummy(s->Comment);
      }
    }
  }
}

void TModuleDbc::MergeProjects() {
  TDBCProject* all = dbc_.CurrentProject;
  status_.SetStatusMessagesOn(false);
  for (int p = 0; p < dbc_.GetProjectCount(); ++p) {
    TDBCProject* source = dbc_.GetProject(p);
    // The merged project is itself in the list; without this test its messages would be copied
    // into itself while the loop runs.
    if (source == all) continue;
    const std::string node = "Q-Dek" + source->FileName;
    all->AddNode(node);
    for (int i = 0; i < source->GetMessageCount(); ++i) {
      const TCANMessage* from = source->GetMessage(i);
      TCANMessage* to = all->AddMessage(from->Name);
      // The node carries the source project's name. At import SplitImportedProject tells the
      // modules apart by looking for the serial in the transmitter, as message names repeat from
      // module to module.
      to->SetTransmitter(node);
      copyMessageBody(*from, *to);
    }
  }
  status_.SetStatusMessagesOn(true);
}

// ---------------------------------------------------------------- import

bool TModuleDbc::Import(const std::string& fileName) {
  dbc_.ClearProjects();
  if (!dbc_.LoadFromFile(fileName, -1)) return false;
  ImportDbc(fileName);
  return true;
}

namespace {

// Version "QDEK_2_23_SN_0001A2B3" → 223 and the serials; 0 without "QDEK".
int parseVersion(const std::string& text, std::vector<std::string>& serials) {
  serials.clear();
  // Searching from the end makes "QDEK_" and "MULTI_QDEK_" versions read alike.
  const size_t at = text.rfind("QDEK");
  if (at == std::string::npos) return 0;
  std::string rest = text.substr(at + 4);
  // Major and minor, each the next run of digits before the serials (the
  // largest 32-bit number when there is none or it does not fit); the
  // version keeps within 32 bits however large they are.
  std::string numbers = rest.substr(0, rest.find("_SN_"));
  const int64_t major = DigitsToInt(numbers, true, true);
  const int64_t minor = DigitsToInt(numbers, true, true);
  // Each DigitsToInt call takes its digits out of the text, so the second one finds the minor
  // number: "_2_23" gives 2 * 100 + 23 = 223.
  const int version = static_cast<int>(std::min<int64_t>(major * 100 + minor, NoNumber));
  for (size_t sn = rest.find("_SN_"); sn != std::string::npos; sn = rest.find("_SN_", sn + 4)) {
    size_t k = sn + 4;
    uint64_t v = 0;
    size_t digits = 0;
    while (k < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[k])) && digits < 8) {
      v = v * 16 + static_cast<uint64_t>(std::stoi(std::string(1, rest[k]), nullptr, 16));
      ++k;
      ++digits;
    }
    // Padded to eight digits, "1A2B" becomes "00001A2B". Later comparisons are between texts, with
    // node captions, transmitters and project versions.
    if (digits) serials.push_back(IntToHex(v, 8));
  }
  return version;
}

}  // namespace

// Makes one project per serial and stores the serial as its Version, by which ImportDbc finds it
// again. Without a serial it adds an empty one instead, so that the caller's loop still runs once,
// over the project as it was read.
void TModuleDbc::SplitImportedProject(std::vector<std::string>& serials) {
  // Kept here because AddProject makes the new project the current one.
  TDBCProject* parsed = dbc_.CurrentProject;
  if (serials.empty()) {
    serials.push_back("");
    return;
  }
  for (const auto& s : serials) {
    TDBCProject* project = dbc_.AddProject(parsed->FileName);
    project->Version = s;
    FDbcNodeName = "Q-Dek_SN_" + s;
    // Formats up to 2.10 divide the messages between two fixed nodes, and ImportDbc classifies by
    // those transmitters. Later formats have one node per module and are classified by message
    // name.
    if (ImportedVersion > 210) {
      project->AddNode(FDbcNodeName);
    } else {
      project->AddNode("Analog_Channels");
      project->AddNode("Digital_Channels");
    }
    for (int i = 0; i < parsed->GetMessageCount(); ++i) {
      const TCANMessage* from = parsed->GetMessage(i);
      // With a single serial every message belongs to it, whatever its transmitter says.
      if (serials.size() >= 2 && !contains(from->Transmitter, s)) continue;
      TCANMessage* to = project->AddMessage(from->Name);
      if (ImportedVersion > 210)
        to->SetTransmitter(FDbcNodeName);
      else if (contains(from->Transmitter, "Analog_Channels"))
        to->SetTransmitter("Analog_Channels");
      else if (contains(from->Transmitter, "Digital_Channels"))
        to->SetTransmitter("Digital_Channels");
      copyMessageBody(*from, *to);
    }
  }
}

// Chooses the project to read and notes in ImportMode how: 1 for a file without a serial, 2 for
// one serial, 3 when that serial also belongs to a known node, which is then selected, and 4 for
// several serials. When no node matches, the selection stays and the settings go to the current
// pages.
TDBCProject* TModuleDbc::PickImportProject(const std::string& serial, size_t serialCount) {
  if (serial.empty()) {
    ImportMode = 1;
    return dbc_.CurrentProject;
  }
  if (serialCount == 1) {
    ImportMode = 2;
    if (tool_.FMultiModule) {
      std::string scan = serial;
      const int32_t v = ExtractHexNumber(scan, false, true);
      for (size_t i = 0; i < tool_.Nodes.size(); ++i)
        if (v != NoNumber && tool_.Nodes[i].Serial == static_cast<uint32_t>(v)) {
          ImportMode = 3;
          tool_.SelectNodeIndex(static_cast<int>(i));
        }
    }
    return dbc_.CurrentProject;
  }
  ImportMode = 4;
  // Project 0 is the file as read; the first one split off by serial is number 1.
  return dbc_.GetProjectCount() > 1 ? dbc_.GetProject(1) : dbc_.CurrentProject;
}

namespace {

// The rate combos' text for a rate item: 10000 ms stands for a rate not in
// use; an item without a number leaves the text the caller gives.
std::string rateText(int32_t value, const std::string& withoutNumber) {
  if (value == NoNumber) return withoutNumber;
  return value == 10000 ? "Not Use" : IntToStr(value) + " ms";
}

// The identifier combos and group boxes of the Analog Channels page, in the
// order of TModulePages::Groups.
const char* const kAnalogIdCombos[4] = {"ecbADC_ID03", "ecbADC_ID47", "ecbTC_ID03", "ecbTC_ID47"};
const char* const kAnalogRateCombos[4] = {"ecbADC_Rate03", "ecbADC_Rate47", "ecbTC_Rate03", "ecbTC_Rate47"};

}  // namespace

void TModuleDbc::ImportAnalogMessage(const TCANMessage& m) {
  TModulePages& p = tool_.Pages;
  const bool adc = contains(m.Name, "ADC");
  // The identifier combo is named after the message: "ADC_0_3" names
  // "ADC_ID03", whose rate combo is "ADC_Rate03"; every combo whose name
  // holds that name takes the message's identifier and rate.
  std::string idName(m.Name);
  // The asterisk protects the first underscore while the others are removed: "ADC_0_3" becomes
  // "ADC*0_3", then "ADC*03", then "ADC_ID03".
  replaceFirst(idName, "_", "*");
  idName.erase(std::remove(idName.begin(), idName.end(), '_'), idName.end());
  replaceFirst(idName, "*", "_ID");
  if (contains(idName, "_ID")) {
    std::string rateName = idName;
    replaceFirst(rateName, "_ID", "_Rate");
    const int32_t rate = KeyNumber(m.Comment, "Rate", 100);
    for (size_t g = 0; g < 4; ++g) {
      if (contains(kAnalogIdCombos[g], idName)) p.Groups[g].IdText = "0x" + IntToHex(m.ID, 2);
      if (contains(kAnalogRateCombos[g], rateName)) p.Groups[g].RateText = rateText(rate, "100 ms");
    }
  }
  if (adc) {
    // Up to format 1.06 the range items are not read: hardware range 1 and software range 3 are
    // taken instead.
    const int32_t hw = ImportedVersion > 106 ? KeyNumber(m.Comment, "Hw Range", 1) : 1;
    p.HwRangeIndex = hw == 2 ? 1 : 0;
    const int32_t units = KeyNumber(m.Comment, "ADC Units", 0);
    tool_.ConvTables.SetAdcUnits(units == 1 ? 1000 : 1);
    for (int k = 0; k < m.GetSignalCount(); ++k) {
      const TCANSignal* s = m.GetSignal(k);
      // ImportDbc has already put the channel name back, so "ADC_5" gives 5. Names without a
      // number, or with one above 7, are passed over.
      const int c = lastNumber(s->Name, -1);
      if (c < 0 || c > 7) continue;
      const int32_t sw = ImportedVersion > 106 ? KeyNumber(s->Comment, "Sw Range", 3) : 3;
      // The items count from 1 and the page index from 0; a value outside 1 to 3 chooses the third
      // range.
      p.SwRangeIndex[static_cast<size_t>(c)] = sw >= 1 && sw <= 3 ? sw - 1 : 2;
    }
  } else {
    // A number the type list does not offer (255: a module with none)
    // chooses no item.
    for (int k = 0; k < m.GetSignalCount(); ++k) {
      const int32_t t = KeyNumber(m.GetSignal(k)->Comment, "TC Type", 0);
      p.TcTypeIndex = t >= 0 && t < p.TcTypesOffered ? t : -1;
    }
  }
  // The page has one byte order for the module, so the first signal decides, and a later analog
  // message overwrites an earlier one's choice.
  if (m.GetSignalCount() > 0) p.EndianIndex = m.GetSignal(0)->ByteOrder == 0 ? 0 : 1;
}

void TModuleDbc::ImportDigitalMessage(const TCANMessage& m, bool& pinsReset) {
  TModulePages& p = tool_.Pages;
  // Done once per import, at the first digital message, so that pins the file does not mention end
  // as "Not Use". A file without digital messages leaves the pins as they were.
  if (pinsReset) {
    for (auto& pin : p.Pins) pin.Function = "Not Use";
    pinsReset = false;
  }
  std::string group = m.Name;
  if (ImportedVersion > 0 && m.GetSignalCount() > 0) group = m.GetSignal(0)->Name;
  // From format 2.10 the message name decides between inputs and outputs, since the signals may be
  // named otherwise. A pin's signal with an underscore, such as "CH2_" and its function, is cut
  // down to "2", which fits the box "egbPIN2".
  if (ImportedVersion > 209) {
    if (contains(m.Name, "Inputs"))
      group = "Inputs";
    else if (contains(m.Name, "Outputs"))
      group = "Outputs";
    else if (contains(group, "_")) {
      Number = lastNumber(group, 0);
      group = IntToStr(Number);
    }
  }
  std::string function;
  // In older files the signal name holds both the pin and, behind the underscore, its function.
  if (const size_t us = group.find('_'); us != std::string::npos) {
    function = Trim(group.substr(us + 1));
    group = Trim(group.substr(0, us));
  }
  if (ImportedVersion > 205) {
    // A plain "CH2" becomes "PIN2" to fit the box name "egbPIN2". The function comes from the
    // comment in these formats, replacing what was split off the name.
    if (group.size() == 3 && group.compare(0, 2, "CH") == 0) group = "PIN" + group.substr(2);
    function = GetKeyValue(m.Comment, "Mode Func", "Not Use");
  }
  // The box: the first group box of the Digital Channels page whose name
  // holds the group ("Inputs", "Outputs", "PIN1", "1"). A group no box
  // holds (an empty one included) has nothing to be applied to.
  std::string box;
  if (!group.empty())
    for (const TGroupBoxCaption& b : kGroupBoxCaptions)
      if (std::string_view(b.Name).rfind("egbDigital", 0) == 0 || std::string_view(b.Name).rfind("egbPIN", 0) == 0)
        if (contains(b.Name, group)) {
          box = b.Name;
          break;
        }
  if (box.empty()) return;
  const std::string id = "0x" + IntToHex(m.ID, 2);
  const std::string rate = rateText(KeyNumber(m.Comment, "Rate", 100), "Not Use");
  if (box == "egbDigitalInputs") {
    p.Groups[4].IdText = id;
    p.Groups[4].RateText = rate;
    return;
  }
  if (box == "egbDigitalOutputs") {
    p.DigitOutIdText = id;
    return;
  }
  // Inputs and outputs have returned above, so the box name ends in the pin's digit.
  const int pin = box.back() - '0';
  TModulePages::Pin& target = p.Pins[static_cast<size_t>(pin - 1)];
  if (pin < 4) {
    const size_t pinGroup = 4 + static_cast<size_t>(pin);
    p.Groups[pinGroup].IdText = id;
    p.Groups[pinGroup].RateText = rate;
  }
  // "Measured" is dropped, "__" stands for "/" and "_" for a blank.
  const size_t measured = LowerCase(function).find("measured");
  if (measured != std::string::npos) function.erase(measured, 8);
  if (ImportedVersion == 0) {
    replaceFirst(function, "PWM_", "");
    if (Trim(function) == "Period") function = "Pulse duration";
  }
  // Must come before the single underscores are replaced, or the slash would come back as two
  // blanks.
  replaceAll(function, "__", "/");
  std::replace(function.begin(), function.end(), '_', ' ');
  function = Trim(function);
  // The pin's function combo offers its own items; another text takes the
  // first.
  const auto offers = [&function](const auto& items) {
    return std::find(std::begin(items), std::end(items), function) != std::end(items);
  };
  target.Function = (pin < 4 ? offers(kPinFunctionItems) : offers(kPin4FunctionItems)) ? function : "Not Use";
  target.EdgeIndex = GetKeyValue(m.Comment, "Edge", "Rising") == "Falling" ? 1 : 0;
  target.OutModeIndex = GetKeyValue(m.Comment, "Mode Out", "Open collector") == "3.3 V" ? 1 : 0;
}

void TModuleDbc::ImportConversion(const TCANSignal& s) {
  TConvTableManager& conv = tool_.ConvTables;
  int channel = lastNumber(s.Name, -1);
  if (s.Name.compare(0, 2, "CH") == 0) {
    // The first number is used because the pin's function may follow it in the name: "CH2" gives 2
    // and so channel 9. Pin 4 has no conversion.
    channel = firstNumber(s.Name, -1);
    if (channel == 4 || channel < 1 || channel > 3) return;
    channel += 7;
  }
  if (channel < 0 || channel >= ConvChannelCount) return;
  if (contains(s.Comment, "CT Name")) {
    const std::string name = GetKeyValue(s.Comment, "CT Name", "");
    // The name becomes a file name in the tables folder: nothing else.
    if (!IsPlainFileName(name)) {
      status_.AddStatusMessage("Import DBC", "", smWarning,
                               "Conversion table name " + QuoteText(name) + " is not a valid file name; skipped.");
      return;
    }
    // A table that is already there is only assigned, and the file's points are not read. This
    // lets several channels share a table: the first signal creates it and the others find it.
    if (!conv.FindTable(name, false).Name.empty()) {
      conv.AssignTable(name, channel, FModuleIndex);
      return;
    }
    TConvTableData t;
    t.Name = name;
    t.XUnits = "mV";
    t.YUnits = GetKeyValue(s.Comment, "CT Units", "");
    conv.StoreTable(t, -1);
    conv.AssignTable(name, channel, FModuleIndex);
    // StoreTable with -1 has appended the table, so it is the last one.
    const int index = conv.GetTableCount() - 1;
    for (const auto& e : s.ValueDescriptions) {
      TConvTablePoint point;
      // The keys are hundredths, so "1234" is read as 12.34. Text that is not a number gives 0.
      point.X = TConvTableManager::CentiToValue(StrToInt64Def(Trim(std::string(e.Value)), 0));
      point.Y = StrToFloatDef(Trim(std::string(e.Description)), 0);
      conv.AddPoint(point, index);
    }
  }
  if (contains(s.Comment, "FX Count")) {
    TFormulaData f;
    f.Use = f.Present = true;
    f.UnitsY = s.Unit;
    // The limit keeps a huge count in a file from filling memory with coefficients. A coefficient
    // without an item is read as 0.
    f.Count = std::clamp(KeyNumber(s.Comment, "FX Count", 2), 0, 64);
    for (int k = 0; k < f.Count; ++k) f.Coefficients.push_back(KeyFloat(s.Comment, "FX A" + IntToStr(k), 0));
    conv.StoreFormula(f, channel, FModuleIndex);
  }
}

// Works out the channel from the restored signal name: "ADC_5" is channel 5, "CH2" is 9, "TC_4" is
// 15 and "Inputs_PIN3" is 21. These offsets have to agree with the ones the export uses.
void TModuleDbc::ImportChannelName(const TCANSignal& s) {
  int channel = lastNumber(s.Name, -1);
  if (channel < 0) return;
  if (contains(s.Name, "CH")) {
    if (channel == 4) return;
    channel += 7;
  }
  if (contains(s.Name, "TC")) channel += 11;
  if (contains(s.Name, "Inputs")) channel += 18;
  tool_.Scope.SetChannelName(GetKeyValue(s.Comment, "SG Name", ""), FModuleIndex, channel);
}

void TModuleDbc::ImportDbc(const std::string& fileName) {
  Imported = false;
  bool pinsReset = true;
  // Starting as true for several modules keeps the tables from being cleared below, as they also
  // serve modules this file does not describe. It also means that the tables are saved at the end
  // in any case.
  TablesTouched = tool_.FMultiModule;
  Number = 0;
  if (!tool_.FMultiModule) tool_.Scope.ClearNames();
  TDBCProject* parsed = dbc_.CurrentProject;
  if (!parsed) return;
  std::vector<std::string> serials;
  ImportedVersion = parseVersion(parsed->Version, serials);
  SplitImportedProject(serials);
  if (tool_.FMultiModule && !serials.empty() && !serials[0].empty()) {
    // Only the selected module's configuration, when the file holds it.
    std::string key = tool_.NodeCaption();
    replaceFirst(key, "(", "");
    replaceFirst(key, ")", "");
    std::string chosen = serials[0];
    for (const auto& s : serials)
      if ("S.N. 0x" + s == Trim(key)) {
        chosen = s;
        break;
      }
    // Cutting the list to one serial makes PickImportProject take the current project, which the
    // loop below sets. When no serial fits the selected node, the first one in the file is used.
    serials.assign(1, chosen);
    // Stops at 1 because project 0 is the file as read, whose Version is the full version text and
    // not a serial.
    for (int i = dbc_.GetProjectCount() - 1; i >= 1; --i)
      if (dbc_.GetProject(i)->Version == chosen) {
        dbc_.CurrentProject = dbc_.GetProject(i);
        break;
      }
  }
  ImportMode = 0;
  for (size_t si = 0; si < serials.size(); ++si) {
    const std::string& s = serials[si];
    TDBCProject* project = PickImportProject(s, serials.size());
    FModuleIndex = s.empty() ? -1 : tool_.FindNodeBySerial(s);
    for (int i = 0; project && i < project->GetMessageCount(); ++i) {
      TCANMessage* m = project->GetMessage(i);
      // This pass comes before the readers because they find the channel by the signal's name.
      for (int k = 0; k < m->GetSignalCount(); ++k) {
        TCANSignal* sig = m->GetSignal(k);
        if (contains(sig->Comment, "SG Channel"))
          sig->SetName(GetKeyValue(sig->Comment, "SG Channel", std::string(sig->Name)));
      }
      bool analog, digital;
      if (ImportedVersion > 210) {
        analog = contains(m->Name, "ADC") || contains(m->Name, "TC");
        digital = !analog;
      } else {
        analog = m->Transmitter == "Analog_Channels";
        digital = m->Transmitter == "Digital_Channels";
      }
      if (analog) {
        Imported = true;
        ImportAnalogMessage(*m);
      } else if (digital) {
        Imported = true;
        ImportDigitalMessage(*m, pinsReset);
      }
      for (int k = 0; k < m->GetSignalCount(); ++k) {
        const TCANSignal* sig = m->GetSignal(k);
        if (contains(sig->Comment, "CT Name") || contains(sig->Comment, "FX Count")) {
          // Clears the tables just before the first conversion is read, so a file without tables
          // or formulas leaves the present ones alone.
          if (!TablesTouched) {
            tool_.ConvTables.Clear();
            TablesTouched = true;
          }
          ImportConversion(*sig);
        }
        if (contains(sig->Comment, "SG Name")) ImportChannelName(*sig);
      }
    }
    // With several serials on a tool that is not in multi-module mode, only the first module's
    // project is applied; the loop ends here.
    if (ImportMode == 4) {
      status_.AddStatusMessage(
          "Import DBC", "", smDone,
          "Configuration version " + IntToStr(ImportedVersion / 100) + "." + IntToStr(ImportedVersion % 100));
      status_.AddStatusMessage("", "", smHint, "was loaded from " + QuoteText(ExtractFileName(fileName)));
      break;
    }
  }
  if (ImportMode >= 1 && ImportMode <= 3) {
    const std::string text = ImportedVersion > 0 ? "Configuration version " + IntToStr(ImportedVersion / 100) + "." +
                                                       IntToStr(ImportedVersion % 100)
                                                 : "Old Configuration version";
    if (Imported) {
      status_.AddStatusMessage("Import DBC", "", smDone, text);
      status_.AddStatusMessage("", "", smHint, "was loaded from " + QuoteText(ExtractFileName(fileName)));
    } else {
      status_.AddStatusMessage("Import DBC", "", smWarning, "Readed file is not in Q-Dek configuration format.");
    }
  }
  if (ImportMode > 0) FDbcFolder = ExtractFilePath(fileName);
  if (TablesTouched) {
    tool_.FRefreshSignalNames = true;
    const bool live = tool_.FLiveMeasurement;
    // Measurement is stopped while the tables are saved and read back, and started again below
    // only if it was running.
    if (SetLiveMeasurement) SetLiveMeasurement(false);
    // Read back, the folder's other tables join the imported ones; a save
    // that failed keeps the imported ones in memory, and says which file
    // could not be written.
    if (tool_.ConvTables.SaveToFiles(false))
      tool_.ConvTables.LoadFromFiles(false);
    else
      ReportSave(status_, "Import DBC", "", "", tool_.ConvTables.SaveFailures());
    if (live && SetLiveMeasurement) SetLiveMeasurement(true);
  }
  // The ADC units apply to the tables as they are now, those the import made
  // and those read back from the folder included.
  tool_.ConvTables.SetAdcUnits(tool_.ConvTables.AdcUnits);
  // Names are saved even when no table was touched; a failure is shown only if the scope gives a
  // text for it.
  if (!tool_.Scope.SaveToFile("", true) && !tool_.Scope.SaveFailure().empty())
    status_.AddStatusMessage("Import DBC", "", smError, tool_.Scope.SaveFailure());
}

}  // namespace qdek::moduletool
