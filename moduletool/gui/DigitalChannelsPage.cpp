/*
 * Builds the page of digital inputs, outputs and four pins, and moves its values between the
 * controls and the tool's Pages. ShowValues copies Pages into the controls and TakeValues copies
 * them back; both find controls by object name, so the names given in the constructor must match.
 * Group 4 of Pages belongs to the inputs frame and groups 5 to 7 to pins 1 to 3. The function rule
 * decides which controls are enabled, after a user's choice and again at the end of ShowValues,
 * and it marks settings as edited only while the owner is not showing values.
 */
#include "moduletool/gui/DigitalChannelsPage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include "moduletool/gui/ParameterPages.h"

namespace qdek::moduletool {

namespace {

const QStringList kAllRates{"1000 ms", "500 ms", "200 ms", "100 ms", "50 ms", "10 ms", "5 ms", "1 ms"};
// The last item is compared as text in ecbDigitRateInChange, so both places must keep the same
// wording.
const QStringList kInputRates{"200 ms", "100 ms", "50 ms", "10 ms", "5 ms", "1 ms", "Not Use"};
template <size_t N>
QStringList itemList(const char* const (&items)[N]) {
  QStringList list;
  for (const char* item : items) list << item;
  return list;
}
const QStringList kInputFunctions = itemList(kPinFunctionItems);
const QStringList kPin4Functions = itemList(kPin4FunctionItems);
const QStringList kOutModes{"Open collector", "3.3 V"};

QLabel* label(const QString& name, const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

TDigitalChannelsPage::TDigitalChannelsPage(TParameterPages& owner, QWidget* parent)
    : TParameterPage(owner, pcDigital, "etsDigital", parent) {
  auto* layout = new QGridLayout(this);

  auto* inputs = new QGroupBox(QString::fromStdString(GroupBoxCaption("egbDigitalInputs")), this);
  inputs->setObjectName("egbDigitalInputs");
  auto* inGrid = new QGridLayout(inputs);
  inGrid->addWidget(label("lDigit_ID_In", "CAN ID", inputs), 0, 0);
  inGrid->addWidget(idCombo("ecbDigit_ID_In", inputs), 0, 1);
  inGrid->addWidget(new QLabel("Rate", inputs), 1, 0);
  QComboBox* rateIn = listCombo("ecbDigit_Rate_In", kInputRates, 2, inputs);
  rateIn->setCurrentText("100 ms");
  inGrid->addWidget(rateIn, 1, 1);
  // activated is emitted for a user's choice only, so a rate set by ShowValues does not count as
  // an edit here.
  connect(rateIn, qOverload<int>(&QComboBox::activated), this, [this] {
    owner_.SettingEdited("ecbDigit_Rate_In");
    ecbDigitRateInChange();
  });
  layout->addWidget(inputs, 0, 0);

  auto* outputs = new QGroupBox(QString::fromStdString(GroupBoxCaption("egbDigitalOutputs")), this);
  outputs->setObjectName("egbDigitalOutputs");
  auto* outGrid = new QGridLayout(outputs);
  outGrid->addWidget(label("lDigit_ID_Out", "CAN ID", outputs), 0, 0);
  outGrid->addWidget(idCombo("ecbDigit_ID_Out", outputs), 0, 1);
  outGrid->setRowStretch(1, 1);
  layout->addWidget(outputs, 0, 1);

  for (int pin = 1; pin <= 4; ++pin) {
    auto* box = new QGroupBox(QString::fromStdString(GroupBoxCaption("egbPIN" + std::to_string(pin))), this);
    box->setObjectName(QString("egbPIN%1").arg(pin));
    auto* grid = new QGridLayout(box);
    grid->addWidget(label(QString("lFunction%1").arg(pin), "Function", box), 0, 0);
    QComboBox* function =
        listCombo(QString("ecbFunction%1").arg(pin), pin == 4 ? kPin4Functions : kInputFunctions, 0, box);
    grid->addWidget(function, 0, 1);
    connect(function, qOverload<int>(&QComboBox::activated), this, [this, pin] {
      if (!owner_.Showing()) owner_.MarkChanged(QString("ecbFunction%1").arg(pin).toStdString());
      ecbFunctionChange(pin);
    });
    int row = 1;
    // Pin 4 gets no identifier, rate or edge, so its output mode lands in row 1; for pins 1 to 3
    // it follows in row 4.
    if (pin != 4) {
      grid->addWidget(label(QString("lCAN_ID_IN%1").arg(pin), "CAN ID", box), row, 0);
      grid->addWidget(idCombo(QString("ecbCAN_ID_IN%1").arg(pin), box), row++, 1);
      grid->addWidget(label(QString("lPWM_Rate%1").arg(pin), "Rate", box), row, 0);
      QComboBox* rate = listCombo(QString("ecbPWM_Rate%1").arg(pin), kAllRates, 0, box);
      grid->addWidget(rate, row++, 1);
      connect(rate, qOverload<int>(&QComboBox::activated), this,
              [this, rate] { owner_.SettingEdited(rate->objectName().toStdString()); });
      auto* edge = new QGroupBox("Edge", box);
      edge->setObjectName(QString("ergPWM_Edge%1").arg(pin));
      edge->setProperty("helpContext", 2);
      auto* edgeLayout = new QHBoxLayout(edge);
      for (const char* text : {"Rising", "Falling"}) {
        auto* radio = new QRadioButton(text, edge);
        edgeLayout->addWidget(radio);
        // Checking a button from code does not emit clicked, so ShowValues does not pass through
        // here. While everything is being loaded, the changed flag is set to false.
        connect(radio, &QRadioButton::clicked, this, [this] {
          owner_.SetCommitEnabled(true);
          owner_.Tool().FSettingsChanged = !owner_.Tool().FLoadingAll;
        });
      }
      grid->addWidget(edge, row++, 0, 1, 2);
    }
    grid->addWidget(label(QString("lMode_Out%1").arg(pin), "Out mode", box), row, 0);
    QComboBox* mode = listCombo(QString("ecbMode_Out%1").arg(pin), kOutModes, 0, box);
    grid->addWidget(mode, row, 1);
    connect(mode, qOverload<int>(&QComboBox::activated), this,
            [this, mode] { owner_.SettingEdited(mode->objectName().toStdString()); });
    grid->setRowStretch(row + 1, 1);
    // Two pins to a row below the frames: pin 3 gives 1 + 2 / 2 = 2 and 2 % 2 = 0, so it sits in
    // row 2, column 0.
    layout->addWidget(box, 1 + (pin - 1) / 2, (pin - 1) % 2);
  }
  layout->setRowStretch(3, 1);
  // Runs last because the function rule reads the function combos of all four pins.
  Refresh();
}

void TDigitalChannelsPage::ecbDigitRateInChange() {
  const bool used = Combo("ecbDigit_Rate_In")->currentText() != "Not Use";
  Combo("ecbDigit_ID_In")->setEnabled(used);
  findChild<QLabel*>("lDigit_ID_In")->setEnabled(used);
}

// Applies one pin's function in two passes: the controls in its box are disabled, then those that
// PinControlsFor asks for are enabled again. The shared output identifier depends on all four pins
// and is worked out anew on each call.
void TDigitalChannelsPage::ecbFunctionChange(int pin) {
  QComboBox* function = Combo(QString("ecbFunction%1").arg(pin));
  if (!owner_.Showing()) owner_.SetCommitEnabled(true);
  // No choice, as ShowValues leaves for a function not in the list, becomes the first item; the
  // blocker keeps this correction from being signalled.
  if (function->currentIndex() < 0) {
    const QSignalBlocker block(function);
    function->setCurrentIndex(0);
  }
  auto* box = findChild<QGroupBox*>(QString("egbPIN%1").arg(pin));
  // The function combo itself stays enabled: disabled, it would hand the
  // keyboard focus on to the next pin's combo.
  for (QWidget* w : box->findChildren<QWidget*>())
    if (w != function && !function->isAncestorOf(w)) w->setEnabled(false);
  findChild<QLabel*>(QString("lFunction%1").arg(pin))->setEnabled(true);
  const TPinControls on = PinControlsFor(pin, comboText(function));
  // Names the box lacks are skipped, which lets pin 4 run through the same calls. Children are
  // enabled one by one because the pass above disabled each of them explicitly, and Qt does not
  // undo that when only the parent is enabled: the edge radio buttons would stay grey.
  auto enable = [&](const QString& name, bool flag) {
    if (QWidget* w = box->findChild<QWidget*>(name)) {
      w->setEnabled(flag);
      for (QWidget* child : w->findChildren<QWidget*>()) child->setEnabled(flag);
    }
  };
  enable(QString("ecbMode_Out%1").arg(pin), on.OutMode);
  enable(QString("lMode_Out%1").arg(pin), on.OutMode);
  enable(QString("ecbCAN_ID_IN%1").arg(pin), on.Identifier);
  enable(QString("lCAN_ID_IN%1").arg(pin), on.Identifier);
  enable(QString("ecbPWM_Rate%1").arg(pin), on.Rate);
  enable(QString("lPWM_Rate%1").arg(pin), on.Rate);
  enable(QString("ergPWM_Edge%1").arg(pin), on.Edge);

  // One output pin is enough to need the identifier: taking pin 2 off Output leaves it enabled
  // while pin 3 is still an output.
  bool anyOutput = false;
  for (int p = 1; p <= 4; ++p)
    anyOutput = anyOutput || Combo(QString("ecbFunction%1").arg(p))->currentText() == "Output";
  Combo("ecbDigit_ID_Out")->setEnabled(anyOutput);
  findChild<QLabel*>("lDigit_ID_Out")->setEnabled(anyOutput);
  if (!owner_.Showing()) owner_.Tool().FSettingsChanged = !owner_.Tool().FLoadingAll;
}

void TDigitalChannelsPage::Refresh() {
  for (int pin = 1; pin <= 4; ++pin) ecbFunctionChange(pin);
  ecbDigitRateInChange();
}

void TDigitalChannelsPage::ShowValues() {
  const TModulePages& p = owner_.Tool().Pages;
  // Shows an identifier and then runs the leaving step on it, with the shown text recorded as the
  // one at entry. An empty text is only put in the combo, without that step.
  auto showId = [&](const char* name, const std::string& text) {
    QComboBox* id = Combo(name);
    setComboText(id, text);
    if (text.empty()) return;
    owner_.Rules().FIdEditing = false;
    owner_.Rules().FIdTextAtEnter = comboText(id);
    ExitIdCombo(id);
  };
  showId("ecbDigit_ID_In", p.Groups[4].IdText);
  // A rate no module has given yet leaves the list at its choice.
  if (!p.Groups[4].RateText.empty()) setComboText(Combo("ecbDigit_Rate_In"), p.Groups[4].RateText);
  showId("ecbDigit_ID_Out", p.DigitOutIdText);
  for (int pin = 1; pin <= 4; ++pin) {
    const auto& pinValues = p.Pins[static_cast<size_t>(pin - 1)];
    {
      // A function the pin's list does not offer leaves it without a choice,
      // which the function rule below turns into its first item.
      QComboBox* function = Combo(QString("ecbFunction%1").arg(pin));
      const QSignalBlocker block(function);
      function->setCurrentIndex(function->findText(QString::fromStdString(pinValues.Function)));
    }
    setComboText(Combo(QString("ecbMode_Out%1").arg(pin)), pinValues.OutModeIndex == 1 ? "3.3 V" : "Open collector");
    if (pin == 4) continue;
    // Pin 2, for example, takes its identifier and rate from Groups[6], but its function and edge
    // from Pins[1].
    showId(QString("ecbCAN_ID_IN%1").arg(pin).toLatin1().constData(), p.Groups[static_cast<size_t>(4 + pin)].IdText);
    if (const std::string& rate = p.Groups[static_cast<size_t>(4 + pin)].RateText; !rate.empty())
      setComboText(Combo(QString("ecbPWM_Rate%1").arg(pin)), rate);
    const auto radios = findChild<QGroupBox*>(QString("ergPWM_Edge%1").arg(pin))->findChildren<QRadioButton*>();
    // Any EdgeIndex other than 1 selects Rising. The buttons exclude each other, so checking one
    // clears the other.
    const QSignalBlocker block(radios[pinValues.EdgeIndex == 1 ? 1 : 0]);
    radios[pinValues.EdgeIndex == 1 ? 1 : 0]->setChecked(true);
  }
  // Setting the combos from code does not emit activated, so the enabling rules are run by hand
  // once all values are in place.
  Refresh();
}

void TDigitalChannelsPage::TakeValues() {
  TModulePages& p = owner_.Tool().Pages;
  p.Groups[4].IdText = comboText(Combo("ecbDigit_ID_In"));
  p.Groups[4].RateText = comboText(Combo("ecbDigit_Rate_In"));
  p.DigitOutIdText = comboText(Combo("ecbDigit_ID_Out"));
  for (int pin = 1; pin <= 4; ++pin) {
    auto& pinValues = p.Pins[static_cast<size_t>(pin - 1)];
    pinValues.Function = comboText(Combo(QString("ecbFunction%1").arg(pin)));
    // A combo without a choice reports -1, which is stored as 0, the open collector.
    pinValues.OutModeIndex = std::max(0, Combo(QString("ecbMode_Out%1").arg(pin))->currentIndex());
    if (pin == 4) continue;
    p.Groups[static_cast<size_t>(4 + pin)].IdText = comboText(Combo(QString("ecbCAN_ID_IN%1").arg(pin)));
    p.Groups[static_cast<size_t>(4 + pin)].RateText = comboText(Combo(QString("ecbPWM_Rate%1").arg(pin)));
    const auto radios = findChild<QGroupBox*>(QString("ergPWM_Edge%1").arg(pin))->findChildren<QRadioButton*>();
    // Falling is the second button created and is stored as 1; Rising, or neither button checked,
    // is stored as 0.
    pinValues.EdgeIndex = radios[1]->isChecked() ? 1 : 0;
  }
}

}  // namespace qdek::moduletool
