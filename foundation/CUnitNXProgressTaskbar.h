#pragma once
// Progress on the program's task-bar button, when the desktop has one.
// Every call answers False when there is none or the call fails.
#include <cstdint>

enum TTaskbarProgressState : int32_t {
  tbpsNone = 0,
  tbpsIndeterminate = 1,
  tbpsNormal = 2,
  tbpsError = 3,
  tbpsPaused = 4,
};

// Obtains the task-bar object once; later calls answer whether it is held.
bool InitTaskbarList();
bool TaskbarListAvailable();
bool SetTaskbarProgressState(int32_t state);  // other values than 0-4: none
bool SetTaskbarProgressValue(uint64_t completed, uint64_t total);
// Lets go of the object; the next InitTaskbarList tries again.
void ReleaseTaskbarList();
