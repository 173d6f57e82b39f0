#pragma once
// The recording converter's windows: the progress window, the merge
// questions, the save box and the scope whose items are exported, as the
// services the converter core asks for; and the wiring of a scope frame's
// "Export" to them.
#include <functional>
#include <memory>
#include <string>

#include "tools/ConverterServices.h"

class QWidget;
class TfrmProgress;
class TnxFrameScope;
class TRecordingConverter;

// The shared progress window; with an owner, the owner stays disabled while
// it shows. The task-bar button follows it either way.
class TConverterProgressWindow : public IConverterProgress {
 public:
  explicit TConverterProgressWindow(QWidget* owner);
  ~TConverterProgressWindow() override;
  void Start(const std::string& caption, int32_t maximum) override;
  void StartDual(const std::string& caption, int32_t simpleMaximum, int32_t mainMaximum) override;
  void SetSimplePosition(int32_t position) override;
  void SetMainPosition(int32_t position) override;
  void Step() override;
  void Finish() override;
  TfrmProgress& Window() { return *window_; }
  // Called with every new window, so tests can give it their clock and pump.
  static std::function<void(TfrmProgress&)> OnCreated;

 private:
  std::unique_ptr<TfrmProgress> window_;
};

class TConverterMergeDialogs : public IMergeDialogs {
 public:
  explicit TConverterMergeDialogs(QWidget* owner) : owner_(owner) {}
  int ShowDuplicateSignal(TmdfSignalSet& set, const std::string& name) override;
  bool ShowFileOrder(TmdfSignalSet& set) override;

 private:
  QWidget* owner_;
};

// The save box through the program's file-choice routine (tests answer it).
class TConverterSaveDialog : public ISaveDialog {
 public:
  explicit TConverterSaveDialog(QWidget* owner) : owner_(owner) {}
  bool Execute() override;

 private:
  QWidget* owner_;
};

// A scope frame's items as the converter sees them.
class TFrameConverterScope : public IConverterScope {
 public:
  explicit TFrameConverterScope(TnxFrameScope& frame) : frame_(frame) {}
  TExportItemSets GetItemSets() override;
  // The frame's imported files; their pins go to its pin mode.
  std::vector<std::string> GetImportFiles() override;
  void AddImportedPin(std::unique_ptr<TMorlenBaseOutputPin> pin) override;
  void RefreshAfterImport() override;
  // The frame's "Show points".
  bool GetShowPoints() override;
  void SetShowPoints(bool on) override;

 private:
  TnxFrameScope& frame_;
};

// The windows above installed on the converter for as long as the object
// lives (the program keeps one beside its converter): the shared save box,
// the filter files' save box, the merge questions and the progress window
// over the active window.
class TConverterWindows {
 public:
  explicit TConverterWindows(TRecordingConverter& converter);
  ~TConverterWindows();
  TConverterWindows(const TConverterWindows&) = delete;
  TConverterWindows& operator=(const TConverterWindows&) = delete;

 private:
  TRecordingConverter& converter_;
  TConverterSaveDialog saveRecording_;
  TConverterSaveDialog filterFiles_;
  TConverterMergeDialogs merge_;
};

// The windows of one export of a frame, over the frame's window; what was
// installed before comes back afterwards.
class TConverterWindowsScope {
 public:
  TConverterWindowsScope(TRecordingConverter& converter, TnxFrameScope* frame, QWidget* owner);
  ~TConverterWindowsScope();
  TConverterWindowsScope(const TConverterWindowsScope&) = delete;
  TConverterWindowsScope& operator=(const TConverterWindowsScope&) = delete;

 private:
  TRecordingConverter& converter_;
  TConverterMergeDialogs merge_;
  IMergeDialogs* savedMerge_;
  std::function<std::unique_ptr<IDataExportOptionsDialog>()> savedOptions_;
  std::function<std::unique_ptr<IConverterProgress>(bool)> savedProgress_;
};

// The viewer's one converter (made and handed to the viewer state when it
// has none yet); null without a viewer state form.
std::shared_ptr<TRecordingConverter> ViewerConverter();
// Gives the converter the viewer's current settings; every export run from a
// window starts with it, so that a change in the settings dialog counts at once.
void TakeViewerSettings(TRecordingConverter& converter);

// The frame's "Export": the save box "Save recording" with the five export
// formats in `folder`, then the converter's export of the frame's items.
void WireScopeExport(TnxFrameScope& frame, const std::shared_ptr<TRecordingConverter>& converter, QWidget* owner,
                     const std::string& folder = {});
// The same, run once (what "Export" does): true when a file was written.
bool RunScopeExport(TnxFrameScope& frame, TRecordingConverter& converter, QWidget* owner, const std::string& folder);
