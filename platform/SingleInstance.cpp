/*
 * Decides whether this process is the first copy by trying, without waiting, to lock a
 * shared-memory block named after the program path. A later copy writes its parameter into the
 * block, and the first one collects it with TakeParameter. ParamLen serves as the flag between
 * them: it is set after the text is written and cleared after the text is read.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool isHandOverSwitch(const std::string& s) {
  return s == "-o" || s == "-v" || s == "-d" || s == "-t" || s == "-w" || s == "-u";
}

}  // namespace

std::string TSingleInstance::BlockName(const std::string& programPath) {
  std::string name;
  for (char c : programPath)
    if (c != '/') name.push_back(c);
  // A longer name keeps its last 180 characters plus 16 hash digits, 196 in all; the hash covers
  // the whole path, including the part cut off.
  if (name.size() > 200) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(programPath)));
    name = name.substr(name.size() - 180) + hash;
  }
  return "/" + name;
}

TSingleInstance::~TSingleInstance() { release(); }

// Resets the pointer and the descriptor, so running it again does nothing.
void TSingleInstance::release() {
  if (rec_) munmap(rec_, sizeof(TSingleInstanceRec));
  rec_ = nullptr;
  if (fd_ >= 0) {
    // A later copy must leave the name alone, since the running copy still uses the block.
    if (first_) shm_unlink(name_.c_str());
    close(fd_);
  }
  fd_ = -1;
}

bool TSingleInstance::CheckSingleInstance(uint32_t wnd, const std::vector<std::string>& args,
                                          const std::string& programPath) {
  // Has to come before first_ and name_ change, because it uses both to remove the earlier block.
  release();
  first_ = false;
  name_ = BlockName(programPath);
  // Any failure ends the program quietly, as a second copy would.
  fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return true;
  // A new block has size 0, and touching a mapping beyond the end of its object raises a bus
  // error.
  if (st.st_size < static_cast<off_t>(sizeof(TSingleInstanceRec)) && ftruncate(fd_, sizeof(TSingleInstanceRec)) != 0)
    return true;
  void* view = mmap(nullptr, sizeof(TSingleInstanceRec), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return true;
  rec_ = static_cast<TSingleInstanceRec*>(view);

  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // The first copy (a block left by a copy that died is taken over).
    first_ = true;
    rec_->ParamLen = 0;
    rec_->Wnd = wnd;
    return false;
  }
  // A later copy: text first, its length last, so the running copy never
  // sees a length without its text.
  if (args.size() > 2 && isHandOverSwitch(args[1])) {
    // 255 is the most that ParamLen can count; longer text is cut.
    const size_t n = std::min<size_t>(args[2].size(), 255);
    std::memcpy(rec_->Param, args[2].data(), n);
    __atomic_store_n(&rec_->ParamLen, static_cast<uint8_t>(n), __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&rec_->ParamLen, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
  }
  return true;
}

std::string TSingleInstance::TakeParameter() {
  if (!rec_ || !first_) return {};
  // Pairs with the release store of the writer, so the text is visible once its length is.
  const uint8_t n = __atomic_load_n(&rec_->ParamLen, __ATOMIC_ACQUIRE);
  if (n == 0) return {};
  std::string text(rec_->Param, n);
  __atomic_store_n(&rec_->ParamLen, static_cast<uint8_t>(0), __ATOMIC_RELEASE);
  return text;
}
