// CSV export and import, LAB and CFF filter files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "FailingReads.h"
#include "NxCapture.h"
#include "PinFixture.h"
#include "PointCacheFixture.h"
#include "TestSupport.h"
#include "formats/CUnitNXPointReader.h"
#include "formats/TPinReader.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/DateTime.h"
#include "recording/TyvdSignal.h"
#include "tools/CsvFile.h"
#include "tools/FilterFile.h"
#include "tools/ImportPinTarget.h"

namespace {

using qdektest::readAll;
using qdektest::writeAll;

std::unique_ptr<TnxCacheFileProcessor> OpenCache(const std::string& name, bool gps, bool raw, uint8_t size) {
  auto cache = std::make_unique<TnxCacheFileProcessor>();
  cache->GpsPosition = gps;
  cache->RawValues = raw;
  cache->ValueSize = size;
  EXPECT_TRUE(cache->OpenForReading(name));
  return cache;
}

std::vector<std::pair<double, double>> SamplesOf(const TMorlenBaseOutputPin& pin) {
  std::vector<std::pair<double, double>> out;
  for (int32_t i = 0; i < pin.SampleCount; ++i)
    out.push_back({pin.Samples[size_t(i)].Time, pin.Samples[size_t(i)].Value});
  return out;
}

class CsvTest : public ::testing::Test {
 protected:
  CsvTest() : text(nullptr, nullptr) {
    clock = [] { return EncodeDateTime(2024, 2, 1, 10, 0, 0, 0); };
    text.valueType = 2;  // a text item: its raw bytes are written as printable text
    text.Name = "Note, text";
  }

  // Speed (with a "," in its name), a GPS position and a text item.
  void BuildSet() {
    const std::string speed = dir.file("speed.ydd"), gps = dir.file("gps.ydd"), note = dir.file("note.ydd");
    ASSERT_TRUE(fixtures::WritePointCache(speed, {{0.0, 1.5}, {1.0, 2.5}, {2.0, -3}}));
    ASSERT_TRUE(fixtures::WriteRawPointCache(gps, {{0.0, {48, 30, 0, 0, 11, 15, 0, 0}}}, 8));
    ASSERT_TRUE(fixtures::WriteRawPointCache(note, {{1.0, {'a', ',', 'b', '!'}}}, 4));
    TyddRoot* r = set.AddRoot(TyddSourceItem{}, OpenCache(speed, false, false, 8));
    r->Name = "Speed, front";
    r->Units = "km/h";
    r = set.AddRoot(TyddSourceItem{}, OpenCache(gps, true, false, 8));
    r->Name = "GPS position";
    r->TwoColumn = true;
    set.AddRoot(&text, OpenCache(note, false, true, 4));
  }

  uint8_t Export(const std::string& file, TDateTime start, bool fullTimeAxis) {
    TnxPointReader reader;
    reader.SetTimeCompare(0);
    return WriteCsvFile(file, out, set, reader, start, fullTimeAxis, clock, {});
  }

  qdektest::TempDir dir;
  TClock clock;
  TyvdSignal text;
  TyddSignalSet set;
  TnxMultiCacheWriter out;
};

TEST_F(CsvTest, HeaderNamesEveryColumnAndLeavesRangeLinesEmpty) {
  BuildSet();
  EXPECT_EQ(BuildCsvHeader(set, NAN, clock),
            "Creation Time : 01/02/24 10:00\r\n"
            "Time,Speed_ front,GPS Latitude,GPS Longitude,Note_ text\r\n"
            ",,,,\r\n"
            ",,,,\r\n"
            "sec,km/h,Degrees,Degrees,\r\n");
  EXPECT_EQ(BuildCsvHeader(set, EncodeDate(2019, 12, 25), clock).substr(0, 26), "Creation Time : 25/12/19\r\n");
}

// A name or unit holding a line break would start a new row in the middle
// of the header, as a "," would start a new column.
TEST_F(CsvTest, HeaderKeepsLineBreaksInNamesAndUnitsOnTheirLine) {
  TyddRoot* r = set.AddRoot(TyddSourceItem{}, std::make_unique<TnxCacheFileProcessor>());
  r->Name = "Speed\r\nfront";
  r->Units = "km\nh\r";
  EXPECT_EQ(BuildCsvHeader(set, NAN, clock),
            "Creation Time : 01/02/24 10:00\r\n"
            "Time,Speed__front\r\n"
            ",\r\n"
            ",\r\n"
            "sec,km_h_\r\n");
}

TEST_F(CsvTest, ExportReadsBackInPythonAndThroughTheImport) {
  BuildSet();
  const std::string file = dir.file("out.csv");
  ASSERT_EQ(Export(file, NAN, false), 1);
  const std::string bytes = readAll(file);
  EXPECT_NE(bytes.find("\r\n1.000,2.5,"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(",a_b!\r\n"), std::string::npos) << bytes;

  const auto py = qdektest::run(
      "/usr/bin/python3 -c \"import csv\n"
      "rows = list(csv.reader(open('" +
      file +
      "', newline='')))\n"
      "print(len(rows), sorted(set(len(r) for r in rows[1:])), rows[1][1], rows[5][0])\"");
  ASSERT_EQ(py.code, 0);
  EXPECT_EQ(py.out, "8 [5] Speed_ front 0.000\n");

  TImportPinList pins;
  std::string error;
  ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
  EXPECT_EQ(error, "");
  ASSERT_EQ(pins.Pins.size(), 4u);
  EXPECT_EQ(pins.Pins[0]->ItemLabel(), "Speed_ front");
  EXPECT_EQ(pins.Pins[0]->ItemUnits(), "km/h");
  EXPECT_EQ(pins.Pins[0]->Minimum(), 0);
  EXPECT_EQ(pins.Pins[0]->Maximum(), 0);
  EXPECT_EQ(pins.Pins[0]->FromFile(), file);
  // Without this, the row of the walk's last call (2 s, -3) is lost: the call
  // that answers the end still gives a row.
  EXPECT_EQ(SamplesOf(*pins.Pins[0]), (std::vector<std::pair<double, double>>{{0, 1.5}, {1, 2.5}, {2, -3}}));
  EXPECT_EQ(pins.Pins[1]->ItemLabel(), "GPS Latitude");
  EXPECT_EQ(pins.Pins[2]->ItemUnits(), "Degrees");
  ASSERT_GE(pins.Pins[1]->SampleCount, 1);
  EXPECT_DOUBLE_EQ(pins.Pins[1]->Samples[0].Value, 48.5);
  EXPECT_DOUBLE_EQ(pins.Pins[2]->Samples[0].Value, 11.25);
}

// Rows are dated from the output's start date, and only with the full time
// axis: an output without one (live channels) keeps its seconds, whatever
// the time of the export, which only the header's creation time names.
TEST_F(CsvTest, FullTimeAxisDatesRowsFromTheStartDateOnly) {
  BuildSet();
  clock = [] { return EncodeDateTime(2024, 2, 1, 12, 0, 0, 0); };
  const TDateTime start = EncodeDateTime(2024, 2, 1, 10, 0, 0, 0);
  struct Case {
    TDateTime start;
    bool fullTimeAxis;
    const char* created;
    const char* secondRow;
  };
  const Case cases[] = {
      {NAN, false, "01/02/24 12:00", "\r\n1.000,2.5,"},
      {NAN, true, "01/02/24 12:00", "\r\n1.000,2.5,"},
      {start, false, "01/02/24 10:00", "\r\n1.000,2.5,"},
      {start, true, "01/02/24 10:00", "\r\n01/02/2024 10:00:01.000,2.5,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.created) + (c.fullTimeAxis ? " full" : " seconds"));
    const std::string file = dir.file("dates.csv");
    ASSERT_EQ(Export(file, c.start, c.fullTimeAxis), 1);
    const std::string bytes = readAll(file);
    EXPECT_EQ(bytes.rfind(std::string("Creation Time : ") + c.created + "\r\n", 0), 0u) << bytes;
    EXPECT_NE(bytes.find(c.secondRow), std::string::npos) << bytes;
    TImportPinList pins;
    std::string error;
    ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
    EXPECT_EQ(SamplesOf(*pins.Pins[0]), (std::vector<std::pair<double, double>>{{0, 1.5}, {1, 2.5}, {2, -3}}));
  }
}

// The caller hears of the export as its percentage moves, not at every row,
// and now and then where the percentage stands still (a PIN channel states
// no progress), so that its window keeps repainting.
TEST_F(CsvTest, ProgressIsReportedAsItMovesAndNowAndThenWithoutIt) {
  fixtures::PinFileSpec spec;
  fixtures::PinChannelSpec channel;
  channel.samples.reserve(10000);
  for (uint32_t ms = 0; ms < 10000; ++ms) channel.samples.push_back({ms, double(ms), fixtures::DoubleBytes(ms)});
  channel.lastTime = 9999;
  spec.channels.push_back(channel);
  ASSERT_TRUE(fixtures::WritePinFile(dir.file("run.pin"), spec));
  TPinReader pins;
  TPinRoot* pinFile = pins.OpenFile(dir.file("run.pin"));
  ASSERT_NE(pinFile, nullptr);
  std::vector<fixtures::PointSample> ramp;
  ramp.reserve(10000);
  for (int i = 0; i < 10000; ++i) ramp.push_back({i * 0.001, double(i)});
  ASSERT_TRUE(fixtures::WritePointCache(dir.file("ramp.ydd"), ramp));

  for (const bool pin : {false, true}) {
    SCOPED_TRACE(pin);
    TyddSignalSet one;
    if (pin)
      one.AddRoot(pinFile->Channels[0].get(), nullptr)->Name = "Pin";
    else
      one.AddRoot(TyddSourceItem{}, OpenCache(dir.file("ramp.ydd"), false, false, 8))->Name = "Ramp";
    const std::string file = dir.file("progress.csv");
    std::vector<int32_t> percents;
    TnxPointReader reader;
    ASSERT_EQ(
        WriteCsvFile(file, out, one, reader, NAN, false, clock, [&](int32_t percent) { percents.push_back(percent); }),
        1);
    EXPECT_NE(readAll(file).find("\r\n9.999,9999\r\n"), std::string::npos);
    ASSERT_FALSE(percents.empty());
    EXPECT_LT(percents.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    if (pin)
      EXPECT_GE(percents.size(), 9u);
    else
      EXPECT_EQ(percents.back(), 100);
  }
}

TEST_F(CsvTest, ImportTakesHandlesTagsRangesAndTheShortestHeader) {
  const std::string file = dir.file("in.csv");
  writeAll(file,
           "Creation Time : 01/02/24\r\n"
           "Time,Speed;12;3,Rpm,Extra\r\n"
           ",-5,x,\r\n"
           ",250,8000,\r\n"
           "sec,km/h,1/min\r\n"
           "01/02/2024 10:00:00.000,1,,7\r\n"
           "01/02/2024 10:00:01.500,2,x,7\r\n"
           "\r\n"
           "02/02/2024 10:00:00.000,3,3,3\r\n");
  TImportPinList pins;
  std::string error;
  ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
  ASSERT_EQ(pins.Pins.size(), 2u);  // the units line has only two signal columns
  const TMorlenBaseOutputPin& speed = *pins.Pins[0];
  EXPECT_EQ(speed.ItemLabel(), "Speed");
  EXPECT_EQ(speed.Handle, 12);
  EXPECT_EQ(speed.TypeTag, 3);
  EXPECT_EQ(speed.Minimum(), -5);
  EXPECT_EQ(speed.Maximum(), 250);
  EXPECT_EQ(pins.Pins[1]->Minimum(), 0);  // "x" is not a number
  // A blank line is passed over: the rows after it are read too.
  EXPECT_EQ(SamplesOf(speed), (std::vector<std::pair<double, double>>{{0, 1}, {1.5, 2}, {86400, 3}}));
  EXPECT_EQ(SamplesOf(*pins.Pins[1]), (std::vector<std::pair<double, double>>{{1.5, 0}, {86400, 3}}));
}

// Lines end at CR, LF or CR LF alike, and blank lines are passed over,
// in the header as among the rows.
TEST_F(CsvTest, ImportReadsLinesEndedByCrLfOrBoth) {
  const std::vector<std::string> lines = {"x", "Time,A,B", ",1,", ",9,", "sec,V,", "0,1,2", "0.5,3,4", "1,5,6"};
  auto joined = [&lines](const std::string& end, size_t blankAfter = SIZE_MAX) {
    std::string body;
    for (size_t i = 0; i < lines.size(); ++i) body += lines[i] + end + (i == blankAfter ? end + end : "");
    return body;
  };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR LF", joined("\r\n")},
      {"LF", joined("\n")},
      {"CR", joined("\r")},
      {"CR CR LF", joined("\r\r\n")},
      {"no end on the last line", joined("\r").substr(0, joined("\r").size() - 1)},
      {"blank lines in the header", joined("\r\n", 2)},
      {"blank lines among the rows", joined("\n", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("ends.csv");
    writeAll(file, c.text);
    qdektest::NxCapture capture;
    TImportPinList pins;
    std::string error;
    ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
    ASSERT_EQ(pins.Pins.size(), 2u);
    EXPECT_EQ(pins.Pins[0]->ItemUnits(), "V");
    EXPECT_EQ(pins.Pins[0]->Minimum(), 1);
    EXPECT_EQ(pins.Pins[0]->Maximum(), 9);
    EXPECT_EQ(SamplesOf(*pins.Pins[0]), (std::vector<std::pair<double, double>>{{0, 1}, {0.5, 3}, {1, 5}}));
    EXPECT_EQ(SamplesOf(*pins.Pins[1]), (std::vector<std::pair<double, double>>{{0, 2}, {0.5, 4}, {1, 6}}));
    EXPECT_TRUE(capture.warnings.empty()) << capture.warnings[0];
    EXPECT_TRUE(capture.errors.empty()) << capture.errors[0];
  }
}

// Whole rows of more or fewer fields than the names line are read as far as
// the columns reach, without a word, and so is a value holding a control
// byte (it reads 0); a row the file ends in (a zero-filled tail too), a time
// that is no number and a time going back end the rows with a warning.
TEST_F(CsvTest, ImportWarnsOnlyWhereItStopsEarly) {
  const std::string head = "x\r\nTime,A,B\r\n,,\r\n,,\r\nsec,,\r\n";
  struct Case {
    const char* what;
    std::string rows;
    std::vector<std::pair<double, double>> a;
    const char* warning;  // the start of the one warning, or none
  };
  // Rows 0..count-1 with A = B = the row's time.
  auto rows = [](int count, std::vector<std::pair<double, double>>& a) {
    std::string body;
    for (int t = 0; t < count; ++t) {
      body += std::to_string(t) + "," + std::to_string(t) + "," + std::to_string(t) + "\r\n";
      a.emplace_back(t, t);
    }
    return body;
  };
  std::vector<std::pair<double, double>> ten, five;
  std::string controlByte = rows(10, ten);
  controlByte.replace(controlByte.find("2,2,2"), 5,
                      "2,2\x01"
                      "5,2\x7f");
  ten[2].second = 0;
  const std::string zeroTail = rows(5, five) + std::string(600, '\0');
  const Case cases[] = {
      {"control byte in a value", controlByte, ten, nullptr},
      {"zero-filled tail", zeroTail, five, "File %s, line 11: the file ends inside this row"},
      {"other field counts", "0,1,2,9\r\n1,3\r\n2\r\n3,4,5\r\n", {{0, 1}, {1, 3}, {3, 4}}, nullptr},
      {"cut in a row", "0,1,2\r\n1,3", {{0, 1}}, "File %s, line 7: the file ends inside this row"},
      {"time not a number", "0,1,2\r\nabc,3,4\r\n", {{0, 1}}, "File %s, line 7: the time 'abc'"},
      // The file's own line number, blank lines counted.
      {"after blank lines", "0,1,2\r\n\r\n\nabc,3,4\r\n", {{0, 1}}, "File %s, line 9: the time 'abc'"},
      {"time going back", "1,1,2\r\n0,3,4\r\n", {{1, 1}}, "File %s, line 7: the time 0 goes back from 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.file("rows.csv");
    writeAll(file, head + c.rows);
    qdektest::NxCapture capture;
    TImportPinList pins;
    std::string error;
    ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
    ASSERT_EQ(pins.Pins.size(), 2u);
    EXPECT_EQ(SamplesOf(*pins.Pins[0]), c.a);
    EXPECT_TRUE(capture.errors.empty());
    if (!c.warning) {
      EXPECT_TRUE(capture.warnings.empty()) << capture.warnings[0];
      continue;
    }
    ASSERT_EQ(capture.warnings.size(), 1u);
    std::string expected = c.warning;
    expected.replace(expected.find("%s"), 2, file);
    EXPECT_EQ(capture.warnings[0].rfind(expected, 0), 0u) << capture.warnings[0];
  }
}

// A read that fails is no end of the file: the rows read before it are
// kept, and the warning says the file could not be read and the import is
// partial, wherever the failure falls.
TEST_F(CsvTest, ImportWarnsWhenAReadFails) {
  const std::string head = "x\r\nTime,A\r\n,\r\n,\r\nsec,\r\n";  // 23 bytes
  std::string body;
  for (int t = 0; t < 20000; ++t) body += std::to_string(t) + "," + std::to_string(t) + "\r\n";
  const std::string file = dir.file("rows.csv");
  writeAll(file, head + body);
  const size_t rowEnd = body.find("100,100\r\n");  // rows 0..99 whole
  const struct {
    int64_t limit;
    size_t rows;
    const char* warning;
  } cases[] = {
      {21, 0, ", line 5: the file cannot be read from its units line on"},
      {int64_t(head.size() + rowEnd + 3), 100, ", line 106: the file cannot be read from this row on"},
      {int64_t(head.size() + rowEnd), 100, ", line 106: the file cannot be read from this row on"},
      {int64_t(head.size() + 64 * 1024), 6159, ", line 6165: the file cannot be read from this row on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    qdektest::NxCapture capture;
    TImportPinList pins;
    std::string error;
    {
      qdektest::FailingReads failing(c.limit);
      ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
    }
    ASSERT_EQ(pins.Pins.size(), 1u);
    EXPECT_EQ(pins.Pins[0]->SampleCount, int32_t(c.rows));
    EXPECT_TRUE(capture.errors.empty());
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(capture.warnings[0].rfind("File " + file + c.warning, 0), 0u) << capture.warnings[0];
    EXPECT_NE(capture.warnings[0].find(std::strerror(EIO)), std::string::npos) << capture.warnings[0];
    if (c.rows > 0) {
      EXPECT_NE(capture.warnings[0].find("The import is partial: it holds the " + std::to_string(c.rows) + " rows"),
                std::string::npos)
          << capture.warnings[0];
    }
  }
}

TEST_F(CsvTest, ImportStopsAtARowWhoseTimeIsNoLongerADate) {
  const std::string file = dir.file("bad.csv");
  writeAll(file,
           "x\r\nTime,A\r\n,\r\n,\r\nsec,\r\n"
           "01/02/2024 10:00:00.000,1\r\n"
           "0.500,2\r\n"
           "01/02/2024 10:00:01.000,3\r\n");
  TImportPinList pins;
  std::string error;
  EXPECT_EQ(ImportCsvFile(file, pins, error), 1);
  EXPECT_EQ(error, "'0.500' is not a valid date and time");
  EXPECT_EQ(pins.Pins[0]->SampleCount, 1);
  EXPECT_EQ(ImportCsvFile(dir.file("missing.csv"), pins, error), 0);
}

// The export names the file it cannot make and why; a regular file in a
// folder's place stops root too.
TEST_F(CsvTest, ExportSaysWhyItCannotCreateItsFile) {
  BuildSet();
  writeAll(dir.file("plain"), "a file, not a folder");
  qdektest::NxCapture cap;
  EXPECT_EQ(Export(dir.file("plain/out.csv"), NAN, false), 0);
  EXPECT_EQ(cap.errors,
            std::vector<std::string>{"File cannot be created. (" + dir.file("plain/out.csv") + ": Not a directory)"});
}

TEST_F(CsvTest, ImportRefusesEmptyAndBinaryFilesAndAddsNothing) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "is empty."},
      {"binary header", std::string("x\r\nTime,A\r\n\0\x01\x02,\r\n", 17), "line 3 holds binary bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("in.csv");
    writeAll(file, c.bytes);
    qdektest::NxCapture cap;
    TImportPinList pins;
    std::string error;
    EXPECT_EQ(ImportCsvFile(file, pins, error), 0);
    EXPECT_TRUE(pins.Pins.empty());
    ASSERT_EQ(cap.errors.size(), 1u);
    EXPECT_NE(cap.errors[0].find(c.error), std::string::npos) << cap.errors[0];
  }
}

TEST_F(CsvTest, ImportedColumnsHoldNoMoreRoomThanTheirSamples) {
  // Four thousand columns in a file of some 20 kB, few of them with samples.
  constexpr int kColumns = 4000;
  std::string commas(kColumns, ',');
  const std::string file = dir.file("wide.csv");
  writeAll(file, "x\r\nTime" + commas + "\r\n" + commas + "\r\n" + commas + "\r\n" + commas + "\r\n0,1,2" +
                     std::string(kColumns - 2, ',') + "\r\n1,3\r\n");
  TImportPinList pins;
  std::string error;
  ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
  ASSERT_EQ(pins.Pins.size(), size_t(kColumns));
  EXPECT_EQ(SamplesOf(*pins.Pins[0]), (std::vector<std::pair<double, double>>{{0, 1}, {1, 3}}));
  EXPECT_EQ(SamplesOf(*pins.Pins[1]), (std::vector<std::pair<double, double>>{{0, 2}}));
  size_t room = 0;
  for (const auto& pin : pins.Pins) room += pin->Samples.capacity();
  EXPECT_EQ(room, 3u);
  // A pin filled later grows as any other.
  pins.Pins[5]->AddSample(2, 4);
  EXPECT_EQ(SamplesOf(*pins.Pins[5]), (std::vector<std::pair<double, double>>{{2, 4}}));
}

// A line of any length is read as it stands: a row of 21 MB (a value
// written with all its digits) gives its sample like the rows around it.
TEST_F(CsvTest, ImportReadsARowOfManyMegabytes) {
  const std::string file = dir.file("long row.csv");
  writeAll(file, "x\r\nTime,A\r\n,\r\n,\r\nsec,V\r\n0,1\r\n0.5,2." + std::string(21 << 20, '0') + "1\r\n1,3\r\n");
  qdektest::NxCapture cap;
  TImportPinList pins;
  std::string error;
  ASSERT_EQ(ImportCsvFile(file, pins, error), 1);
  ASSERT_EQ(pins.Pins.size(), 1u);
  EXPECT_EQ(SamplesOf(*pins.Pins[0]), (std::vector<std::pair<double, double>>{{0, 1}, {0.5, 2}, {1, 3}}));
  EXPECT_TRUE(cap.errors.empty() && cap.warnings.empty());
}

TEST(CsvDateTime, ParsesOnlyDatesWithTimes) {
  int64_t a = 0, b = 0;
  ASSERT_TRUE(TryParseCsvDateTime("01/02/2024 10:00:00.000", a));
  ASSERT_TRUE(TryParseCsvDateTime("1/2/2024 10:00:01.5", b));
  EXPECT_EQ(b - a, 1500);
  for (const char* text :
       {"0.000", "01/02/2024", "10:00:00.000", "31/02/2024 10:00:00.000", "01/02/2024 10:00:00.0000"})
    EXPECT_FALSE(TryParseCsvDateTime(text, a)) << text;
}

TEST(FilterFiles, LabAndCffReadBack) {
  qdektest::TempDir dir;
  const std::string lab = dir.file("names.lab");
  writeAll(lab, "[Label]\r\nVehicle.Speed ; comment\r\n\r\n;only a comment\r\nEngine.\r\n");
  std::vector<std::string> names;
  ASSERT_TRUE(LoadFilterFile(lab, names));
  EXPECT_EQ(names, std::vector<std::string>{"Speed"});

  const std::string cff = dir.file("Names.CFF");
  ASSERT_TRUE(WriteFilterFile(cff, {"Speed", "Rpm"}));
  EXPECT_EQ(readAll(cff), "Characteristics.Curves.Speed\r\nCharacteristics.Curves.Rpm\r\n");
  ASSERT_TRUE(LoadFilterFile(cff, names));
  EXPECT_EQ(names, (std::vector<std::string>{"Speed", "Rpm"}));

  const std::string lab2 = dir.file("out.LAB");
  ASSERT_TRUE(WriteFilterFile(lab2, {"Speed", "Rpm"}));
  EXPECT_EQ(readAll(lab2), "[Label]\r\nSpeed\r\nRpm\r\n");
  ASSERT_TRUE(LoadFilterFile(lab2, names));
  EXPECT_EQ(names, (std::vector<std::string>{"Speed", "Rpm"}));

  writeAll(dir.file("names.txt"), "Speed\r\n");
  EXPECT_FALSE(LoadFilterFile(dir.file("names.txt"), names));
  EXPECT_FALSE(WriteFilterFile(dir.file("no/such/folder.lab"), {"x"}));
}

// A filter file whose reads fail part-way is refused by name, not taken as
// the names read up to there, and the reading ends.
TEST(FilterFiles, AFailedReadRefusesTheFile) {
  qdektest::TempDir dir;
  const std::string lab = dir.file("names.lab");
  std::string text = "[Label]\r\n";
  for (int i = 0; text.size() < 280 * 1024; ++i) text += "Vehicle.Signal" + std::to_string(i) + "\r\n";
  writeAll(lab, text);
  qdektest::NxCapture capture;
  std::vector<std::string> names{"old"};
  {
    qdektest::FailingReads failing(64 * 1024);
    EXPECT_FALSE(LoadFilterFile(lab, names));
  }
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(capture.errors.size(), 1u);
  EXPECT_EQ(capture.errors[0], "File named " + lab + " cannot be read: " + std::strerror(EIO) + ".");
  ASSERT_TRUE(LoadFilterFile(lab, names));
  EXPECT_GT(names.size(), 10000u);
}

}  // namespace
