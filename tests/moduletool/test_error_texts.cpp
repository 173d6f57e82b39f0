/*
 * Checks TErrorManager's lookups against tables of known cases: a reply's command, code and
 * specific byte give an error text, a request's first four bytes give a name, and a frame
 * identifier gives a message text. Inputs that have a text stand beside inputs that must give an
 * empty string, so an unknown combination is held to silence, not to a fallback text. Each test
 * builds its own manager and needs no call before the lookup.
 */
#include <gtest/gtest.h>

#include "moduletool/untCommon.h"

using namespace qdek::moduletool;

namespace {

struct ReplyCase {
  uint8_t command, code, specific;
  const char* text;
};

struct RequestCase {
  uint8_t b0, b1, b2, b3;
  const char* name;
};

}  // namespace

// A code has its meaning only together with its command: code 9 gives a text for 192 and none for
// 160 or 193. With code 255 the specific byte decides as well, so 23/255/2 has a text and 23/255/7
// has none.
TEST(ErrorTexts, RepliesGiveTheTextOfCommandAndCode) {
  const ReplyCase cases[] = {
      {23, 2, 0, "storage media access error"},
      {23, 255, 2, "incorrect mode"},
      {23, 255, 7, ""},
      {23, 0, 0, ""},
      {19, 255, 4, "incorrect rate index"},
      {19, 77, 0, "reserved for further use by CiA"},
      {17, 254, 0, "reserved for further use by CiA"},
      {17, 255, 3, ""},
      {192, 9, 0, "is not configured as an output"},
      {160, 9, 0, ""},
      {193, 9, 0, ""},
      {241, 12, 0, "another node is in calibration mode"},
      {240, 15, 0, "storage media access error"},
      {246, 23, 0, "incorrect data 3 parameter"},
      {179, 16, 0, "incorrect parameter"},
      {128, 3, 0, "security mode"},
      {136, 1, 0, "programming mode"},
      {131, 6, 0, "incorrect package\t"},
      {131, 13, 0, "wrong status in EEPROM"},
      {131, 14, 0, ""},
      {133, 6, 0, "not completed previous Start package"},
      {135, 10, 0, "not accepted Send Data"},
      {129, 1, 0, ""},
      {212, 1, 0, ""},
  };
  TErrorManager m;
  // The keys are printed as int because a uint8_t would be streamed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(m.ErrorText(c.command, c.code, c.specific), c.text)
        << int(c.command) << "/" << int(c.code) << "/" << int(c.specific);
}

// Channel number 40 has no name, so its place stays blank while the spaces around it are kept; the
// request is still named.
TEST(ErrorTexts, RequestsAreNamedWithPlaceholdersFilled) {
  const RequestCase cases[] = {
      {178, 0, 3, 8, "Channel Ain3 Frequency Config"},
      {178, 0, 40, 2, "Channel   Config"},
      {179, 0, 9, 20, "Inquire Parameter Channel TC1"},
      {176, 0, 31, 0, "Channel DAC7 ID Config"},
      {240, 5, 0, 0, "Number of saved calibration points of Channel"},
      {240, 9, 0, 0, ""},
      {133, 0, 0, 0, "Start package "},
      {135, 0, 0, 0, "End package "},
      {4, 1, 0, 0, ""},
      {96, 0, 0, 0, ""},
      {212, 0, 0, 0, "Inquire Software version"},
      {146, 4, 2, 0, "Set Revision Number"},
  };
  TErrorManager m;
  for (const auto& c : cases) EXPECT_EQ(m.CommandName(c.b0, c.b1, c.b2, c.b3), c.name) << int(c.b0);
}

TEST(ErrorTexts, OnlyTheCalibrationPointFrameHasAMessageText) {
  TErrorManager m;
  EXPECT_EQ(m.SignalText(0x2F3), "Set Calibration Point");
  EXPECT_EQ(m.SignalText(0x3E0), "");
  EXPECT_EQ(m.SignalText(0x81), "");
}

TEST(ErrorTexts, EveryDataCommandCarriesTheSharedCodes) {
  TErrorManager m;
  for (uint8_t c :
       {160, 162, 164, 166, 168, 170, 172, 174, 192, 240, 241, 214, 242, 244, 245, 246, 176, 177, 178, 179}) {
    EXPECT_EQ(m.ErrorText(c, 1, 0), "channel is not supported") << int(c);
    EXPECT_EQ(m.ErrorText(c, 20, 0), "incorrect data parameter") << int(c);
    // Two truth values are compared: code 11 must have a text for 240 and 241 and must be empty
    // for the other commands.
    EXPECT_EQ(m.ErrorText(c, 11, 0).empty(), c != 240 && c != 241) << int(c);
  }
  EXPECT_EQ(m.ChannelNames().size(), 32u);
  EXPECT_EQ(m.ParamTypeNames().size(), 13u);
}
