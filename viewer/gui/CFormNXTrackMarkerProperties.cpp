/*
 * Lets the user define one racing track marker: its name, colour, line style and type. A caller
 * may preload the controls with SetValues and set CheckName to judge the name. Pressing OK runs
 * that check first, and only a passed check stores the style and type and closes the dialog as
 * accepted. The list shows the styles in another order than their codes, so two small tables
 * translate between them, and the list's painter uses the same translation for its sample lines.
 */
#include "viewer/gui/CFormNXTrackMarkerProperties.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "foundation/gui/CUnitNXCommonDialog.h"
#include "viewer/gui/CFormNXGlobal.h"

namespace {

// Each style item shows its name and a sample line drawn in its pen style.
class StyleDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Replaces the default painting completely, so background and selection are drawn here too. The
  // colours come from the option's palette, which keeps the items in step with the widget's theme.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    const QColor text = selected ? pal.highlightedText().color() : pal.text().color();
    p->setPen(text);
    const QString caption = index.data().toString();
    const QRect r = option.rect;
    p->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, caption);
    const int x0 = r.left() + option.fontMetrics.horizontalAdvance(caption) + 10;
    const uint8_t code = TfrmTrackMarkerProperties::StyleOfItem(index.row());
    // Style codes start at 0 for solid, while Qt's pen styles start with "no pen" at 0 and solid
    // at 1. Item 0, "Dash", has code 1 and so draws with pen style 2, Qt's dashed line.
    p->setPen(QPen(text, 1, static_cast<Qt::PenStyle>(code + 1)));
    p->drawLine(x0, r.center().y(), r.right() - 4, r.center().y());
  }
};

}  // namespace

TfrmTrackMarkerProperties::TfrmTrackMarkerProperties(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Create new racing track marker");
  setWindowFlag(Qt::Tool);
  auto* outer = new QVBoxLayout(this);
  pnlClient = new QGroupBox("Define marker settings", this);
  outer->addWidget(pnlClient);
  auto* grid = new QGridLayout(pnlClient);
  grid->addWidget(new QLabel("Name", pnlClient), 0, 0);
  edtName = new QLineEdit(pnlClient);
  edtName->setObjectName("edtName");
  grid->addWidget(edtName, 1, 0);
  edtMarkerColor = new QPushButton("Marker color", pnlClient);
  edtMarkerColor->setObjectName("edtMarkerColor");
  grid->addWidget(edtMarkerColor, 1, 1, Qt::AlignRight);
  gbMarkerType = new QGroupBox(" Marker type ", pnlClient);
  auto* types = new QVBoxLayout(gbMarkerType);
  rbStartMarker = new QRadioButton("Start marker", gbMarkerType);
  rbEndMarker = new QRadioButton("End marker", gbMarkerType);
  rbMeasureMarker = new QRadioButton("Measure marker", gbMarkerType);
  rbMeasureMarker->setChecked(true);
  for (auto* rb : {rbStartMarker, rbEndMarker, rbMeasureMarker}) types->addWidget(rb);
  grid->addWidget(gbMarkerType, 2, 0, 1, 2);
  lblMarkerStyle = new QLabel("Marker style", pnlClient);
  grid->addWidget(lblMarkerStyle, 3, 0);
  cbMarkerStyle = new QComboBox(pnlClient);
  // The order must match the tables in StyleOfItem and ItemOfStyle; a new entry needs both
  // extended, along with their limits.
  cbMarkerStyle->addItems({"Dash", "Dash / Dot", "Dash / Dot / Dot", "Dot", "Solid"});
  cbMarkerStyle->setCurrentIndex(4);
  // The combo box does not take ownership of a delegate, so it is made the parent to have it
  // deleted along with the box.
  cbMarkerStyle->setItemDelegate(new StyleDelegate(cbMarkerStyle));
  grid->addWidget(cbMarkerStyle, 4, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { actOkExecute(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(edtMarkerColor, &QPushButton::clicked, this, [this] { chooseColor(); });
  SetMarkerColor(clMaroon);
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
}

// Turns a list position into a style code: item 3, "Dot", gives 2. With nothing selected the
// position is -1, which counts as solid.
uint8_t TfrmTrackMarkerProperties::StyleOfItem(int item) {
  static const uint8_t codes[] = {1, 3, 4, 2, 0};
  return item >= 0 && item < 5 ? codes[item] : 0;
}

// The inverse of StyleOfItem: code 2 gives item 3, which leads back to 2. Codes of 5 and above
// select "Solid".
int TfrmTrackMarkerProperties::ItemOfStyle(uint8_t style) {
  static const int items[] = {4, 0, 3, 1, 2};
  return style < 5 ? items[style] : 4;
}

// Changes only the controls and the colour; style_ and type_ follow when OK is accepted. Types
// other than 0 and 1 select the measure marker.
void TfrmTrackMarkerProperties::SetValues(const std::string& name, TColor color, uint8_t style, uint8_t type) {
  edtName->setText(QString::fromStdString(name));
  SetMarkerColor(color);
  cbMarkerStyle->setCurrentIndex(ItemOfStyle(style));
  (type == 0 ? rbStartMarker : type == 1 ? rbEndMarker : rbMeasureMarker)->setChecked(true);
}

std::string TfrmTrackMarkerProperties::MarkerName() const { return edtName->text().toStdString(); }

// The colour is kept in color_ and the icon only displays it. It changes as soon as a colour is
// chosen, before OK.
void TfrmTrackMarkerProperties::SetMarkerColor(TColor color) {
  color_ = color;
  QPixmap swatch(16, 16);
  swatch.fill(ToQColor(color));
  edtMarkerColor->setIcon(QIcon(swatch));
}

void TfrmTrackMarkerProperties::chooseColor() {
  QColorDialog dialog(ToQColor(color_), this);
  if (ExecuteCenteredDlg(dialog, this)) SetMarkerColor(FromQColor(dialog.selectedColor()));
}

void TfrmTrackMarkerProperties::actOkExecute() {
  // A repeated or bracketed name would merge or break sections of the marker file.
  if (CheckName) {
    // An empty answer accepts the name; other text is shown as the reason, and the dialog stays
    // open with the cursor in the name field.
    const std::string why = CheckName(MarkerName());
    if (!why.empty()) {
      MessageDlg(why, mtWarning, {mbOK});
      edtName->setFocus();
      return;
    }
  }
  // Style and type are taken over only here, so callers should read them after the dialog was
  // accepted.
  style_ = StyleOfItem(cbMarkerStyle->currentIndex());
  type_ = rbStartMarker->isChecked() ? 0 : rbEndMarker->isChecked() ? 1 : 2;
  done(QDialog::Accepted);
}
