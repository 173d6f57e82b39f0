#pragma once
// What the scope's tests stand on, with or without Qt: a temporary folder of
// the test's own as the process's temporary folder (the readers' caches and
// indexes go there), message boxes that record their texts instead of
// showing, and the four readers. The temporary folder setting comes back and
// the MDF reader's history caches go when it goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "viewer/TnxScope.h"

namespace scopetest {

struct ScopeReaders {
  qdektest::TempDir dir;
  std::string savedTemp = nxUtils.TempFolder();
  THeadlessMessageService boxes;
  TScopedMessageService scopedBoxes{boxes};
  TMDFReader mdf;
  TYVDReader yvd;
  TCCSReader ccs;
  TPinReader pin;

  ScopeReaders() {
    nxUtils.SetTempFolder(dir.path().string());
    yvd.SetIndexFolder(dir.file("Indexes"));
  }
  ~ScopeReaders() {
    mdf.DeleteHistoryCaches();
    nxUtils.SetTempFolder(savedTemp);
  }
  ScopeReaders(const ScopeReaders&) = delete;
  ScopeReaders& operator=(const ScopeReaders&) = delete;

  TnxScopeReaders Readers() { return TnxScopeReaders{&mdf, &yvd, &ccs, &pin}; }
};

// A test of the scope's core over those readers: its chart, the scope (made
// by the test's SetUp) and the commands most tests use.
struct ScopeCoreTest : ::testing::Test, ScopeReaders {
  TMorlenRedChart chart;
  std::unique_ptr<TnxScope> scope;

  void Open(const std::string& path) {
    std::string error;
    ASSERT_TRUE(scope->OpenFile(path, error)) << error;
  }
  TScopeCustomData* Item(const std::string& name) {
    for (TScopeCustomData* d : scope->AllItemData())
      if (scope->GetItemName(*d) == name) return d;
    return nullptr;
  }
};

}  // namespace scopetest
