#pragma once
// The marker dialog of the track overlay, for new markers and for editing
// one: name, colour, type and pen style.
#include <QDialog>
#include <functional>
#include <string>

#include "platform/Component.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmTrackMarkerProperties : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTrackMarkerProperties(QWidget* owner = nullptr);

  // Fills the controls; style is the pen style code, type 0 start, 1 end, 2 measure.
  void SetValues(const std::string& name, TColor color, uint8_t style, uint8_t type);
  std::string MarkerName() const;
  TColor MarkerColor() const { return color_; }
  void SetMarkerColor(TColor color);
  uint8_t MarkerStyle() const { return style_; }
  uint8_t MarkerType() const { return type_; }
  // Refuses a name: returns why, empty when it may be used.
  std::function<std::string(const std::string&)> CheckName;

  static uint8_t StyleOfItem(int item);
  static int ItemOfStyle(uint8_t style);

  QGroupBox* pnlClient;
  QLineEdit* edtName;
  QPushButton* edtMarkerColor;
  QGroupBox* gbMarkerType;
  QRadioButton *rbStartMarker, *rbEndMarker, *rbMeasureMarker;
  QLabel* lblMarkerStyle;
  QComboBox* cbMarkerStyle;
  QPushButton *btnOk, *btnCancel;

 private:
  void actOkExecute();
  void chooseColor();
  TColor color_ = clMaroon;
  uint8_t style_ = 0;
  uint8_t type_ = 2;
};
