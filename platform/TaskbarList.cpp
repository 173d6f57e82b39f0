/*
 * Keeps one replaceable factory for task-bar objects and answers null while that factory is empty.
 */
#include "platform/TaskbarList.h"

namespace {

TTaskbarListFactory& factory() {
  static TTaskbarListFactory f;
  return f;
}

}  // namespace

std::unique_ptr<ITaskbarList> CreateTaskbarList() { return factory() ? factory()() : nullptr; }

void SetTaskbarListFactory(TTaskbarListFactory f) { factory() = std::move(f); }
