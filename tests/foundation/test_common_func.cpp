/*
 * Runs the text, bit, folder and record helpers on small inputs and checks the result and, for
 * several helpers that change the text they are given, what is left of it. Several tests loop over
 * a local table of cases, so a new rule usually needs only a new row. The tests share no state:
 * each builds its own strings, and the folder test works in a TempDir.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "foundation/CMessageStructure.h"
#include "foundation/CommonClass.h"
#include "foundation/CommonFunc.h"
#include "platform/FixedFormats.h"

using qdektest::TempDir;
using qdektest::writeAll;

TEST(CommonFunc, IntegerExtractionAndBlanking) {
  std::string t = "CH-12 x";
  // The second argument asks for blanking, the third for the direction, true meaning from the
  // front. Without blanking the text stays whole, so the next call can read the same number again.
  EXPECT_EQ(ExtractInteger(t, false, true), -12);
  EXPECT_EQ(ExtractUnsignedInteger(t, true, true), 12);
  // Blanking keeps the length: the letters before the number, the sign and the digits all become
  // spaces, so later characters keep their positions.
  EXPECT_EQ(t, "      x");
  // Repeated calls consume the text piece by piece.
  std::string list = "10 20 30";
  EXPECT_EQ(ExtractInteger(list, true, true), 10);
  EXPECT_EQ(ExtractInteger(list, true, true), 20);
  EXPECT_EQ(ExtractInteger(list, true, false), 30);
  EXPECT_EQ(ExtractInteger(list, true, true), NoNumber);
  struct Case {
    const char* text;
    bool forward;
    int32_t value;
  } cases[] = {{"1-2", true, NoNumber}, {"rate 500k", false, 500}, {"", true, NoNumber},
               {"4294967297", true, 1}, {"-", true, NoNumber},     {"a 7 b 9", false, 9}};
  // A minus between digits spoils the number instead of ending it, so "1-2" gives NoNumber. Too
  // large a decimal wraps at 32 bits: 4294967297 is 2^32 + 1 and gives 1. From the back, the "k"
  // of "500k" is skipped.
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ExtractInteger(s, false, c.forward), c.value) << c.text;
    EXPECT_EQ(s, c.text);  // no blanking: untouched
  }
}

TEST(CommonFunc, HexExtraction) {
  struct Case {
    const char* text;
    bool blank, forward;
    int32_t value;
  } cases[] = {{"ID 7E5", false, false, 2021},       {"0x7E5", true, true, 2021},   {"$FF,", true, true, 255},
               {"123456789", false, true, NoNumber}, {"FFFFFFFF", false, true, -1}, {"zz", false, true, NoNumber}};
  // "ID 7E5" is read from the back because the D of "ID" is itself a hex digit; 7E5 is 7*256 +
  // 14*16 + 5 = 2021. Unlike decimals, nine digits are refused rather than wrapped, while eight
  // fill all 32 bits, so FFFFFFFF comes back as -1.
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ExtractHexNumber(s, c.blank, c.forward), c.value) << c.text;
  }
  EXPECT_TRUE(IsHexText(" 0x1aF ", false));
  EXPECT_FALSE(IsHexText("12G", true));
  EXPECT_TRUE(IsHexText("$", true));
  EXPECT_FALSE(IsHexText("", false));
  // Characters that are not hex digits give 255, which is also the value of the pair FF.
  EXPECT_EQ(HexPairToByte("zz", 1), 255);
  uint8_t a, b, c, d;
  HexToBytes4("0A0B0C0D", a, b, c, d);
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{10, 11, 12, 13}));
  // The first argument is the lowest byte: 1 + 2*256 + 3*65536 + 4*16777216 = 67305985.
  // SplitLongWord must hand the bytes back in that same order.
  EXPECT_EQ(MakeLongWord(1, 2, 3, 4), 67305985u);
  SplitLongWord(67305985u, a, b, c, d);
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1, 2, 3, 4}));
}

TEST(CommonFunc, FloatExtraction) {
  struct Case {
    const char* text;
    bool forward, isSigned;
    double value;
  } cases[] = {{"12.5 V", true, false, 12.5}, {"-3.25", true, true, -3.25}, {"V 12.5", false, false, 12.5},
               {"42", true, false, 42},       {"42", false, false, 42},     {"x 7", true, false, 7}};
  for (const auto& c : cases) {
    std::string s = c.text;
    EXPECT_DOUBLE_EQ(ExtractFloat(s, c.forward, c.isSigned), c.value) << c.text;
  }
  std::string none = "abc";
  // Infinity stands for "no number" here, and a leading minus in signed mode still applies to it,
  // so callers must test for both signs.
  EXPECT_TRUE(std::isinf(ExtractFloat(none, true, false)));
  std::string negNone = "-abc";
  EXPECT_EQ(ExtractFloat(negNone, true, true), -INFINITY);
  std::string bad = "2.3-4";
  // Text that has number characters but forms no valid number throws instead of giving infinity. A
  // lone "-" throws too, although ExtractInteger answers it with NoNumber.
  EXPECT_THROW(ExtractFloat(bad, true, false), EConvertError);
  std::string lone = "-";
  EXPECT_THROW(ExtractFloat(lone, false, false), EConvertError);
}

TEST(CommonFunc, SplittingAndKeyValues) {
  struct Case {
    bool direct, swap;
    const char* part;
    const char* rest;
  } cases[] = {{false, false, "b,c", "a"}, {true, false, "a,b", "c"}, {false, true, "a", "b,c"}};
  // With direct false the cut is at the first comma, with direct true at the last. The call
  // returns one side and leaves the other in t; swap exchanges the two, so "a" is returned and
  // "b,c" stays.
  for (const auto& c : cases) {
    std::string t = "a,b,c";
    EXPECT_EQ(SplitAtSeparator(t, ",", c.direct, c.swap), c.part);
    EXPECT_EQ(t, c.rest);
  }
  std::string t = "abc";
  EXPECT_EQ(SplitAtSeparator(t, ",", false, false), "");
  EXPECT_EQ(t, "abc");
  EXPECT_EQ(GetKeyValue("Mode:1, Edge:Rising", "Edge", "?"), "Rising");
  EXPECT_EQ(GetKeyValue("Mode:1, Edge:Rising", "Mode", "?"), "1");
  EXPECT_EQ(GetKeyValue("Mode:1", "Speed", "?"), "?");
}

TEST(CommonFunc, BitsAndTexts) {
  uint32_t v = 0;
  SetBit(v, 33);  // bit 1: the index wraps at 32
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(IsBitSet(v, 1));
  ClearBit(v, 1);
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(IsByteBitSet(0x80, 7));
  EXPECT_EQ(FloatToSignedStr(12), "+12");
  // Zero gets no sign; only values above it get the plus.
  EXPECT_EQ(FloatToSignedStr(0), "0");
  EXPECT_EQ(FloatToSignedStr(-9), "-9");
  EXPECT_EQ(FloatToSignedStr(0.5), "+0.5");
  EXPECT_EQ(QuoteTextComma("a"), "'a', ");
  EXPECT_EQ(GetParentFolder("/a/b/c"), "/a/b/");
  // A trailing slash does not count as a level of its own, and the result keeps one at its end.
  EXPECT_EQ(GetParentFolder("/a/b/c/"), "/a/b/");
}

TEST(CommonFunc, ListsFilesByExtensionInAnyCase) {
  TempDir dir;
  for (const char* n : {"one.yct", "TWO.YCT", "three.txt", "four.yct.yct"}) writeAll(dir.file(n), "");
  std::vector<std::string> list;
  ListFilesByExtension(dir.path().string() + "/", "*.yct", list, false);
  // The order is checked too: capitals sort before small letters. A doubled extension is dropped
  // entirely, so "four.yct.yct" is listed as "four".
  EXPECT_EQ(list, (std::vector<std::string>{"TWO", "four", "one"}));
  list.clear();
  ListFilesByExtension(dir.path().string() + "/", "YCT", list, true);
  // The pattern may also be a bare extension. With the last argument true, names end in a
  // small-letter ".yct" whatever the case on disk.
  EXPECT_EQ(list, (std::vector<std::string>{"TWO.yct", "four.yct", "one.yct"}));
}

TEST(ModuleToolRecords, TraceStartEntriesCarryTheirCountBeforeTheFirst) {
  TStartTVRecArr arr({{0, 3, 1}});
  const uint8_t* p = arr.Data();
  int32_t count;
  // The count lies in the four bytes just before the first entry, so Data() points past it; memcpy
  // reads it without relying on alignment.
  std::memcpy(&count, p - 4, 4);
  EXPECT_EQ(count, 1);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 3, 1}));
  TStatusRec s;
  // A nonzero fill shows which fields the reset clears and which it leaves: Kept must still hold
  // 0xAB afterwards.
  std::memset(&s, 0xAB, sizeof s);
  ResetStatusRec(s);
  // Packed fields are copied out before comparing.
  const uint8_t kept = s.Kept, last = s.Bytes[3];
  const uint32_t value = s.Value;
  EXPECT_EQ(kept, 0xAB);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(last, 0);
}
