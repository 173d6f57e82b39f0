#pragma once
// The viewer's application-wide state without its window: the shared readers
// and writers of every source kind, the program variant and its settings, the
// scope column table, the registries of scope frames and table views with the
// relays of reader events, the colours of the current colour scheme and the
// small shared services. The viewer state form (viewer/gui) owns one and adds
// what needs the window system: events, dialogs, theming of widgets.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/MdfWriter.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "platform/Component.h"

// The recording reader stays a forward declaration here: its root type has a
// member that Qt's keyword macros would rewrite in a GUI unit.
class TYVDReader;
class TyvdRoot;

// Viewer messages relayed to scope frames and table views.
constexpr uint32_t WM_SCOPE_REMOVEROOT = 0x8001;     // the file about to be removed
constexpr uint32_t WM_SCOPE_NOTEREAD = 0x8002;       // a TnxmsgNoteRead
constexpr uint32_t WM_SCOPE_GRIDINDICATOR = 0x8003;  // nothing
constexpr uint32_t WM_SCOPE_MAPCLICK = 0x8004;       // the map view that was clicked

enum TColorSchema : uint8_t {
  csLightBlue,
  csLightViolet,
  csDarkViolet,
  csFlat,
  csMetroTamrix,
  csMetroVelmar,
  csMetroDastrel,
  csMetroFennock,
  csMetroVortane
};
constexpr TColorSchema csDefaultColorSchema = csMetroTamrix;
inline bool IsMetroSchema(TColorSchema s) { return s >= csMetroTamrix; }

enum TnxMapProvider : uint8_t { nxmpGoogle, nxmpCloudMade };

// The program variant, decided once from the executable's product name.
enum class TnxVariant { Brightel, Velmar, Dastrel, Fennock, Unknown };

// One column of the scope frame's item grid.
struct TScopeColumn {
  std::string Name, Hint, Caption;
  int32_t Width = 0;
  bool Visible = false;
  int32_t Index = 0;  // display position
};
using TScopeColumns = std::vector<TScopeColumn>;
TScopeColumns DefaultScopeColumns();
// The program-wide column table the scope frames build their grids from.
extern TScopeColumns ScopeColumns;

// The colours one scheme gives (0x00BBGGRR).
struct TnxSchemeColors {
  TColor FormColor = clWhite;
  TColor CaptionColor = clWhite;    // panel captions, grid headers
  TColor CaptionColorTo = clWhite;  // its gradient end
  TColor Accent = clNone;           // the Metro accent; clNone for the classic schemes
  TColor ReadOnlyColor = clWhite;   // read-only edits
  TColor PanelBorder = clGray;
  TColor QuickAccessColor = clGray;
  TColor HotButtonColor = clSilver;
  int Skin = -1;  // Metro skin index; -1 leaves the skin unchanged
};
TnxSchemeColors SchemeColors(TColorSchema schema);

// Receives relayed viewer messages: a scope frame or a table view.
class TnxViewerReceiver {
 public:
  virtual ~TnxViewerReceiver() = default;
  // Handled before the relay goes on; the receiver may unregister (and end)
  // itself meanwhile.
  virtual void ViewerMessage(uint32_t message, const void* param) = 0;
  // A frame placed in no window gets no map clicks.
  virtual bool HasParentControl() const { return true; }
};

class TnxGlobal {
 public:
  struct TOptions {
    std::string ProductName;     // of the executable's version block
    std::string FileVersion;     // likewise
    std::string DataFolder;      // the common data folder; empty: GetCommonDataFolder()
    std::string ProgramFolder;   // with a trailing "/"; empty: the program's data folder (ProgramPlaces)
    std::string ProgramIniFile;  // empty: the program's own INI file (ProgramPlaces)
  };

  explicit TnxGlobal(const TOptions& options);
  ~TnxGlobal();
  TnxGlobal(const TnxGlobal&) = delete;
  TnxGlobal& operator=(const TnxGlobal&) = delete;

  // ---- the shared readers and writers, for the program's life
  std::unique_ptr<TYVDReader> YVDReader;
  std::unique_ptr<TMDFReader> MDFReader;
  std::unique_ptr<TMDFWriter> MDFWriter;
  std::unique_ptr<TCCSReader> CCSReader;
  std::unique_ptr<TCCSWriter> CCSWriter;
  std::unique_ptr<TPinReader> PinReader;
  // The one recording converter; the layer above the viewer makes it and
  // hands it over right after creation.
  std::shared_ptr<void> Converter;
  std::string FileVersion;
  // The progress of a recording's indexing: its block count and title, each
  // step, the end.
  std::function<void(int64_t blocks, const std::string& title)> OnIndexingStart;
  std::function<void()> OnIndexingStep;
  std::function<void()> OnIndexingEnd;
  // Processes the window's message queue; a recording's extraction runs it
  // now and then so that the windows stay alive. Set by the window layer.
  std::function<void()> OnProcessMessages;
  // Whether the keys that ask a load for debug files are held; the form
  // that sees the keyboard sets it.
  std::function<bool()> DebugKeysHeld;

  // ---- published state
  TColorSchema ColorSchema() const { return colorSchema_; }
  void SetColorSchema(TColorSchema schema);
  TnxMapProvider MapProvider() const { return mapProvider_; }
  void SetMapProvider(TnxMapProvider provider);
  std::string TamrixFolder;
  std::string WinAccount;
  std::string WinOrganization, WinUser;
  bool ScopeGridFileIndicator() const { return scopeGridFileIndicator_; }
  void SetScopeGridFileIndicator(bool value);

  // ---- variant and settings
  TnxVariant Variant = TnxVariant::Unknown;
  std::string VariantName = "unknown";
  bool RegistrationEnabled = false;
  bool KeepEmptyScope = false;
  bool UseHidingChart = true;
  int32_t ChartMinItemSamples = 20;
  bool UseMatlabSplit = false;
  int64_t MatlabMaxPoints = 0;
  int32_t MaxVisualRecordingTabs = 500;
  bool ShowBatchReports = true;
  bool MdfResampleCcpOnly = false;
  bool AddSignalsInTrace = false;
  std::string LatLngConstructor;

  // ---- colours of the current scheme
  TColor FormColor = clWhite;
  TColor HighlightColor = clNone;
  TColor HighlightTextColor = clWhite;
  TnxSchemeColors Scheme;

  // ---- registries of scope frames and table views
  int RegisterScope(TnxViewerReceiver* scope);
  bool UnregisterScope(TnxViewerReceiver* scope);
  bool IsScopeRegistered(const TnxViewerReceiver* scope) const;
  int RegisterTable(TnxViewerReceiver* table);
  bool UnregisterTable(TnxViewerReceiver* table);
  bool IsTableRegistered(const TnxViewerReceiver* table) const;
  const std::vector<TnxViewerReceiver*>& ScopeList() const { return scopes_; }
  const std::vector<TnxViewerReceiver*>& TableList() const { return tables_; }

  // ---- relays: table views first, then scope frames, each list from its end
  // A file about to close goes first to every closing watcher (windows that
  // hold items of files but take no relays, such as a scope embedded in
  // another window), then to the lists.
  void RelayRemoveRoot(const void* root);
  int AddClosingWatcher(std::function<void(const void* root)> watcher);
  void RemoveClosingWatcher(int id);
  void RelayNoteRead(const void* item, uint16_t recording, double time, const std::string& note);
  // A right-button release over the map view: to every scope frame placed in
  // a window, first to last.
  void RelayMapClick(const void* mapView);

  // ---- settings files and folders
  std::string GetSettingsFileName() const;
  std::string SettingsFolder(int kind) const;  // 0 templates .. 3 signal definitions
  std::vector<std::string> ListSettingFiles(int kind) const;
  std::string GetRacingTrackFileName(const std::string& fileName, int number) const;
  void AddRecentTemplate(const std::string& fileName);
  void AddRecentCalculatedFile(const std::string& fileName);
  std::vector<std::string> RecentTemplates() const;
  std::vector<std::string> RecentCalculatedFiles() const;
  std::string GetMapTemplateFileName(int kind) const;
  // The settings-file dialog of a kind (0 to 3) for opening or saving: the
  // chosen path, empty when cancelled. The form sets it.
  std::function<std::string(int kind, const std::string& defaultName, bool save)> ChooseSettingsFile;

  // ---- calculated signals
  // Saves a changed container to its own file when the user agrees.
  bool SaveChangedContainer(TcsRoot* root);
  // Saves the built-in container's signals to a file the user chooses
  // (overwriting it, or adding to it); `proposedName` is offered.
  void SaveUnsavedCalculatedSignals(const std::string& proposedName);

  // ---- small shared services
  static std::string DurationToTextDef(int32_t ms, const std::string& zeroText);
  static std::string DurationToText(int32_t ms) { return DurationToTextDef(ms, ""); }
  static int32_t TextToDuration(const std::string& text);
  static std::string MetersToText(double meters);
  static std::string MetersToImperialText(double meters);
  static int64_t RoundHalfUp(double x);
  // The 32-bit millisecond stamp of a GPS sample's time (s), rounded half up;
  // false for a time that stands for none (NaN).
  static bool GpsTimeStamp(double seconds, uint32_t& ms);
  static std::vector<std::string> SplitString(const std::string& text, char separator);
  static std::string RemoveInvalidFileNameChars(const std::string& text, const std::string& extra = "");
  static std::string ExtractFileBaseName(const std::string& path);
  static bool SearchText(const std::string& sub, const std::string& text, int start);
  static std::string GetWindowsUserName();
  // Fills `size` bytes with zeros, then copies as much of the text as fits
  // (no terminating zero when it fills the buffer).
  static void StrToBuffer(const std::string& text, void* buffer, size_t size);
  // Deletes the files a pattern ("folder/*.js") names; with filesOnly folders
  // are left. False when one could not be deleted.
  static bool DeleteFiles(const std::string& pattern, bool filesOnly);
  // Ascending quick sorts over [low, high].
  static void SortStrings(std::vector<std::string>& list, int low, int high);
  static void SortList(std::vector<void*>& list, const std::function<int(void* context, void* a, void* b)>& compare,
                       void* context, int low, int high);
  static TColor ShiftColor(TColor color, int delta);
  static TColor FadeColor(TColor color, TColor background, int percent);
  static int ColorLuminance(TColor color);
  // The colour with r, g and b added to (Light) or taken from (Dark) its
  // channels, each kept within 0..255.
  static TColor Light(TColor color, int r, int g, int b);
  static TColor Dark(TColor color, int r, int g, int b) { return Light(color, -r, -g, -b); }

  // What happened at start, for tests and the report: the settings file that
  // was read (empty when none) and the temporary files that were deleted.
  std::string SettingsFileRead;
  std::vector<std::string> DeletedTempFiles;

 private:
  void decideVariant(const std::string& productName, bool& closeEmptyScope);
  void readSettings(bool closeEmptyScopeDefault);
  void readScopeColumns(const class TMemIniFile& ini);
  void deleteLeftoverTempFiles();
  void addRecent(const std::string& prefix, const std::string& fileName);
  std::vector<std::string> readRecent(const std::string& prefix) const;
  void relay(uint32_t message, const void* param);
  static int registerIn(std::vector<TnxViewerReceiver*>& list, TnxViewerReceiver* r);
  static bool unregisterIn(std::vector<TnxViewerReceiver*>& list, TnxViewerReceiver* r);

  std::string programFolder_;
  std::string programIniFile_;
  TColorSchema colorSchema_ = csDefaultColorSchema;
  TnxMapProvider mapProvider_ = nxmpCloudMade;
  bool scopeGridFileIndicator_ = false;
  std::vector<TnxViewerReceiver*> scopes_;
  std::vector<TnxViewerReceiver*> tables_;
  std::vector<std::pair<int, std::function<void(const void*)>>> closingWatchers_;
  int nextWatcher_ = 0;
};

// Temporary files of the program: the names TnxUtils draws (20 letters a..z
// and an extension). Only such files are ever removed from the temporary
// folder.
bool IsProgramTempFileName(const std::string& name);
// Makes or reuses the program's temporary folder from the INI value and marks
// a folder the program made; returns whether the folder is the program's own
// (made by it, now or at an earlier start) and so may be emptied of its
// temporary files.
bool PrepareTempFolder(const std::string& iniValue);
// The marker file the program leaves in a temporary folder it made.
extern const char* const kTempFolderMarker;
