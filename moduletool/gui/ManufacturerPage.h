#pragma once
// The Manufacturer page: the module identity (vendor ID, product code,
// revision number, serial number), its firmware version and, when the module
// reports an unknown hardware version, the hardware-version choice.
#include <string>

#include "moduletool/gui/ParameterPage.h"

class QLineEdit;

namespace qdek::moduletool {

class TManufacturerPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TManufacturerPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override;
  // The serial number and the firmware version as the tool now holds them,
  // when it changed them since they were shown (a device check read them,
  // or found the module gone); the other fields stay as they are.
  void ShowIdentity();
  // The hardware-version choice applied: revision number, the managers'
  // hardware version and the software-range texts follow it.
  void HWVersionChange();

 private:
  std::string shownSerial_, shownFirmware_;
  void eeManufactureChange();
  QLineEdit* edit(const char* name) const;
};

}  // namespace qdek::moduletool
