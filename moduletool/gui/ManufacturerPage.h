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
  // The identity and the firmware version as the tool now holds them, each
  // when the tool changed it since it was shown (a device check or a page's
  // entry read it, a firmware run wrote the product code, the module went);
  // a field the user edits meanwhile stays as it is. After a revision read
  // the hardware-version choice follows the module's version.
  void ShowIdentity();
  // The hardware-version choice applied: revision number, the managers'
  // hardware version and the software-range texts follow it.
  void HWVersionChange();

 private:
  // What the fields last showed of the tool's values: vendor, product,
  // revision, serial number, firmware version.
  std::string shown_[5];
  int shownRevisionReads_ = 0;
  // After a revision read: the hardware-version choice is shown where the
  // version is unknown or the maker edits, with the module's version chosen.
  // The identity and firmware fields from the tool; all: every field, else
  // only those whose value changed since they last showed it.
  void showFields(bool all);
  void showHardwareVersion();
  void eeManufactureChange();
  QLineEdit* edit(const char* name) const;
};

}  // namespace qdek::moduletool
