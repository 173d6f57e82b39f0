#pragma once
// Small helpers the module tool's forms share.
class QComboBox;

// The width a combo's drop-down list needs: the combo's own width or, when
// wider, the widest item's text and a scroll bar (two when the list has at
// least as many items as it shows at once).
int FitDropDownWidth(const QComboBox* combo);
