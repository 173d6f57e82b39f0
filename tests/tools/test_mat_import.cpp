// MAT import: the matrix and the structure layouts come back as pins; the
// extended structure layout, damaged and foreign files are refused with a
// message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FailingReads.h"
#include "NxCapture.h"
#include "SpooledItems.h"
#include "TestSupport.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "tools/ImportPinTarget.h"
#include "tools/MatFileImport.h"
#include "tools/MatFileWriter.h"

namespace {

using qdektest::SpooledItem;

std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string MatHeader(const char* endian = "IM", uint16_t version = 0x0100) {
  std::string h(116, ' ');
  h += std::string(8, '\0');
  h += std::string(reinterpret_cast<const char*>(&version), 2);
  return h + endian;
}

// A double matrix element of `rows` x `columns` zeros, written from the layout;
// `nameBytes` is what the name tag claims.
std::string MatrixElement(const std::string& name, uint32_t rows, uint32_t columns, uint32_t nameBytes) {
  const size_t padded = (name.size() + 7) / 8 * 8;
  std::string body = U32(6) + U32(8) + U32(6) + U32(0) + U32(5) + U32(8) + U32(rows) + U32(columns) + U32(1) +
                     U32(nameBytes) + name + std::string(padded - name.size(), '\0') + U32(9) +
                     U32(rows * columns * 8) + std::string(rows * columns * 8, '\0');
  return U32(14) + U32(uint32_t(body.size())) + body;
}

class MatImportTest : public ::testing::Test {
 protected:
  MatImportTest() : mat(cache) {
    saved = nxUtils.GetTempFolder();
    nxUtils.SetTempFolder(dir.path().string());
  }
  ~MatImportTest() override { nxUtils.SetTempFolder(saved); }

  qdektest::TempDir dir;
  std::string saved;
  TnxMultiCacheWriter cache;
  TMatFileWriter mat;
  TyddSignalSet set;
  TImportPinList pins;
};

TEST_F(MatImportTest, MatricesComeBackAndGpsMatricesArePassedOver) {
  qdektest::SpoolItems(set,
                       {{"Speed", "km/h", {0, 0.5, 1}, {10, 30, 20}},
                        {"GPS", "", {0, 1}, {48.1, 11.5, 48.2, 11.6}, true},
                        {"Idle", "", {}, {}}},
                       9);
  const std::string file = dir.file("m.mat");
  ASSERT_TRUE(mat.ExportMatMatrices(file, set));
  ASSERT_TRUE(ImportMatFile(file, pins));
  ASSERT_EQ(pins.Pins.size(), 2u);
  const TMorlenBaseOutputPin& speed = *pins.Pins[0];
  EXPECT_EQ(speed.ItemLabel(), "Speed");
  EXPECT_EQ(speed.ItemUnits(), "");
  EXPECT_EQ(speed.FromFile(), file);
  ASSERT_EQ(speed.SampleCount, 3);
  EXPECT_EQ(speed.Samples[1].Time, 0.5);
  EXPECT_EQ(speed.Samples[1].Value, 30);
  EXPECT_EQ(speed.Minimum(), 10);
  EXPECT_EQ(speed.Maximum(), 30);
  EXPECT_EQ(pins.Pins[1]->ItemLabel(), "Idle");
  EXPECT_EQ(pins.Pins[1]->SampleCount, 0);
  EXPECT_EQ(pins.Pins[1]->Minimum(), 0);
}

TEST_F(MatImportTest, StructureColumnsComeBackAtTheirRate) {
  qdektest::SpoolItems(
      set, {{"Speed", "km/h", {0, 0.01, 0.02}, {1, 2, 3}}, {"GPS", "", {0, 0.01}, {48.5, 11.25, 48.75, 11.5}, true}},
      7);
  mat.ValuePrecision = 7;
  mat.SamplingRate = 10;
  const std::string file = dir.file("s.mat");
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  ASSERT_TRUE(ImportMatFile(file, pins));
  ASSERT_EQ(pins.Pins.size(), 3u);
  EXPECT_EQ(pins.Pins[0]->ItemLabel(), "Speed");
  EXPECT_EQ(pins.Pins[0]->ItemUnits(), "km/h");
  ASSERT_EQ(pins.Pins[0]->SampleCount, 3);
  EXPECT_DOUBLE_EQ(pins.Pins[0]->Samples[2].Time, 0.02);
  EXPECT_EQ(pins.Pins[0]->Samples[2].Value, 3);
  EXPECT_EQ(pins.Pins[0]->Maximum(), 3);
  EXPECT_EQ(pins.Pins[1]->ItemLabel(), "GPS Latitude");
  EXPECT_EQ(pins.Pins[1]->ItemUnits(), "Degr");
  EXPECT_EQ(pins.Pins[2]->Samples[1].Value, 11.5f);

  // A period that is no whole divisor of a second keeps its exact spacing.
  TImportPinList again;
  mat.SamplingRate = 30;
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  ASSERT_TRUE(ImportMatFile(file, again));
  EXPECT_DOUBLE_EQ(again.Pins[0]->Samples[2].Time, 0.06);
}

// Another writer's structure may hold units of more than four characters
// and a "samples" field that disagrees with its data: the units are read as
// they stand and the samples are the values the data holds.
TEST_F(MatImportTest, StructureUnitsReadWholeAndSamplesCountedFromTheData) {
  qdektest::SpoolItems(set, {{"Speed", "km/h", {0, 0.01, 0.02}, {1, 2, 3}}}, 7);
  mat.ValuePrecision = 7;
  mat.SamplingRate = 10;
  const std::string file = dir.file("s.mat");
  ASSERT_TRUE(mat.ExportMatStructure(file, set));
  const std::string bytes = qdektest::readAll(file);
  auto put = [](std::string& b, size_t at, uint32_t v) { b.replace(at, 4, U32(v)); };

  // The yunits element: 56 bytes of heads before its four UTF-16 units.
  const std::string kmh("k\0m\0/\0h\0", 8);
  const size_t data = bytes.find(kmh);
  ASSERT_NE(data, std::string::npos);
  std::string longUnits = bytes;
  longUnits.replace(data, 8, std::string("b\0a\0r\0/\0s\0", 10) + std::string(6, '\0'));
  put(longUnits, data - 56 + 4, 64);  // element bytes
  put(longUnits, data - 56 + 36, 5);  // columns
  put(longUnits, data - 4, 10);       // character bytes
  put(longUnits, 132, uint32_t(longUnits.size() - 136));

  // The "samples" field holds 3 (a small uint32 element).
  const std::string samples = U32((4u << 16) | 6u) + U32(3);
  const size_t count = bytes.find(samples);
  ASSERT_NE(count, std::string::npos);

  struct Case {
    const char* what;
    std::string content;
    const char* units;
  };
  std::string fewer = bytes, more = bytes;
  put(fewer, count + 4, 2);
  put(more, count + 4, 1000);
  const Case cases[] = {
      {"units of five characters", longUnits, "bar/s"},
      {"samples field below the data", fewer, "km/h"},
      {"samples field past the data", more, "km/h"},
  };
  for (const Case& c : cases) {
    qdektest::writeAll(file, c.content);
    TImportPinList target;
    ASSERT_TRUE(ImportMatFile(file, target)) << c.what;
    ASSERT_EQ(target.Pins.size(), 1u) << c.what;
    EXPECT_EQ(target.Pins[0]->ItemUnits(), c.units) << c.what;
    ASSERT_EQ(target.Pins[0]->SampleCount, 3) << c.what;
    EXPECT_EQ(target.Pins[0]->Samples[2].Value, 3) << c.what;
  }
}

// Samples that are not finite numbers come back as they are, but have no
// place in the pin's range.
TEST_F(MatImportTest, InfinitiesStayOutOfThePinsRange) {
  const std::vector<double> values = {1, 2, INFINITY, 3, -INFINITY, 4};
  qdektest::SpoolItems(set, {{"Speed", "km/h", {0, 0.01, 0.02, 0.03, 0.04, 0.05}, values}}, 9);
  mat.SamplingRate = 10;
  for (bool structure : {false, true}) {
    SCOPED_TRACE(structure ? "structure" : "matrices");
    const std::string file = dir.file(structure ? "s.mat" : "m.mat");
    ASSERT_TRUE(structure ? mat.ExportMatStructure(file, set) : mat.ExportMatMatrices(file, set));
    TImportPinList read;
    ASSERT_TRUE(ImportMatFile(file, read));
    ASSERT_EQ(read.Pins.size(), 1u);
    ASSERT_EQ(read.Pins[0]->SampleCount, 6);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read.Pins[0]->Samples[i].Value, values[i]) << i;
    EXPECT_EQ(read.Pins[0]->Minimum(), 1);
    EXPECT_EQ(read.Pins[0]->Maximum(), 4);
  }
}

TEST_F(MatImportTest, RefusesForeignAndDamagedFiles) {
  qdektest::SpoolItems(set, {{"Speed", "", {0, 1}, {1, 2}}}, 9);
  const std::string good = dir.file("good.mat");
  ASSERT_TRUE(mat.ExportMatMatrices(good, set));
  const std::string bytes = qdektest::readAll(good);
  const std::string extended = dir.file("extended.mat");
  ASSERT_TRUE(mat.ExportMatStructureExt(extended, set));

  struct Case {
    const char* what;
    std::string content;
    const char* message;
  };
  std::string charArray = bytes;
  charArray[128 + 16] = 4;  // the array flags' class: char
  std::string huge = bytes;
  std::memset(huge.data() + 128 + 8 + 16 + 8, 0xFF, 8);  // rows and columns
  // The structure layout is read field by field at the places of the
  // structure export's ten fields: a structure of nine or eleven fields
  // would give its name, rate, units and values from other fields.
  const std::string structure = dir.file("structure.mat");
  ASSERT_TRUE(mat.ExportMatStructure(structure, set));
  const std::string names = qdektest::readAll(structure);
  const size_t namesTag = names.find(U32(1) + U32(320));
  ASSERT_NE(namesTag, std::string::npos);
  std::string nine = names, eleven = names;
  nine.replace(namesTag + 4, 4, U32(288));
  eleven.replace(namesTag + 4, 4, U32(352));
  const Case cases[] = {
      {"big-endian", MatHeader("MI") + MatrixElement("a", 1, 2, 1), "Motorola byte order is not supported!"},
      {"version", MatHeader("IM", 0x0200) + MatrixElement("a", 1, 2, 1), "Invalid or not supported Matlab version!"},
      {"short", std::string(100, ' '), "Invalid or not supported Matlab version!"},
      // Its version reads right; the byte order is past the end.
      {"127 bytes", MatHeader().substr(0, 127), "Invalid or not supported Matlab version!"},
      {"nine fields", nine, "Invalid Matlab file! The structure does not have the 10 fields."},
      {"eleven fields", eleven, "Invalid Matlab file! The structure does not have the 10 fields."},
      {"cut off", bytes.substr(0, bytes.size() - 4),
       "Invalid Matlab file! A data element runs past the end of the file."},
      {"long name", MatHeader() + MatrixElement(std::string(208, 'n'), 1, 2, 201),
       "Matlab variable names longer than 200 bytes are not supported!"},
      {"char array", charArray, "Invalid Matlab file! The first variable is neither a double matrix nor a structure."},
      {"extended structure layout", qdektest::readAll(extended),
       "Invalid Matlab file! The structure's field names are not 32 characters long."},
      {"dimensions past the file", huge,
       "Invalid Matlab file! Variable \"Speed\" declares 4294967295 x 4294967295 values"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.file("bad.mat");
    qdektest::writeAll(file, c.content);
    qdektest::NxCapture capture;
    TImportPinList target;
    EXPECT_FALSE(ImportMatFile(file, target)) << c.what;
    EXPECT_TRUE(target.Pins.empty()) << c.what;
    // One message, which names the file before the reader's words.
    ASSERT_EQ(capture.errors.size(), 1u) << c.what;
    EXPECT_EQ(capture.errors[0].rfind("\"bad.mat\": " + std::string(c.message), 0), 0u) << capture.errors[0];
  }
  EXPECT_FALSE(ImportMatFile(dir.file("missing.mat"), pins));
}

TEST_F(MatImportTest, AFailedReadIsNamedAsSuch) {
  std::vector<double> times, values;
  for (int i = 0; i < 1000; ++i) {
    times.push_back(i);
    values.push_back(i);
  }
  qdektest::SpoolItems(set, {{"Speed", "", times, values}}, 9);
  const std::string file = dir.file("cut.mat");
  ASSERT_TRUE(mat.ExportMatMatrices(file, set));
  qdektest::NxCapture capture;
  TImportPinList target;
  {
    qdektest::FailingReads reads(1000);
    EXPECT_FALSE(ImportMatFile(file, target));
  }
  EXPECT_TRUE(target.Pins.empty());
  EXPECT_EQ(capture.errors, std::vector<std::string>{"File named " + file + " cannot be read: Input/output error."});
}

}  // namespace
