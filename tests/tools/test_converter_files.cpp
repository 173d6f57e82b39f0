// The converter's file operations as the program calls them: imports into a
// scope, CSV and MAT exports under the output name, filter files and the GPS
// route through their dialogs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "NxCapture.h"
#include "PointCacheFixture.h"
#include "SpooledItems.h"
#include "TestSupport.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/MorlenBasePin.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "platform/IniFiles.h"
#include "tools/CUnitNXImportSignals.h"
#include "tools/CUnitNXRecordingConverter.h"
#include "tools/CUnitNXScopeColumns.h"

namespace {

class FakeScope : public IConverterScope {
 public:
  TExportItemSets GetItemSets() override { return {}; }
  std::vector<std::string> GetImportFiles() override { return files; }
  void AddImportedPin(std::unique_ptr<TMorlenBaseOutputPin> pin) override { pins.push_back(std::move(pin)); }
  void RefreshAfterImport() override { ++refreshes; }
  bool GetShowPoints() override { return showPoints; }
  void SetShowPoints(bool on) override { showPoints = on; }

  std::vector<std::string> files;
  std::vector<std::unique_ptr<TMorlenBaseOutputPin>> pins;
  int refreshes = 0;
  bool showPoints = true;
};

class FakeSaveDialog : public ISaveDialog {
 public:
  bool Execute() override {
    asked = FileName;
    if (!answer.empty()) FileName = answer;
    return !answer.empty();
  }
  std::string answer, asked;
};

class ConverterFilesTest : public ::testing::Test {
 protected:
  ConverterFilesTest() {
    saved = nxUtils.GetTempFolder();
    nxUtils.SetTempFolder(dir.path().string());
    converter.Now = [this] {
      const double t = clock;
      clock += step;
      return t;
    };
  }
  ~ConverterFilesTest() override { nxUtils.SetTempFolder(saved); }

  std::string Csv(const std::string& name, const std::string& rows) {
    const std::string file = dir.file(name);
    qdektest::writeAll(file, "Creation Time : 01/02/24\r\nTime,A\r\n,\r\n,\r\nsec,V\r\n" + rows);
    return file;
  }

  qdektest::TempDir dir;
  std::string saved;
  double clock = EncodeDateTime(2024, 2, 1, 10, 0, 0, 0);
  double step = 0.1 / 86400.0;  // a tenth of a second per reading
  TRecordingConverter converter;
  FakeScope scope;
};

TEST_F(ConverterFilesTest, ImportFilesReadsMatAndCsvAndPassesOverOthers) {
  TyddSignalSet set;
  qdektest::SpoolItems(set, {{"Speed", "km/h", {0, 1}, {5, 6}}}, 9);
  converter.ValuePrecision = rcpDouble;
  const std::string mat = dir.file("in.mat");
  ASSERT_TRUE(converter.ExportMatMatrices(mat, set));
  scope.files = {mat, Csv("in.CSV", "0.000,1\r\n0.500,2\r\n"), dir.file("notes.txt")};
  EXPECT_TRUE(converter.ImportFiles(scope));
  ASSERT_EQ(scope.pins.size(), 2u);
  EXPECT_EQ(scope.pins[0]->ItemLabel(), "Speed");
  EXPECT_EQ(scope.pins[1]->ItemLabel(), "A");
  EXPECT_EQ(scope.pins[1]->SampleCount, 2);
  EXPECT_GE(scope.refreshes, 1);
  EXPECT_TRUE(scope.showPoints);
}

TEST_F(ConverterFilesTest, ALongImportLeavesPointsOffAndAFailureIsReported) {
  step = 2.5 / 86400.0;
  qdektest::writeAll(dir.file("bad.mat"), std::string(200, 'x'));
  scope.files = {dir.file("bad.mat"), Csv("in.csv", "0.000,1\r\n")};
  EXPECT_FALSE(converter.ImportFiles(scope));
  EXPECT_EQ(scope.pins.size(), 1u);
  EXPECT_FALSE(scope.showPoints);
}

TEST_F(ConverterFilesTest, ARowThatIsNoDateTimeEndsTheImportWithAConversionError) {
  scope.files = {Csv("dates.csv", "01/02/2024 10:00:00.000,1\r\n0.5,2\r\n")};
  EXPECT_THROW(converter.ImportFiles(scope), EConvertError);
  ASSERT_EQ(scope.pins.size(), 1u);
  EXPECT_EQ(scope.pins[0]->SampleCount, 1);
  EXPECT_GE(scope.refreshes, 1);
}

TEST_F(ConverterFilesTest, CsvExportWritesTheOutputNameWithDatesWhenAsked) {
  const std::string cache = dir.file("a.ydd");
  ASSERT_TRUE(fixtures::WritePointCache(cache, {{0, 1}, {1.5, 2}}));
  auto file = std::make_unique<TnxCacheFileProcessor>();
  ASSERT_TRUE(file->OpenForReading(cache));
  TyddSignalSet set;
  set.AddRoot(TyddSourceItem{}, std::move(file))->Name = "A";
  converter.SetOutputName(dir.file("out.csv"), 2, 3);
  converter.Settings.FullTimeAxis = true;
  ASSERT_EQ(converter.ExportCsv(set, EncodeDateTime(2024, 2, 1, 10, 0, 0, 0)), rcrWritten);
  const std::string text = qdektest::readAll(dir.file("out [3].csv"));
  EXPECT_EQ(text.substr(0, 32), "Creation Time : 01/02/24 10:00\r\n");
  EXPECT_NE(text.find("\r\n01/02/2024 10:00:01.500,2\r\n"), std::string::npos) << text;
}

TEST_F(ConverterFilesTest, MatHeaderNamesTheApplication) {
  TyddSignalSet set;
  qdektest::SpoolItems(set, {{"Speed", "", {0}, {1}}}, 9);
  converter.ValuePrecision = rcpDouble;
  converter.Settings.ApplicationName = "Viewer";
  converter.Settings.FileVersion = "9.1";
  ASSERT_TRUE(converter.ExportMatStructureExt(dir.file("x.mat"), set));
  EXPECT_NE(qdektest::readAll(dir.file("x.mat")).substr(0, 116).find("Application: Viewer 9.1"), std::string::npos);
  EXPECT_EQ(converter.GetMatValueSize(), 8u);
  EXPECT_EQ(converter.MakeMatlabName("###"), "Unknown_0001");
}

// A file the tools cannot write (its folder taken by a regular file) is
// named: a filter file saved, the recent DBC files, the scope columns, whose
// rows apply all the same.
TEST_F(ConverterFilesTest, FilesThatCannotBeWrittenAreNamed) {
  qdektest::writeAll(dir.file("blocked"), "");
  const std::string file = dir.file("blocked/x.lab");
  TScopeColumns columns = DefaultScopeColumns();
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"filter file",
       [&] {
         FakeSaveDialog dialog;
         dialog.answer = file;
         converter.FilterFileDialog = &dialog;
         converter.SaveFilterFile("a.lab", {"Speed"});
         converter.FilterFileDialog = nullptr;
       }},
      {"recent DBC files",
       [&] {
         TMemIniFile settings(file);
         TnxImportSignals::PutRecentFirst(settings, "/d/f.dbc");
       }},
      {"scope columns",
       [&] {
         TnxScopeColumnsEditor editor(columns);
         editor.Fill();
         editor.Rows[0][1] = "Signal";
         const std::string hint = editor.Rows[0][3];
         EXPECT_EQ(editor.Apply(file), "");
         for (const TScopeColumn& column : columns)
           if (column.Hint == hint) {
             EXPECT_EQ(column.Caption, "Signal");
           }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qdektest::NxCapture nx;
    c.write();
    ASSERT_EQ(nx.errors.size(), 1u);
    EXPECT_EQ(nx.errors[0].rfind("File '" + file + "' cannot be written", 0), 0u) << nx.errors[0];
  }
}

TEST_F(ConverterFilesTest, FilterFileAndRouteGoThroughTheirDialogs) {
  FakeSaveDialog filterDialog;
  filterDialog.answer = dir.file("names.CFF");
  converter.FilterFileDialog = &filterDialog;
  converter.SaveFilterFile("start.lab", {"Speed"});
  EXPECT_EQ(filterDialog.asked, "start.lab");
  EXPECT_EQ(filterDialog.Title, "Save filter file");
  EXPECT_EQ(qdektest::readAll(dir.file("names.CFF")), "Characteristics.Curves.Speed\r\n");
  std::vector<std::string> names;
  EXPECT_TRUE(converter.LoadFilterFile(dir.file("names.CFF"), names));
  EXPECT_EQ(names, std::vector<std::string>{"Speed"});

  FakeSaveDialog save;
  converter.SaveRecording = &save;
  EXPECT_FALSE(converter.ExportGPSRoute(" Scope1 ", nullptr));
  EXPECT_EQ(save.asked, "Scope1");
  EXPECT_EQ(save.Filter, "Google Earth (*.kml)|*.kml");
  save.answer = dir.file("route.kml");
  ASSERT_TRUE(converter.ExportGPSRoute("Scope1", nullptr));
  EXPECT_NE(qdektest::readAll(dir.file("route.kml")).find("<name>Sorva Device GPS log</name>"), std::string::npos);
}

}  // namespace
