/*
 * Keeps one task-bar object for the whole process, made on first use, and passes progress state
 * and value on to it; while there is none, both setters answer False.
 */
#include "foundation/CUnitNXProgressTaskbar.h"

#include <memory>

#include "platform/TaskbarList.h"

namespace {

struct Holder {
  bool tried = false;
  std::unique_ptr<ITaskbarList> list;
};

Holder& holder() {
  static Holder h;
  return h;
}

}  // namespace

bool InitTaskbarList() {
  Holder& h = holder();
  if (!h.tried) {
    // Set before the attempt, so a failure is remembered too and not repeated until
    // ReleaseTaskbarList clears the flag.
    h.tried = true;
    std::unique_ptr<ITaskbarList> list = CreateTaskbarList();
    if (list && list->HrInit()) h.list = std::move(list);
  }
  return h.list != nullptr;
}

bool TaskbarListAvailable() { return InitTaskbarList(); }

bool SetTaskbarProgressState(int32_t state) {
  if (!InitTaskbarList()) return false;
  if (state < tbpsNone || state > tbpsPaused) state = tbpsNone;
  return holder().list->SetProgressState(state);
}

bool SetTaskbarProgressValue(uint64_t completed, uint64_t total) {
  if (!InitTaskbarList()) return false;
  return holder().list->SetProgressValue(completed, total);
}

void ReleaseTaskbarList() {
  holder().list.reset();
  holder().tried = false;
}
