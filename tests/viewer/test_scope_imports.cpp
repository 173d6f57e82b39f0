// The scope's multiplexer import over a recording whose CAN signals were
// recorded without their multiplexer: marks by identifier and name, and the
// window read again with the multiplexed signal reading only its own frames.
#include <gtest/gtest.h>

#include <set>

#include "MuxRecording.h"
#include "ScopeEnvironment.h"
#include "ScopeTestFiles.h"
#include "formats/MdfSignalSet.h"
#include "formats/TPinReader.h"
#include "formats/TamrixCS.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/MessageDialogs.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "viewer/TnxScope.h"
#include "viewer/TnxScopeImports.h"

namespace {

struct ScopeImports : scopetest::ScopeCoreTest {
  void SetUp() override {
    chart.SetSize(400, 300);
    scope = std::make_unique<TnxScope>(chart, Readers());
    ASSERT_TRUE(fixture::yvd::WriteRecording(dir.file("mux.yvd"), scopetest::MuxRecording()));
    std::string error;
    ASSERT_TRUE(scope->OpenFile(dir.file("mux.yvd"), error)) << error;
  }
  void TearDown() override { scope.reset(); }
  TyvdSignal* Signal(const std::string& name, uint16_t message) {
    for (const auto& s : scope->TabModeRoot()->signals)
      if (s->Name == name && s->messageHandle == message) return s.get();
    return nullptr;
  }
  std::set<double> Values(TyvdSignal* s) {
    std::set<double> values;
    const TChartValues& points = scope->FindItemData(s)->Series->Values();
    for (size_t i = 0; i < points.Count(); ++i) values.insert(points.Y(i));
    return values;
  }
};

TEST(MuxMarks, SwitchIsOneAndAMultiplexedSignalCarriesItsValueWithTheTopBit) {
  const struct {
    uint8_t kind;
    int32_t value;
    uint8_t mark;
  } cases[] = {{0, 3, 0},
               {1, 0, 1},
               {1, 7, 1},
               {2, 3, 131},
               {2, 0, 128},
               {2, 127, 255},
               // Without this, 130 and 0x1FF pick selectors 2 and 127, -1 picks 127.
               {2, 130, 0},
               {2, 0x1FF, 0},
               {2, -1, 0}};
  for (const auto& c : cases) EXPECT_EQ(MuxMarkOf(c.kind, c.value), c.mark) << int(c.kind) << " " << c.value;
}

TEST_F(ScopeImports, MarksGoToCanSignalsOfTheNameWhoseIdentifierEndsInTheGivenBits) {
  TyvdRoot& root = *scope->TabModeRoot();
  TyvdSignal* muxA = Signal("A", scopetest::kMuxHandle);
  TyvdSignal* plainA = Signal("A", scopetest::kPlainHandle);
  ASSERT_TRUE(muxA && plainA);
  // 0x18FF0210 is matched on its low 16 bits, letter case of names counts.
  EXPECT_FALSE(AssignMultiplexInfo(root, 0x0210, "a", 131));
  EXPECT_FALSE(AssignMultiplexInfo(root, 0x0211, "A", 131));
  EXPECT_TRUE(AssignMultiplexInfo(root, 0x0210, "A", 131));
  EXPECT_EQ(muxA->multiplexMark, 131);
  EXPECT_EQ(plainA->multiplexMark, 0);
  // Only CAN monitor signals take marks: the instrumentation "Temp" has none.
  EXPECT_FALSE(AssignMultiplexInfo(root, 0x0030, "Temp", 1));
}

TEST_F(ScopeImports, ImportedMarksMakeTheMultiplexedSignalReadOnlyItsOwnFrames) {
  TyvdSignal* muxA = Signal("A", scopetest::kMuxHandle);
  ASSERT_TRUE(muxA);
  EXPECT_EQ(Values(muxA), (std::set<double>{100, 101, 102, 103}));
  const int refreshes = scope->RefreshCount();

  TnxScopeImports imports(*scope);
  // Marks that fit no signal, or none at all, change nothing and say nothing.
  EXPECT_FALSE(imports.ImportMux({{0x0555, "A", 131}}));
  EXPECT_FALSE(imports.ImportMux({}));
  EXPECT_EQ(scope->RefreshCount(), refreshes);
  EXPECT_TRUE(boxes.Requests().empty());
  EXPECT_FALSE(muxA->IsMultiplexed());

  ASSERT_TRUE(imports.ImportMux({{0x0210, "Sel", 1}, {0x0210, "A", 131}, {0x0210, "Unknown", 130}}));
  EXPECT_TRUE(muxA->IsMultiplexed());
  EXPECT_GT(scope->RefreshCount(), refreshes);
  EXPECT_EQ(Values(muxA), (std::set<double>{103}));
  EXPECT_EQ(Values(Signal("A", scopetest::kPlainHandle)), (std::set<double>{50}));
  // The statistics are the multiplexed ones: one frame in four.
  EXPECT_EQ(muxA->statistics.at(0).samples, 10u);
}

}  // namespace
