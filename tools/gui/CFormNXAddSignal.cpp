/*
 * Lets the user gather signals from open data files into a selection, or pick a single one.
 * manager_ holds the files, items, recordings and selected entries; the lists are refilled from it
 * in the same order, so a list row is also an index into the manager's vectors. A user's choice
 * goes to the manager first, and ShowFiles, ShowItems or ShowSelected then redraw what it changed
 * and bring the buttons up to date. Refills run with the list's signals blocked, so they are not
 * taken for choices. The On... functions come from the owner and may be unset.
 */
#include "tools/gui/CFormNXAddSignal.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include "formats/TamrixCS.h"
#include "formats/TcsData.h"
#include "formats/TcsRoot.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXFileChoice.h"
#include "platform/Files.h"
#include "platform/MessageDialogs.h"
#include "tools/gui/CFormNXCalculated.h"
#include "tools/gui/CFormNXSignalDetails.h"
#include "viewer/CUnitNXGlobal.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// The order matches the values Information and SelectedInformation return; ShowInfo joins captions
// and values by index.
const char* const kInfoCaptions[5] = {
    "Type: ", "Samples count: ", "Display name: ", "Description: ", "Sampling rate: "};

// A file item's entry keeps whether it is a calculated signal whose inputs are missing.
constexpr int kUnresolvedRole = Qt::UserRole + 1;

// A file item: an unresolved calculated signal is never drawn in the
// selection colours and shows its text grey and struck out; another
// selected entry takes the selection colours, the rest the list's. The text
// stands on one line, vertically centred, 2 pixels from the left edge.
class TFileItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The base class is not called, so the background, font and text set here are all that is drawn
  // for an entry.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool unresolved = index.data(kUnresolvedRole).toBool();
    // An unresolved entry may still be selected in the list; dropping the flag here only keeps it
    // from looking so.
    const bool selected = !unresolved && option.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = option.palette;
    // Saved and restored so that the pen and font of one entry do not carry over to the next one.
    painter->save();
    // The selection takes the palette's active colours whatever the state of the window, so it
    // looks the same when the list has lost the focus.
    painter->fillRect(option.rect,
                      selected ? palette.color(QPalette::Active, QPalette::Highlight) : palette.color(QPalette::Base));
    QFont font = option.font;
    font.setStrikeOut(unresolved);
    painter->setFont(font);
    painter->setPen(unresolved ? QColor(Qt::gray)
                    : selected ? palette.color(QPalette::Active, QPalette::HighlightedText)
                               : palette.color(QPalette::Text));
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }
};

// A list that says when the user clicked, pressed a key, pressed the mouse
// or moved it with the left button held, once the list has handled it (its
// current entry then is the one the user went to).
class TInputList : public QListWidget {
 public:
  std::function<void()> OnUserInput;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QListWidget::keyPressEvent(event);
    Tell();
  }
  void mousePressEvent(QMouseEvent* event) override {
    QListWidget::mousePressEvent(event);
    Tell();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QListWidget::mouseReleaseEvent(event);
    Tell();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    QListWidget::mouseMoveEvent(event);
    // A move event names no button of its own; the buttons held during the move are in
    // `buttons()`.
    if (event->buttons() & Qt::LeftButton) Tell();
  }

 private:
  void Tell() {
    if (OnUserInput) OnUserInput();
  }
};

// A context menu of a list: its entries with a separator before the last.
QMenu* ContextMenu(QListWidget* list, const char* name, std::initializer_list<QAction*> actions) {
  auto* menu = new QMenu(list);
  menu->setObjectName(name);
  // The last action is taken without a check, so the list must hold at least one.
  const auto last = actions.end() - 1;
  for (auto a = actions.begin(); a != last; ++a) menu->addAction(*a);
  menu->addSeparator();
  menu->addAction(*last);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is the connection's context and a child of the list, so neither outlives the list.
  // The position is given in viewport coordinates, hence the mapping from there.
  QObject::connect(list, &QWidget::customContextMenuRequested, menu,
                   [list, menu](const QPoint& at) { menu->popup(list->viewport()->mapToGlobal(at)); });
  return menu;
}

// Adding the content to the layout makes it a child of the box. The lists are created without a
// parent and get their owner here.
QGroupBox* Panel(const char* name, const QString& caption, QWidget* parent, QWidget* content) {
  auto* box = new QGroupBox(caption, parent);
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(content);
  return box;
}

}  // namespace

TfrmAddSignal::TfrmAddSignal(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd, QWidget* owner)
    : QDialog(owner), cs_(cs), mdf_(mdf), yvd_(yvd), manager_(cs, mdf, yvd) {
  setWindowTitle("Item manager");
  resize(1040, 560);
  // The actions come first because the toolbars, menus and shortcuts below all take them.
  BuildActions();
  auto* layout = new QVBoxLayout(this);
  auto* bars = new QHBoxLayout;
  tbFiles = new QToolBar(this);
  tbFiles->setObjectName("tbFiles");
  tbFiles->addAction(actLoadFile);
  tbFiles->addAction(actCloseFile);
  tbFiles->addAction(actRecordingProperties);
  // Kept in a member because SetItemsOnlyMode hides it together with the file actions.
  tbSeparatorOpenSave = tbFiles->addSeparator();
  tbSeparatorOpenSave->setObjectName("tbSeparatorOpenSave");
  tbFiles->addAction(actShowInfo);
  tbFiles->addAction(actMixedYVD);
  tbCalculated = new QToolBar(this);
  tbCalculated->setObjectName("tbCalculated");
  tbCalculated->addAction(actAddCalculatedSignal);
  tbCalculated->addAction(actEditCalculatedSignal);
  tbCalculated->addAction(actSaveCalculatedSignals);
  bars->addWidget(tbFiles);
  bars->addWidget(tbCalculated);
  bars->addStretch();
  layout->addLayout(bars);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  auto* fileSplit = new QSplitter(Qt::Vertical, splitter_);
  fileSplit->setObjectName("splYvdRec");
  // This is the splitter around both panels, so hiding it hides the data files and the recordings
  // at once.
  pnlFileDetails = fileSplit;
  lstFiles = new QListWidget;
  lstFiles->setObjectName("lstFiles");
  fileSplit->addWidget(Panel("pnlFiles", "Data files", fileSplit, lstFiles));
  lstRecordings = new QListWidget;
  lstRecordings->setObjectName("lstRecordings");
  pnlRecordings = Panel("pnlRecordings", "Recordings", fileSplit, lstRecordings);
  fileSplit->addWidget(pnlRecordings);
  pnlRecordings->hide();
  auto* fileItems = new TInputList;
  // The information follows what the user does in the list, even when the selection stays the
  // same; the selection signal connected below only updates the buttons.
  fileItems->OnUserInput = [this] { ShowInfo(false); };
  lstFileItems = fileItems;
  lstFileItems->setObjectName("lstFileItems");
  lstFileItems->setItemDelegate(new TFileItemDelegate(lstFileItems));
  splitter_->addWidget(fileSplit);
  splitter_->addWidget(Panel("pnlFileItems", "File items", splitter_, lstFileItems));
  tbSignals = new QToolBar(splitter_);
  tbSignals->setObjectName("tbSignals");
  tbSignals->setOrientation(Qt::Vertical);
  tbSignals->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (QAction* a : {actInsert, actInsertAll, actDelete, actDeleteAll}) tbSignals->addAction(a);
  splitter_->addWidget(tbSignals);
  auto* selectedItems = new TInputList;
  selectedItems->OnUserInput = [this] { ShowInfo(true); };
  lstSelectedItems = selectedItems;
  lstSelectedItems->setObjectName("lstSelectedItems");
  // Set once here, while the mode of lstFileItems changes with SetSingleMode.
  lstSelectedItems->setSelectionMode(QAbstractItemView::ExtendedSelection);
  pnlSelectedItems = Panel("pnlSelectedItems", "Selected items", splitter_, lstSelectedItems);
  splitter_->addWidget(pnlSelectedItems);
  // Starting widths in the order the widgets were added: files, file items, button bar, selected
  // items.
  splitter_->setSizes({180, 260, 90, 260});
  layout->addWidget(splitter_, 1);

  auto* info = new QGroupBox("Item information", this);
  info->setObjectName("pnlInfo");
  pnlInfo = info;
  auto* infoLayout = new QVBoxLayout(info);
  for (int i = 0; i < 5; ++i) {
    lblInfo[i] = new QLabel(kInfoCaptions[i], info);
    infoLayout->addWidget(lblInfo[i]);
  }
  layout->addWidget(info);
  auto* buttons = new QHBoxLayout;
  btnTemplates = new QPushButton("Templates ", this);
  btnTemplates->setObjectName("btnTemplates");
  btnTemplates->setToolTip("Load template");
  // The button's `clicked` signal carries no position, but its left part and the rest do different
  // things, so the mouse release is caught in eventFilter.
  btnTemplates->installEventFilter(this);
  popupTemplates = new QMenu(btnTemplates);
  buttons->addWidget(btnTemplates);
  buttons->addStretch();
  btnSelect = new QPushButton("Select", this);
  btnSelect->setToolTip("Apply selected items");
  btnCancel = new QPushButton("Close", this);
  btnCancel->setToolTip("Close window");
  buttons->addWidget(btnSelect);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  popupDataFiles =
      ContextMenu(lstFiles, "popupDataFiles", {actLoadFile, actCloseFile, actCloseAllFiles, actRecordingProperties});
  popupFileItems = ContextMenu(lstFileItems, "popupFileItems", {actInsert, actInsertAll, actInfo});
  popupSelItems = ContextMenu(lstSelectedItems, "popupSelItems", {actDelete, actDeleteAll, actInfoSel});
  // Before a menu opens, its "Item properties" or "Recording properties"
  // follows the current entry.
  for (QMenu* menu : {popupDataFiles, popupFileItems, popupSelItems})
    connect(menu, &QMenu::aboutToShow, this, [this] { UpdateButtons(); });
  // The keys are the form's, whichever list has the focus. "Close data
  // file(s)" and "Remove item(s)" both carry Delete; the key closes the
  // chosen data file, and "Remove item(s)" only shows it: its shortcut
  // stands for its tool button, which never takes the focus.
  for (QAction* a : {actLoadFile, actCloseFile, actCloseAllFiles, actInsert, actInsertAll, actDeleteAll}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  actDelete->setShortcutContext(Qt::WidgetShortcut);
  // eventFilter looks here for the keys that start the debug dump.
  lstFiles->installEventFilter(this);

  // ShowFiles refills this list with its signals blocked, so this runs for a change of row made
  // outside the refill.
  connect(lstFiles, &QListWidget::currentRowChanged, this, [this](int row) {
    manager_.ChooseFile(row);
    ShowItems();
  });
  connect(lstFiles, &QListWidget::itemDoubleClicked, this, [this] { ShowFileDetails(); });
  connect(lstRecordings, &QListWidget::currentRowChanged, this, [this](int row) {
    manager_.ChooseRecording(row);
    ShowInfo(false);
  });
  connect(lstFileItems, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(lstFileItems, &QListWidget::itemDoubleClicked, this, [this] { ShowDetails(false); });
  connect(lstSelectedItems, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(lstSelectedItems, &QListWidget::itemDoubleClicked, this, [this] { ShowDetails(true); });
  connect(btnSelect, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The file is read from the entry's tool tip; an entry without one does nothing. Choosing a
  // template closes the dialog as accepted, with the file left in TemplateFileName.
  connect(popupTemplates, &QMenu::triggered, this, [this](QAction* entry) {
    const std::string file = entry->toolTip().toStdString();
    if (file.empty()) return;
    TemplateFileName = file;
    if (frmGlobal) frmGlobal->Core().AddRecentTemplate(file);
    accept();
  });
  if (frmGlobal) {
    // Ten blank entries are made in advance for FillRecentTemplatesMenu to work on.
    for (int i = 0; i < 10; ++i) popupTemplates->addAction(QString());
    frmGlobal->FillRecentTemplatesMenu(popupTemplates);
  }
  // SaveDebugDump takes an empty answer as no file chosen and writes nothing.
  ChooseDebugFile = [this](const std::string& proposed) {
    return ChooseFile(
        {.Title = "Save recording", .Filter = "Can Debug (*.txt)|*.txt", .FileName = proposed, .DefaultExt = "txt"},
        this);
  };
  // These two come last because they set the visibility and content of nearly everything built
  // above, and UpdateButtons reads both item lists.
  SetSingleMode(false);
  Refresh();
}

// The dialog is the parent of each action and deletes it. An empty key leaves the action without a
// shortcut.
QAction* TfrmAddSignal::MakeAction(const char* name, const QString& caption, const QString& hint,
                                   const QKeySequence& key) {
  auto* a = new QAction(caption, this);
  a->setObjectName(name);
  a->setToolTip(hint);
  a->setShortcut(key);
  return a;
}

// Runs before the lists and panels exist. The connected functions may still name them, because
// they look at the members only when an action fires.
void TfrmAddSignal::BuildActions() {
  actLoadFile = MakeAction("actLoadFile", "Load file(s)", "Load data file(s)", QKeySequence(Qt::CTRL | Qt::Key_O));
  actCloseFile = MakeAction("actCloseFile", "Close data file(s)", "Close selected data file(s)", Qt::Key_Delete);
  actCloseAllFiles = MakeAction("actCloseAllFiles", "Close all data files", "Close all data file(s)",
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
  actRecordingProperties =
      MakeAction("actRecordingProperties", "Recording properties", "Show detailed recording properties");
  actShowInfo = MakeAction("actShowInfo", "Show info", "Show short item info");
  actShowInfo->setCheckable(true);
  // Set before `toggled` is connected below; otherwise it would reach for pnlInfo, which is not
  // built yet.
  actShowInfo->setChecked(true);
  actMixedYVD = MakeAction("actMixedYVD", "Allow mixed YVD content",
                           "Allow selection of YVD items from different files and specific recordings");
  actMixedYVD->setCheckable(true);
  actInsert = MakeAction("actInsert", "Insert item(s)", "Insert selected item(s)", Qt::Key_Insert);
  actInsertAll = MakeAction("actInsertAll", "Insert all", "Insert all items", QKeySequence(Qt::CTRL | Qt::Key_Insert));
  actDelete = MakeAction("actDelete", "Remove item(s)", "Remove selected item(s)", Qt::Key_Delete);
  actDeleteAll =
      MakeAction("actDeleteAll", "Remove all items", "Remove all items", QKeySequence(Qt::CTRL | Qt::Key_Delete));
  actInfo = MakeAction("actInfo", "Item properties", "Show detailed item properties");
  actInfoSel = MakeAction("actInfoSel", "Item properties", "Show detailed item properties");
  actAddCalculatedSignal = MakeAction("actAddCalculatedSignal", "Add calculated signal", "Add new calculated signal");
  actEditCalculatedSignal =
      MakeAction("actEditCalculatedSignal", "Edit calculated signal", "Edit selected calculated signal");
  // ShowItems enables it once a calculated file with at least one item is chosen and OnChangeCS is
  // set.
  actEditCalculatedSignal->setEnabled(false);
  actSaveCalculatedSignals =
      MakeAction("actSaveCalculatedSignals", "Save calculated signals", "Save calculated signals in container (CCS)");
  actClose = MakeAction("actClose", "Close", "Close window", Qt::Key_Escape);

  connect(actLoadFile, &QAction::triggered, this, [this] {
    // A hidden action loads nothing, which covers items-only mode.
    if (!OnLoadFile || !actLoadFile->isVisible()) return;
    OnLoadFile();
    // The order counts: load, resolve the calculated signals' inputs, then refresh, so that the
    // lists show the state after both.
    if (cs_) cs_->ResolveExternalSignals(false);
    Refresh();
  });
  connect(actCloseFile, &QAction::triggered, this, [this] { CloseFileClick(); });
  connect(actCloseAllFiles, &QAction::triggered, this, [this] {
    if (!actCloseAllFiles->isVisible()) return;
    manager_.CloseAllFiles();
    // Stays set however the dialog ends, so the owner can learn that files went even after a
    // cancel.
    FilesClosed = true;
    Refresh();
  });
  connect(actRecordingProperties, &QAction::triggered, this, [this] { ShowFileDetails(); });
  connect(actShowInfo, &QAction::toggled, this, [this](bool on) { pnlInfo->setVisible(on); });
  // `triggered` comes from the user, not from setChecked. With `toggled`, the corrections made in
  // ShowSelected, SetSingleMode and MixedClicked itself would start this handler again.
  connect(actMixedYVD, &QAction::triggered, this, [this] { MixedClicked(); });
  connect(actInsert, &QAction::triggered, this, [this] {
    // Single mode has no selected list on show, so nothing may be put into it.
    if (manager_.SingleMode) return;
    manager_.Insert(MarkedRows(lstFileItems));
    ShowSelected();
  });
  connect(actInsertAll, &QAction::triggered, this, [this] {
    if (manager_.SingleMode) return;
    manager_.InsertAll();
    ShowSelected();
  });
  connect(actDelete, &QAction::triggered, this, [this] {
    manager_.Remove(MarkedRows(lstSelectedItems));
    ShowSelected();
  });
  connect(actDeleteAll, &QAction::triggered, this, [this] {
    manager_.RemoveAll();
    ShowSelected();
  });
  connect(actInfo, &QAction::triggered, this, [this] { ShowDetails(false); });
  connect(actInfoSel, &QAction::triggered, this, [this] { ShowDetails(true); });
  connect(actAddCalculatedSignal, &QAction::triggered, this, [this] { AddCalculatedClick(); });
  connect(actEditCalculatedSignal, &QAction::triggered, this, [this] { EditCalculatedClick(); });
  connect(actSaveCalculatedSignals, &QAction::triggered, this, [this] {
    if (!OnSaveCS) return;
    OnSaveCS();
    Refresh();
  });
  connect(actClose, &QAction::triggered, this, &QDialog::reject);
  // This action stands in no toolbar or menu; adding it to the dialog is what makes its Escape key
  // work.
  addAction(actClose);
}

void TfrmAddSignal::showEvent(QShowEvent* event) {
  // The events may have been set after creation.
  Refresh();
  QDialog::showEvent(event);
}

// ---------------------------------------------------------------- modes

bool TfrmAddSignal::SingleMode() const { return manager_.SingleMode; }

// Single mode picks one entry straight from the file items, so the selected list, its buttons and
// the calculated signal tools disappear.
void TfrmAddSignal::SetSingleMode(bool on) {
  manager_.SingleMode = on;
  pnlSelectedItems->setVisible(!on);
  tbSignals->setVisible(!on);
  if (on) {
    actMixedYVD->setChecked(false);
    manager_.SetMixed(false);
  }
  // This setter and SetItemsOnlyMode each test both flags for what they share, so the two modes
  // can be set in either order.
  actMixedYVD->setVisible(!on && !itemsOnly_);
  lstFileItems->setSelectionMode(on ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
  actInsert->setVisible(!on);
  actInsertAll->setVisible(!on);
  tbCalculated->setVisible(!on && !itemsOnly_);
  UpdateButtons();
}

bool TfrmAddSignal::ItemsOnlyMode() const { return itemsOnly_; }

void TfrmAddSignal::SetItemsOnlyMode(bool on) {
  itemsOnly_ = on;
  tbCalculated->setVisible(!on && !manager_.SingleMode);
  // actLoadFile also depends on OnLoadFile; Refresh, which runs again when the dialog is shown,
  // puts that condition back.
  for (QAction* a : {actLoadFile, actCloseFile, actCloseAllFiles, tbSeparatorOpenSave}) a->setVisible(!on);
  actMixedYVD->setVisible(!on && !manager_.SingleMode);
  pnlFileDetails->setVisible(!on);
  // The template button follows its own flag in either mode.
  btnTemplates->setVisible(allowTemplates_);
}

void TfrmAddSignal::SetAllowTemplates(bool on) {
  allowTemplates_ = on;
  btnTemplates->setVisible(on);
}

// ---------------------------------------------------------------- lists

void TfrmAddSignal::Refresh() {
  actLoadFile->setVisible(bool(OnLoadFile) && !itemsOnly_);
  actSaveCalculatedSignals->setVisible(bool(OnSaveCS));
  // The manager must be up to date before the lists are filled, because their rows index its
  // vectors.
  manager_.Refresh();
  ShowFiles();
}

void TfrmAddSignal::ShowFiles() {
  {
    // Unblocked, `clear` and `setCurrentRow` would call ChooseFile in the middle of the refill and
    // change the very index being shown. The items are therefore shown by a direct call below.
    const QSignalBlocker block(lstFiles);
    lstFiles->clear();
    for (const TManagerEntry& file : manager_.Files) lstFiles->addItem(QString::fromStdString(file.Text));
    lstFiles->setCurrentRow(manager_.FileIndex);
  }
  ShowItems();
  ShowSelected();
}

void TfrmAddSignal::ShowItems() {
  const TManagerEntry* file = manager_.ChosenFile();
  {
    const QSignalBlocker block(lstFileItems);
    lstFileItems->clear();
    for (const TManagerEntry& item : manager_.Items) {
      // A calculated signal whose inputs are missing cannot be selected in
      // its reader; it never shows as selected either.
      auto* entry = new QListWidgetItem(QString::fromStdString(item.Text), lstFileItems);
      // TFileItemDelegate reads this flag to draw the entry grey and struck out.
      entry->setData(kUnresolvedRole, !item.Resolved);
    }
    if (lstFileItems->count() > 0) {
      // The first entry becomes both current and selected, because outside single mode ShowInfo
      // shows nothing while no entry is selected.
      lstFileItems->setCurrentRow(0);
      lstFileItems->item(0)->setSelected(true);
    }
  }
  {
    const QSignalBlocker block(lstRecordings);
    lstRecordings->clear();
    for (const std::string& r : manager_.Recordings) lstRecordings->addItem(QString::fromStdString(r));
    lstRecordings->setCurrentRow(manager_.RecordingIndex());
  }
  pnlRecordings->setVisible(manager_.RecordingsShown());
  const bool calculated = file && file->Kind == mkCalculated;
  // Editing ends in a call of OnChangeCS, so without that function the action stays disabled.
  actEditCalculatedSignal->setEnabled(calculated && !manager_.Items.empty() && bool(OnChangeCS));
  btnTemplates->setEnabled(file && !calculated);
  actRecordingProperties->setEnabled(file != nullptr);
  ShowInfo(false);
  UpdateButtons();
}

void TfrmAddSignal::ShowSelected() {
  {
    const QSignalBlocker block(lstSelectedItems);
    lstSelectedItems->clear();
    for (const TManagerEntry& item : manager_.Selected) lstSelectedItems->addItem(QString::fromStdString(item.Text));
    if (lstSelectedItems->count() > 0) {
      lstSelectedItems->setCurrentRow(0);
      lstSelectedItems->item(0)->setSelected(true);
    }
  }
  // The check mark is taken from the manager, not from the last click, so it also follows a change
  // the manager made or refused.
  actMixedYVD->setChecked(manager_.Mixed());
  UpdateButtons();
}

void TfrmAddSignal::UpdateButtons() {
  const bool items = lstFileItems->count() > 0;
  actInsert->setEnabled(items);
  actInsertAll->setEnabled(items);
  const bool selected = lstSelectedItems->count() > 0;
  actDelete->setEnabled(selected);
  actDeleteAll->setEnabled(selected);
  // In single mode the current file item is the result; otherwise there must be something in the
  // selected list to apply.
  btnSelect->setEnabled(manager_.SingleMode ? lstFileItems->currentRow() >= 0 : selected);
  actCloseFile->setEnabled(lstFiles->count() > 0);
  actCloseAllFiles->setEnabled(lstFiles->count() > 0);
  actInfo->setEnabled(manager_.SingleMode ? lstFileItems->currentRow() >= 0 : !lstFileItems->selectedItems().isEmpty());
  // An entry can be current without being selected, for instance after a Ctrl+click took it out of
  // the selection; then there are no properties to show.
  actInfoSel->setEnabled(lstSelectedItems->currentItem() && lstSelectedItems->currentItem()->isSelected());
}

// The rows come out in ascending order, whatever order they were clicked in, and serve the manager
// as indexes into Items or Selected.
std::vector<int32_t> TfrmAddSignal::MarkedRows(QListWidget* list) const {
  std::vector<int32_t> rows;
  for (int r = 0; r < list->count(); ++r)
    if (list->item(r)->isSelected()) rows.push_back(r);
  return rows;
}

void TfrmAddSignal::ShowInfo(bool selectedList) {
  // The current entry; in manager mode none while the list has no selected entry.
  QListWidget* list = selectedList ? lstSelectedItems : lstFileItems;
  const bool single = !selectedList && manager_.SingleMode;
  // Row -1 asks the manager for the information of no entry. In single mode the current row counts
  // even when it is not selected.
  const int row = single || !list->selectedItems().isEmpty() ? list->currentRow() : -1;
  const std::vector<std::string> values = selectedList ? manager_.SelectedInformation(row) : manager_.Information(row);
  for (int i = 0; i < 5; ++i) {
    // Five values are read without a check, so the manager has to return five for row -1 as well.
    const QString value = QString::fromStdString(values[size_t(i)]);
    lblInfo[i]->setText(kInfoCaptions[i] + value);
    lblInfo[i]->setToolTip(value);
  }
  UpdateButtons();
}

// ---------------------------------------------------------------- details

void TfrmAddSignal::ShowDetails(bool selectedList) {
  QListWidget* list = selectedList ? lstSelectedItems : lstFileItems;
  const std::vector<TManagerEntry>& entries = selectedList ? manager_.Selected : manager_.Items;
  const int row = list->currentRow();
  // The row is checked against the manager's vector as well as the list, since it is used as an
  // index there.
  if (row < 0 || size_t(row) >= entries.size()) return;
  // A current entry alone is not enough outside single mode; some entry must be selected.
  if (!manager_.SingleMode && MarkedRows(list).empty()) return;
  const TManagerEntry& item = entries[size_t(row)];
  TfrmSignalDetails details(this);
  // Kind tells what Object points to. The casts are unchecked, so an entry whose Kind and Object
  // disagree would be read as the wrong type.
  if (item.Kind == mkCalculated)
    details.Details().CsSignal = static_cast<TcsData*>(item.Object);
  else if (item.Kind == mkMdf)
    details.Details().MdfChannel = static_cast<TmdfCN*>(item.Object);
  else
    details.Details().YvdSignal = static_cast<TyvdSignal*>(item.Object);
  details.exec();
}

void TfrmAddSignal::ShowFileDetails() {
  const TManagerEntry* file = manager_.ChosenFile();
  if (!file) return;
  TfrmSignalDetails details(this);
  // The same rule as for items, except that a file entry's Object is the root of its file.
  if (file->Kind == mkCalculated)
    details.Details().CsFile = static_cast<TcsRoot*>(file->Object);
  else if (file->Kind == mkMdf)
    details.Details().MdfFile = static_cast<TmdfRoot*>(file->Object);
  else
    details.Details().YvdFile = static_cast<TyvdRoot*>(file->Object);
  details.exec();
}

// ---------------------------------------------------------------- commands

void TfrmAddSignal::MixedClicked() {
  // The action toggled itself already; it goes back when it may not switch off.
  if (!manager_.SetMixed(actMixedYVD->isChecked())) {
    // Puts the check mark back without starting this handler again, since it is connected to
    // `triggered`.
    actMixedYVD->setChecked(true);
    MessageDlg("Please remove conflicted items from selection before switch off multi YVD file support.", mtWarning,
               TMsgDlgButtons{mbOK});
    return;
  }
  // With no data file chosen the panel shows exactly while mixed content is on.
  if (!manager_.ChosenFile()) {
    pnlRecordings->setVisible(manager_.Mixed());
    lstRecordings->clear();
  } else {
    pnlRecordings->setVisible(manager_.RecordingsShown());
  }
  ShowSelected();
}

void TfrmAddSignal::CloseFileClick() {
  // The key and the menu can both arrive here without a chosen file; then nothing is asked or
  // closed.
  if (!actCloseFile->isVisible() || !manager_.ChosenFile()) return;
  // Emptying the built-in container drops signals that exist nowhere else.
  if (manager_.ChosenHoldsUnsaved() &&
      MessageDlg("Calculated signals of \"< Calculated Signals >\" have not been saved. Do you want to remove them?",
                 mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  manager_.CloseChosenFile();
  // Set only after the question is settled, so a refused close does not report a closed file.
  FilesClosed = true;
  ShowFiles();
}

void TfrmAddSignal::AddCalculatedClick() {
  if (!cs_ || manager_.SingleMode) return;
  TfrmCalculated editor(cs_, this);
  editor.SetReaders(mdf_, yvd_);
  const bool accepted = editor.exec() == QDialog::Accepted;
  // The editor's item picker closes files too: the lists show what is left.
  FilesClosed = FilesClosed || editor.FilesClosed;
  // Cancelling the editor does not bring back files closed from within it, so the lists are
  // refreshed even then; without closed files they are left alone.
  if (!accepted) {
    if (editor.FilesClosed) Refresh();
    return;
  }
  // The new signal goes into the default root, whichever file is chosen in the list.
  TcsRoot* root = cs_->GetDefaultRoot();
  if (!root) return;
  std::unique_ptr<TcsData> signal = editor.CreateSignal(root);
  // When the editor creates no signal nothing is added, but the lists are refreshed all the same.
  if (signal) root->AddSignal(signal);
  Refresh();
}

void TfrmAddSignal::EditCalculatedClick() {
  const int row = lstFileItems->currentRow();
  if (!OnChangeCS || row < 0 || size_t(row) >= manager_.Items.size() ||
      manager_.Items[size_t(row)].Kind != mkCalculated)
    return;
  auto* signal = static_cast<TcsData*>(manager_.Items[size_t(row)].Object);
  // Copied before the editor runs, because UpdateSignal changes the signal in place and the old
  // name is needed for the comparison below.
  const std::string name = signal->Name;
  TfrmCalculated editor(cs_, this);
  editor.SetReaders(mdf_, yvd_);
  editor.SetEditedSignal(signal);
  const bool accepted = editor.exec() == QDialog::Accepted;
  // The editor's item picker closes files too: the lists show what is left,
  // and a signal that went with its file takes nothing.
  FilesClosed = FilesClosed || editor.FilesClosed;
  if (editor.FilesClosed) Refresh();
  // This test has to come before any further use of `signal`: once its file was closed the pointer
  // may no longer lead to anything.
  if (!accepted || editor.Editor().EditedSignalClosed) return;
  editor.UpdateSignal();
  OnChangeCS(signal->Root);
  // The item list is rebuilt only for a changed name. The same file is chosen again for this, with
  // LastFileIndex cleared first, and ShowItems then shows the result.
  if (signal->Name != name) {
    manager_.LastFileIndex = -1;
    manager_.ChooseFile(manager_.FileIndex);
    ShowItems();
  }
}

// The first 60 pixels of the button open the file choice, the rest opens the menu of recent
// templates, which is placed under the button from the same pixel on. A click at x = 20 asks for a
// file, one at x = 75 shows the menu.
void TfrmAddSignal::TemplatesClick(int x) {
  if (!allowTemplates_) return;
  if (x < 60) {
    // Without the global form there is no file to choose; the empty name then ends the click like
    // a cancelled choice.
    const std::string file = frmGlobal ? frmGlobal->ChooseSettingsFile(0, "", false, this) : std::string();
    if (file.empty()) return;
    TemplateFileName = file;
    accept();
    return;
  }
  popupTemplates->popup(btnTemplates->mapToGlobal(QPoint(60, btnTemplates->height())));
}

void TfrmAddSignal::SaveDebugDump() {
  const std::string proposal = manager_.DebugDumpProposal();
  // An empty proposal means there is nothing to dump for the current choice, so the user is not
  // asked for a file.
  if (proposal.empty() || !ChooseDebugFile) return;
  const std::string target = ChooseDebugFile(proposal);
  if (target.empty()) return;
  if (manager_.SaveDebugDump(target))
    MessageDlg("Can debug information is successfully exported!", mtInformation, TMsgDlgButtons{mbOK});
}

bool TfrmAddSignal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == btnTemplates && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    // A release outside the button is left to the button itself, which treats it as a click given
    // up.
    if (e->button() == Qt::LeftButton && btnTemplates->rect().contains(e->position().toPoint())) {
      // Returning true keeps the release from the button, so it would stay drawn as pressed
      // without this.
      btnTemplates->setDown(false);
      TemplatesClick(int(e->position().x()));
      return true;
    }
  }
  if (watched == lstFiles && event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(event);
    // Taking the key here also keeps the list from using "1" to search for an entry by its first
    // character.
    if (e->key() == Qt::Key_1 || e->key() == Qt::Key_Cancel) {
      SaveDebugDump();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Refers to the current file item, not to the selected list, and is empty when there is no current
// row.
std::string TfrmAddSignal::SelectedReference() const {
  const int row = lstFileItems->currentRow();
  return row >= 0 && size_t(row) < manager_.Items.size() ? manager_.Items[size_t(row)].Reference : std::string();
}
