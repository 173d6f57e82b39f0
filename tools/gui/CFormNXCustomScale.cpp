/*
 * Builds a colour drop-down and a small modal form that asks for a low and high axis range plus an
 * optional colour. The selector keeps its choice in color_, where an invalid QColor means
 * automatic, and keeps the combo's current entry in step with it whether the colour comes from a
 * caller, the palette or the system colour dialog. The form leaves both range entries as text: OK
 * refuses to close until both parse as numbers, and the accessors parse the text again when asked.
 * The tick box decides whether the colour selector is enabled.
 */
#include "tools/gui/CFormNXCustomScale.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"

// Array order is combo order, shifted by one because "Automatic" holds index 0. Black, entry 0,
// sits at combo index 1 and white, entry 39, at index 40, which puts "More Colors..." at 41 until
// a custom colour is inserted.
const QColor TnxColorSelector::kPalette[40] = {
    QColor(0, 0, 0),       QColor(153, 51, 0),    QColor(51, 51, 0),     QColor(0, 51, 0),      QColor(0, 51, 102),
    QColor(0, 0, 128),     QColor(51, 51, 153),   QColor(51, 51, 51),    QColor(128, 0, 0),     QColor(255, 102, 0),
    QColor(128, 128, 0),   QColor(0, 128, 0),     QColor(0, 128, 128),   QColor(0, 0, 255),     QColor(102, 102, 153),
    QColor(128, 128, 128), QColor(255, 0, 0),     QColor(255, 153, 0),   QColor(153, 204, 0),   QColor(51, 153, 102),
    QColor(51, 204, 204),  QColor(51, 102, 255),  QColor(128, 0, 128),   QColor(153, 153, 153), QColor(255, 0, 255),
    QColor(255, 204, 0),   QColor(255, 255, 0),   QColor(0, 255, 0),     QColor(0, 255, 255),   QColor(0, 204, 255),
    QColor(153, 51, 102),  QColor(192, 192, 192), QColor(255, 153, 204), QColor(255, 204, 153), QColor(255, 255, 153),
    QColor(204, 255, 204), QColor(204, 255, 255), QColor(153, 204, 255), QColor(204, 153, 255), QColor(255, 255, 255)};

TnxColorSelector::TnxColorSelector(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  combo_ = new QComboBox(this);
  layout->addWidget(combo_);
  combo_->addItem("Automatic");
  for (const QColor& c : kPalette) {
    QPixmap swatch(14, 14);
    swatch.fill(c);
    // The temporary painter is destroyed at the end of this statement, so painting on the pixmap
    // has ended before the icon is made from it. A rectangle of 13 by 13 drawn with a one-pixel
    // pen outlines all 14 by 14 pixels.
    QPainter(&swatch).drawRect(0, 0, 13, 13);
    combo_->addItem(QIcon(swatch), c.name(QColor::HexRgb).toUpper(), c);
  }
  combo_->addItem("More Colors...");
  // The activated signal comes from user choices and not from setCurrentIndex, so SetSelectedColor
  // can move the index without running Chosen again.
  connect(combo_, &QComboBox::activated, this, &TnxColorSelector::Chosen);
}

void TnxColorSelector::SetSelectedColor(const QColor& color) {
  color_ = color;
  if (!color.isValid()) {
    combo_->setCurrentIndex(0);
    return;
  }
  // Looks the colour up by the item data stored with each swatch. The first and last entries carry
  // no data, so they do not match a valid colour.
  int index = combo_->findData(color);
  if (index < 0) {
    // A colour outside the palette gets an entry of its own before "More Colors...".
    QPixmap swatch(14, 14);
    swatch.fill(color);
    // Inserting at the last index pushes "More Colors..." down by one: with 42 entries the new
    // colour takes index 41 and "More Colors..." moves to 42. Chosen relies on it staying last.
    index = combo_->count() - 1;
    combo_->insertItem(index, QIcon(swatch), color.name(QColor::HexRgb).toUpper(), color);
  }
  combo_->setCurrentIndex(index);
}

void TnxColorSelector::Chosen(int index) {
  if (index == 0) {
    color_ = QColor();
  } else if (index == combo_->count() - 1) {
    // A cancelled colour dialog returns an invalid colour. The old selection is then set again,
    // because the combo would otherwise stay on "More Colors..." while color_ holds something
    // else.
    const QColor chosen = QColorDialog::getColor(color_.isValid() ? color_ : Qt::white, this);
    if (chosen.isValid())
      SetSelectedColor(chosen);
    else
      SetSelectedColor(color_);
  } else {
    color_ = combo_->itemData(index).value<QColor>();
  }
}

TfrmCustomScale::TfrmCustomScale(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Scale settings");
  setWindowFlag(Qt::Tool);
  resize(281, 176);
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QGroupBox("Customize scaling of selected item(s)", this);
  auto* fields = new QVBoxLayout(panel);
  const auto labelled = [&](QLineEdit*& edit, const char* caption) {
    fields->addWidget(new QLabel(caption, panel));
    edit = new QLineEdit(panel);
    fields->addWidget(edit);
  };
  labelled(edtAxisScaleMin, "Low axis range");
  labelled(edtAxisScaleMax, "High axis range");
  auto* colourRow = new QHBoxLayout;
  cbChangeColor = new QCheckBox(panel);
  colourRow->addWidget(cbChangeColor);
  colourRow->addWidget(new QLabel("Change color to...", panel));
  edtColor = new TnxColorSelector(panel);
  colourRow->addWidget(edtColor, 1);
  fields->addLayout(colourRow);
  layout->addWidget(panel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOK = new QPushButton("OK", this);
  btnOK->setToolTip("Apply changes");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setToolTip("Cancel all changes");
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(cbChangeColor, &QCheckBox::toggled, edtColor, &QWidget::setEnabled);
  connect(btnOK, &QPushButton::clicked, this, &TfrmCustomScale::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmCustomScale::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The toggled signal fires on changes only, so the initial unticked state has to be carried over
  // to the selector here.
  edtColor->setEnabled(cbChangeColor->isChecked());
}

double TfrmCustomScale::AxisMin() const { return StrToFloatDef(edtAxisScaleMin->text().toStdString(), 0); }

double TfrmCustomScale::AxisMax() const { return StrToFloatDef(edtAxisScaleMax->text().toStdString(), 0); }

// Tests the low range first and stops at the first entry that does not parse, with the focus put
// on it. The parsed value is dropped; AxisMin and AxisMax read the text afresh and fall back to 0
// when it is no number.
void TfrmCustomScale::btnOKClick() {
  double value = 0;
  if (!TryStrToFloat(edtAxisScaleMin->text().toStdString(), value)) {
    MessageDlg("Low axis range is not valid!", mtError, {mbOK});
    edtAxisScaleMin->setFocus();
    return;
  }
  if (!TryStrToFloat(edtAxisScaleMax->text().toStdString(), value)) {
    MessageDlg("High axis range is not valid!", mtError, {mbOK});
    edtAxisScaleMax->setFocus();
    return;
  }
  accept();
}
