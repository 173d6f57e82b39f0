#include <gtest/gtest.h>

#include "moduletool/TPageHandlers.h"
#include "moduletool/TStatusMessageList.h"

using namespace qdek::moduletool;

TEST(PageHandlers, CenterCellTextLinesUpTheUnits) {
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
  EXPECT_EQ(SoftwareRangeItems(303, 1)[0], "-150V +150VRange 1");
  EXPECT_EQ(SoftwareRangeItems(403, 0)[2], "-10V +10V  Range 3");
}

TEST(PageHandlers, IdentifierHistoryStaysInNumericOrder) {
  TIdCombo combo{"ecbADC_ID03", "", {"0x100", "0x2F0"}, -1};
  InsertIdItem(combo, "0x181");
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
  rules.eComboIDExit(edited, {&other, &edited}, false);
  EXPECT_EQ(edited.Text, "0x181");
  EXPECT_EQ(status.Entries().back().Comment, "CAN ID 0x182 exists.");
  // Values that come from the module are not checked against the page.
  edited.Text = "0x182";
  rules.eComboIDExit(edited, {&other}, false);
  EXPECT_EQ(edited.Text, "0x182");
}
