#pragma once
// nxUtils for tests: what its error, warning and information channels
// receive, and its temporary folder, each for as long as an object lives,
// with the previous state restored afterwards.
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

// nxUtils' temporary folder set for as long as the object lives; the
// previous one comes back afterwards, so no later test in the same process
// writes into a folder that is gone.
class TempFolderScope {
 public:
  explicit TempFolderScope(const std::string& folder) : saved_(nxUtils.GetTempFolder()) {
    nxUtils.SetTempFolder(folder);
  }
  ~TempFolderScope() { nxUtils.SetTempFolder(saved_); }
  TempFolderScope(const TempFolderScope&) = delete;
  TempFolderScope& operator=(const TempFolderScope&) = delete;

 private:
  std::string saved_;
};

}  // namespace qdektest
