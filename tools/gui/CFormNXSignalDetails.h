#pragma once
// The property sheet of one object of the viewer: the pages that
// TnxSignalDetails fills, laid out as labelled read-only fields, tables and
// channel lists; a listed channel opens its own details in the same window.
#include <QDialog>

#include "tools/CUnitNXSignalDetails.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TnxColorSelector;

class TfrmSignalDetails : public QDialog {
 public:
  explicit TfrmSignalDetails(QWidget* owner = nullptr);

  TnxSignalDetails& Details() { return details_; }
  // Fills and lays out the pages from the object set in Details().
  void ShowDetails();
  QTabWidget* Pages() const { return pages_; }
  // The tab of a page, -1 while the page is hidden.
  int TabOf(int32_t page) const;

  QPushButton* btnOK = nullptr;
  QPushButton* btnClose = nullptr;
  QAction* actSignalInfo = nullptr;
  // The Chart page's controls (null while it is not shown).
  QComboBox* cbValues = nullptr;
  QComboBox* cbDisplay = nullptr;
  TnxColorSelector* edtColor = nullptr;
  QLineEdit* edtTimeOffset = nullptr;
  QLineEdit* edtRawOffset = nullptr;
  QLineEdit* edtPhysOffset = nullptr;
  QLineEdit* edtAxisMin = nullptr;
  QLineEdit* edtAxisMax = nullptr;
  QLabel* lblAxisMin = nullptr;
  QLabel* lblAxisMax = nullptr;
  QComboBox* cbLineWidth = nullptr;
  QComboBox* cbLineStyle = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildPage(const TDetailsPageContent& content);
  QWidget* BuildChartPage();
  // Shows the chart state after an edit and enables OK once anything changed.
  void ShowChartState();
  void btnOKClick();
  void OpenChannel(TmdfCN* channel);

  TnxSignalDetails details_;
  QLabel* panelCaption_ = nullptr;
  QTabWidget* pages_ = nullptr;
  int tabOfPage_[pgPageCount] = {};
  bool built_ = false;
};
