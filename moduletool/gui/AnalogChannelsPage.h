#pragma once
// The Analog Channels page: frame identifiers and rates of the ADC and
// thermocouple groups, the hardware and software ranges, the thermocouple
// type and the units of the analog values.
#include "moduletool/gui/ParameterPage.h"

namespace qdek::moduletool {

class TAnalogChannelsPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TAnalogChannelsPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override;
  void Refresh() override;
  void ApplyChoices() override;
  // The software-range combos' texts for the module's hardware version and
  // the hardware range; with inquireRevision the revision is read first.
  void BuildSoftwareRangeTexts(bool inquireRevision);
  // The hardware range applied to the software ranges: the settings count
  // as changed, the texts are built anew (with inquireRevision after the
  // module's revision) and Commit is enabled.
  void HardwareRangeChange(bool inquireRevision);

 private:
  void ecbADCRangeChange(QComboBox* combo);
  // The units of the analog values (millivolts or volts) into the tool.
  void ecbADCUnitsChange();
};

}  // namespace qdek::moduletool
