#pragma once
// TfrmItemSelect: the list of curves under a Ctrl+click.
#include <QWidget>
#include <functional>
#include <vector>

#include "viewer/MorlenRedChartForms.h"

class QListWidget;

class TfrmItemSelect : public QWidget, public IItemSelect {
  Q_OBJECT
 public:
  // `anchor` is the chart widget the positions refer to (not a parent: the
  // chart owns the form).
  TfrmItemSelect(QWidget* anchor, std::function<void(const TNoteHit&)> chosen);
  void ShowHits(const std::vector<TNoteHit>& hits, int x, int y) override;
  QListWidget* lstItems;
  // The double click on a line: hide, open the editor for it, close.
  void lstItemsDblClick();

 protected:
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* anchor_;
  std::vector<TNoteHit> hits_;
  std::function<void(const TNoteHit&)> chosen_;
};
