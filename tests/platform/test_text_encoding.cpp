#include <gtest/gtest.h>

#include <string>

#include "platform/TextEncoding.h"

TEST(TextEncoding, Utf16RoundTripsEveryPlaneAndReplacesWhatIsNotText) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"ASCII", "abc", u"abc"},
      {"two bytes",
       "\xC2\xB0"
       "C",
       u"\u00B0C"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_TRUE(IsValidUtf8(c.utf8));
  }
  // A lone surrogate and bytes that start no sequence become U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidUtf8(bad));
  }
}

TEST(TextEncoding, Cp1252HighRangeAndCodePointCounts) {
  EXPECT_EQ(Windows1252ToUtf8("\x80\x81\xB0\xFF"), "\xE2\x82\xAC\xEF\xBF\xBD\xC2\xB0\xC3\xBF");
  // Back again; a character the code page lacks becomes "?", bytes that are
  // no UTF-8 are kept as they are.
  EXPECT_EQ(Utf8ToWindows1252("\xE2\x82\xAC\xC2\xB0\xC3\xBF\xE2\x86\x92\x9D"), "\x80\xB0\xFF?\x9D");
  EXPECT_EQ(Utf8Length("\xE2\x82\xAC"
                       "a\xF0\x9F\x98\x80"),
            3u);
  // Where each code point starts; an index past the last one is the end.
  const std::string mixed =
      "\xE2\x82\xAC"
      "a\xF0\x9F\x98\x80";
  for (const auto& [index, offset] : {std::pair<size_t, size_t>{0, 0}, {1, 3}, {2, 4}, {3, 8}, {9, 8}})
    EXPECT_EQ(Utf8Offset(mixed, index), offset) << index;
  std::string out;
  AppendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}
