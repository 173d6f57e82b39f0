#include "tools/gui/CFormNXSignalDetails.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

TfrmSignalDetails::TfrmSignalDetails(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Signal details");
  resize(560, 520);
  auto* layout = new QVBoxLayout(this);
  panelCaption_ = new QLabel(this);
  QFont bold = panelCaption_->font();
  bold.setBold(true);
  panelCaption_->setFont(bold);
  layout->addWidget(panelCaption_);
  pages_ = new QTabWidget(this);
  layout->addWidget(pages_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setToolTip("Close window");
  btnOK->setEnabled(false);
  btnClose = new QPushButton("Close", this);
  btnClose->setToolTip("Close window");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  actSignalInfo = new QAction("Signal properties", this);
  actSignalInfo->setToolTip("Show detailed signal properties");
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSignalDetails::showEvent(QShowEvent* event) {
  if (!built_) ShowDetails();
  QDialog::showEvent(event);
}

int TfrmSignalDetails::TabOf(int32_t page) const { return page >= 0 && page < pgPageCount ? tabOfPage_[page] : -1; }

void TfrmSignalDetails::ShowDetails() {
  if (!built_) details_.Show();
  built_ = true;
  setWindowTitle(QString::fromStdString(details_.Caption));
  panelCaption_->setText(QString::fromStdString(details_.PanelCaption));
  while (pages_->count() > 0) {
    QWidget* page = pages_->widget(0);
    pages_->removeTab(0);
    page->deleteLater();
  }
  for (int32_t p = 0; p < pgPageCount; ++p) {
    const TDetailsPageContent& content = details_.Pages[size_t(p)];
    tabOfPage_[p] = -1;
    if (!content.Visible) continue;
    tabOfPage_[p] = pages_->addTab(BuildPage(content), content.Caption);
    pages_->setTabEnabled(tabOfPage_[p], content.Enabled);
  }
  if (details_.ActivePage >= 0) pages_->setCurrentIndex(tabOfPage_[details_.ActivePage]);
}

QWidget* TfrmSignalDetails::BuildPage(const TDetailsPageContent& content) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  for (const TDetailsField& field : content.Fields) {
    QWidget* value = nullptr;
    if (field.Memo) {
      auto* memo = new QPlainTextEdit(QString::fromStdString(field.Value), page);
      memo->setReadOnly(true);
      memo->setMaximumHeight(64);
      value = memo;
    } else {
      auto* edit = new QLineEdit(QString::fromStdString(field.Value), page);
      edit->setReadOnly(true);
      value = edit;
    }
    value->setObjectName(QString::fromStdString(field.Label));
    form->addRow(QString::fromStdString(field.Label), value);
  }
  layout->addLayout(form);
  auto* lists = new QHBoxLayout;
  for (const TDetailsTable& table : content.Tables) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(QString::fromStdString(table.Title), page));
    auto* grid = new QTableWidget(int(table.Rows.size()), int(table.Columns.size()), page);
    grid->setObjectName(QString::fromStdString(table.Title));
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    QStringList headers;
    for (const std::string& c : table.Columns) headers << QString::fromStdString(c);
    grid->setHorizontalHeaderLabels(headers);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (size_t r = 0; r < table.Rows.size(); ++r)
      for (size_t c = 0; c < table.Rows[r].size(); ++c)
        grid->setItem(int(r), int(c), new QTableWidgetItem(QString::fromStdString(table.Rows[r][c])));
    box->addWidget(grid);
    lists->addLayout(box, 1);
  }
  for (const TDetailsChannelList& list : content.Lists) {
    auto* box = new QVBoxLayout;
    box->addWidget(new QLabel(QString::fromStdString(list.Title), page));
    auto* widget = new QListWidget(page);
    widget->setObjectName(QString::fromStdString(list.Title));
    for (size_t i = 0; i < list.Names.size(); ++i) {
      auto* item = new QListWidgetItem(QString::fromStdString(list.Names[i]), widget);
      item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(list.Channels[i])));
    }
    connect(widget, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
      OpenChannel(static_cast<TmdfCN*>(item->data(Qt::UserRole).value<void*>()));
    });
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& at) {
      QMenu menu;
      QAction* open = menu.addAction(actSignalInfo->text());
      open->setEnabled(widget->currentItem() != nullptr);
      if (menu.exec(widget->viewport()->mapToGlobal(at)) == open && widget->currentItem())
        OpenChannel(static_cast<TmdfCN*>(widget->currentItem()->data(Qt::UserRole).value<void*>()));
    });
    box->addWidget(widget);
    lists->addLayout(box, 1);
  }
  layout->addLayout(lists, 1);
  if (content.Tables.empty() && content.Lists.empty()) layout->addStretch();
  scroll->setWidget(page);
  return scroll;
}

void TfrmSignalDetails::OpenChannel(TmdfCN* channel) {
  if (!channel) return;
  details_.ShowChannel(channel);
  ShowDetails();
}
