/*
 * Implements the converter core's service interfaces with the program's windows and installs them
 * on a converter through its dialog pointers and factory functions. TConverterWindows installs the
 * program-wide set and clears it when destroyed; TConverterWindowsScope lays one export's windows
 * over that set and afterwards puts back what it found. RunScopeExport and the route hook from
 * WireScopeExport first turn away a busy converter, then build such a scope, then call the export.
 * The converter holds plain pointers to the dialogs, so the installing object has to outlive their
 * use.
 */
#include "tools/gui/CUnitNXConverterWindows.h"

#include <QAction>

#include "foundation/CUnitNXSystem.h"
#include "foundation/MorlenBasePin.h"
#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeExport.h"
#include "tools/gui/CFormNXDataExportOptions.h"
#include "tools/gui/CFormNXDuplicateSignal.h"
#include "tools/gui/CFormNXFileOrder.h"
#include "viewer/gui/CFormNXGlobal.h"
#include "viewer/gui/CFrameNXScope.h"

namespace {

// The converter names a box's default extension by a filter entry
// ("Google Earth (*.kml)|*.kml"); the box takes the extension of the entry's
// first pattern ("kml"). A bare extension passes as it is.
std::string BoxDefaultExt(const std::string& defaultExt) {
  const std::vector<TFileFilterEntry> entries = FileFilterEntries(defaultExt);
  if (entries.empty()) return defaultExt;
  const std::string& patterns = entries.front().Patterns;
  // Only the first pattern counts: "*.kml;*.kmz" is cut to "*.kml". Without a semicolon find gives
  // npos and substr keeps the whole text.
  const std::string pattern = patterns.substr(0, patterns.find(';'));
  const size_t dot = pattern.rfind('.');
  // The last dot decides, so "*.tar.gz" gives "gz"; a pattern without a dot gives an empty
  // extension.
  return dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
}

}  // namespace

// ---------------------------------------------------------------- progress

std::function<void(TfrmProgress&)> TConverterProgressWindow::OnCreated;

TConverterProgressWindow::TConverterProgressWindow(QWidget* owner) : window_(std::make_unique<TfrmProgress>(owner)) {
  // Every export's progress shows on the task bar too, with or without an owner.
  window_->SetTaskBarMode(true);
  // Runs last, so the hook gets a window that is already set up and can still change it before
  // Start.
  if (OnCreated) OnCreated(*window_);
}

// Closes a run that is still open when the object goes, for instance because the export returned
// early or threw. The check leaves a window alone that was not started.
TConverterProgressWindow::~TConverterProgressWindow() {
  if (window_->Started()) window_->Finish();
}

void TConverterProgressWindow::Start(const std::string& caption, int32_t maximum) {
  window_->Start(QString::fromStdString(caption), maximum);
}

// The simple maximum comes before the main one. Both are int32_t, so a swapped pair would compile
// without a word.
void TConverterProgressWindow::StartDual(const std::string& caption, int32_t simpleMaximum, int32_t mainMaximum) {
  window_->StartDual(QString::fromStdString(caption), simpleMaximum, mainMaximum);
}

void TConverterProgressWindow::SetSimplePosition(int32_t position) { window_->SetSimplePosition(position); }
void TConverterProgressWindow::SetMainPosition(int32_t position) { window_->SetMainPosition(position); }
void TConverterProgressWindow::Step() { window_->Step(); }
void TConverterProgressWindow::Finish() { window_->Finish(); }

// ---------------------------------------------------------------- merge questions and save box

int TConverterMergeDialogs::ShowDuplicateSignal(TmdfSignalSet& set, const std::string& name) {
  // The dialog lives for one question. Its modal result goes back unmapped, so the caller has to
  // know the codes.
  TfrmDuplicateSignal dialog(set, name, owner_);
  return dialog.ShowModal();
}

bool TConverterMergeDialogs::ShowFileOrder(TmdfSignalSet& set) {
  TfrmFileOrder dialog(set, owner_);
  return dialog.ShowModal();
}

// Works on a TFileChoice of its own, so a cancelled box leaves FileName and FilterIndex as they
// were. After a choice both are written back, and FilterIndex tells the caller which filter entry
// was picked.
bool TConverterSaveDialog::Execute() {
  TFileChoice choice;
  choice.Title = Title;
  choice.Filter = Filter;
  choice.FilterIndex = FilterIndex;
  choice.FileName = FileName;
  choice.DefaultExt = BoxDefaultExt(DefaultExt);
  choice.Save = true;
  if (!ExecuteFileChoice(choice, owner_)) return false;
  FileName = choice.FileName;
  FilterIndex = choice.FilterIndex;
  return true;
}

// ---------------------------------------------------------------- the frame's items

TExportItemSets TFrameConverterScope::GetItemSets() {
  // Nothing is cached here: the four sets are asked from the core on each call, so a set replaced
  // between two calls is picked up.
  TExportItemSets sets;
  TnxScope& core = frame_.Core();
  sets.Mdf = core.MdfSet();
  sets.Yvd = core.YvdSet();
  sets.Cs = core.CsSet();
  sets.Pin = core.PinSet();
  return sets;
}

std::vector<std::string> TFrameConverterScope::GetImportFiles() { return frame_.Pins().ImportedFiles(); }

// Hands the pin over by move and does not make the frame show it; that waits for
// RefreshAfterImport, so several pins can go in before one refresh.
void TFrameConverterScope::AddImportedPin(std::unique_ptr<TMorlenBaseOutputPin> pin) {
  frame_.Pins().AddPin(std::move(pin));
}

void TFrameConverterScope::RefreshAfterImport() { frame_.ShowImportedPins(); }

// The state lives in the frame's own action, so converter and window cannot disagree about it. A
// frame without the action reads as false.
bool TFrameConverterScope::GetShowPoints() {
  QAction* points = frame_.Action("actShowPoints");
  return points && points->isChecked();
}

void TFrameConverterScope::SetShowPoints(bool on) {
  if (QAction* points = frame_.Action("actShowPoints")) points->setChecked(on);
}

// ---------------------------------------------------------------- the viewer's converter and settings

std::shared_ptr<TRecordingConverter> ViewerConverter() {
  if (!frmGlobal) return nullptr;
  TnxGlobal& g = frmGlobal->Core();
  // Made on first use and kept in the viewer state, so later callers share one converter and its
  // Busy state. The cast below is unchecked: g.Converter must hold nothing but a
  // TRecordingConverter.
  if (!g.Converter) g.Converter = std::make_shared<TRecordingConverter>();
  return std::static_pointer_cast<TRecordingConverter>(g.Converter);
}

void TakeViewerSettings(TRecordingConverter& converter) {
  if (frmGlobal) converter.Settings = ConverterSettingsOf(frmGlobal->Core());
}

// ---------------------------------------------------------------- wiring

TConverterWindows::TConverterWindows(TRecordingConverter& converter)
    : converter_(converter), saveRecording_(nullptr), filterFiles_(nullptr), merge_(nullptr) {
  saveRecording_.Title = "Save recording";
  // The converter gets the addresses of members of this object, which is why copying is deleted
  // and the destructor has to take them out again.
  converter_.SaveRecording = &saveRecording_;
  converter_.FilterFileDialog = &filterFiles_;
  converter_.MergeDialogs = &merge_;
  // Captures nothing and asks for the main window only when a progress window is made, so a main
  // window created after this wiring is still found.
  converter_.CreateProgress = [](bool ownedByMainForm) -> std::unique_ptr<IConverterProgress> {
    return std::make_unique<TConverterProgressWindow>(ownedByMainForm ? ApplicationMainWindow() : nullptr);
  };
}

// Clears without looking at what is installed now. A TConverterWindowsScope on the same converter
// must have ended before, or it would put back a pointer to the destroyed merge_.
TConverterWindows::~TConverterWindows() {
  converter_.SaveRecording = nullptr;
  converter_.FilterFileDialog = nullptr;
  converter_.MergeDialogs = nullptr;
  converter_.CreateProgress = nullptr;
}

// Saves the old services in the initialiser list, before the body replaces them. SaveRecording and
// FilterFileDialog stay as installed. Scopes nested on one converter have to end in reverse order,
// as locals do, for the right services to come back.
TConverterWindowsScope::TConverterWindowsScope(TRecordingConverter& converter, TnxFrameScope* frame, QWidget* owner)
    : converter_(converter),
      merge_(owner),
      savedMerge_(converter.MergeDialogs),
      savedOptions_(converter.CreateExportOptionsDialog),
      savedProgress_(converter.CreateProgress) {
  TakeViewerSettings(converter_);
  converter_.MergeDialogs = &merge_;
  converter_.CreateExportOptionsDialog = [frame, owner]() -> std::unique_ptr<IDataExportOptionsDialog> {
    return std::make_unique<TfrmDataExportOptions>(frame, owner);
  };
  // Here "owned by the main form" means the window of this export, not the application's main
  // window as in TConverterWindows.
  converter_.CreateProgress = [owner](bool ownedByMainForm) -> std::unique_ptr<IConverterProgress> {
    return std::make_unique<TConverterProgressWindow>(ownedByMainForm ? owner : nullptr);
  };
}

TConverterWindowsScope::~TConverterWindowsScope() {
  converter_.MergeDialogs = savedMerge_;
  converter_.CreateExportOptionsDialog = savedOptions_;
  converter_.CreateProgress = savedProgress_;
}

bool RunScopeExport(TnxFrameScope& frame, TRecordingConverter& converter, QWidget* owner, const std::string& folder) {
  // Tested before the scope is built, because the scope would exchange settings and windows under
  // the export that is running.
  if (converter.Busy()) return false;
  TConverterWindowsScope windows(converter, &frame, owner);
  TConverterSaveDialog dialog(owner);
  dialog.Title = "Save recording";
  dialog.Filter = kScopeExportFilter;
  // BoxDefaultExt reads only the first entry, so passing the whole list makes the first format's
  // extension the default, which matches FilterIndex 1.
  dialog.DefaultExt = kScopeExportFilter;
  dialog.FilterIndex = 1;
  dialog.FileName = DefaultScopeExportName(Now());
  // An empty folder leaves a bare file name, and the place to start in is up to the box.
  if (!folder.empty()) dialog.FileName = IncludeTrailingPathDelimiter(folder) + dialog.FileName;
  TFrameConverterScope scope(frame);
  return ExportScopeData(converter, scope, dialog);
}

void WireScopeExport(TnxFrameScope& frame, const std::shared_ptr<TRecordingConverter>& converter, QWidget* owner,
                     const std::string& folder) {
  if (!converter) return;
  TnxFrameScope* target = &frame;
  // The hook owns a share of the converter and so keeps it alive. Frame and owner are plain
  // pointers: the frame stores the hook itself, and the owner must exist whenever it runs.
  frame.OnExport = [target, converter, owner, folder] { RunScopeExport(*target, *converter, owner, folder); };
  // The map's route menu: the recording's GPS route as a KML file.
  frame.ExportGpsRoute = [target, converter, owner](const std::string& name, TyvdRoot* recording) {
    if (converter->Busy()) return false;
    TConverterWindowsScope windows(*converter, target, owner);
    // The program's save box when it installed one, else one over the frame's window.
    TConverterSaveDialog dialog(owner);
    dialog.Title = "Save recording";
    ISaveDialog* installed = converter->SaveRecording;
    if (!installed) converter->SaveRecording = &dialog;
    const bool written = converter->ExportGPSRoute(name, recording);
    converter->SaveRecording = installed;
    return written;
  };
  // Comes last, so that the frame's action update already finds both hooks set.
  frame.UpdateActions();
}
