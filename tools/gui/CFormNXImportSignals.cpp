// Before Qt: the recording's headers use a name that Qt takes as a keyword.
#include "recording/TyvdRoot.h"

#include "tools/gui/CFormNXImportSignals.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/WriteFailures.h"
#include "tools/FilterFile.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// Where each tree row keeps the pointer to its TImportItem, in column 0.
constexpr int kItemRole = Qt::UserRole + 1;

// Gives null for a missing row and for one without a stored pointer, so callers test the result.
// The pointer leads into the trees of import_ and holds only while that item exists; after items
// are removed or rebuilt, the rows must be filled again.
TImportItem* ItemOf(QTreeWidgetItem* item) {
  return item ? static_cast<TImportItem*>(item->data(0, kItemRole).value<void*>()) : nullptr;
}

// 1 is checked and 2 partly checked; 0 and any other value show as unchecked.
Qt::CheckState CheckOf(uint8_t state) {
  return state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

}  // namespace

// Builds the tool bar, the source pane with its filter row, the target tree and the buttons, then
// connects them. The data stay in import_: handlers change them there and bring the rows up to
// date with ShowTrees after a change of structure, or with SyncChecks when only ticks and hiding
// change.
TfrmImportSignals::TfrmImportSignals(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Signal importer");
  resize(980, 620);
  auto* layout = new QVBoxLayout(this);
  auto* toolbar = new QToolBar(this);
  layout->addWidget(toolbar);
  const auto make = [&](QAction*& action, const char* caption, const char* hint, bool toggle = false) {
    action = new QAction(caption, this);
    action->setToolTip(hint);
    action->setCheckable(toggle);
    toolbar->addAction(action);
  };
  make(actLoadDBC, "Load DBC", "Load DBC items");
  make(actRemoveDBC, "Remove DBC", "Remove selected DBC files");
  make(actCheckAll, "Check all", "Check all DBC items");
  make(actUncheckAll, "Uncheck all", "Uncheck all DBC items");
  make(actShowFilter, "Show filter", "Show DBC filter controls", true);
  make(actClearFilter, "Clear filters", "Clear all filters");
  make(actFilterByFile, "Filter items", "Filter items by cff/lab file", true);
  toolbar->addSeparator();
  make(actInsert, "Insert item(s)", "Insert checked item(s)");
  make(actInsertAll, "Insert all", "Insert all items");
  make(actRemove, "Remove item(s)", "Remove selected item(s)");
  make(actRemoveAll, "Remove all", "Remove all items");
  make(actSelectAll, "Select all", "Select all items");
  make(actDeselectAll, "Deselect all", "Deselect all items");
  toolbar->addSeparator();
  make(actSavePreset, "Save signals definitions preset", "Save selected DBC items as Tamrix Signal Definitions preset");
  make(actFilterSave, "Save as filter", "Save selected items in filter file");
  recentMenu_ = new QMenu(this);
  // The button exists only once make has added the action to the bar. With MenuButtonPopup a click
  // on the button still opens the file dialog, and its arrow opens the list of recent files.
  if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(actLoadDBC))) {
    button->setMenu(recentMenu_);
    button->setPopupMode(QToolButton::MenuButtonPopup);
  }

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  // The filter edits stand in a row over the source tree, each over its
  // column (PlaceFilterEdits).
  auto* sourcePane = new QWidget(splitter);
  auto* sourceLayout = new QVBoxLayout(sourcePane);
  sourceLayout->setContentsMargins(0, 0, 0, 0);
  sourceLayout->setSpacing(0);
  filterPanel_ = new QWidget(sourcePane);
  // The edits get the panel as parent but no layout; PlaceFilterEdits sets their positions.
  const auto edit = [&](QLineEdit*& e, const char* hint) {
    e = new QLineEdit(filterPanel_);
    e->setPlaceholderText(hint);
    e->setToolTip(hint);
  };
  edit(edtIdent, "Type ident filter");
  // "0x" and eight places for upper-case letters or digits; a blank place
  // matches any digit. "0" and "x" are mask characters of Qt's and are escaped.
  edtIdent->setInputMask("\\0\\x>nnnnnnnn; ");
  // The mask lets any letter or digit in; the event filter narrows typing to hexadecimal digits.
  edtIdent->installEventFilter(this);
  edit(edtMessage, "Type message filter");
  edit(edtSignal, "Type signal filter");
  edit(edtUnits, "Type units filter");
  edit(edtTransmitter, "Type transmitter filter");
  // Without a layout the panel has no height of its own to offer, so it takes that of one edit.
  filterPanel_->setFixedHeight(edtMessage->sizeHint().height());
  filterPanel_->installEventFilter(this);
  filterPanel_->hide();
  sourceLayout->addWidget(filterPanel_);

  treeDBC = new QTreeWidget(sourcePane);
  sourceLayout->addWidget(treeDBC, 1);
  treeDBC->setHeaderLabels({"Message/Signal", "Units", "Transmitter"});
  treeDBC->setSelectionMode(QAbstractItemView::ExtendedSelection);
  treeDBC->header()->setStretchLastSection(false);
  // The first column takes the rest of the width (FitFirstColumn); the user
  // widens the other two.
  treeDBC->header()->setSectionResizeMode(0, QHeaderView::Fixed);
  // Its resizes refit the first column, and its mouse releases tell which row was clicked.
  treeDBC->viewport()->installEventFilter(this);
  treeDBC->setColumnWidth(1, 90);
  treeDBC->setColumnWidth(2, 90);
  treeDBC->setSortingEnabled(true);
  treeDBC->sortByColumn(0, Qt::AscendingOrder);
  // A click on a column not sorted by yet sorts it descending first.
  for (int column = 0; column < treeDBC->columnCount(); ++column)
    treeDBC->headerItem()->setData(column, Qt::InitialSortOrderRole, int(Qt::DescendingOrder));
  treeSelectedDBC = new QTreeWidget(splitter);
  treeSelectedDBC->setHeaderLabels({"Message/Signal"});
  treeSelectedDBC->setSelectionMode(QAbstractItemView::ExtendedSelection);
  splitter->addWidget(sourcePane);
  splitter->addWidget(treeSelectedDBC);
  splitter->setSizes({1, 1});
  layout->addWidget(splitter, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnImport = new QPushButton("Import", this);
  btnClose = new QPushButton("Close", this);
  buttons->addWidget(btnImport);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  filterTimer = new QTimer(this);
  filterTimer->setInterval(200);
  // Each change of text starts the 200 ms again, so a burst of typing filters once: keys at 0, 100
  // and 150 ms lead to one run at about 350 ms.
  filterTimer->setSingleShot(true);
  connect(filterTimer, &QTimer::timeout, this, &TfrmImportSignals::RunFilters);
  connect(treeDBC->header(), &QHeaderView::sectionResized, this, [this](int column) {
    // FitFirstColumn itself resizes column 0 and so brings this signal back; leaving column 0 out
    // keeps the two from calling each other in a circle.
    if (column != 0) FitFirstColumn();
    PlaceFilterEdits();
  });
  for (QLineEdit* e : {edtIdent, edtMessage, edtSignal, edtUnits, edtTransmitter})
    connect(e, &QLineEdit::textChanged, filterTimer, [this] { filterTimer->start(); });
  connect(actLoadDBC, &QAction::triggered, this, &TfrmImportSignals::LoadExecute);
  connect(actShowFilter, &QAction::toggled, filterPanel_, &QWidget::setVisible);
  connect(actClearFilter, &QAction::triggered, this, [this] {
    for (QLineEdit* e : {edtIdent, edtSignal, edtUnits, edtTransmitter}) e->clear();
  });
  // Connected to triggered, not toggled: when the handler unticks the action after a cancelled
  // choice, setChecked does not call it again.
  connect(actFilterByFile, &QAction::triggered, this, &TfrmImportSignals::FilterByFileExecute);
  connect(actCheckAll, &QAction::triggered, this, [this] {
    import_.SetAll(1);
    SyncChecks();
  });
  connect(actUncheckAll, &QAction::triggered, this, [this] {
    import_.SetAll(0);
    SyncChecks();
  });
  connect(actRemoveDBC, &QAction::triggered, this, [this] {
    // The tags are gathered before the first removal, because the rows' pointers lead into the
    // data being changed. Selected rows below file level are ignored.
    std::vector<int32_t> tags;
    for (QTreeWidgetItem* item : treeDBC->selectedItems())
      if (TImportItem* i = ItemOf(item); i && i->Level == 0) tags.push_back(i->Tag);
    // Highest tag first: a selection of 0, 2 and 1 is removed as 2, 1, 0, so a removal that
    // renumbers the higher tags cannot touch those still to go.
    std::sort(tags.rbegin(), tags.rend());
    // The other files' items stay as they are: their ticks, and what the
    // filters hide.
    for (int32_t tag : tags) import_.RemoveDbc(tag);
    ShowTrees();
  });
  connect(actInsert, &QAction::triggered, this, [this] {
    import_.InsertChecked();
    // Only the target is filled again, so the source tree keeps its selection, open branches and
    // scroll position.
    ShowTrees(false);
  });
  connect(actInsertAll, &QAction::triggered, this, [this] {
    import_.InsertAll();
    ShowTrees(false);
  });
  connect(actRemove, &QAction::triggered, this, [this] {
    // The data know of the selection only through the Selected flags, so these must be read from
    // the rows before RemoveSelected uses them.
    ReadSelection();
    import_.RemoveSelected();
    ShowTrees(false);
  });
  connect(actRemoveAll, &QAction::triggered, this, [this] {
    import_.RemoveAll();
    ShowTrees(false);
  });
  connect(actSelectAll, &QAction::triggered, treeSelectedDBC, &QTreeWidget::selectAll);
  connect(actDeselectAll, &QAction::triggered, treeSelectedDBC, &QTreeWidget::clearSelection);
  connect(actSavePreset, &QAction::triggered, this, &TfrmImportSignals::SavePresetExecute);
  connect(actFilterSave, &QAction::triggered, this, &TfrmImportSignals::FilterSaveExecute);
  connect(treeDBC, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Rows filled or ticked by the program raise this signal too; syncing_ keeps them from being
    // taken for clicks.
    if (syncing_ || column != 0) return;
    // A click on the check box of an item that is not selected makes it the
    // only selected item.
    if (item == clickedItem_ && !item->isSelected()) treeDBC->setCurrentItem(item);
    // Used up here, so that a later change of the same row is not taken for part of this click.
    clickedItem_ = nullptr;
    // Must follow the change of selection above and come before ClickCheck, so that the Selected
    // flags match what the user sees.
    ReadSelection();
    if (TImportItem* i = ItemOf(item)) import_.ClickCheck(*i);
    // Writes the states back to all source rows, since the ticks of other items may have changed
    // along with the clicked one.
    SyncChecks();
  });
  connect(btnImport, &QPushButton::clicked, this, &TfrmImportSignals::ImportClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmImportSignals::~TfrmImportSignals() {
  // The children go after this form's part: their last resizes find no edits to place.
  treeDBC->header()->disconnect(this);
  treeDBC->viewport()->removeEventFilter(this);
  filterPanel_->removeEventFilter(this);
}

// Runs each time the dialog is shown. The identifiers are collected before FillTree, and the rows
// are made after it, so that they point to the new items.
void TfrmImportSignals::showEvent(QShowEvent* event) {
  // The creator names the settings file after construction: the recent DBC
  // files are read from it once the dialog shows.
  FillRecentMenu();
  // The recording's identifier list decides which messages are offered.
  if (import_.Recording) import_.Recording->CollectMessageIdentifiers(-1);
  import_.FillTree();
  ShowTrees();
  QDialog::showEvent(event);
}

// Empties the tree and makes a row for each item below the root; the root itself gets none. Each
// row stores its item's address, so the items must stay where they are until the next Fill.
void TfrmImportSignals::Fill(QTreeWidget* tree, const TImportItem& root, bool checks) {
  tree->clear();
  // A lambda cannot call itself by name, so it is handed to itself as self for the recursion into
  // the children.
  const auto add = [&](const TImportItem& item, QTreeWidgetItem* parent, auto&& self) -> void {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, QString::fromStdString(item.Text));
    // The column count tells the two trees apart: the source has three columns, the target one.
    if (tree->columnCount() > 1) {
      node->setText(1, QString::fromStdString(item.Units));
      node->setText(2, QString::fromStdString(item.Transmitter));
    }
    node->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(const_cast<TImportItem*>(&item))));
    if (checks) node->setCheckState(0, CheckOf(item.State));
    // Hiding takes effect only on a row that already belongs to a tree, which the constructors
    // above see to.
    node->setHidden(item.Hidden);
    for (const auto& child : item.Children) self(*child, node, self);
  };
  for (const auto& child : root.Children) add(*child, nullptr, add);
  tree->expandAll();
}

void TfrmImportSignals::ShowTrees(bool source) {
  // Covers the whole filling, because setting a check state raises itemChanged for each row.
  syncing_ = true;
  if (source) Fill(treeDBC, import_.Source, true);
  Fill(treeSelectedDBC, import_.Target, false);
  treeSelectedDBC->sortItems(0, Qt::AscendingOrder);
  syncing_ = false;
}

// Copies states and hiding from the data to the existing rows. As no row is made anew, selection,
// open branches and stored pointers stay, which makes this enough after ticks and filters but not
// after items come or go.
void TfrmImportSignals::SyncChecks() {
  syncing_ = true;
  const auto walk = [&](QTreeWidgetItem* node, auto&& self) -> void {
    if (TImportItem* item = ItemOf(node)) {
      node->setCheckState(0, CheckOf(item->State));
      node->setHidden(item->Hidden);
    }
    for (int i = 0; i < node->childCount(); ++i) self(node->child(i), self);
  };
  for (int i = 0; i < treeDBC->topLevelItemCount(); ++i) walk(treeDBC->topLevelItem(i), walk);
  syncing_ = false;
}

// The way back from rows to data: sets or clears Selected on the items of both trees, so flags
// from an earlier selection do not linger.
void TfrmImportSignals::ReadSelection() {
  for (QTreeWidget* tree : {treeDBC, treeSelectedDBC}) {
    const auto walk = [&](QTreeWidgetItem* node, auto&& self) -> void {
      if (TImportItem* item = ItemOf(node)) item->Selected = node->isSelected();
      for (int i = 0; i < node->childCount(); ++i) self(node->child(i), self);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), walk);
  }
}

void TfrmImportSignals::RunFilters() {
  // Ends a wait still running, so that a direct call is not followed by a second run.
  filterTimer->stop();
  // The places as shown: a blank place stays in its place.
  import_.IdentFilter = edtIdent->displayText().toStdString();
  import_.MessageFilter = edtMessage->text().toStdString();
  import_.SignalFilter = edtSignal->text().toStdString();
  import_.UnitsFilter = edtUnits->text().toStdString();
  import_.TransmitterFilter = edtTransmitter->text().toStdString();
  // Holds back painting while many rows are hidden or shown, so that the tree is drawn once at the
  // end.
  treeDBC->setUpdatesEnabled(false);
  import_.ApplyFilters();
  SyncChecks();
  treeDBC->setUpdatesEnabled(true);
}

// Reads the files in the order given and fills the tree once after the last. Files already loaded
// are skipped, and those that cannot be read do not reach the recent list.
void TfrmImportSignals::LoadFiles(const std::vector<std::string>& fileNames) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::unique_ptr<TMemIniFile> settings;
  if (!SettingsFileName.empty()) settings = std::make_unique<TMemIniFile>(SettingsFileName);
  // What the reader left out of a file it read (each statement by its line)
  // is shown once the tree is filled, as the scope shows a reader's warnings.
  std::string warnings;
  for (const std::string& name : fileNames) {
    if (import_.IsLoaded(name)) continue;
    // Made anew for each file, so the text gathered belongs to that file and can be put under its
    // name.
    TnxMessageCapture messages;
    // A file that cannot be read is left out without a message.
    if (!import_.LoadDbc(name)) continue;
    if (settings) TnxImportSignals::PutRecentFirst(*settings, name);
    if (!messages.Text().empty()) warnings += (warnings.empty() ? "" : "\n") + name + ":\n" + messages.Text();
  }
  QApplication::restoreOverrideCursor();
  import_.FillTree();
  ShowTrees();
  // The files' items come in by name, whichever column the user sorted by.
  treeDBC->sortByColumn(0, Qt::AscendingOrder);
  FillRecentMenu();
  // Comes last, with the normal cursor back and the tree already filled behind the message.
  if (!warnings.empty()) MessageDlg(warnings, mtWarning, {mbOK});
}

void TfrmImportSignals::FillRecentMenu() {
  recentMenu_->clear();
  // Without a settings file the menu stays empty.
  if (SettingsFileName.empty()) return;
  TMemIniFile settings(SettingsFileName);
  for (const std::string& path : TnxImportSignals::RecentFiles(settings)) {
    if (path.empty()) continue;
    QAction* item = recentMenu_->addAction(QString::fromStdString(ExtractFileName(path)));
    item->setToolTip(QString::fromStdString(path));
    connect(item, &QAction::triggered, this, [this, path] {
      TMemIniFile file(SettingsFileName);
      // Needed although LoadFiles makes the same call: a file already loaded is skipped there
      // before that point, and picking it here should still count as recent use.
      TnxImportSignals::PutRecentFirst(file, path);
      LoadFiles({path});
    });
  }
}

void TfrmImportSignals::LoadExecute() {
  TFileChoice choice;
  choice.Save = false;
  choice.Title = "Load DBC files";
  choice.Filter = "DBC Files (*.dbc)|*.dbc";
  choice.Multiple = true;
  if (!ExecuteFileChoice(choice, this)) return;
  LoadFiles(choice.FileNames);
}

// Turning the filter on asks for a file, turning it off drops the names. Either way the result is
// applied by RunFilters when the timer runs out, together with the typed filters.
void TfrmImportSignals::FilterByFileExecute(bool on) {
  if (!on) {
    import_.FilterNames.clear();
  } else {
    TFileChoice choice;
    choice.Save = false;
    choice.Title = "Open filter file";
    choice.Filter = "Filter files (*.lab; *.cff)|*.lab;*.cff";
    std::vector<std::string> names;
    // Tested from left to right, so the file is read only after a choice was made. Cancelling, a
    // failed read and a file without names all untick the action and leave the filter names as
    // they were.
    if (!ExecuteFileChoice(choice, this) || !LoadFilterFile(choice.FileName, names) || names.empty()) {
      actFilterByFile->setChecked(false);
      return;
    }
    import_.FilterNames = names;
  }
  filterTimer->start();
}

void TfrmImportSignals::SavePresetExecute() {
  if (import_.Target.Children.empty()) {
    MessageDlg("You have to add items first!", mtInformation, {mbOK});
    return;
  }
  if (!frmGlobal) return;
  const std::string fileName = frmGlobal->ChooseSettingsFile(3, import_.DefaultPresetName(), true, this);
  // Without a name nothing is saved and no message appears.
  if (fileName.empty()) return;
  if (!import_.SavePreset(fileName))
    MessageDlg("An error occures while trying to save file!", mtError, {mbOK});
  else if (import_.LeftOut > 0)
    MessageDlg(IntToStr(import_.LeftOut) + " signal(s) were left out: a list holds 255 messages of 255 signals.",
               mtWarning, {mbOK});
}

// Asks for a file name only when there are names to write, so an empty selection of names never
// leads to an empty file.
void TfrmImportSignals::FilterSaveExecute() {
  const std::vector<std::string> names = import_.SelectedSignalNames();
  if (names.empty()) {
    MessageDlg("You have to add items first!", mtInformation, {mbOK});
    return;
  }
  TFileChoice choice;
  choice.Title = "Save filter file";
  choice.Filter = "LAB filter files (*.lab)|*.lab|CFF filter files (*.cff)|*.cff";
  choice.FileName = import_.DefaultPresetName();
  // A name typed without an extension is a LAB file, the first entry's kind.
  choice.DefaultExt = "lab";
  if (!ExecuteFileChoice(choice, this)) return;
  if (!WriteFilterFile(choice.FileName, names)) MessageDlg(CannotWriteText(choice.FileName, ""), mtError, {mbOK});
}

// The list must stand in MonitorList before accept() ends the dialog, as the caller finds it
// there. Signals left out are reported but do not stop the import, and Close leaves MonitorList
// untouched.
void TfrmImportSignals::ImportClick() {
  MonitorList = import_.BuildMonitorList();
  if (import_.LeftOut > 0)
    MessageDlg(IntToStr(import_.LeftOut) + " signal(s) were left out: a list holds 255 messages of 255 signals.",
               mtWarning, {mbOK});
  accept();
}

void TfrmImportSignals::FitFirstColumn() {
  QHeaderView* header = treeDBC->header();
  // A viewport 600 wide with two columns of 90 leaves 420. When the other two are wider than the
  // viewport the rest is negative, and the header's minimum size is used instead.
  const int rest = treeDBC->viewport()->width() - header->sectionSize(1) - header->sectionSize(2);
  header->resizeSection(0, std::max(header->minimumSectionSize(), rest));
}

// Puts the identifier and message edits over the left half of the first column and the signal edit
// over the right half. With columns of 420, 90 and 90 starting at 0, they stand at 0, 90 and 210,
// the units edit at 420 and the transmitter edit at 510.
void TfrmImportSignals::PlaceFilterEdits() {
  QHeaderView* header = treeDBC->header();
  // The header's places in the panel's coordinates.
  const int origin = header->viewport()->mapTo(this, QPoint(0, 0)).x() - filterPanel_->mapTo(this, QPoint(0, 0)).x();
  const int first = origin + header->sectionViewportPosition(0);
  const int half = header->sectionSize(0) / 2;
  const int second = origin + header->sectionViewportPosition(1);
  const int third = origin + header->sectionViewportPosition(2);
  const int height = filterPanel_->height();
  edtIdent->setGeometry(first, 0, 90, height);
  // In a column narrower than 180 the half is less than the 90 pixels of the identifier edit; the
  // width then stops at 0 instead of going negative.
  edtMessage->setGeometry(first + 90, 0, std::max(0, half - 90), height);
  edtSignal->setGeometry(first + half, 0, std::max(0, second - first - half), height);
  edtUnits->setGeometry(second, 0, header->sectionSize(1), height);
  // Takes the rest of the panel, not just its column, so no gap is left at the right end.
  edtTransmitter->setGeometry(third, 0, std::max(0, filterPanel_->width() - third), height);
}

bool TfrmImportSignals::eventFilter(QObject* watched, QEvent* event) {
  // The tree is tested for null because the filter is installed on edtIdent and the panel before
  // the constructor makes the tree.
  if (treeDBC && watched == treeDBC->viewport() && event->type() == QEvent::Resize) FitFirstColumn();
  if (treeDBC && watched == treeDBC->viewport() && event->type() == QEvent::MouseButtonRelease) {
    // The item a click ends on, while the tree handles the click (a check box
    // changes on the release).
    clickedItem_ = treeDBC->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    // Runs when control returns to the event loop, after the tree has handled the release. A tick
    // changed later by keyboard is thus not mistaken for this click.
    QTimer::singleShot(0, this, [this] { clickedItem_ = nullptr; });
  }
  // The panel starts hidden, so the edits are also placed when it is shown, not just when its size
  // changes.
  if (watched == filterPanel_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) PlaceFilterEdits();
  if (watched == edtIdent && event->type() == QEvent::KeyPress) {
    // Hexadecimal digits (the mask shows them in upper case), the arrows,
    // backspace and delete; every other key is swallowed.
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool hex = text.size() == 1 && QString("0123456789abcdefABCDEF").contains(text[0]);
    const bool edit = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Backspace ||
                      key->key() == Qt::Key_Delete;
    // Returning true ends the handling of the key, so Tab does not leave the edit and Escape does
    // not close the dialog from here.
    if (!hex && !edit) return true;
  }
  return QDialog::eventFilter(watched, event);
}
