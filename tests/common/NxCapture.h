#pragma once
// Captures what nxUtils' error, warning and information channels receive
// while the object lives, and restores the previous listeners afterwards.
#include <string>
#include <vector>

#include "foundation/CUnitNXUtils.h"

namespace qdektest {

class NxCapture {
 public:
  NxCapture() : savedError_(nxUtils.OnError), savedWarning_(nxUtils.OnWarning), savedInfo_(nxUtils.OnInfo) {
    nxUtils.OnError = [this](const std::string& t) { errors.push_back(t); };
    nxUtils.OnWarning = [this](const std::string& t) { warnings.push_back(t); };
    nxUtils.OnInfo = [this](const std::string& t) { infos.push_back(t); };
  }
  ~NxCapture() {
    nxUtils.OnError = savedError_;
    nxUtils.OnWarning = savedWarning_;
    nxUtils.OnInfo = savedInfo_;
  }
  NxCapture(const NxCapture&) = delete;
  NxCapture& operator=(const NxCapture&) = delete;

  std::vector<std::string> errors, warnings, infos;

 private:
  TnxMessageEvent savedError_, savedWarning_, savedInfo_;
};

}  // namespace qdektest
