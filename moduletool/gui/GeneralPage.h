#pragma once
// The General page: the bit rate of modules and adapter, the byte order of
// the data frames, the sleep and wake-up frames and the sleep mode, and the
// node choice when several modules share the bus.
#include "moduletool/gui/ParameterPage.h"

#include <QList>

class QGroupBox;
class QRadioButton;

namespace qdek::moduletool {

class TGeneralPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TGeneralPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override;
  void ApplyChoices() override;
  // A window that shows the bit rate and the node beside its interface tree
  // hands its combos over; the page's own ones go.
  void UseInterfaceControls(QComboBox* bitRate, QComboBox* node);
  // The node combo's change: the chosen module's pages are read again (when
  // "Load at change Node" is checked or the Calibration page is shown) and
  // the scope follows the node.
  void ecbNodeIDChange(int index);
  // The node combo filled from the tool's node list.
  void ShowNodeList();

 private:
  void bindBitRate(QComboBox* bitRate);
  void bindNode(QComboBox* node);
  QComboBox* bitRate_ = nullptr;
  QComboBox* node_ = nullptr;
  static QList<QRadioButton*> radioButtonsOf(QGroupBox* group);
  void eSleepClick();
};

}  // namespace qdek::moduletool
