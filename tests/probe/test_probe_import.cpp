// qdek-probe import: the signals a MAT or CSV import gives.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "formats/TyddSignalSet.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "tools/MatFileWriter.h"

namespace {

using qdektest::probePath;
using qdektest::run;

// A CSV header cell may carry more than the name: "Speed;4;1" is listed as Speed. Rpm's cell at
// 0.500 is empty and gives no sample, so it shows one sample with 0 as both first and last time.
TEST(ProbeImport, ListsTheSignalsOfCsvAndMatFiles) {
  qdektest::TempDir dir;
  const std::string csv = dir.file("a.csv");
  qdektest::writeAll(csv, "x\r\nTime,Speed;4;1,Rpm\r\n,0,\r\n,200,\r\nsec,km/h,1/min\r\n0.000,1,800\r\n0.500,3,\r\n");

  // The temporary folder is a setting of the shared nxUtils object, so the old one is kept and put
  // back below. The inner block ends the lives of the set and the writer before that happens.
  const std::string saved = nxUtils.GetTempFolder();
  nxUtils.SetTempFolder(dir.path().string());
  {
    TyddSignalSet set;
    TyddRoot* root = set.AddRoot(TyddSourceItem{}, nullptr);
    // The blank comes back from the MAT file as an underscore: Oil_temp.
    root->Name = "Oil temp";
    set.CreateTempFiles();
    // An infinite value is listed among the samples, not in the range.
    for (double t : {0.0, 1.0, 2.0}) root->TempFile1->WriteDouble(t);
    for (double v : {90.0, double(INFINITY), 95.5}) root->TempFile2->WriteDouble(v);
    TnxMultiCacheWriter cache;
    TMatFileWriter mat(cache);
    ASSERT_TRUE(mat.ExportMatMatrices(dir.file("b.mat"), set));
  }
  nxUtils.SetTempFolder(saved);

  const auto r = run(probePath() + " import '" + csv + "' '" + dir.file("b.mat") + "' 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out,
            "signal\tunits\tsamples\tminimum\tmaximum\tfirst\tlast\tfile\n"
            "Speed\tkm/h\t2\t1\t3\t0\t0.5\t" +
                csv + "\n" + "Rpm\t1/min\t1\t800\t800\t0\t0\t" + csv + "\n" + "Oil_temp\t\t3\t90\t95.5\t0\t2\t" +
                dir.file("b.mat") + "\n");
}

TEST(ProbeImport, RefusesOtherFilesAndReportsAFailedImport) {
  qdektest::TempDir dir;
  qdektest::writeAll(dir.file("a.txt"), "x");
  EXPECT_EQ(run(probePath() + " import '" + dir.file("a.txt") + "' 2>&1").code, 2);
  // 116 + 8 + 4 bytes fill the 128-byte header of a MAT 5 file, and its closing MI marks
  // big-endian data. The length 4 is needed because the literal begins with a zero byte, where a
  // plain C string would end.
  qdektest::writeAll(dir.file("big.mat"), std::string(116, ' ') + std::string(8, '\0') +
                                              std::string("\x00\x01"
                                                          "MI",
                                                          4) +
                                              "x");
  const auto r = run(probePath() + " import '" + dir.file("big.mat") + "' 2>&1");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Motorola byte order is not supported!"), std::string::npos) << r.out;
}

}  // namespace
