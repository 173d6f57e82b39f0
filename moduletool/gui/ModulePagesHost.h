#pragma once
// The module tool's pages on the main window: each page in its place of the
// page control, Load, Commit and Default on the tool-bar actions, the page
// changes, the window's bit-rate and node combos, and the window's timers
// driving the pages' sequences.
#include <memory>

#include "moduletool/gui/ParameterPages.h"

class TfrmMain;

namespace qdek::moduletool {

std::unique_ptr<TParameterPages> AttachModulePages(TfrmMain& form);
// Before the window goes: the pages' controls into the lists its core
// stores at exit, then the pages and the page set are freed.
void DetachModulePages(TfrmMain& form, std::unique_ptr<TParameterPages>& pages);

}  // namespace qdek::moduletool
