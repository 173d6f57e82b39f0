// The recording converter's options, output names, dispatch and result texts.
#include <gtest/gtest.h>

#include <cmath>

#include "CUnitNXRecordingConverter.h"
#include "MessageDialogs.h"
#include "TyvdSignalSet.h"

namespace {

TEST(RecordingConverter, FormatExtensions) {
  struct {
    uint8_t code;
    const char* ext;
  } cases[] = {{3, ".dat"}, {4, ".mat"}, {6, ".mat"}, {7, ".mat"}, {8, ".csv"}, {0, ""}, {5, ""}, {9, ""}};
  for (const auto& c : cases) EXPECT_EQ(TRecordingConverter::GetFormatExtension(c.code), c.ext) << int(c.code);
}

TEST(RecordingConverter, ExportOptionsWithoutDialog) {
  struct {
    uint8_t format;
    int32_t rate;
    uint8_t flags;
    bool process, fixed;
    int32_t samplingRate;
    bool alignFirst, alignLast;
  } cases[] = {
      // The main form's arguments.
      {4, 0, 0xF1, false, false, 0, false, false},
      {7, 0, 0xF1, false, false, 0, false, false},
      {8, 0, 0xF1, false, false, 0, false, false},
      {6, 0, 0xF1, true, true, 10, true, false},
      // A negative rate resamples a CSV export without a fixed rate.
      {8, -5, 0xF3, true, false, 0, false, false},
      {4, 20, 0xF3, true, true, 20, true, true},
      {4, -5, 0xF3, false, false, 0, false, false},
      {6, 50, 0xF2, true, true, 50, false, true},
  };
  for (const auto& c : cases) {
    TRecordingConverter conv;
    TExportItemSets sets;
    ASSERT_TRUE(conv.ExecuteExportOptions(c.format, c.rate, c.flags, 2, nullptr, sets));
    const auto& p = conv.Processing;
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " rate " << c.rate);
    EXPECT_EQ(p.ProcessSamples, c.process);
    EXPECT_EQ(p.FixedRate, c.fixed);
    EXPECT_EQ(p.SamplingRate, c.samplingRate);
    EXPECT_EQ(p.AlignBeginning, c.alignFirst);
    EXPECT_EQ(p.AlignEnd, c.alignLast);
    EXPECT_EQ(p.ConversionMethod, 2);
    EXPECT_FALSE(sets.OwnsSets());
  }
}

TEST(RecordingConverter, OutputNames) {
  TRecordingConverter conv;
  conv.OutputFormat = rcfMat;
  conv.SetOutputName("/data/run.mat", -1, -1);
  EXPECT_EQ(conv.BuildOutputName(), "/data/run.mat");
  conv.SetOutputName("/data/run.mat", 3, 10);
  EXPECT_EQ(conv.BuildOutputName(), "/data/run [04].mat");
  conv.SetOutputName("/data/run.mat", 2, 12);
  EXPECT_EQ(conv.BuildOutputName(), "/data/run [03].mat");
  conv.Settings.UseMatlabSplit = true;
  conv.SetOutputName("/data/run.mat", -1, -1);
  EXPECT_EQ(conv.BuildOutputName(), "/data/run (Vol 001).mat");
  conv.OutputName.VolIndex = 1;
  EXPECT_EQ(conv.BuildOutputName(), "/data/run (Vol 002).mat");
  // Volumes apply to the MAT formats only.
  conv.OutputFormat = rcfCsv;
  EXPECT_EQ(conv.BuildOutputName(), "/data/run.mat");
}

TEST(RecordingConverter, RefusesEmptyAnalysisAndUnknownFormats) {
  THeadlessMessageService messages;
  TScopedMessageService scope(messages);
  TRecordingConverter conv;
  TyvdSignalSet empty(nullptr);
  EXPECT_EQ(conv.ExportRecording("/tmp/x.dat", rcfMdf, nullptr, &empty, nullptr, nullptr, -1), rcrFailed);
  ASSERT_EQ(messages.Requests().size(), 1u);
  EXPECT_EQ(messages.Requests()[0].Text, rcTextEmptyAnalysis);
  EXPECT_EQ(messages.Requests()[0].Type, mtError);
}

TEST(RecordingConverter, ResultTexts) {
  EXPECT_EQ(TRecordingConverter::ResultText(0, false, "a.mat"),
            "Export process failed! File 'a.mat' cannot be created.");
  for (uint8_t r : {1, 2})
    EXPECT_EQ(TRecordingConverter::ResultText(r, false, "a.mat"),
              "Export process finished successfully. File 'a.mat' has been created.");
  // A cancelled export never reads as a success.
  EXPECT_EQ(TRecordingConverter::ResultText(0, true, "a.mat").find("successfully"), std::string::npos);
}

}  // namespace
