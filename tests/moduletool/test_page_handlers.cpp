/*
 * Checks how page controls turn numbers into text and back: cell centering, range lists, rate
 * codes and CAN identifier boxes. The identifier tests pass a TIdCombo through TIdComboRules in
 * the order enter, change, exit, because a refused exit falls back on the text the box had at
 * entry. Refusals are read from the TStatusMessageList the rules were built on.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "moduletool/TModuleTool.h"
#include "moduletool/TPageHandlers.h"
#include "moduletool/TStatusMessageList.h"

using namespace qdek::moduletool;

TEST(PageHandlers, CenterCellTextLinesUpTheUnits) {
  // Outer blanks are trimmed before padding, and the two-byte degree sign counts as one character.
  // The literals are split after \xB0 because a hex escape takes in all hex digits behind it, and
  // C is one.
  const std::pair<const char*, const char*> cases[] = {
      {"+12 V", "     +12 V"},
      {"-9 V", "        -9 V"},
      {"  +100 \xC2\xB0"
       "C ",
       "   +100 \xC2\xB0"
       "C"},
      {"+1200 \xC2\xB0"
       "C",
       " +1200 \xC2\xB0"
       "C"},  // eight characters: one blank
      {"-5", "            -5"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(CenterCellText(text), shown) << text;
}

TEST(PageHandlers, SoftwareRangeItemsFollowHardwareVersionAndRange) {
  EXPECT_EQ(SoftwareRangeItems(402, 0),
            (std::vector<std::string>{"-36V +36V  Range 1", "-18V +18V  Range 2", "-9V +9V    Range 3"}));
  EXPECT_EQ(SoftwareRangeItems(402, 1)[0], "-72V +72V  Range 1");
  // The voltage part is padded to eleven characters; "-150V +150V" fills them all, so no blank is
  // left before "Range 1".
  EXPECT_EQ(SoftwareRangeItems(303, 1)[0], "-150V +150VRange 1");
  EXPECT_EQ(SoftwareRangeItems(403, 0)[2], "-10V +10V  Range 3");
}

// Rate codes: i x 10^k ms as high nibble i and low nibble k + 1; a low
// nibble of 11 or more gives more milliseconds than 32 bits hold.
TEST(PageHandlers, RateCodesBothWays) {
  // 0x53 is 5 x 10^2 = 500. The formula gives 0.1 ms for 0x10, which comes out as 1 instead.
  const std::pair<uint8_t, uint64_t> codes[] = {
      {0x53, 500}, {0x11, 1}, {0x10, 1}, {0x14, 1000}, {0x1B, 10000000000ull}, {0x9F, 900000000000000ull}};
  for (const auto& [code, ms] : codes) EXPECT_EQ(RateCodeToMs(code), ms) << int(code);
  EXPECT_EQ(RateCodeFromText("500 ms"), 0x53);
  EXPECT_EQ(RateCodeFromText("1 ms"), 0x11);
  // 21 is 0x15, by the formula 1 x 10^4 = 10000 ms.
  EXPECT_EQ(RateCodeFromText("Not Use"), 21);
}

TEST(PageHandlers, IdentifierHistoryStaysInNumericOrder) {
  TIdCombo combo{"ecbADC_ID03", "", {"0x100", "0x2F0"}, -1};
  InsertIdItem(combo, "0x181");
  // Inserting an identifier the list already holds adds no second entry.
  InsertIdItem(combo, "0x181");
  InsertIdItem(combo, "0x7FF");
  EXPECT_EQ(combo.Items, (std::vector<std::string>{"0x100", "0x181", "0x2F0", "0x7FF"}));
  EXPECT_EQ(combo.ItemIndex, 3);
  RemoveIdItem(combo, "0x181");
  EXPECT_EQ(combo.Items, (std::vector<std::string>{"0x100", "0x2F0", "0x7FF"}));
  EXPECT_EQ(combo.Text, "0x100");
}

TEST(PageHandlers, UniquenessIsCheckedOnceAfterEntry) {
  TStatusMessageList status;
  TIdComboRules rules(status);
  TIdCombo edited{"ecbADC_ID03", "0x181", {}, -1};
  const TIdCombo other{"ecbADC_ID47", "0x182", {}, -1};
  rules.eComboIDEnter(edited);
  edited.Text = "182";
  // The list includes the edited box itself, which must not count as its own duplicate.
  rules.eComboIDExit(edited, {&other, &edited}, false);
  EXPECT_EQ(edited.Text, "0x181");
  EXPECT_EQ(status.Entries().back().Comment, "CAN ID 0x182 exists.");
  // Values that come from the module are not checked against the page.
  edited.Text = "0x182";
  // No eComboIDEnter precedes this exit, so the duplicate 0x182 is left standing.
  rules.eComboIDExit(edited, {&other}, false);
  EXPECT_EQ(edited.Text, "0x182");
}

// An identifier box takes any identifier a standard or extended frame can
// carry, except those the modules reserve and those another box of the page
// uses; the box keeps its text at entry when it refuses one.
TEST(PageHandlers, IdentifierBoxRulesTakeTwentyNineBits) {
  const std::string range = "'ADC (0-3) CAN ID' takes a CAN ID from 0x1 to 0x1FFFFFFF: ";
  struct Case {
    const char* typed;
    const char* shown;
    uint8_t type;  // the status entry written, 0 none
    std::string comment;
  };
  // Accepted text is normalised to 0x, upper case and no leading zeros. The range and illegal
  // messages quote the text as typed.
  const Case cases[] = {
      {"18ff1234", "0x18FF1234", 0, ""},
      {"0x1FFFFFFF", "0x1FFFFFFF", 0, ""},
      {"0x00000800", "0x800", 0, ""},
      {"1", "0x1", 0, ""},
      {"0x20000000", "0x181", smError, range + "0x20000000 is refused."},
      {"FFFFFFFF", "0x181", smError, range + "FFFFFFFF is refused."},
      {"123456789AB", "0x181", smError, range + "123456789AB is refused."},
      {"0", "0x181", smError, "Illegal CAN ID 0"},
      {"0x81", "0x181", smError, "Illegal CAN ID 0x81"},
      {"7E4", "0x181", smError, "Illegal CAN ID 7E4"},
      {"7e5", "0x181", smError, "Illegal CAN ID 7e5"},
      {"0x18FF1235", "0x181", smWarning, "CAN ID 0x18FF1235 exists."},
      {"1g", "0x181", smEdit, "Not a hexidecimal value."},
  };
  const TIdCombo other{"ecbTC_ID03", "0x18FF1235", {}, -1};
  for (const auto& c : cases) {
    TStatusMessageList status;
    TIdComboRules rules(status);
    TIdCombo box{"ecbADC_ID03", "0x181", {"0x181"}, 0};
    rules.eComboIDEnter(box);
    box.Text = c.typed;
    // A change that returns false skips the exit, yet the box must still show its entry text.
    if (rules.eComboIDChange(box)) rules.eComboIDExit(box, {&other, &box}, false);
    EXPECT_EQ(box.Text, c.shown) << c.typed;
    if (c.type == 0) {
      EXPECT_TRUE(status.Entries().empty()) << c.typed;
      // An accepted identifier also joins the history in its normalised form.
      EXPECT_NE(std::find(box.Items.begin(), box.Items.end(), c.shown), box.Items.end()) << c.typed;
      continue;
    }
    ASSERT_EQ(status.Entries().size(), 1u) << c.typed;
    EXPECT_EQ(status.Entries()[0].MsgType, c.type) << c.typed;
    EXPECT_EQ(status.Entries()[0].Comment, c.comment) << c.typed;
  }
}
