#pragma once
// The desktop's task-bar progress display. This system has none: the factory
// answers null, and callers carry on without it. Tests and other desktops can
// install a factory of their own.
#include <cstdint>
#include <functional>
#include <memory>

class ITaskbarList {
 public:
  virtual ~ITaskbarList() = default;
  virtual bool HrInit() = 0;
  // 0 none, 1 indeterminate, 2 normal, 3 error, 4 paused.
  virtual bool SetProgressState(int32_t state) = 0;
  virtual bool SetProgressValue(uint64_t completed, uint64_t total) = 0;
};

using TTaskbarListFactory = std::function<std::unique_ptr<ITaskbarList>()>;

// A new task-bar object, or null when the desktop offers none.
std::unique_ptr<ITaskbarList> CreateTaskbarList();
// Replaces the factory (an empty one restores the default).
void SetTaskbarListFactory(TTaskbarListFactory factory);
