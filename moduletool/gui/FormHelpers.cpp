/*
 * Measures how wide a combo's drop-down list must be and lets a combo run a callback before that
 * list opens.
 */
#include "moduletool/gui/FormHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

int FitDropDownWidth(const QComboBox* combo) {
  if (!combo) return 0;
  const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // With a bar of 16 pixels, a full list whose widest text takes 100 needs 132.
  const int bars = combo->count() >= combo->maxVisibleItems() ? 2 : 1;
  const QFontMetrics metrics(combo->font());
  int width = combo->width();
  for (int i = 0; i < combo->count(); ++i)
    width = std::max(width, metrics.horizontalAdvance(combo->itemText(i)) + bars * bar);
  return width;
}

void TDropDownComboBox::showPopup() {
  if (OnDropDown) OnDropDown(this);
  QComboBox::showPopup();
}
