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
  // A window that shows the bit rate and the node beside its interface tree
  // hands its combos over; the page's own ones go.
  void UseInterfaceControls(QComboBox* bitRate, QComboBox* node);

 private:
  void bindBitRate(QComboBox* bitRate);
  void bindNode(QComboBox* node);
  QComboBox* bitRate_ = nullptr;
  QComboBox* node_ = nullptr;
  static QList<QRadioButton*> radioButtonsOf(QGroupBox* group);
  void eSleepClick();
  void ecbNodeIDChange(int index);
};

}  // namespace qdek::moduletool
