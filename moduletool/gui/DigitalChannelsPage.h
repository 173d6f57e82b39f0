#pragma once
// The Digital Channels page: the digital-inputs status frame, the digital
// outputs frame and the four pin groups with their function, identifier,
// rate, edge and output mode.
#include "moduletool/gui/ParameterPage.h"

namespace qdek::moduletool {

class TDigitalChannelsPage : public TParameterPage {
  Q_OBJECT
 public:
  explicit TDigitalChannelsPage(TParameterPages& owner, QWidget* parent = nullptr);

  void ShowValues() override;
  void TakeValues() override;
  // The function rule of the four pins and the rate rule of the inputs frame.
  void Refresh() override;
  // Enables the controls of pin 1 to 4 that its function uses.
  void ecbFunctionChange(int pin);

 private:
  void ecbDigitRateInChange();
};

}  // namespace qdek::moduletool
