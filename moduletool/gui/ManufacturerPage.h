#pragma once
// The Manufacturer page: the module identity (vendor ID, product code,
// revision number, serial number), its firmware version and, when the module
// reports an unknown hardware version, the hardware-version choice.
#include "moduletool/gui/ParameterPage.h"

class QLineEdit;

namespace qdek::moduletool {

class TManufacturerPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TManufacturerPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override;

 private:
  void eeManufactureChange();
  void HWVersionChange();
  QLineEdit* edit(const char* name) const;
};

}  // namespace qdek::moduletool
