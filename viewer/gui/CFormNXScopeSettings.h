#pragma once
// The scope settings dialog: chart defaults, colours, the columns of the
// scope's item grid, gap and hide-chart rules and the track overlay. OK
// writes the per-variant settings file, applies the gap and hide-chart rules
// at once, and tells every registered scope frame to read its settings again.
#include <QDialog>
#include <cstdint>

#include "platform/Component.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class TnxGlobal;

// Sent to every registered scope frame after OK: apply the hide-chart rule to
// its tabs again, rebuild its item grid and read its axis settings again.
constexpr uint32_t WM_SCOPE_APPLYSETTINGS = 0x8005;

class TfrmScopeSettings : public QDialog {
  Q_OBJECT

 public:
  TfrmScopeSettings(TnxGlobal& global, QWidget* owner = nullptr);

  // Reads the settings file into the controls (done when shown).
  void ReadSettings();
  // Opens on the "Track overlay" page.
  void SelectTrackPage();
  // OK: False when the dialog must stay open.
  bool Apply();

  static TColor DefaultLineColor(int n);  // n = 1 .. 18

  QTabWidget* pcOptions;
  QWidget *pgChart, *pgColors, *pgItemGridColumns, *pgTrackOverlay;
  QCheckBox *cbStepMode, *cbAxisMode, *cbShowPoints, *cbShowLabels, *cbShowDTC, *cbSeparateMode, *cbGroupByUnits,
      *cbShowGrid, *cbFullTimeAxis, *cbHideChart, *cbCloseEmptyScopes, *cbGap;
  QSpinBox *edtHideChartSamples, *edtSymbolSize;
  QLineEdit* edtGap;
  QComboBox *cbValues, *cbTableValues, *cbPointSymbol;
  QPushButton *edtBackgroundColor, *edtAxisColor, *btnReset;
  QPushButton* edtLineColor[18];
  QTableWidget* gridScopeColumns;
  QPushButton *btnMoveUp, *btnMoveDown, *btnCheckAll, *btnUncheckAll;
  QComboBox *cbColorMap, *cbUnits;
  QSpinBox *edtTrackMarkerSize, *edtTrackScale;
  QCheckBox* cbDistanceAxis;
  QPushButton *btnOk, *btnCancel;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void fillGrid();
  void moveRow(int delta);
  void checkAll(bool on);
  void gridEdited();
  void colorPreview();
  void reset();
  void setColor(QPushButton* b, TColor c);
  TColor colorOf(QPushButton* b) const;
  void chooseColor(QPushButton* b);

  TnxGlobal& global_;
  bool read_ = false;
};
