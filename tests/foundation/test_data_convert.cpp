/*
 * Checks how a TDataConvert turns text settings into numbers: a formula into a scale and an
 * offset, and a type label, byte order, bit count and size into a type code, a byte count and a
 * raw buffer. The setters work on the state left by earlier calls, so their order matters, and the
 * last test deliberately runs many of them on one object.
 */
#include <gtest/gtest.h>

#include "foundation/CDataConvert.h"

TEST(DataConvert, FormulaReductionAndReadBack) {
  struct Case {
    const char* formula;
    double scale, offset;
    const char* readBack;
  } cases[] = {
      {"2*x+3", 2, 3, "2*x+3"},
      {"x*2-1", 2, -1, "2*x-1"},
      {"(2*x+1)/4", 0.5, 0.25, "0.5*x+0.25"},
      {"x/10", 0.1, 0, "0.1*x"},
      {"-x+5", -1, 5, "-1*x+5"},
      {"5", 1, 0, "x"},
      {" 2 * X + 3 ", 2, 3, "2*x+3"},
      {"-2*x", -2, 0, "-2*x"},
      {"1.5e-3*x", 0.0015, 0, "0.0015*x"},
      {"2*", 1, 0, "x"},
      {"sin(x)*2+", 1, 0, "x"},
  };
  // Any formula linear in x is folded to scale*x + offset: (2*x+1)/4 gives 0.5 and 0.25. Text
  // without an x, or that does not parse, falls back to the identity, scale 1 and offset 0.
  // Reading back omits a zero offset and a scale of 1, but writes -1 out.
  for (const auto& c : cases) {
    TDataConvert dc;
    dc.SetFormula(c.formula);
    EXPECT_DOUBLE_EQ(dc.FormulaScale, c.scale) << c.formula;
    EXPECT_DOUBLE_EQ(dc.FormulaOffset, c.offset) << c.formula;
    EXPECT_EQ(dc.GetFormula(), c.readBack) << c.formula;
  }
  // A new object has scale 0, not the identity that a refused formula gives.
  TDataConvert fresh;
  EXPECT_EQ(fresh.GetFormula(), "0*x");
}

TEST(DataConvert, TypeCodesFromLabelsAndWidth) {
  struct Case {
    const char* type;
    const char* endian;
    uint16_t bits;
    uint8_t size;
    int32_t code;
    uint8_t bytes;
  } cases[] = {
      {"Unsigned Word", "MSB First", 0, 0, 4, 2},
      {"Unsigned Word", "MSB Last", 0, 0, 2, 2},
      {"Signed", "MSB First", 12, 0, 5, 2},
      {"Signed", "MSB Last", 12, 0, 3, 2},
      {"Unsigned Long Word", "MSB First", 0, 3, 8, 3},
      {"Signed Long Word", "MSB Last", 0, 0, 7, 4},
      {"Unsigned", "MSB First", 24, 0, 8, 4},
      {"IEEE Float", "MSB Last", 16, 0, 18, 2},
      {"IEEE Float", "MSB First", 64, 0, 13, 8},
      {"Double-Precision Float", "MSB Last", 0, 0, 12, 8},
      {"Raw Data", "MSB First", 0, 6, 17, 6},
      {"DTC", "MSB First", 0, 0, 15, 4},
      {"Bitfield", "MSB First", 0, 0, 14, 1},
  };
  for (const auto& c : cases) {
    TDataConvert dc;
    dc.Size = c.size;
    dc.SetEndianLabel(c.endian);
    dc.SetNoOfBits(c.bits);
    // The label comes last because it combines the size, byte order and width set before it.
    // Twelve bits of "Signed" round up to 2 bytes and 24 bits of "Unsigned" to 4, while "Unsigned
    // Long Word" with size 3 keeps 3 bytes.
    dc.SetDatatypeLabel(c.type);
    EXPECT_EQ(dc.TypeCode, c.code) << c.type << " " << c.endian;
    EXPECT_EQ(dc.ByteCount, c.bytes) << c.type;
    EXPECT_EQ(dc.RawData.size(), c.bytes) << c.type;
  }
}

TEST(DataConvert, WidthsWithoutATypeAndTests) {
  TDataConvert dc;
  dc.SetNoOfBits(16);
  dc.SetDatatypeLabel("IEEE Float");
  // No byte order was set, and the code is 19, not the 18 that the table above expects for "MSB
  // Last".
  EXPECT_EQ(dc.TypeCode, 19);
  EXPECT_FALSE(dc.IsFloatType());  // half precision does not count
  // A width of 5 bytes: only the byte count follows.
  dc.SetNoOfBits(40);
  EXPECT_EQ(dc.TypeCode, 19);
  EXPECT_EQ(dc.ByteCount, 5);
  EXPECT_EQ(dc.RawData.size(), 2u);
  dc.SetDatatypeLabel("Signed Word");
  EXPECT_TRUE(dc.IsSignedType());
  dc.SetDatatypeLabel("Single-Precision Float");
  EXPECT_TRUE(dc.IsFloatType());
  // ASCII and SPN keep the buffer as it is.
  dc.Size = 10;
  dc.SetDatatypeLabel("ASCII");
  EXPECT_EQ(dc.TypeCode, 16);
  EXPECT_EQ(dc.ByteCount, 10);
  // The 4 bytes are left from the single-precision label before, although the byte count is
  // already 10.
  EXPECT_EQ(dc.RawData.size(), 4u);
  dc.SetDatatypeLabel("SPN");
  EXPECT_EQ(dc.TypeCode, 20);
  EXPECT_EQ(dc.ByteCount, 10);
  dc.SetDatatypeLabel("Something else");
  // An unknown label does resize the buffer, to the 10 bytes set as the size.
  EXPECT_EQ(dc.RawData.size(), 10u);

  EXPECT_EQ(dc.PrecisionFormat(), "");
  dc.SetPrecision(3);
  EXPECT_EQ(dc.PrecisionFormat(), "0.###");
  dc.SetFormulaType("State Variable");
  EXPECT_FALSE(dc.IsAlgebraic());
  dc.SetFormulaType("Algebric");
  EXPECT_TRUE(dc.IsAlgebraic());
}
