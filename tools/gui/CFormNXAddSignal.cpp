#include "tools/gui/CFormNXAddSignal.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "tools/gui/CFormNXSignalDetails.h"

namespace {

const char* const kInfoCaptions[5] = {
    "Type: ", "Samples count: ", "Display name: ", "Description: ", "Sampling rate: "};

}  // namespace

TfrmAddSignal::TfrmAddSignal(TCCSReader* cs, TMDFReader* mdf, TYVDReader* yvd, QWidget* owner)
    : QDialog(owner), manager_(cs, mdf, yvd) {
  setWindowTitle("Item manager");
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Horizontal, this);
  auto* files = new QGroupBox("Data files", splitter);
  auto* filesLayout = new QVBoxLayout(files);
  lstFiles = new QListWidget(files);
  filesLayout->addWidget(lstFiles);
  auto* items = new QGroupBox("File items", splitter);
  auto* itemsLayout = new QVBoxLayout(items);
  lstFileItems = new QListWidget(items);
  lstFileItems->setSelectionMode(QAbstractItemView::SingleSelection);
  itemsLayout->addWidget(lstFileItems);
  splitter->addWidget(files);
  splitter->addWidget(items);
  splitter->setSizes({1, 2});
  layout->addWidget(splitter, 1);
  auto* info = new QGroupBox("Item information", this);
  auto* infoLayout = new QVBoxLayout(info);
  for (int i = 0; i < 5; ++i) {
    lblInfo[i] = new QLabel(kInfoCaptions[i], info);
    infoLayout->addWidget(lblInfo[i]);
  }
  layout->addWidget(info);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnSelect = new QPushButton("Select", this);
  btnSelect->setToolTip("Apply selected items");
  btnCancel = new QPushButton("Close", this);
  btnCancel->setToolTip("Close window");
  buttons->addWidget(btnSelect);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(lstFiles, &QListWidget::currentRowChanged, this, [this](int row) {
    manager_.ChooseFile(row);
    ShowItems();
  });
  connect(lstFileItems, &QListWidget::currentRowChanged, this, [this] { ShowInfo(); });
  connect(lstFileItems, &QListWidget::itemDoubleClicked, this, [this] { ShowDetails(); });
  connect(btnSelect, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  Refresh();
}

void TfrmAddSignal::Refresh() {
  manager_.Refresh();
  const QSignalBlocker block(lstFiles);
  lstFiles->clear();
  for (const TManagerEntry& file : manager_.Files) lstFiles->addItem(QString::fromStdString(file.Text));
  lstFiles->setCurrentRow(manager_.FileIndex);
  ShowItems();
}

void TfrmAddSignal::ShowItems() {
  const QSignalBlocker block(lstFileItems);
  lstFileItems->clear();
  for (const TManagerEntry& item : manager_.Items) {
    auto* entry = new QListWidgetItem(QString::fromStdString(item.Text), lstFileItems);
    if (!item.Resolved) {
      // A calculated signal whose inputs are missing shows struck out in grey.
      QFont font = entry->font();
      font.setStrikeOut(true);
      entry->setFont(font);
      entry->setForeground(Qt::gray);
    }
  }
  if (lstFileItems->count() > 0) lstFileItems->setCurrentRow(0);
  btnSelect->setEnabled(lstFileItems->currentRow() >= 0);
  ShowInfo();
}

void TfrmAddSignal::ShowInfo() {
  const std::vector<std::string> values = manager_.Information(lstFileItems->currentRow());
  for (int i = 0; i < 5; ++i) {
    const QString value = QString::fromStdString(values[size_t(i)]);
    lblInfo[i]->setText(kInfoCaptions[i] + value);
    lblInfo[i]->setToolTip(value);
  }
  btnSelect->setEnabled(lstFileItems->currentRow() >= 0);
}

void TfrmAddSignal::ShowDetails() {
  const int row = lstFileItems->currentRow();
  if (row < 0) return;
  const TManagerEntry& item = manager_.Items[size_t(row)];
  TfrmSignalDetails details(this);
  if (item.Kind == mkCalculated)
    details.Details().CsSignal = static_cast<TcsData*>(item.Object);
  else if (item.Kind == mkMdf)
    details.Details().MdfChannel = static_cast<TmdfCN*>(item.Object);
  else
    details.Details().YvdSignal = static_cast<TyvdSignal*>(item.Object);
  details.exec();
}

std::string TfrmAddSignal::SelectedReference() const {
  const int row = lstFileItems->currentRow();
  return row >= 0 && size_t(row) < manager_.Items.size() ? manager_.Items[size_t(row)].Reference : std::string();
}
