/*
 * Connects the viewer's core object to the Qt application. The constructor builds the core and
 * fills its callbacks for progress, event processing, debug keys and file choice, while an
 * application-wide event filter watches mouse releases, keys and windows being shown. Scopes and
 * tables register as QObjects, each wrapped in a Receiver that turns core messages into Qt events.
 * The core's scheme colours become a palette and a style sheet for the windows, and the rest are
 * shared helpers for file dialogs, recent-file menus and grid columns.
 */
#include "viewer/gui/CFormNXGlobal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QScrollBar>
#include <QString>
#include <QTableView>
#include <QWidget>

#include "foundation/gui/CFormNXProgress.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"

TfrmGlobal* frmGlobal = nullptr;

namespace {

// The program's style with a hint pause of 100 ms: tool tips show at once.
class THintPauseStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 100;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

// TColor holds red in the lowest byte and blue in the third, the reverse of the usual RRGGBB
// order: 0x0080FF gives red 255, green 128, blue 0. Bits above the third byte are dropped.
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

TColor FromQColor(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

// One registered QObject as a receiver of the core's relays.
class TfrmGlobal::Receiver : public TnxViewerReceiver {
 public:
  explicit Receiver(QObject* object) : object_(object) {}
  void ViewerMessage(uint32_t message, const void* param) override {
    // The QPointer turns null when the object is destroyed, so a message arriving after that is
    // dropped.
    if (!object_) return;
    TnxViewerEvent event(message, param);
    // sendEvent delivers before it returns, which is why the event may live on the stack and carry
    // the caller's param pointer. A handler must not keep either of them.
    QCoreApplication::sendEvent(object_, &event);
  }
  // False as well for a receiver that is no widget or is already gone.
  bool HasParentControl() const override {
    auto* w = qobject_cast<QWidget*>(object_.data());
    return w && w->parentWidget();
  }

 private:
  QPointer<QObject> object_;
};

// Needs a running QApplication, since the event filter and the style are set on it.
TfrmGlobal::TfrmGlobal(const TnxGlobal::TOptions& options, QObject* owner) : QObject(owner) {
  frmGlobal = this;
  qApp->installEventFilter(this);
  // The application's style goes on as it is, over a fresh copy of its own.
  if (!dynamic_cast<THintPauseStyle*>(QApplication::style()))
    QApplication::setStyle(new THintPauseStyle(QApplication::style()->name()));
  core_ = std::make_unique<TnxGlobal>(options);
  core_->OnIndexingStart = [this](int64_t blocks, const std::string& title) {
    // A pass that never ended its progress gives its window back first.
    if (indexingProgress_) indexingProgress_->Finish();
    indexingProgress_ = std::make_unique<TfrmProgress>(ApplicationMainWindow());
    // The progress window counts in int, so a larger block count is clamped: 3000000000 becomes
    // 2147483647 instead of wrapping to a negative number.
    indexingProgress_->Start(QString::fromStdString(title), static_cast<int>(std::min<int64_t>(blocks, INT32_MAX)));
  };
  core_->OnIndexingStep = [this] {
    if (indexingProgress_) indexingProgress_->Step();
  };
  core_->OnIndexingEnd = [this] {
    // An end without a start, or a second end, does nothing.
    if (!indexingProgress_) return;
    indexingProgress_->Finish();
    indexingProgress_.reset();
  };
  core_->DebugKeysHeld = [this] { return debugKeys_ != 0; };
  // A recording's extraction (histograms, exports) keeps the windows alive.
  core_->OnProcessMessages = [] { QCoreApplication::processEvents(); };
  // This hook is a global that captures this form, so the destructor must clear it.
  nxApplyColorSchema = [this](QWidget* form) { ApplyColorSchema(form); };
  core_->ChooseSettingsFile = [this](int kind, const std::string& name, bool save) {
    return ChooseSettingsFile(kind, name, save, QApplication::activeWindow());
  };
}

TfrmGlobal::~TfrmGlobal() {
  // The order matters: the filter and the global hook go first because both lead back into this
  // object. The core goes before the receivers, since it was given plain pointers to them.
  qApp->removeEventFilter(this);
  nxApplyColorSchema = nullptr;
  indexingProgress_.reset();
  core_.reset();
  scopes_.clear();
  tables_.clear();
  retired_.clear();
  // A newer instance may have taken over the pointer; it is then left alone.
  if (frmGlobal == this) frmGlobal = nullptr;
}

// ---------------------------------------------------------------- registries

int TfrmGlobal::registerIn(std::map<QObject*, std::unique_ptr<Receiver>>& list, QObject* object, bool scope) {
  if (!object || !core_->RegistrationEnabled) return -1;
  auto it = list.find(object);
  if (it == list.end()) {
    it = list.emplace(object, std::make_unique<Receiver>(object)).first;
    // A receiver that goes without unregistering leaves the list with it.
    connect(object, &QObject::destroyed, this, [this, object, scope] {
      if (scope)
        UnregisterScope(object);
      else
        UnregisterTable(object);
    });
  }
  return scope ? core_->RegisterScope(it->second.get()) : core_->RegisterTable(it->second.get());
}

// Returns false for an object that is not in the list, so calling it twice does no harm.
// Registering the object again later creates a new Receiver, as the old one has moved to retired_.
bool TfrmGlobal::unregisterIn(std::map<QObject*, std::unique_ptr<Receiver>>& list, QObject* object, bool scope) {
  auto it = list.find(object);
  if (it == list.end()) return false;
  if (scope)
    core_->UnregisterScope(it->second.get());
  else
    core_->UnregisterTable(it->second.get());
  // The relay may be inside this receiver right now: it goes with this form.
  retired_.push_back(std::move(it->second));
  list.erase(it);
  disconnect(object, &QObject::destroyed, this, nullptr);
  return true;
}

int TfrmGlobal::RegisterScope(QObject* scope) { return registerIn(scopes_, scope, true); }
bool TfrmGlobal::UnregisterScope(QObject* scope) { return unregisterIn(scopes_, scope, true); }
bool TfrmGlobal::IsScopeRegistered(QObject* scope) const { return scopes_.count(scope) != 0; }
int TfrmGlobal::RegisterTable(QObject* table) { return registerIn(tables_, table, false); }
bool TfrmGlobal::UnregisterTable(QObject* table) { return unregisterIn(tables_, table, false); }
bool TfrmGlobal::IsTableRegistered(QObject* table) const { return tables_.count(table) != 0; }

// ---------------------------------------------------------------- mouse watch and first show

bool TfrmGlobal::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton &&
      watched->isWidgetType()) {
    // The map's page draws in a window inside the map view.
    for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget())
      if (w->property(kMapViewProperty).toBool()) {
        core_->RelayMapClick(w);
        return true;  // the map view's own menu stays shut
      }
  }
  // Pause or "1" held down while a recording loads asks it for debug files.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Each key has its own bit, so that releasing one does not cancel the other: with both held
    // debugKeys_ is 3, and releasing "1" leaves 1.
    const uint8_t bit = key == Qt::Key_Pause ? 1 : key == Qt::Key_1 ? 2 : 0;
    if (bit && event->type() == QEvent::KeyPress) debugKeys_ |= bit;
    // A held key that repeats also sends releases marked as auto-repeat; counting them would clear
    // the bit while the key is still down.
    if (bit && event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
      debugKeys_ &= uint8_t(~bit);
  }
  // Every window gets the scheme when it is first shown, dialogs and message
  // boxes included; forms that themed themselves at creation are left alone.
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    // ApplyColorSchema sets nxThemed itself, so a window that is hidden and shown again is not
    // styled twice.
    if (w->isWindow() && !w->property("nxThemed").toBool()) ApplyColorSchema(w);
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- colour schemes

void TfrmGlobal::SetColorSchema(TColorSchema schema) { core_->SetColorSchema(schema); }

QColor TfrmGlobal::HighlightColor() const { return ToQColor(core_->HighlightColor); }
QColor TfrmGlobal::HighlightTextColor() const { return ToQColor(core_->HighlightTextColor); }

// Starts from the application's palette so that roles not set here keep their values. Metro
// schemes use the form colour for input grounds too, classic ones use white.
QPalette TfrmGlobal::SchemePalette() const {
  const TnxGlobal& g = *core_;
  const bool metro = IsMetroSchema(g.ColorSchema());
  QPalette p = QApplication::style() ? QApplication::palette() : QPalette();
  const QColor form = ToQColor(g.FormColor);
  p.setColor(QPalette::Window, form);
  p.setColor(QPalette::Button, form);
  p.setColor(QPalette::Base, metro ? form : QColor(Qt::white));
  p.setColor(QPalette::AlternateBase, ToQColor(g.Scheme.CaptionColor));
  p.setColor(QPalette::Highlight, HighlightColor());
  p.setColor(QPalette::HighlightedText, HighlightTextColor());
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::ButtonText, Qt::black);
  return p;
}

// Builds the sheet from the core's current colours on each call; a sheet already set on a widget
// does not follow a later change of scheme. The rules for edits, tabs and item views repeat the
// Metro or classic choice made in SchemePalette.
QString TfrmGlobal::SchemeStyleSheet() const {
  const TnxGlobal& g = *core_;
  const bool metro = IsMetroSchema(g.ColorSchema());
  auto hex = [](TColor c) { return ToQColor(c).name(); };
  const QString form = hex(g.FormColor), caption = hex(g.Scheme.CaptionColor), hl = hex(g.HighlightColor),
                hlText = hex(g.HighlightTextColor), splitter = hex(TnxGlobal::ShiftColor(g.FormColor, -40)),
                readOnly = hex(metro ? g.Scheme.ReadOnlyColor : g.FormColor), edit = metro ? form : "#ffffff",
                hot = hex(g.Scheme.HotButtonColor),
                border = hex(metro ? g.Scheme.PanelBorder : TnxGlobal::ShiftColor(g.FormColor, -60));
  // Tabs: the accent in the Metro schemes; white over a lighter shade of the
  // form colour in the classic ones.
  const QString tab = metro ? form : hex(TnxGlobal::Light(g.FormColor, 20, 13, 4));
  const QString tabSelected = metro ? hl : "#ffffff", tabSelectedText = metro ? hlText : "#000000";
  QString s;
  s += QString("QDialog, QMainWindow, QMessageBox { background: %1; }\n").arg(form);
  s += QString(
           "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox { background: %1; "
           "border: 1px solid %2; }\n")
           .arg(edit, border);
  // Must be more specific than the general edit rule above to win over it; the property selector
  // sees to that.
  s += QString("QLineEdit[readOnly=\"true\"], QPlainTextEdit[readOnly=\"true\"] { background: %1; }\n").arg(readOnly);
  s += QString("QTabBar::tab { background: %1; color: black; border: 1px solid %2; padding: 3px 10px; }\n")
           .arg(tab, caption);
  s += QString("QTabBar::tab:selected { background: %1; color: %2; }\n").arg(tabSelected, tabSelectedText);
  s += QString(
           "QHeaderView::section { background: %1; color: black; border: none; "
           "border-right: 1px solid %2; border-bottom: 1px solid %2; padding: 2px 4px; }\n")
           .arg(caption, splitter);
  s += QString(
           "QTableView, QTreeView, QListView { background: %1; gridline-color: %2; selection-background-color: "
           "%3; selection-color: %4; }\n")
           .arg(metro ? form : "#ffffff", caption, hl, hlText);
  s += QString(
           "QSplitter::handle { background: %1; } QSplitter::handle:horizontal { width: 2px; } "
           "QSplitter::handle:vertical { height: 2px; }\n")
           .arg(splitter);
  s += QString(
           "QProgressBar { border: 1px solid %1; background: %2; text-align: center; } "
           "QProgressBar::chunk { background: %3; }\n")
           .arg(border, form, metro ? hl : hex(TnxGlobal::Dark(g.FormColor, 91, 60, 16)));
  s += QString(
           "QPushButton { background: %1; border: 1px solid %2; padding: 3px 12px; } "
           "QPushButton:hover { background: %3; } QPushButton:pressed { background: %4; color: %5; }\n")
           .arg(form, border, hot, hl, hlText);
  s += QString("QToolBar { background: %1; border: none; } QToolButton:hover { background: %2; }\n").arg(form, hot);
  s += QString("QMenu { background: %1; } QMenu::item:selected { background: %2; color: %3; }\n").arg(form, hl, hlText);
  s += QString("QGroupBox { background: %1; }\n").arg(form);
  return s;
}

// Ignores anything that is not a widget, this object included.
void TfrmGlobal::ApplyColorSchema(QObject* target) {
  if (!target || target == this) return;
  auto* w = qobject_cast<QWidget*>(target);
  if (!w) return;
  // Marked before the hook is tried, so a window themed by the hook also counts as done for the
  // event filter.
  w->setProperty("nxThemed", true);
  // A hook replaces the standard look completely: neither palette nor style sheet is set after it.
  if (ThemeHook) {
    ThemeHook(w);
    return;
  }
  w->setPalette(SchemePalette());
  w->setAutoFillBackground(true);
  w->setStyleSheet(SchemeStyleSheet());
}

// ---------------------------------------------------------------- shared services

std::string TfrmGlobal::ChooseSettingsFile(int kind, const std::string& defaultName, bool save, QWidget* owner) {
  struct Kind {
    const char* suffix;
    const char* filter;
    const char* extension;
  };
  static const Kind kinds[] = {
      {" oscilloscope template", "Tamrix Scope Template (*.yst)|*.yst", ".yst"},
      {" vehicle conversion rules", "Vehicle Conversion Rules (*.vcr)|*.vcr", ".vcr"},
      {" calculated signals file (CCS)", "Container for calculated signals (*.ccs)|*.ccs", ".ccs"},
      {" signal definitions file", "Tamrix Signal Definitions (*.ysd)|*.ysd", ".ysd"},
  };
  // The upper bound is the last index of the table and has to grow with it.
  if (kind < 0 || kind > 3) return {};
  const Kind& k = kinds[kind];
  const std::string folder = core_->SettingsFolder(kind);
  // Creates the folder if needed, so the dialog has a place to open in.
  ForceDirectories(folder);
  const std::string name = Trim(defaultName);
  // A name that is blank after trimming proposes nothing, rather than a bare extension. Otherwise
  // characters not allowed in file names are removed before the extension is added.
  const std::string proposed =
      name.empty() ? std::string()
                   : TnxGlobal::RemoveInvalidFileNameChars(TnxGlobal::ExtractFileBaseName(name)) + k.extension;
  // The folder and the proposed name are joined without a separator, so SettingsFolder has to
  // return a path that ends with one. The default extension is passed without its dot: ".yst"
  // becomes "yst".
  const std::string chosen = ChooseFile({.Title = std::string(save ? "Save" : "Open") + k.suffix,
                                         .Filter = k.filter,
                                         .FileName = proposed.empty() ? std::string() : folder + proposed,
                                         .Folder = folder,
                                         .DefaultExt = std::string(k.extension).substr(1),
                                         .Save = save},
                                        owner);
  if (chosen.empty()) return {};
  // Only opened files enter the recent lists, and only templates and calculated signals files have
  // one.
  if (!save && kind == 0) core_->AddRecentTemplate(chosen);
  if (!save && kind == 2) core_->AddRecentCalculatedFile(chosen);
  return chosen;
}

namespace {

// Fills actions the menu already holds and adds none. It stops at the shortest of ten, the actions
// and the list: with three paths and ten actions, the first three are set and the other seven stay
// as they were.
void fillRecentMenu(QMenu* menu, const std::vector<std::string>& list) {
  if (!menu) return;
  const auto actions = menu->actions();
  for (int i = 0; i < 10 && i < actions.size() && i < static_cast<int>(list.size()); ++i) {
    const std::string& path = list[static_cast<size_t>(i)];
    const QString caption = QString::fromStdString(ExtractFileName(path));
    actions[i]->setText(caption);
    // The caption shows just the file name, so the tool tip carries the full path to tell equal
    // names apart.
    actions[i]->setToolTip(QString::fromStdString(path));
    actions[i]->setVisible(!caption.isEmpty());
  }
}

}  // namespace

void TfrmGlobal::FillRecentTemplatesMenu(QMenu* menu) const { fillRecentMenu(menu, core_->RecentTemplates()); }
void TfrmGlobal::FillRecentCalculatedMenu(QMenu* menu) const { fillRecentMenu(menu, core_->RecentCalculatedFiles()); }

// Gives one column the width the others leave free. An index of -2 first spreads the columns
// evenly and then stretches the last; any other index out of range simply means the last.
void TfrmGlobal::StretchGridColumn(QTableView* grid, int index) {
  if (!grid || !grid->model()) return;
  QHeaderView* header = grid->horizontalHeader();
  const int count = grid->model()->columnCount();
  if (count < 1) return;
  if (index == -2) {
    // Integer division loses up to count - 1 pixels, which the last column takes up below.
    for (int c = 0; c < count - 1; ++c) header->resizeSection(c, grid->width() / count);
    index = count - 1;
  } else if (index < 0 || index >= count) {
    index = count - 1;
  }
  int others = 0;
  for (int c = 0; c < count; ++c)
    if (c != index) others += header->sectionSize(c);
  const int line = grid->showGrid() ? 1 : 0;
  // With a framed grid 400 wide, four columns, grid lines and -2, the first three get 100 each.
  // That leaves 400 - 3 - 300 = 97, and 95 after the final 2 for the frame. A frameless grid gets
  // those 2 added here, so they cancel out.
  int width = grid->width() + (grid->frameShape() == QFrame::NoFrame ? 2 : 0) - (count - 1) * line - others;
  // A visible scroll bar covers part of the grid's width; without this the stretched column would
  // run beneath it and bring up a horizontal bar.
  if (grid->verticalScrollBar() && grid->verticalScrollBar()->isVisible()) width -= grid->verticalScrollBar()->width();
  // Wide neighbours can use up all the room; the width then stops at 0 instead of going negative.
  header->resizeSection(index, std::max(0, width - 2));
}

// ---------------------------------------------------------------- recording dialogs

const char* const TfrmGlobal::kOpenRecordingFilter =
    "Tamrix recording files (*.yvd)|*.yvd|Vector MDF files (*.dat)|*.dat|Container for calculated signals "
    "(*.ccs)|*.ccs|Matlab files (*.mat)|*.mat|CSV (Comma delimited) (*.csv)|*.csv|All recording files (*.dat; "
    "*.yvd; *.ccs)|*.yvd;*.dat;*.ccs|All supported files (*.yvd; *.dat; *.ccs; *.mat; *.csv)|"
    "*.yvd;*.dat;*.ccs;*.mat;*.csv";
// Captions and patterns alternate, separated by bars. Fewer formats are offered than for opening:
// *.yvd and *.ccs are missing here.
const char* const TfrmGlobal::kSaveRecordingFilter =
    "Matlab files (*.mat)|*.mat|CSV (Comma delimited) (*.csv)|*.csv|Vector MDF files (*.dat)|*.dat";

std::vector<std::string> TfrmGlobal::ExecuteOpenRecording(QWidget* owner, const std::string& folder) {
  // FilterIndex counts caption and pattern pairs from 1, so 7 is the last entry of
  // kOpenRecordingFilter. Adding or moving an entry there means adjusting it here.
  TFileChoice choice{.Title = "Open recording",
                     .Filter = kOpenRecordingFilter,
                     .FilterIndex = 7,  // all supported files
                     .Folder = folder,
                     .Save = false,
                     .Multiple = true};
  // The dialog writes the selection back into choice, which is why it is a named variable. An
  // empty list tells the caller that nothing was chosen.
  if (!ExecuteFileChoice(choice, owner)) return {};
  return choice.FileNames;
}

std::string TfrmGlobal::ExecuteSaveRecording(QWidget* owner, const std::string& proposed) {
  return ChooseFile({.Title = "Save recording", .Filter = kSaveRecordingFilter, .FileName = proposed}, owner);
}
