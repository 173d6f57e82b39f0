#pragma once
// A disk that fails in the middle of a file: while it lives, every read of
// every file fails (EIO) once `bytes` more bytes were read.
#include <cstdint>

#include "platform/Files.h"

namespace qdektest {

class FailingReads {
 public:
  explicit FailingReads(int64_t bytes) { SetReadFailureLimit(bytes); }
  ~FailingReads() { SetReadFailureLimit(-1); }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
  // The bytes still to be read before reads fail.
  int64_t Left() const {
    const int64_t left = SetReadFailureLimit(-1);
    SetReadFailureLimit(left);
    return left;
  }
};

}  // namespace qdektest
