#pragma once
// Edits the linear formula Y = a*X + b of one channel, with its units and a
// chart of the line. Works on its own copy of the conversion tables; after Ok
// that copy holds the formula of its current channel for the current node.
#include <QDialog>

#include "moduletool/TConvTableManager.h"

class QLineEdit;

namespace qdek::moduletool {

class TConvChart;

class TfrmEditFormula : public QDialog {
 public:
  explicit TfrmEditFormula(QWidget* parent = nullptr);
  TConvTableManager& Manager() { return manager_; }
  const TFormulaData& Formula() const { return formula_; }

  QLineEdit* aeA1 = nullptr;  // "a", tag 1
  QLineEdit* aeA0 = nullptr;  // "b", tag 0
  QLineEdit* aeYUnits = nullptr;
  QLineEdit* aeFormula = nullptr;
  TConvChart* Chart() const { return chart_; }

  // What the show does: the channel's formula (Y = X when none) in the fields.
  void FormShow();
  void Redraw();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void edited(int tag, const QString& text);
  TConvTableManager manager_;
  TFormulaData formula_;
  TConvChart* chart_ = nullptr;
  bool attached_ = false;
  bool shown_ = false;
};

}  // namespace qdek::moduletool
