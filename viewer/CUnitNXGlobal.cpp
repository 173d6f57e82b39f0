/*
 * Holds the viewer's shared state: it creates the readers and writers, loads the settings, clears
 * leftover temporary files and passes reader events on to the open scopes and tables. The
 * constructor's order matters: the variant names the settings file, and the cleaning needs the
 * temporary folder prepared before it. When a reader is about to drop a file, closing watchers
 * hear of it first, then tables, then scopes. The helpers for text, files, sorting and colours
 * towards the end use none of this state.
 */
#include "viewer/CUnitNXGlobal.h"

#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/CUnitNXSystem.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "platform/NumberCasts.h"
#include "platform/ProgramPlaces.h"
#include "platform/RegisteredOwner.h"
#include "platform/WriteFailures.h"
#include "recording/TYVDReader.h"

// One layout for the whole program. It starts with the defaults and readScopeColumns overwrites it
// in place, so a second TnxGlobal starts from what the first one left here.
TScopeColumns ScopeColumns = DefaultScopeColumns();

const char* const kTempFolderMarker = ".qdekcal-temp";

// The last number is the column's place, and the places 0 to 12 each occur once. The INI keys
// count the rows instead: colHexValue is row 12 and so "ScopeColumn12", though its place is 7.
// Reordering the rows would apply saved layouts to the wrong columns.
TScopeColumns DefaultScopeColumns() {
  return {
      {"colNr", "Item ID", "ID", 20, false, 0},
      {"colShow", "Item visible status (checkbox)", "", 20, true, 1},
      {"colColor", "Item color", "Color", 40, true, 2},
      {"colName", "Item name", "Name", 128, true, 4},
      {"colUnits", "Item measurement units", "Units", 64, true, 5},
      {"colValue", "Current item value", "Value", 64, true, 6},
      {"colCursor1", "Item value at Cursor #1", "Cursor 1", 64, true, 8},
      {"colCursor2", "Item value at Cursor #2", "Cursor 2", 64, true, 9},
      {"colDifference", "Difference between item values at cursors #1 and #2", "Difference", 64, true, 10},
      {"colMin", "The lowest item value", "Min", 64, false, 11},
      {"colMax", "The highest item value", "Max", 64, false, 12},
      {"colHexValue", "Current item hex value", "Hex value", 64, true, 7},
      {"colGroup", "Item group name", "Group", 64, false, 3},
  };
}

// Colours carry red in the lowest byte, as ColorLuminance reads them: 0x4AB32C is red 0x2C, green
// 0xB3, blue 0x4A. A schema without a case returns the defaults of TnxSchemeColors.
TnxSchemeColors SchemeColors(TColorSchema schema) {
  TnxSchemeColors c;
  auto metro = [&c](TColor accent, int skin) {
    c.FormColor = clWhite;
    c.CaptionColor = c.CaptionColorTo = 0xEFEFEF;
    c.PanelBorder = 0x44341D;
    c.ReadOnlyColor = 0xF7F7F7;
    c.QuickAccessColor = 0x44341D;
    c.HotButtonColor = 0xF2ECE3;
    c.Accent = accent;
    c.Skin = skin;
  };
  auto classic = [&c](TColor form, TColor caption, TColor captionTo) {
    c.FormColor = form;
    c.CaptionColor = caption;
    c.CaptionColorTo = captionTo;
    c.ReadOnlyColor = form;
    // The darker tones are derived from the form colour channel by channel: 0xF5E7DC shifted by
    // -40 gives 0xCDBFB4. Accent and Skin keep their defaults in a classic scheme.
    c.PanelBorder = TnxGlobal::ShiftColor(form, -40);
    c.QuickAccessColor = TnxGlobal::ShiftColor(form, -60);
    c.HotButtonColor = captionTo;
  };
  switch (schema) {
    case csLightBlue:
      classic(0xF5E7DC, 0xFFFDFA, 0xF5E7DC);
      break;
    case csLightViolet:
      classic(0xF9F2F2, 0xE6D8D8, 0xF9F2F2);
      break;
    case csDarkViolet:
      classic(0xE3F0F2, 0xECE2E1, 0x927476);
      break;
    case csFlat:
      classic(clWhite, 0xF5E9E9, 0xF5E9E9);
      break;
    case csMetroTamrix:
      metro(0x4AB32C, -1);
      break;
    case csMetroVelmar:
      metro(0xADB500, 0);
      break;
    case csMetroDastrel:
      metro(0xF6CF6D, -1);
      break;
    case csMetroFennock:
      metro(0xCC9A30, 1);
      break;
    case csMetroVortane:
      metro(0x9C5F18, 2);
      break;
  }
  return c;
}

namespace {

bool readWholeFile(const std::string& fileName, std::string& bytes) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The map page loads the route scripts written beside it, so where the
// shipped files are not the program's to write in, the pages are copied to
// where it writes (again whenever a shipped page changed).
void copyShippedMapPages(const TProgramPlaces& places) {
  // With one folder for both, source and target would be the same file.
  if (places.Shipped == places.Data) return;
  for (const char* page : {"Templates/GPSMap.html", "Templates/GPSMapCloudMade.html"}) {
    const std::string source = places.Shipped + page, target = places.Data + page;
    std::string shipped, copied;
    // Compares contents, not dates. A target that cannot be read counts as changed, while a
    // shipped page that cannot be read leaves the existing copy alone.
    if (readWholeFile(source, shipped) && (!readWholeFile(target, copied) || copied != shipped))
      CopyFileBuffered(source, target);
  }
}

}  // namespace

// ---------------------------------------------------------------- creation

TnxGlobal::TnxGlobal(const TOptions& options)
    : YVDReader(std::make_unique<TYVDReader>()),
      MDFReader(std::make_unique<TMDFReader>()),
      MDFWriter(std::make_unique<TMDFWriter>()),
      CCSReader(std::make_unique<TCCSReader>()),
      CCSWriter(std::make_unique<TCCSWriter>()),
      PinReader(std::make_unique<TPinReader>()),
      FileVersion(options.FileVersion) {
  // A folder given in the options is used as it stands; the shipped pages are copied only when the
  // program's own places apply.
  if (options.ProgramFolder.empty()) {
    programFolder_ = ProgramPlaces().Data;
    copyShippedMapPages(ProgramPlaces());
  } else {
    programFolder_ = IncludeTrailingPathDelimiter(options.ProgramFolder);
  }
  programIniFile_ = options.ProgramIniFile.empty() ? ProgramPlaces().IniFile : options.ProgramIniFile;

  // The components as the form resource sets them.
  YVDReader->UseGapToTabConvert = false;
  YVDReader->AllowSeparateIncorrectBlocks = false;
  YVDReader->OnBeforeRemoveYVD = [this](TyvdRoot* root) { RelayRemoveRoot(root); };
  YVDReader->OnYvdNoteRead = [this](TyvdSignal* s, uint16_t tab, double t, const std::string& n) {
    RelayNoteRead(s, tab, t, n);
  };
  MDFReader->SetCacheSize(5120);
  MDFReader->PointBuffer = 2560;
  MDFReader->OnBeforeRemoveMDF = [this](TmdfRoot* root) { RelayRemoveRoot(root); };
  // Only recordings report a tab with a note; the other formats pass 0.
  MDFReader->OnMDFNoteRead = [this](TmdfCN* c, double t, const std::string& n) { RelayNoteRead(c, 0, t, n); };
  MDFWriter->SetProgramIdentifier("Tamrix  ");
  const std::string blanks(32, ' ');
  MDFWriter->SetAuthor(blanks);
  MDFWriter->SetOrganization(blanks);
  MDFWriter->SetProject(blanks);
  MDFWriter->SetSubject(blanks);
  MDFWriter->SetTimerIdentification(blanks);
  MDFWriter->TimerType = mdfttLocalPC;
  MDFWriter->CacheSize = 51200;
  CCSReader->OnBeforeRemoveCS = [this](TcsRoot* root) { RelayRemoveRoot(root); };
  CCSReader->OnCSNoteRead = [this](TcsData* s, double t, const std::string& n) { RelayNoteRead(s, 0, t, n); };
  // Every reference of a calculated signal to a signal of another file is
  // accepted as it stands.
  CCSReader->OnCCSExternalSignal = [](TcsRoot*, PcsItemRecord, bool, bool& success) { success = true; };
  CCSReader->OnCCSSelectSubItems = [](TcsData*) {};
  CCSWriter->Version = "1.0";
  PinReader->CacheSize = 20480;
  PinReader->OnPinFileBeforeRemove = [this](TPinRoot* root) { RelayRemoveRoot(root); };
  PinReader->OnPinNoteRead = [this](TPinChannel* c, double t, const std::string& n) { RelayNoteRead(c, 0, t, n); };

  // 4. to 10.
  TamrixFolder = IncludeTrailingPathDelimiter(options.DataFolder.empty() ? GetCommonDataFolder() : options.DataFolder);
  RegistrationEnabled = true;
  YVDReader->SetIndexFolder(TamrixFolder + "Indexes/Version1/");
  YVDReader->OnYvdIndexingStart = [this](TyvdRoot* root, const std::string& title) {
    // The progress needs a total. Without a block count the file size in units of 512 bytes
    // serves, and at least 1: a file of 1 MiB counts as 2048. A null root reports 0.
    int64_t blocks = root ? root->blockCount : 0;
    if (blocks <= 0 && root) blocks = std::max<int64_t>(1, GetFileSize64(root->workingFileName) / 512);
    if (OnIndexingStart) OnIndexingStart(blocks, title);
  };
  // The callback is looked up when the reader calls, so it may be installed or exchanged after
  // construction.
  YVDReader->OnYvdIndexing = [this] {
    if (OnIndexingStep) OnIndexingStep();
  };
  YVDReader->DebugKeysHeld = [this] { return DebugKeysHeld && DebugKeysHeld(); };
  YVDReader->OnYvdIndexingEnd = [this] {
    if (OnIndexingEnd) OnIndexingEnd();
  };
  YVDReader->OnProcessMessages = [this] {
    if (OnProcessMessages) OnProcessMessages();
  };
  WinAccount = GetWindowsUserName();
  {
    const TRegisteredOwner registered = ReadRegisteredOwner();
    WinOrganization = registered.Organization;
    WinUser = registered.Owner;
  }
  // decideVariant may change this through its reference; readSettings then takes it as the default
  // for "CloseEmptyScope".
  bool closeEmptyScope = true;
  scopeGridFileIndicator_ = false;

  // 11. The variant (writes the colour scheme).
  decideVariant(options.ProductName, closeEmptyScope);

  // 13. The temporary folder named in the program's own INI file.
  {
    TMemIniFile ini(programIniFile_);
    // The result can be dropped, because deleteLeftoverTempFiles tests the folder and its marker
    // again before it deletes anything there.
    PrepareTempFolder(ini.ReadString("nxCommonSettings", "TempFolder", ""));
  }

  // 14. to 16.
  if (Variant == TnxVariant::Unknown) {
    // An unknown variant reads no settings file. These values equal the defaults in readSettings,
    // so a default changed there has to be changed here too. KeepEmptyScope, MatlabMaxPoints and
    // the reader's gap size are not touched.
    YVDReader->UseGapToTabConvert = false;
    ChartMinItemSamples = 20;
    UseHidingChart = true;
    UseMatlabSplit = false;
    ShowBatchReports = true;
    MdfResampleCcpOnly = false;
    AddSignalsInTrace = false;
    MaxVisualRecordingTabs = 500;
  } else {
    readSettings(closeEmptyScope);
  }

  // 17. to 19.
  CCSReader->SetDefaultFileName("Unsaved container");
  CCSReader->SetDefaultAppVersion(FileVersion);
  CCSReader->SetDefaultProjectName(ExtractFileBaseName("Unsaved container"));
  CCSReader->SetDefaultDescription("Container for calculated signals");
  CCSReader->SetDefaultAuthor(WinAccount);
  CCSReader->SetDefaultOrganization(WinOrganization + "\\" + WinUser);
  PinReader->ApplicationName = VariantName;
  PinReader->ApplicationVersion = FileVersion;
  SetMapProvider(nxmpCloudMade);

  // 20.
  deleteLeftoverTempFiles();
}

TnxGlobal::~TnxGlobal() {
  // Emptied first, so that a file closed from here on is announced to no scope or table. The
  // converter goes next, while the readers still exist.
  scopes_.clear();
  tables_.clear();
  Converter.reset();
  CCSReader->CloseHistoryReaders();
  YVDReader->DeleteHistoryCaches();
  MDFReader->DeleteHistoryCaches();
  CCSReader->DeleteHistoryCaches();
  // The readers close their files below; no relay may run by then.
  YVDReader->OnBeforeRemoveYVD = nullptr;
  MDFReader->OnBeforeRemoveMDF = nullptr;
  CCSReader->OnBeforeRemoveCS = nullptr;
  PinReader->OnPinFileBeforeRemove = nullptr;
}

void TnxGlobal::decideVariant(const std::string& productName, bool& closeEmptyScope) {
  // rfind with position 0 looks only at the start, which makes it a prefix test. The last two
  // names may therefore be followed by more text, while the first three must match whole.
  auto startsWith = [&productName](const char* word) { return productName.rfind(word, 0) == 0; };
  if (productName == "Brightel") {
    Variant = TnxVariant::Brightel;
    VariantName = "Brightel";
    SetColorSchema(csLightBlue);
    YVDReader->SetAlwaysCacheFiles("");
    scopeGridFileIndicator_ = true;
    closeEmptyScope = true;
  } else if (productName == "Velmar") {
    Variant = TnxVariant::Velmar;
    VariantName = "Velmar";
    SetColorSchema(csMetroVelmar);
    YVDReader->SetAlwaysCacheFiles("%apppath%/datalogged.yvd");
    scopeGridFileIndicator_ = true;
    closeEmptyScope = false;
  } else if (productName == "Dastrel") {
    Variant = TnxVariant::Dastrel;
    VariantName = "Dastrel";
    SetColorSchema(csMetroDastrel);
    closeEmptyScope = true;
  } else if (startsWith("Fennock") || startsWith("Fennilar")) {
    Variant = TnxVariant::Fennock;
    VariantName = startsWith("Fennock") ? "Fennock" : "Fennilar";
    SetColorSchema(csMetroFennock);
    closeEmptyScope = true;
  } else {
    Variant = TnxVariant::Unknown;
    VariantName = "unknown";
    SetColorSchema(csMetroTamrix);
  }
}

void TnxGlobal::readSettings(bool closeEmptyScopeDefault) {
  // The file name is built from VariantName, so decideVariant has to run first.
  const std::string file = GetSettingsFileName();
  TMemIniFile ini(file);
  SettingsFileRead = file;
  YVDReader->MaximumGapAllowed = ini.ReadInteger("nxGeneral", "MaximumGapSize", 60000);
  YVDReader->UseGapToTabConvert = ini.ReadBool("nxGeneral", "UseMaximumGapSize", false);
  // Low values are raised, not rejected: a stored 0 or 1 becomes 2. MaxVisualRecordingTabs below
  // is treated the same way with 10 as its floor.
  ChartMinItemSamples = std::max(2, ini.ReadInteger("nxGeneral", "ChartMinumumItemSamples", 20));
  UseHidingChart = ini.ReadBool("nxGeneral", "UseHidingChart", true);
  UseMatlabSplit = ini.ReadBool("nxGeneral", "UseMatlabSplit", false);
  MatlabMaxPoints = ini.ReadInteger("nxGeneral", "MatlabMaxPoints", 30000);
  ShowBatchReports = ini.ReadBool("nxGeneral", "ShowBatchReports", true);
  MdfResampleCcpOnly = ini.ReadBool("nxGeneral", "mdfResampleCCPOnly", false);
  AddSignalsInTrace = ini.ReadBool("nxGeneral", "AddSignalsInTrace", false);
  MaxVisualRecordingTabs = std::max(10, ini.ReadInteger("nxOscilloscope", "MaxVisualRecordingTabs", 500));
  // Stored the other way round: "CloseEmptyScope" true gives KeepEmptyScope false.
  KeepEmptyScope = !ini.ReadBool("nxOscilloscope", "CloseEmptyScope", closeEmptyScopeDefault);
  readScopeColumns(ini);
}

// Reads in two passes. The first only adds up the places, so a rejected layout changes no column
// at all. A missing key counts with the column's present place. The places 0 to 12 add up to 78; a
// file that moves one column from 6 to 5 and leaves the others gives 77 and is dropped.
void TnxGlobal::readScopeColumns(const TMemIniFile& ini) {
  int defaultSum = 0;
  for (const auto& c : ScopeColumns) defaultSum += c.Index;
  int sum = 0;
  for (size_t n = 1; n <= ScopeColumns.size(); ++n)
    sum += ini.ReadInteger("nxOscilloscope", "ScopeColumn" + std::to_string(n) + "Index", ScopeColumns[n - 1].Index);
  // A damaged or older layout could leave a column without a place.
  if (sum != defaultSum) return;
  for (size_t n = 1; n <= ScopeColumns.size(); ++n) {
    TScopeColumn& c = ScopeColumns[n - 1];
    const std::string key = "ScopeColumn" + std::to_string(n);
    c.Caption = ini.ReadString("nxOscilloscope", key + "Caption", c.Caption);
    c.Width = ini.ReadInteger("nxOscilloscope", key + "Width", c.Width);
    c.Visible = ini.ReadBool("nxOscilloscope", key + "Visible", c.Visible);
    c.Index = ini.ReadInteger("nxOscilloscope", key + "Index", c.Index);
  }
}

// ---------------------------------------------------------------- temporary files

bool IsProgramTempFileName(const std::string& name) {
  // Strict, because a matching file may be deleted: twenty letters a to z, then nothing or a dot
  // with letters and digits. "abcdefghijklmnopqrst.tmp" passes; the same name ending in the bare
  // dot, or with a second dot, does not.
  if (name.size() < 20) return false;
  for (size_t i = 0; i < 20; ++i)
    if (name[i] < 'a' || name[i] > 'z') return false;
  if (name.size() == 20) return true;
  if (name[20] != '.' || name.size() == 21) return false;
  // The unsigned char parameter matters: isalnum is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  return std::all_of(name.begin() + 21, name.end(), [](unsigned char ch) { return std::isalnum(ch); });
}

namespace {

// Folders the temporary files never come from, whatever the settings say.
bool isProtectedFolder(const std::string& folder) {
  // Both sides lose their trailing delimiter before they are compared. The tests are for equality,
  // so a folder below one of these is not protected by them: "/tmp" is, "/tmp/work" is not.
  const std::string f = ExcludeTrailingPathDelimiter(ExpandFileName(folder));
  if (f.empty() || f == "/") return true;
  for (const char* home : {getenv("HOME")})
    if (home && *home && ExcludeTrailingPathDelimiter(ExpandFileName(home)) == f) return true;
  if (f == ExcludeTrailingPathDelimiter(ProgramFolder())) return true;
  if (f == ExcludeTrailingPathDelimiter(ProgramPlaces().Data)) return true;
  const std::string data = UserDataHome();
  if (!data.empty() && ExcludeTrailingPathDelimiter(ExpandFileName(data)) == f) return true;
  // Top-level system folders (/tmp, /home, /usr ...).
  return f.find('/', 1) == std::string::npos;
}

}  // namespace

// Answers true only when the folder carries the marker file, from this run or an earlier one.
// deleteLeftoverTempFiles deletes temporary names only in a folder marked this way.
bool PrepareTempFolder(const std::string& iniValue) {
  // Where TnxUtils puts the folder for this value, before it may make it.
  std::string name = Trim(ExcludeTrailingPathDelimiter(Trim(iniValue)));
  if (name == "/") name.clear();
  if (name.empty()) name = "Temp";
  const std::string folder = IncludeTrailingPathDelimiter(IsAbsolutePath(name) ? name : ProgramPlaces().Data + name);
  // Has to be asked before SetTempFolder, which may create the folder. Afterwards a folder the
  // user already had would look like a new one and be marked as the program's.
  const bool existed = DirectoryExists(folder);
  nxUtils.SetTempFolder(iniValue);
  // If nxUtils settled on another folder than the one worked out here, "existed" says nothing
  // about it, so nothing is marked.
  if (IncludeTrailingPathDelimiter(nxUtils.GetTempFolder()) != folder || isProtectedFolder(folder)) return false;
  if (!existed && DirectoryExists(folder)) {
    // Made just now: mark it as the program's own.
    FILE* f = std::fopen((folder + kTempFolderMarker).c_str(), "wb");
    if (f) std::fclose(f);
  }
  // Looks for the file instead of trusting the steps above: a folder marked by an earlier run
  // counts, and a marker that could not be written does not.
  return FileExists(folder + kTempFolderMarker);
}

void TnxGlobal::deleteLeftoverTempFiles() {
  // Another running copy may still use files in these folders: they are
  // cleaned only when no other process holds the temporary folder.
  nxUtils.CleanTempFolderWhenAlone([this](const std::string& folder) {
    std::vector<std::string> names;
    // Scripts the map page wrote beside the program.
    const std::string templates = programFolder_ + "Templates/";
    // More than four characters means at least one between the underscore and the extension:
    // "_1.js" goes, "_.js" stays.
    if (ListFolder(templates, names))
      for (const auto& n : names)
        if (n.size() > 4 && n[0] == '_' && n.compare(n.size() - 3, 3, ".js") == 0 && FileExists(templates + n) &&
            DeleteFile(templates + n))
          DeletedTempFiles.push_back(templates + n);
    // The program's own temporary files, only in a folder the program made:
    // its temporary names and new versions of files that a killed run never
    // put in place.
    const std::string temp = IncludeTrailingPathDelimiter(folder);
    if (isProtectedFolder(temp) || !FileExists(temp + kTempFolderMarker)) return;
    names.clear();
    if (!ListFolder(temp, names)) return;
    for (const auto& n : names) {
      if (!IsProgramTempFileName(n) && !IsReplacementFileName(n)) continue;
      struct stat st {};
      // lstat does not follow links, so a symbolic link with a matching name is no regular file
      // and stays, as does a folder.
      if (lstat((temp + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Only files that were really deleted are listed.
      if (DeleteFile(temp + n)) DeletedTempFiles.push_back(temp + n);
    }
  });
}

// ---------------------------------------------------------------- published state

void TnxGlobal::SetColorSchema(TColorSchema schema) {
  colorSchema_ = schema;
  Scheme = SchemeColors(schema);
  FormColor = Scheme.FormColor;
  if (!IsMetroSchema(schema)) {
    // Takes the smallest packed number, in which blue weighs most, so this is not a measure of
    // brightness. For csLightViolet, 0xE6D8D8 wins over 0xF9F2F2.
    HighlightColor = std::min({FormColor, Scheme.CaptionColor, Scheme.CaptionColorTo});
  } else {
    HighlightColor = Scheme.Accent;
    HighlightTextColor = clWhite;
  }
  MessageBoxColor = FormColor;
  // Dark text on a light highlight and the reverse. csDarkViolet highlights with 0x927476, whose
  // luminance of 118 gives white; csLightViolet has 217 and gets black.
  if (!IsMetroSchema(schema)) HighlightTextColor = ColorLuminance(HighlightColor) > 126 ? clBlack : clWhite;
}

// LatLngConstructor is the script text that starts a map point. It has to suit the page
// GetMapTemplateFileName picks for the same provider, so the two change together; an unsupported
// provider leaves both empty.
void TnxGlobal::SetMapProvider(TnxMapProvider provider) {
  mapProvider_ = provider;
  if (provider == nxmpGoogle)
    LatLngConstructor = "new GLatLng";
  else if (provider == nxmpCloudMade)
    LatLngConstructor = "new L.LatLng";
  else
    LatLngConstructor.clear();
}

void TnxGlobal::SetScopeGridFileIndicator(bool value) {
  scopeGridFileIndicator_ = value;
  // The value is stored before the scopes are told, so a scope that reads it back gets the new
  // one.
  for (size_t i = 0; i < scopes_.size(); ++i) scopes_[i]->ViewerMessage(WM_SCOPE_GRIDINDICATOR, nullptr);
}

// ---------------------------------------------------------------- registries and relays

int TnxGlobal::registerIn(std::vector<TnxViewerReceiver*>& list, TnxViewerReceiver* r) {
  // Registering twice returns the existing place, so a receiver is never listed, or told, twice.
  // The index holds only until an earlier entry is removed.
  auto it = std::find(list.begin(), list.end(), r);
  if (it != list.end()) return static_cast<int>(it - list.begin());
  list.push_back(r);
  return static_cast<int>(list.size()) - 1;
}

bool TnxGlobal::unregisterIn(std::vector<TnxViewerReceiver*>& list, TnxViewerReceiver* r) {
  auto it = std::find(list.begin(), list.end(), r);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

int TnxGlobal::RegisterScope(TnxViewerReceiver* scope) {
  // -1 means not registered: registration is switched off or the receiver is null.
  if (!RegistrationEnabled || !scope) return -1;
  return registerIn(scopes_, scope);
}
bool TnxGlobal::UnregisterScope(TnxViewerReceiver* scope) { return unregisterIn(scopes_, scope); }
bool TnxGlobal::IsScopeRegistered(const TnxViewerReceiver* scope) const {
  return std::find(scopes_.begin(), scopes_.end(), scope) != scopes_.end();
}
int TnxGlobal::RegisterTable(TnxViewerReceiver* table) {
  if (!RegistrationEnabled || !table) return -1;
  return registerIn(tables_, table);
}
bool TnxGlobal::UnregisterTable(TnxViewerReceiver* table) { return unregisterIn(tables_, table); }
bool TnxGlobal::IsTableRegistered(const TnxViewerReceiver* table) const {
  return std::find(tables_.begin(), tables_.end(), table) != tables_.end();
}

void TnxGlobal::relay(uint32_t message, const void* param) {
  // From the end, each entry fetched afresh: a receiver may leave the list
  // (or take others with it) while it handles the message.
  for (auto* list : {&tables_, &scopes_}) {
    for (size_t i = list->size(); i-- > 0;) {
      // Needed when a receiver takes others away with it. With three entries, if handling index 2
      // removes two, one is left: index 1 is skipped and index 0 is still told.
      if (i >= list->size()) continue;
      (*list)[i]->ViewerMessage(message, param);
    }
  }
}

void TnxGlobal::RelayRemoveRoot(const void* root) {
  // A copy: a watcher may leave while it is told.
  const auto watchers = closingWatchers_;
  for (const auto& [id, watcher] : watchers)
    if (watcher) watcher(root);
  // Comes after the watchers, so they still find tables and scopes as they were before these
  // react.
  relay(WM_SCOPE_REMOVEROOT, root);
}

int TnxGlobal::AddClosingWatcher(std::function<void(const void* root)> watcher) {
  // The id comes from a counter and not from the position, so removing one watcher leaves the ids
  // of the others valid.
  closingWatchers_.emplace_back(++nextWatcher_, std::move(watcher));
  return nextWatcher_;
}

void TnxGlobal::RemoveClosingWatcher(int id) {
  std::erase_if(closingWatchers_, [id](const auto& w) { return w.first == id; });
}

void TnxGlobal::RelayNoteRead(const void* item, uint16_t recording, double time, const std::string& note) {
  // The record lives on this stack frame. A receiver has to copy what it needs while it handles
  // the message and must not keep the pointer.
  TnxmsgNoteRead record;
  record.Signal = item;
  record.TabIndex = recording;
  record.Time = time;
  record.Note = note;
  relay(WM_SCOPE_NOTEREAD, &record);
}

// Reaches only scopes that sit in a parent control, and no tables, unlike relay.
void TnxGlobal::RelayMapClick(const void* mapView) {
  for (size_t i = 0; i < scopes_.size(); ++i)
    if (scopes_[i]->HasParentControl()) scopes_[i]->ViewerMessage(WM_SCOPE_MAPCLICK, mapView);
}

// ---------------------------------------------------------------- settings files

std::string TnxGlobal::GetSettingsFileName() const {
  const std::string folder = TamrixFolder + "Settings/";
  // Every request for the name also makes the folder, so a caller can write the file straight
  // away.
  ForceDirectories(folder);
  return folder + VariantName + ".ini";
}

std::string TnxGlobal::SettingsFolder(int kind) const {
  // The position is the kind. ListSettingFiles has its extensions in the same order, and
  // SaveUnsavedCalculatedSignals asks for kind 2, so entries must not be moved.
  static const char* const folders[] = {"ScopeTemplates", "ConversionRules", "CalculatedSignals", "SignalDefinitions"};
  if (kind < 0 || kind > 3) return {};
  return TamrixFolder + folders[kind] + "/";
}

std::vector<std::string> TnxGlobal::ListSettingFiles(int kind) const {
  static const char* const extensions[] = {".yst", ".vcr", "", ".ysd"};
  std::vector<std::string> out;
  // Kind 2 has a folder but no extension to filter by, so its list is always empty.
  if (kind < 0 || kind > 3 || kind == 2) return out;
  std::vector<std::string> names;
  const std::string folder = SettingsFolder(kind);
  if (!ListFolder(folder, names)) return out;
  for (const auto& n : names)
    if (SameText(ExtractFileExt(n), extensions[kind]) && FileExists(folder + n)) out.push_back(ExtractFileBaseName(n));
  return out;
}

std::string TnxGlobal::GetRacingTrackFileName(const std::string& fileName, int number) const {
  const std::string folder = TamrixFolder + "RacingTracks/";
  ForceDirectories(folder);
  // The number keeps the tracks of one file apart: "drive.yvd" with number 2 gives "drive[2].ytp",
  // and -1 gives "drive[mdf].ytp".
  const std::string tag = number == -1 ? "[mdf]" : "[" + std::to_string(number) + "]";
  return folder + ExtractFileBaseName(fileName) + tag + ".ytp";
}

std::vector<std::string> TnxGlobal::readRecent(const std::string& prefix) const {
  TMemIniFile ini(GetSettingsFileName());
  // The list always has ten entries; places not in use are empty strings that callers have to
  // skip.
  std::vector<std::string> list(10);
  for (int i = 0; i < 10; ++i)
    list[static_cast<size_t>(i)] = ini.ReadString("nxGeneral", prefix + std::to_string(i), "");
  return list;
}

void TnxGlobal::addRecent(const std::string& prefix, const std::string& fileName) {
  TMemIniFile ini(GetSettingsFileName());
  std::vector<std::string> list(10);
  for (int i = 0; i < 10; ++i)
    list[static_cast<size_t>(i)] = ini.ReadString("nxGeneral", prefix + std::to_string(i), "");
  // Takes an earlier mention of the file out, ignoring case, so it moves up instead of appearing
  // twice: adding B to A, B, C gives B, A, C. The tenth place needs no test, because the shift
  // below overwrites it.
  for (size_t i = 0; i < 9; ++i)
    if (SameText(list[i], fileName)) {
      for (size_t j = i; j < 9; ++j) list[j] = list[j + 1];
      break;
    }
  // Runs from the back, so that each name is moved on before its place is overwritten.
  for (size_t j = 9; j > 0; --j) list[j] = list[j - 1];
  list[0] = fileName;
  for (int i = 0; i < 10; ++i) ini.WriteString("nxGeneral", prefix + std::to_string(i), list[static_cast<size_t>(i)]);
  if (!ini.UpdateFile()) nxUtils.ShowError(UpdateFailureText(ini));
}

void TnxGlobal::AddRecentTemplate(const std::string& fileName) { addRecent("TemplateFile", fileName); }
void TnxGlobal::AddRecentCalculatedFile(const std::string& fileName) { addRecent("CalculatedFile", fileName); }
std::vector<std::string> TnxGlobal::RecentTemplates() const { return readRecent("TemplateFile"); }
std::vector<std::string> TnxGlobal::RecentCalculatedFiles() const { return readRecent("CalculatedFile"); }

std::string TnxGlobal::GetMapTemplateFileName(int kind) const {
  // The kind only has to be 0 or 1; the page itself depends on the provider alone.
  if (kind != 0 && kind != 1) return {};
  if (mapProvider_ == nxmpGoogle) return programFolder_ + "Templates/GPSMap.html";
  if (mapProvider_ == nxmpCloudMade) return programFolder_ + "Templates/GPSMapCloudMade.html";
  return {};
}

// ---------------------------------------------------------------- calculated signals

bool TnxGlobal::SaveChangedContainer(TcsRoot* root) {
  // The built-in container is left out here; SaveUnsavedCalculatedSignals is the way to give its
  // signals a file. A root the reader does not hold, perhaps already closed, is refused before it
  // is read.
  if (!root || !CCSReader->ContainsRoot(root) || root == CCSReader->GetDefaultRoot()) return false;
  const bool modified =
      std::any_of(root->Signals.begin(), root->Signals.end(), [](const auto& s) { return s && s->Modified; });
  if (!modified) return false;
  if (MessageDlg("Calculated signal configuration has been changed. Do you want to apply these changes to its file?",
                 mtConfirmation, {mbYes, mbNo}) != mrYes)
    return false;
  // The set is made from the reader's whole selection, so everything is deselected first;
  // otherwise selected signals of other containers would end up in this file. The earlier
  // selection is not restored.
  CCSReader->SelectAll(false);
  root->SelectAll(true);
  auto set = CCSReader->CreateSelectedSignalSet();
  // The writer only borrows the set. It is reset after saving because the set is destroyed at the
  // end of this function.
  CCSWriter->SignalSet = set.get();
  CCSWriter->ApplicationVersion = root->ApplicationVersion;
  CCSWriter->ApplicationName = root->ApplicationName;
  CCSWriter->Project = root->Project;
  CCSWriter->Author = root->Author;
  CCSWriter->Organization = root->Organization;
  // Each save adds another such line. The root takes the new text over only after success, so a
  // failed write does not leave it with a note about a change the file lacks.
  CCSWriter->Description = root->Description + "\r\n" + "Modified by " + WinAccount;
  const bool saved = CCSWriter->SaveToFile(root->FileName);
  CCSWriter->SignalSet = nullptr;
  if (saved) {
    root->Description = CCSWriter->Description;
    root->MarkSaved(true);
  }
  return saved;
}

void TnxGlobal::SaveUnsavedCalculatedSignals(const std::string& proposedName) {
  TcsRoot* builtIn = CCSReader->GetDefaultRoot();
  if (!builtIn || builtIn->Signals.empty()) {
    MessageDlg("There are no unsaved Calculated Signals!", mtInformation, {mbOK});
    return;
  }
  // Without an installed chooser the name is empty, which ends the call just like a cancelled
  // choice.
  const std::string file = ChooseSettingsFile ? ChooseSettingsFile(2, proposedName, true) : std::string();
  if (file.empty()) return;
  // A file that does not exist yet takes the overwrite path without a question.
  TModalResult answer = mrYes;
  if (FileExists(file))
    answer = MessageDlg("File named \"" + ExtractFileName(file) +
                            "\" already exist. Do you want to overwrite it?\r\n"
                            "Clicking button \"Yes\" will overwrite existing file. All the data in the file will be "
                            "lost!\r\n"
                            "Clicking button \"No\" will append unsaved items to the file.\r\n"
                            "Clicking button \"Cancel\" will terminate operation.",
                        mtConfirmation, {mbYes, mbNo, mbCancel});
  // Closing the question in some other way counts as Cancel, since only Yes and No go on.
  if (answer != mrYes && answer != mrNo) return;
  const std::string appName = ExtractFileBaseName(ProgramFileName());
  // Selects just the one container, as in SaveChangedContainer, and writes it. Project,
  // description, author and organisation are not set here, so each branch has to fill them in
  // before the call.
  auto write = [&](TcsRoot* root) {
    CCSReader->SelectAll(false);
    root->SelectAll(true);
    auto set = CCSReader->CreateSelectedSignalSet();
    CCSWriter->SignalSet = set.get();
    CCSWriter->ApplicationVersion = FileVersion;
    CCSWriter->ApplicationName = appName;
    const bool saved = CCSWriter->SaveToFile(file);
    CCSWriter->SignalSet = nullptr;
    return saved;
  };
  if (answer == mrYes) {
    CCSWriter->Project = ExtractFileBaseName(file);
    CCSWriter->Description = "Container for calculated signals";
    CCSWriter->Author = WinAccount;
    CCSWriter->Organization = WinOrganization + "\\" + WinUser;
    // The container loaded from the file goes only once the file has been
    // replaced; a failed write leaves it and its signals as they were.
    if (!write(builtIn)) return;
    // Has to go before the built-in signals are bound to the same name, or FindRootByFileName
    // could meet two containers for one file.
    if (TcsRoot* loaded = CCSReader->FindRootByFileName(file)) CCSReader->Remove(loaded);
    if (CCSReader->BindDefaultToFile(file)) {
      if (TcsRoot* root = CCSReader->FindRootByFileName(file)) {
        root->ApplicationName = CCSWriter->ApplicationName;
        root->ApplicationVersion = CCSWriter->ApplicationVersion;
      }
    }
  } else {
    TcsRoot* root = CCSReader->FindRootByFileName(file);
    // Remembered so that a container loaded only for appending is removed again at the end, while
    // one the user had open stays.
    const bool wasLoaded = root != nullptr;
    if (!root && CCSReader->LoadFromFile(file)) root = CCSReader->FindRootByFileName(file);
    if (!root) return;
    // The record of the move is what TakeBackDefaultSignals needs to undo it if the write fails.
    const TCCSReader::TDefaultMove moved = CCSReader->MoveDefaultSignalsTo(root);
    // Appending keeps the file's own texts, where overwriting puts in new ones.
    CCSWriter->Project = root->Project;
    CCSWriter->Description = root->Description;
    CCSWriter->Author = root->Author;
    CCSWriter->Organization = root->Organization;
    if (write(root)) {
      root->ApplicationName = CCSWriter->ApplicationName;
      root->ApplicationVersion = CCSWriter->ApplicationVersion;
    } else {
      // The file does not hold them: the signals stay unsaved.
      CCSReader->TakeBackDefaultSignals(moved);
    }
    // By now the moved signals are either in the file or back in the built-in container, so
    // dropping this root loses none of them.
    if (!wasLoaded) CCSReader->Remove(root);
  }
  AddRecentCalculatedFile(file);
}

// ---------------------------------------------------------------- shared services

std::string TnxGlobal::DurationToTextDef(int32_t ms, const std::string& zeroText) {
  // Read as unsigned, so times past 2^31 ms that arrive as negative numbers still come out: -1
  // gives "1193 hours 2 min 47 sec 295 ms". Parts that are zero are left out: 3661001 gives "1
  // hours 1 min 1 sec 1 ms", and 60000 just "1 min".
  const uint32_t v = static_cast<uint32_t>(ms);
  const uint32_t parts[4] = {v / 3600000u, (v / 60000u) % 60u, (v / 1000u) % 60u, v % 1000u};
  static const char* const words[4] = {"hours", "min", "sec", "ms"};
  std::string text;
  for (int i = 0; i < 4; ++i)
    if (parts[i] != 0) text += std::to_string(parts[i]) + " " + words[i] + " ";
  text = Trim(text);
  if (text.empty()) return zeroText.empty() ? "0 ms " : zeroText;
  return text;
}

// Reads the text DurationToTextDef writes. Each unit takes what stands before its word and cuts it
// off, so the units must come in falling order. "2 min 30 sec" gives 120000, then " 30 " gives
// 30000, together 150000. A part that is no number counts 0, and so does a number without a unit.
int32_t TnxGlobal::TextToDuration(const std::string& input) {
  std::string text = LowerCase(input);
  int64_t total = 0;
  const std::pair<const char*, int64_t> units[] = {{"hours", 3600000}, {"min", 60000}, {"sec", 1000}};
  for (const auto& [word, factor] : units) {
    const auto at = text.find(word);
    if (at == std::string::npos) continue;
    total += StrToIntDef(Trim(text.substr(0, at)), 0) * factor;
    text.erase(0, at + std::char_traits<char>::length(word));
  }
  const auto at = text.find("ms");
  if (at != std::string::npos) total += StrToIntDef(Trim(text.substr(0, at)), 0);
  return static_cast<int32_t>(total);
}

std::string TnxGlobal::MetersToText(double meters) {
  if (meters >= 1000) return FormatFloat("0.00", meters / 1000) + " km";
  return FormatFloat("0.00", meters) + " m";
}

// Changes to feet below one mile: 804.672 m is half a mile and gives "2640.00 ft".
std::string TnxGlobal::MetersToImperialText(double meters) {
  const double miles = meters * 0.621371192237334 / 1000;
  if (miles >= 1) return FormatFloat("0.00", miles) + " mi";
  return FormatFloat("0.00", miles * 5280) + " ft";
}

// 2.4 gives 2 and 2.5 gives 3. The clamped cast is there because a plain cast of a double outside
// the range of int64_t is undefined.
int64_t TnxGlobal::RoundHalfUp(double x) { return ClampedCast<int64_t>(std::trunc(x + 0.5)); }

bool TnxGlobal::GpsTimeStamp(double seconds, uint32_t& ms) {
  return MillisecondStamp(std::trunc(seconds * 1000 + 0.5), ms);
}

// Empty parts are kept: "a;;b" gives three parts and "a;" gives two. An empty text gives no part
// at all, not one empty part.
std::vector<std::string> TnxGlobal::SplitString(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return parts;
}

// Drops the characters without putting others in: "a:b?" becomes "ab". A text made of nothing else
// comes back empty, so callers need a name for that case.
std::string TnxGlobal::RemoveInvalidFileNameChars(const std::string& text, const std::string& extra) {
  const std::string invalid = std::string("\\/:*?\"<>|") + extra;
  std::string out;
  for (char ch : text)
    if (invalid.find(ch) == std::string::npos) out.push_back(ch);
  return out;
}

std::string TnxGlobal::ExtractFileBaseName(const std::string& path) {
  // Both delimiters: names may come from the other platform's files.
  std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
  // Only the last extension goes: "a.tar.gz" gives "a.tar". A name such as ".ini" gives an empty
  // text.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// start counts from 1, and anything lower is taken as 1. Letter case is ignored. A start beyond
// the end answers false, where find would otherwise be given a position outside the text.
bool TnxGlobal::SearchText(const std::string& sub, const std::string& text, int start) {
  if (start < 1) start = 1;
  if (static_cast<size_t>(start - 1) > text.size()) return false;
  return LowerCase(text).find(LowerCase(sub), static_cast<size_t>(start - 1)) != std::string::npos;
}

// Asks the account database for the effective user first, since the USER variable can be set to
// anything, and falls back to USER and then to a fixed word. Names are cut to 255 bytes.
std::string TnxGlobal::GetWindowsUserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
    return std::string(pw->pw_name).substr(0, 255);
  if (const char* user = getenv("USER"); user && *user) return std::string(user).substr(0, 255);
  return "Unknown";
}

// The rest of the buffer is filled with zeros, but a text as long as the buffer or longer ends
// without one, so the buffer has to be read with its size.
void TnxGlobal::StrToBuffer(const std::string& text, void* buffer, size_t size) {
  if (!buffer) return;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(size, text.size()));
}

bool TnxGlobal::DeleteFiles(const std::string& pattern, bool filesOnly) {
  // Refused before anything is listed, so the false here means that nothing was deleted.
  if (pattern.size() > 255) return false;
  const std::string folder = ExtractFilePath(pattern);
  const std::string mask = ExtractFileName(pattern);
  std::vector<std::string> names;
  if (!ListFolder(folder.empty() ? "." : folder, names)) return false;
  bool all = true;
  for (const auto& n : names) {
    // FNM_PERIOD keeps names with a leading dot out of reach of "*"; they go only when the mask
    // itself starts with a dot.
    if (fnmatch(mask.c_str(), n.c_str(), FNM_PERIOD) != 0) continue;
    const std::string path = folder + n;
    if (DirectoryExists(path)) {
      // Without filesOnly a matching folder goes with everything in it.
      if (!filesOnly) all = DeleteFolderTree(path) && all;
      continue;
    }
    // The call stands before "&& all", so one failure does not stop the remaining deletions; the
    // result is then false.
    all = DeleteFile(path) && all;
  }
  return all;
}

// Quicksort on the closed range low to high, comparing bytes, so capitals come before small
// letters. The left part is sorted by recursion and the right part by the next round. A range
// outside the list does nothing.
void TnxGlobal::SortStrings(std::vector<std::string>& list, int low, int high) {
  while (low < high && high < static_cast<int>(list.size()) && low >= 0) {
    int i = low, j = high;
    // A copy, because the swaps below move the strings and a reference would soon name another
    // one.
    const std::string pivot = list[static_cast<size_t>((low + high) / 2)];
    // For c, a, b the pivot is a: i stays at 0, j falls to 1, and the swap gives a, c, b. Then i
    // is 1 and j is 0, so only c, b is left for the next round. Equal elements are swapped too,
    // which keeps both indexes moving.
    while (i <= j) {
      while (list[static_cast<size_t>(i)].compare(pivot) < 0) ++i;
      while (list[static_cast<size_t>(j)].compare(pivot) > 0) --j;
      if (i <= j) std::swap(list[static_cast<size_t>(i++)], list[static_cast<size_t>(j--)]);
    }
    if (low < j) SortStrings(list, low, j);
    low = i;
  }
}

// The same method as SortStrings for pointers; compare gets the context first and then two items.
// It has to give a consistent order, since the inner scans have no bound of their own and stop
// only at an item that is not beyond the pivot.
void TnxGlobal::SortList(std::vector<void*>& list, const std::function<int(void*, void*, void*)>& compare,
                         void* context, int low, int high) {
  while (low < high && high < static_cast<int>(list.size()) && low >= 0) {
    int i = low, j = high;
    void* pivot = list[static_cast<size_t>((low + high) / 2)];
    while (i <= j) {
      while (compare(context, list[static_cast<size_t>(i)], pivot) < 0) ++i;
      while (compare(context, list[static_cast<size_t>(j)], pivot) > 0) --j;
      if (i <= j) std::swap(list[static_cast<size_t>(i++)], list[static_cast<size_t>(j--)]);
    }
    if (low < j) SortList(list, compare, context, low, j);
    low = i;
  }
}

// Each channel is clamped by itself, so nothing carries into its neighbour: 240 with a delta of 40
// becomes 255. Bits above the three channels are dropped.
TColor TnxGlobal::ShiftColor(TColor color, int delta) {
  auto channel = [&](int shift) { return std::clamp(((color >> shift) & 0xFF) + delta, 0, 255); };
  return channel(0) | (channel(8) << 8) | (channel(16) << 16);
}

TColor TnxGlobal::FadeColor(TColor color, TColor background, int percent) {
  const int b[3] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
  const int c[3] = {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF};
  const int sum = b[0] + b[1] + b[2];
  // A black background has no direction to fade towards: the colour stays.
  if (sum == 0) return color & 0xFFFFFF;
  TColor out = 0;
  for (int i = 0; i < 3; ++i) {
    // The step is the given percentage of the distance to the background, weighted by the
    // channel's share of the background's sum. On white every share is 1, so black at 50 percent
    // moves by 127.5, cut to 127, and gives 0x7F7F7F.
    const double step = std::floor(percent * (3.0 * b[i] / sum) * std::max(0, b[i] - c[i]) / 100.0);
    // A channel never passes the background. One that is brighter than it has a step of 0 and is
    // cut to the background's value at once, whatever the percentage.
    const int v = std::min(std::max(0, c[i] + static_cast<int>(step)), b[i]);
    out |= v << (8 * i);
  }
  return out;
}

// Like ShiftColor, with a delta of its own for red, green and blue.
TColor TnxGlobal::Light(TColor color, int r, int g, int b) {
  auto channel = [color](int shift, int delta) { return std::clamp(((color >> shift) & 0xFF) + delta, 0, 255); };
  return channel(0, r) | (channel(8, g) << 8) | (channel(16, b) << 16);
}

// Green weighs most: full green alone gives 182, full red 54 and full blue 18. SetColorSchema
// compares the result with 126 to choose the text colour.
int TnxGlobal::ColorLuminance(TColor color) {
  const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  return static_cast<int>(std::trunc(0.2126 * r + 0.7152 * g + 0.0722 * b));
}
