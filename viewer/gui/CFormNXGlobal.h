#pragma once
// The viewer state form: one invisible object for the program's life that
// owns the viewer's state core (readers, writers, settings, registries) and
// adds what needs the window system: reader events delivered to scope frames
// and table views as Qt events, the right-button watch over the map view, the
// progress window of recording indexing, and the colour schemes applied to
// every form and dialog.
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "viewer/CUnitNXGlobal.h"

class QColor;
class QMenu;
class QTableView;
class QPalette;
class QString;
class QWidget;
class TfrmProgress;

// A relayed viewer message. Its type is the message's own number, so a
// receiver tells them apart by QEvent::type(); it is sent, never posted, and
// its parameter lives only while the receiver handles it.
class TnxViewerEvent : public QEvent {
 public:
  TnxViewerEvent(uint32_t message, const void* param)
      : QEvent(static_cast<QEvent::Type>(message)), message_(message), param_(param) {}
  uint32_t Message() const { return message_; }
  // WM_SCOPE_REMOVEROOT: the file; WM_SCOPE_NOTEREAD: a TnxmsgNoteRead;
  // WM_SCOPE_MAPCLICK: the map view widget.
  const void* Param() const { return param_; }
  static bool IsViewerEvent(const QEvent* e) {
    return e->type() >= static_cast<QEvent::Type>(WM_SCOPE_REMOVEROOT) &&
           e->type() <= static_cast<QEvent::Type>(WM_SCOPE_MAPCLICK);
  }

 private:
  uint32_t message_;
  const void* param_;
};

class TfrmGlobal : public QObject {
  Q_OBJECT

 public:
  explicit TfrmGlobal(const TnxGlobal::TOptions& options = {}, QObject* owner = nullptr);
  ~TfrmGlobal() override;

  TnxGlobal& Core() { return *core_; }
  const TnxGlobal& Core() const { return *core_; }

  // ---- registries: scope frames and table views by their QObject
  int RegisterScope(QObject* scope);
  bool UnregisterScope(QObject* scope);
  bool IsScopeRegistered(QObject* scope) const;
  int RegisterTable(QObject* table);
  bool UnregisterTable(QObject* table);
  bool IsTableRegistered(QObject* table) const;
  void SetScopeGridFileIndicator(bool value) { core_->SetScopeGridFileIndicator(value); }

  // ---- colour schemes
  void SetColorSchema(TColorSchema schema);
  TColorSchema ColorSchema() const { return core_->ColorSchema(); }
  // Themes a form or frame: through ThemeHook when one is set, else with the
  // scheme's palette and style sheet. Nothing for none or for this object.
  void ApplyColorSchema(QObject* target);
  // Replaces the scheme's own theming for the program's life (the module
  // tool sets its look here).
  std::function<void(QWidget*)> ThemeHook;
  // Colours of the scheme as Qt colours.
  QColor HighlightColor() const;
  QColor HighlightTextColor() const;
  QPalette SchemePalette() const;
  QString SchemeStyleSheet() const;

  // ---- the recording dialogs of the scopes' open and save actions
  static const char* const kOpenRecordingFilter;
  static const char* const kSaveRecordingFilter;
  // "Open recording": the chosen files (several at once), empty when cancelled.
  std::vector<std::string> ExecuteOpenRecording(QWidget* owner, const std::string& folder = {});
  // "Save recording": the chosen file, empty when cancelled.
  std::string ExecuteSaveRecording(QWidget* owner, const std::string& proposed = {});

  // ---- shared services with dialogs and widgets
  // The settings-file dialog of a kind (0 templates, 1 conversion rules, 2
  // calculated signals, 3 signal definitions); empty when cancelled.
  std::string ChooseSettingsFile(int kind, const std::string& defaultName, bool save, QWidget* owner = nullptr);
  // Entries 0 to 9 of a recent list into the first ten items of a menu.
  void FillRecentTemplatesMenu(QMenu* menu) const;
  void FillRecentCalculatedMenu(QMenu* menu) const;
  // One column takes the width the others leave (-2: all even first, then
  // the last; any other negative index: the last).
  static void StretchGridColumn(QTableView* grid, int index);

  // Widgets with this property set to true are the map view of a scope: a
  // right-button release over them goes to the scope frames instead.
  static constexpr const char* kMapViewProperty = "nxMapView";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Receiver;
  int registerIn(std::map<QObject*, std::unique_ptr<Receiver>>& list, QObject* object, bool scope);
  bool unregisterIn(std::map<QObject*, std::unique_ptr<Receiver>>& list, QObject* object, bool scope);

  std::unique_ptr<TnxGlobal> core_;
  std::map<QObject*, std::unique_ptr<Receiver>> scopes_, tables_;
  // Receivers that left while a relay may still run in them.
  std::vector<std::unique_ptr<Receiver>> retired_;
  std::unique_ptr<TfrmProgress> indexingProgress_;
  // The keys held down that ask a load for debug files: 1 Pause, 2 "1".
  uint8_t debugKeys_ = 0;
};

// The one viewer state form of the program; null before and after.
extern TfrmGlobal* frmGlobal;

QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
