#pragma once
// TfrmDTCPreview: the codes of a DTC line in a small borderless grid.
#include <QWidget>

#include "viewer/MorlenRedChartForms.h"

class QTableWidget;

class TfrmDTCPreview : public QWidget, public IDTCPreview {
  Q_OBJECT
 public:
  explicit TfrmDTCPreview(QWidget* anchor);
  void SetRow(int row, const std::string& code, const std::string& description, const std::string& state) override;
  void SetRowCount(int rows) override;
  void FitColumns() override;
  void ShowAt(int x, int y) override;
  void Hide() override { hide(); }
  bool Showing() const override { return isVisible(); }
  // After the user resized a column: the form takes the columns' width.
  void gridDTCEndColumnSize();
  QTableWidget* gridDTC;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  int ScrollBarWidth() const;
  QWidget* anchor_;
  bool fitting_ = false;  // the program itself sizes the columns
};
