#pragma once
// Lets one copy of the program run per program file. The copies meet in a
// shared block named after the program file's full path, so copies of the
// program in different folders do not see each other. The first copy holds
// a lock on the block for its whole life (the system drops it when the
// process ends, however it ends); a later copy that cannot take the lock
// leaves its command-line parameter in the block and ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#pragma pack(push, 1)
struct TSingleInstanceRec {
  uint32_t Wnd;      // the running copy's process id (it stands for its window)
  char Param[256];   // text handed over by a later copy, not zero-terminated
  uint8_t ParamLen;  // valid bytes of Param; 0 when nothing is pending
};
#pragma pack(pop)
static_assert(sizeof(TSingleInstanceRec) == 261);
static_assert(offsetof(TSingleInstanceRec, Param) == 4);
static_assert(offsetof(TSingleInstanceRec, ParamLen) == 260);

class TSingleInstance {
 public:
  TSingleInstance() = default;
  // Unmaps the block; the first copy also removes its name.
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when the program must end at once: another copy runs (the
  // parameter after "-o", "-v", "-d", "-t", "-w" or "-u" is left for it), or
  // the guard failed. False for the first copy, which stores `wnd`.
  bool CheckSingleInstance(uint32_t wnd, const std::vector<std::string>& args, const std::string& programPath);
  // Takes a pending hand-over out of the block (the activation handler).
  std::string TakeParameter();
  bool IsFirst() const { return first_; }
  // The block's name: "/" and the program path without its "/"s (a very
  // long path is shortened and keeps a hash of the whole).
  static std::string BlockName(const std::string& programPath);

 private:
  void release();
  int fd_ = -1;
  TSingleInstanceRec* rec_ = nullptr;
  std::string name_;
  bool first_ = false;
};
