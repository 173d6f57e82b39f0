/*
 * Shows the pages held in details_ as tabs and lets the user edit the chart settings among them.
 * ShowDetails throws the old tabs away and builds new ones, either as a generic page of fields,
 * tables and lists or as the Chart page with its own controls. Opening a listed channel loads it
 * into details_ and runs the same rebuild. On the Chart page each edit goes to details_.Chart
 * first, and the controls are then set from it. OK calls Apply, whereas Close rejects the dialog
 * without it.
 */
#include "tools/gui/CFormNXSignalDetails.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "tools/gui/CFormNXCustomScale.h"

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
  // OK starts disabled; the Chart page code later sets it from the chart's Modified flag.
  btnOK->setEnabled(false);
  btnClose = new QPushButton("Close", this);
  btnClose->setToolTip("Close window");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  actSignalInfo = new QAction("Signal properties", this);
  actSignalInfo->setToolTip("Show detailed signal properties");
  connect(btnOK, &QPushButton::clicked, this, &TfrmSignalDetails::btnOKClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the pages only if the caller has not already done so through ShowDetails, and before the
// base class handles the event.
void TfrmSignalDetails::showEvent(QShowEvent* event) {
  if (!built_) ShowDetails();
  QDialog::showEvent(event);
}

// The range test guards the array, so an unknown page number gives -1, just like a hidden page.
int TfrmSignalDetails::TabOf(int32_t page) const { return page >= 0 && page < pgPageCount ? tabOfPage_[page] : -1; }

void TfrmSignalDetails::ShowDetails() {
  // Show runs for the first build only. Later builds come after ShowChannel has changed details_,
  // and calling Show again is skipped for them.
  if (!built_) details_.Show();
  built_ = true;
  setWindowTitle(QString::fromStdString(details_.Caption));
  panelCaption_->setText(QString::fromStdString(details_.PanelCaption));
  // These controls belong to a page that is about to be deleted. BuildChartPage sets them again if
  // the Chart page is built, otherwise they stay null instead of dangling.
  cbValues = cbDisplay = cbLineWidth = cbLineStyle = nullptr;
  edtColor = nullptr;
  edtTimeOffset = edtRawOffset = edtPhysOffset = edtAxisMin = edtAxisMax = nullptr;
  lblAxisMin = lblAxisMax = nullptr;
  // removeTab does not delete the page. The deletion is deferred because OpenChannel gets here
  // from a signal of a list inside such a page, and that list must outlive its own handler.
  while (pages_->count() > 0) {
    QWidget* page = pages_->widget(0);
    pages_->removeTab(0);
    page->deleteLater();
  }
  for (int32_t p = 0; p < pgPageCount; ++p) {
    const TDetailsPageContent& content = details_.Pages[size_t(p)];
    // Page numbers and tab numbers drift apart once a page is hidden: with page 1 hidden, page 0
    // is tab 0 and page 2 becomes tab 1.
    tabOfPage_[p] = -1;
    if (!content.Visible) continue;
    QWidget* page = p == pgChart && details_.Chart.Loaded() ? BuildChartPage() : BuildPage(content);
    tabOfPage_[p] = pages_->addTab(page, content.Caption);
    pages_->setTabEnabled(tabOfPage_[p], content.Enabled);
  }
  // ActivePage is a page number, so it has to go through the map; a negative value leaves the tab
  // widget's own choice.
  if (details_.ActivePage >= 0) pages_->setCurrentIndex(tabOfPage_[details_.ActivePage]);
}

// Returns a scroll area without a parent; addTab in ShowDetails takes ownership of it. Fields come
// first, then tables and channel lists side by side in one row.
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
    // The label doubles as object name, so a field can be found by its label; tables and lists use
    // their title in the same way.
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
      // Names and Channels run in parallel, so Channels needs at least as many entries as Names.
      // The item keeps only a raw pointer, which must stay valid while the list is shown.
      item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(list.Channels[i])));
    }
    connect(widget, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
      OpenChannel(static_cast<TmdfCN*>(item->data(Qt::UserRole).value<void*>()));
    });
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint& at) {
      QMenu menu;
      QAction* open = menu.addAction(actSignalInfo->text());
      // The menu acts on the current item, not on the position clicked, and its entry is greyed
      // when there is none.
      open->setEnabled(widget->currentItem() != nullptr);
      // exec returns null when the menu is dismissed, which never equals open.
      if (menu.exec(widget->viewport()->mapToGlobal(at)) == open && widget->currentItem())
        OpenChannel(static_cast<TmdfCN*>(widget->currentItem()->data(Qt::UserRole).value<void*>()));
    });
    box->addWidget(widget);
    lists->addLayout(box, 1);
  }
  layout->addLayout(lists, 1);
  // Without tables or lists nothing else takes up the spare height, so the stretch keeps the
  // fields at the top.
  if (content.Tables.empty() && content.Lists.empty()) layout->addStretch();
  scroll->setWidget(page);
  return scroll;
}

// Reuses this window: details_ switches to the channel, then all tabs are rebuilt. A null channel
// leaves everything as it is.
void TfrmSignalDetails::OpenChannel(TmdfCN* channel) {
  if (!channel) return;
  details_.ShowChannel(channel);
  ShowDetails();
}

namespace {

// Red sits in the lowest byte, then green, then blue: 0x0080FF gives red 255, green 128, blue 0.
// Higher bits are dropped.
QColor ToQColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The reverse packing: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023, which is
// 0x0080FF.
TColor ToTColor(const QColor& c) { return TColor(c.red() | c.green() << 8 | c.blue() << 16); }

// The line width and style entries: the text, then a sample of the line in
// the text colour from 10 pixels after the text to 4 pixels before the edge.
class LineSampleDelegate : public QStyledItemDelegate {
 public:
  // With styles set, the row picks a pen style, otherwise a thickness. The combo box passed as
  // parent owns the delegate, since setItemDelegate does not.
  LineSampleDelegate(bool styles, QObject* parent) : QStyledItemDelegate(parent), styles_(styles) {}
  // Paints the whole entry without the base class, so it must fill the background and choose the
  // selected colours itself.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    const QColor text = selected ? option.palette.highlightedText().color() : option.palette.text().color();
    painter->setPen(text);
    const QString caption = index.data(Qt::DisplayRole).toString();
    const QRect r = option.rect;
    painter->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, caption);
    // With the entry starting at 0 and a caption 30 pixels wide, the sample starts at 4 + 30 + 10
    // = 44.
    const int left = r.left() + 4 + option.fontMetrics.horizontalAdvance(caption) + 10;
    const int right = r.right() - 4;
    // A long caption may leave no room; then only the text is drawn.
    if (right <= left) return;
    if (styles_) {
      // Indexed by row, so the order must match the entries of kStyleTexts. The clamp keeps any
      // row inside the five pens.
      static const Qt::PenStyle kPens[5] = {Qt::DashLine, Qt::DashDotLine, Qt::DashDotDotLine, Qt::DotLine,
                                            Qt::SolidLine};
      painter->setPen(QPen(text, 1, kPens[std::clamp(index.row(), 0, 4)]));
      painter->drawLine(left, r.center().y(), right, r.center().y());
    } else {
      // Row 0 gives 1 pixel, row 2 gives 3, drawn from one pixel above the centre to one below.
      const int h = index.row() + 1;
      painter->fillRect(QRect(left, r.center().y() - h / 2, right - left, h), text);
    }
  }

 private:
  bool styles_;
};

}  // namespace

QWidget* TfrmSignalDetails::BuildChartPage() {
  TnxDetailsChart& chart = details_.Chart;
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  cbValues = new QComboBox(page);
  cbValues->setObjectName("cbValues");
  // The third value mode is offered only for a convertible chart.
  for (int i = 0; i < (chart.Convertible ? 3 : 2); ++i) cbValues->addItem(TnxDetailsChart::kValueTexts[i]);
  form->addRow("Values", cbValues);
  cbDisplay = new QComboBox(page);
  cbDisplay->setObjectName("cbDisplay");
  cbDisplay->addItems({"visible", "hidden"});
  form->addRow("Display", cbDisplay);
  edtColor = new TnxColorSelector(page);
  edtColor->setObjectName("edtColor");
  form->addRow("Color", edtColor);
  auto edit = [page](const char* name) {
    auto* e = new QLineEdit(page);
    e->setObjectName(name);
    return e;
  };
  edtTimeOffset = edit("edtTimeOffset");
  form->addRow("Time offset", edtTimeOffset);
  edtRawOffset = edit("edtRawOffset");
  form->addRow("Raw value offset", edtRawOffset);
  edtPhysOffset = edit("edtPhysOffset");
  form->addRow("Physical value offset", edtPhysOffset);
  edtAxisMin = edit("edtAxisMin");
  lblAxisMin = new QLabel(page);
  form->addRow(lblAxisMin, edtAxisMin);
  edtAxisMax = edit("edtAxisMax");
  lblAxisMax = new QLabel(page);
  form->addRow(lblAxisMax, edtAxisMax);
  cbLineWidth = new QComboBox(page);
  cbLineWidth->setObjectName("cbLineWidth");
  for (const char* t : TnxDetailsChart::kWidthTexts) cbLineWidth->addItem(t);
  cbLineWidth->setItemDelegate(new LineSampleDelegate(false, cbLineWidth));
  form->addRow("Line width", cbLineWidth);
  cbLineStyle = new QComboBox(page);
  cbLineStyle->setObjectName("cbLineStyle");
  for (const char* t : TnxDetailsChart::kStyleTexts) cbLineStyle->addItem(t);
  cbLineStyle->setItemDelegate(new LineSampleDelegate(true, cbLineStyle));
  form->addRow("Line style", cbLineStyle);
  for (QLineEdit* e : {edtTimeOffset, edtRawOffset, edtPhysOffset}) e->setEnabled(chart.OffsetsEnabled);

  // Needs every control and form row in place, as it fills them all, including the two axis labels
  // still empty here. The combo boxes emit activated only for user choices, so setting them from
  // code never re-enters the handlers below.
  ShowChartState();
  connect(cbValues, &QComboBox::activated, this, [this](int index) {
    details_.Chart.SetValueMode(index);
    ShowChartState();
  });
  connect(cbDisplay, &QComboBox::activated, this, [this](int index) {
    details_.Chart.SetVisible(index == 0);
    ShowChartState();
  });
  connect(edtColor->Combo(), &QComboBox::activated, this, [this] {
    // An invalid colour leaves the chart unchanged, and ShowChartState then passes the chart's own
    // colour back to the selector.
    if (edtColor->SelectedColor().isValid()) details_.Chart.SetColour(ToTColor(edtColor->SelectedColor()));
    ShowChartState();
  });
  connect(cbLineWidth, &QComboBox::activated, this, [this](int index) {
    details_.Chart.SetLineWidth(index);
    ShowChartState();
  });
  connect(cbLineStyle, &QComboBox::activated, this, [this](int index) {
    details_.Chart.SetLineStyle(index);
    ShowChartState();
  });
  // Pairs each edit with the chart setter it feeds, so one handler body serves all five.
  const std::pair<QLineEdit*, void (TnxDetailsChart::*)(const std::string&)> edits[] = {
      {edtTimeOffset, &TnxDetailsChart::SetTimeOffset},
      {edtRawOffset, &TnxDetailsChart::SetRawOffset},
      {edtPhysOffset, &TnxDetailsChart::SetPhysOffset},
      {edtAxisMin, &TnxDetailsChart::SetAxisMin},
      {edtAxisMax, &TnxDetailsChart::SetAxisMax}};
  for (const auto& [e, setter] : edits)
    connect(e, &QLineEdit::textEdited, this, [this, setter = setter](const QString& text) {
      (details_.Chart.*setter)(text.toStdString());
      // Only the button is refreshed, since calling ShowChartState here would reset the text and
      // move the cursor while the user types. textEdited ignores setText, so filling the edits
      // does not come back here.
      btnOK->setEnabled(details_.Chart.Modified);
    });
  return page;
}

// Copies the chart state to the controls, so it may run only while the Chart page exists.
void TfrmSignalDetails::ShowChartState() {
  const TnxDetailsChart& chart = details_.Chart;
  // The list may have just two entries, so a ValueMode of 2 is then shown as entry 1.
  cbValues->setCurrentIndex(std::min(chart.ValueMode, cbValues->count() - 1));
  cbDisplay->setCurrentIndex(chart.Visible ? 0 : 1);
  edtColor->SetSelectedColor(ToQColor(chart.Colour));
  edtTimeOffset->setText(QString::fromStdString(chart.TimeOffset));
  edtRawOffset->setText(QString::fromStdString(chart.RawOffset));
  edtPhysOffset->setText(QString::fromStdString(chart.PhysOffset));
  edtAxisMin->setText(QString::fromStdString(chart.AxisMin));
  edtAxisMax->setText(QString::fromStdString(chart.AxisMax));
  lblAxisMin->setText(QString::fromStdString(chart.AxisMinLabel()));
  lblAxisMax->setText(QString::fromStdString(chart.AxisMaxLabel()));
  cbLineWidth->setCurrentIndex(chart.LineWidth);
  cbLineStyle->setCurrentIndex(chart.LineStyle);
  // Only the offset of the value mode shows.
  auto* form = static_cast<QFormLayout*>(edtRawOffset->parentWidget()->layout());
  // The two conditions are opposites, so exactly one row shows, and its label is hidden or shown
  // with it. This needs the edits' parent to have a QFormLayout.
  form->setRowVisible(edtRawOffset, chart.RawOffsetShown());
  form->setRowVisible(edtPhysOffset, !chart.RawOffsetShown());
  btnOK->setEnabled(chart.Modified);
}

// Apply comes before accept, so the changes are handed over by the time the caller sees the dialog
// close.
void TfrmSignalDetails::btnOKClick() {
  details_.Apply();
  accept();
}
