/*
 * Passes each text on to the matching message call of nxUtils.
 */
#include "formats/MdfReport.h"

#include "foundation/CUnitNXUtils.h"

void MdfError(const std::string& text) { nxUtils.ShowError(text); }
void MdfWarning(const std::string& text) { nxUtils.ShowWarning(text); }
void MdfInfo(const std::string& text) { nxUtils.ShowInfo(text); }
