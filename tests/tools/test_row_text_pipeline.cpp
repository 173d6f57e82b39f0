// Row texts made on helper threads come out exactly as the reader's own row
// texts, in order, whatever the number of helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PointCacheFixture.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "tools/RowTextPipeline.h"

namespace {

class RowTextPipelineTest : public ::testing::Test {
 protected:
  // Enough rows for several blocks and for the blocks to come round again:
  // a plain item, a GPS position on every 7th row, a raw text on every 5th,
  // numbers of every text form (exponents, NaN) on every 3rd, and on every
  // row (twin, at the plain item's times but for a few just off them).
  void SetUp() override {
    std::vector<fixtures::PointSample> plain, gps, sparse, twin;
    std::vector<std::pair<double, std::vector<uint8_t>>> text;
    for (int i = 0; i < kRows; ++i) {
      const double t = i * 0.001;
      plain.push_back({t, i % 3 == 0 ? -i / 7.0 : i * 0.125});
      if (i % 7 == 0) gps.push_back({t, double(i)});  // any bits stand for a packed position
      if (i % 3 == 0) sparse.push_back({t, i % 4 == 0 ? i * 1e-9 : i % 5 == 0 ? NAN : -i * 1e17 / 3});
      twin.push_back({i % 5000 == 77 ? t + 0.0002 : t, i % 11 == 0 ? i * 1e-9 : i % 13 == 0 ? NAN : -i * 1e17 / 3});
      if (i % 5 == 0) text.push_back({t, {uint8_t('a' + i % 26), ',', uint8_t('0' + i % 10), 0}});
    }
    ASSERT_TRUE(fixtures::WritePointCache(dir.file("plain.ydd"), plain));
    ASSERT_TRUE(fixtures::WritePointCache(dir.file("gps.ydd"), gps));
    ASSERT_TRUE(fixtures::WritePointCache(dir.file("sparse.ydd"), sparse));
    ASSERT_TRUE(fixtures::WritePointCache(dir.file("twin.ydd"), twin));
    ASSERT_TRUE(fixtures::WriteRawPointCache(dir.file("text.ydd"), text, 4));
  }

  // The items of a reader: all of them, the plain numbers only, or two
  // items of numbers at the same times (rows that go as runs).
  enum TItems { kAll, kNumbers, kSameTimes };

  // A reader over fresh caches, as an export makes one.
  std::unique_ptr<TnxPointReader> NewReader(double startDate = NAN, TItems items = kAll) {
    caches.clear();
    auto open = [&](const std::string& name, bool gps, bool raw, uint8_t size) {
      auto cache = std::make_unique<TnxCacheFileProcessor>();
      cache->GpsPosition = gps;
      cache->RawValues = raw;
      cache->ValueSize = size;
      EXPECT_TRUE(cache->OpenForReading(dir.file(name)));
      caches.push_back(std::move(cache));
      return caches.back().get();
    };
    auto reader = std::make_unique<TnxPointReader>();
    reader->SetTimeCompare(0);
    reader->StartDateTime = startDate;
    reader->AddItem(open("plain.ydd", false, false, 8));
    if (items == kAll) {
      reader->AddItem(open("gps.ydd", true, false, 8));
      reader->AddItem(open("text.ydd", false, true, 4));
    }
    reader->AddItem(open(items == kSameTimes ? "twin.ydd" : "sparse.ydd", false, false, 8));
    reader->Start();
    return reader;
  }

  // The rows as the reader writes them itself.
  std::string ReaderText(double startDate, TItems items = kAll) {
    std::string text;
    auto reader = NewReader(startDate, items);
    std::string line;
    double progress = 0;
    for (bool finished = false; !finished;) {
      finished = reader->NextRowText(line, progress);
      if (!line.empty()) text += line + "\r\n";
    }
    return text;
  }

  static constexpr int kRows = 60000;
  qdektest::TempDir dir;
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> caches;
};

TEST_F(RowTextPipelineTest, TextsMatchTheReadersOwnRowsInOrder) {
  // Numbers only in seconds take a path of their own; rows at the same
  // times can also go over as runs.
  for (const double startDate : {double(NAN), 45000.5})
    for (const TItems items : {kAll, kNumbers, kSameTimes}) {
      const std::string expected = ReaderText(startDate, items);
      ASSERT_GT(expected.size(), 1000000u);
      for (unsigned helpers : {0u, 1u, 3u})
        for (bool runs : {false, true}) {
          auto reader = NewReader(startDate, items);
          std::string text;
          bool wholeRows = true;
          TRowTextPipeline rows(*reader, helpers, [&](std::string_view part) {
            wholeRows = wholeRows && part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0;
            text += part;
          });
          TValueList values;
          double progress = 0;
          size_t fromRuns = 0;
          for (bool finished = false; !finished;) {
            if (const size_t made = runs ? reader->NextRun(progress) : 0) {
              rows.AddRun(*reader, made);
              fromRuns += made;
              continue;
            }
            finished = reader->NextRow(values, progress);
            if (!std::isnan(reader->Settings.RowTime)) rows.AddRow(reader->Settings.RowTime, values);
          }
          rows.Finish();
          if (runs && items == kSameTimes) {
            EXPECT_GT(fromRuns, size_t(kRows) / 2);
          }
          EXPECT_TRUE(wholeRows) << helpers;
          EXPECT_TRUE(text == expected) << items << ", " << helpers << " helpers, runs " << runs << ", " << text.size()
                                        << " bytes instead of " << expected.size();
        }
    }
}

TEST_F(RowTextPipelineTest, TwoExportsAtOnceEachGetTheirOwnRows) {
  // Helper threads and block memory are kept from export to export: two
  // exports at the same time must still each write their own rows whole.
  const std::string expectedNumbers = ReaderText(NAN, kNumbers), expectedAll = ReaderText(NAN, kAll);
  auto numbers = NewReader(NAN, kNumbers);
  auto numbersCaches = std::move(caches);
  auto all = NewReader(NAN, kAll);
  std::string numbersText, allText;
  {
    TRowTextPipeline numbersRows(*numbers, 3, [&](std::string_view part) { numbersText += part; });
    TRowTextPipeline allRows(*all, 3, [&](std::string_view part) { allText += part; });
    TValueList values;
    double progress = 0;
    bool numbersDone = false, allDone = false;
    while (!numbersDone || !allDone) {
      if (!numbersDone) {
        if (const size_t made = numbers->NextRun(progress)) {
          numbersRows.AddRun(*numbers, made);
        } else {
          numbersDone = numbers->NextRow(values, progress);
          if (!std::isnan(numbers->Settings.RowTime)) numbersRows.AddRow(numbers->Settings.RowTime, values);
        }
      }
      if (!allDone) {
        allDone = all->NextRow(values, progress);
        if (!std::isnan(all->Settings.RowTime)) allRows.AddRow(all->Settings.RowTime, values);
      }
    }
    numbersRows.Finish();
    allRows.Finish();
  }
  EXPECT_TRUE(numbersText == expectedNumbers) << numbersText.size() << " bytes instead of " << expectedNumbers.size();
  EXPECT_TRUE(allText == expectedAll) << allText.size() << " bytes instead of " << expectedAll.size();
}

TEST_F(RowTextPipelineTest, StoppedHalfWayEndsItsHelpersAfterWholeRows) {
  const std::string expected = ReaderText(NAN);
  auto reader = NewReader();
  std::string text;
  {
    TRowTextPipeline rows(*reader, 3, [&](std::string_view part) { text += part; });
    TValueList values;
    double progress = 0;
    for (int i = 0; i < kRows / 2; ++i) {
      reader->NextRow(values, progress);
      rows.AddRow(reader->Settings.RowTime, values);
    }
  }
  // What went out before the stop is the start of the file, up to a row's end.
  EXPECT_TRUE(expected.compare(0, text.size(), text) == 0);
  EXPECT_LT(text.size(), expected.size() / 2);
}

TEST_F(RowTextPipelineTest, ASinkThatFailsStopsTheWalkWithItsError) {
  // The texts go out on a thread of their own: its failure must still reach
  // the caller instead of a file reported as written.
  for (unsigned helpers : {0u, 3u}) {
    auto reader = NewReader();
    int calls = 0;
    TRowTextPipeline rows(*reader, helpers, [&](std::string_view) {
      if (++calls == 2) throw std::runtime_error("disk full");
    });
    TValueList values;
    double progress = 0;
    EXPECT_THROW(
        {
          for (bool finished = false; !finished;) {
            finished = reader->NextRow(values, progress);
            if (!std::isnan(reader->Settings.RowTime)) rows.AddRow(reader->Settings.RowTime, values);
          }
          rows.Finish();
        },
        std::runtime_error)
        << helpers;
    EXPECT_EQ(calls, 2) << helpers;
  }
}

}  // namespace
