/*
 * Checks the status message list, its saved text form, the progress counter and the firmware
 * version test. Messages go in through AddStatusMessage and come out as Entries, as SaveLines or
 * as a file. The clock is passed in, so times and file names are the same on every run.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "moduletool/TStatusMessageList.h"

using namespace qdek::moduletool;

namespace {

TStatusMessageList::TClock fixedClock() {
  // The first three numbers appear as 09:05:07, the last three as 03-11-26 in the file name.
  return [] { return TClockTime{9, 5, 7, 3, 11, 2026}; };
}

}  // namespace

TEST(StatusList, SavedFileOfOneMessage) {
  qdektest::TempDir dir;
  TStatusMessageList list(fixedClock());
  list.AddStatusMessage("Load Calibration", "0x7E4", smDone, "Calibration table was loaded.");
  EXPECT_EQ(list.ProposedFileName(), "Status_Messages_03-11-26.txt");
  ASSERT_TRUE(list.SaveToFile(dir.file(list.ProposedFileName())));
  const std::string header =
      "Type    Ident     Data                      Comment                                                     Time    "
      "    ";
  const std::string message =
      "Done    0x7E4     Load Calibration          Calibration table was loaded.                               "
      "09:05:07    ";
  // The columns are 8, 10, 26, 60 and 12 characters wide, 116 in all.
  ASSERT_EQ(header.size(), 116u);
  EXPECT_EQ(qdektest::readAll(dir.file("Status_Messages_03-11-26.txt")),
            header + "\r\n" + std::string(116, '-') + "\r\n" + message + "\r\n");
}

TEST(StatusList, EntriesTypesAndLongTextsStayWhole) {
  TStatusMessageList list(fixedClock());
  list.AddStatusMessage("", "", smNoReply, "NOT responding");
  list.AddStatusMessage(std::string(30, 'd'), "", smError, "x");
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(list.Entries()[0].Icon, 10);
  EXPECT_EQ(list.Entries()[0].TypeName, "");
  EXPECT_EQ(list.Entries()[1].TypeName, "Error");
  EXPECT_EQ(list.SaveLines()[3].substr(18, 31), std::string(30, 'd') + "x");

  list.SetStatusMessagesOn(false);
  // Messages added while the list is off are dropped, not held back for later.
  list.AddStatusMessage("", "", smInfo, "dropped");
  EXPECT_EQ(list.Entries().size(), 2u);
  list.ResetStatusList();
  EXPECT_FALSE(list.HasMessages());
}

TEST(StatusList, ProgrammingScrollsOncePerThousandButHintsAtOnce) {
  TStatusMessageList list(fixedClock());
  int scrolls = 0;
  list.OnScroll = [&] { ++scrolls; };
  list.AddStatusMessage("", "", smInfo, "a");
  EXPECT_EQ(scrolls, 1);
  list.SetProgramming(true);
  scrolls = 0;
  for (int i = 0; i < 2500; ++i) list.AddStatusMessage("", "", smTrace, "t");
  // 2500 messages hold two full thousands; the last 500 cause no scroll.
  EXPECT_EQ(scrolls, 2);
  list.AddStatusMessage("", "", smHint, "hint");
  EXPECT_EQ(scrolls, 3);
}

TEST(StatusList, ProgressMovesEveryDividerSteps) {
  TProgress p;
  p.ProgressStart(3000);
  for (int i = 1; i <= 25; ++i) p.ProgressStep(i);
  // A maximum of 3000 gives a divider of 10, so 25 steps move the bar at 10 and 20.
  EXPECT_EQ(p.Moves(), 2);
  EXPECT_EQ(p.Position(), 20);
  EXPECT_TRUE(p.Visible());
  // The pairs sit on both sides of a limit: 5000 still takes 10, 5001 takes 50.
  const std::pair<int, int> dividers[] = {{100, 1},     {101, 10},    {5000, 10},    {5001, 50},
                                          {10001, 100}, {50001, 500}, {100001, 1000}};
  for (auto [max, divider] : dividers) {
    p.ProgressStart(max);
    EXPECT_EQ(p.Divider(), divider) << max;
  }
}

TEST(StatusList, FirmwareVersionTest) {
  // The part after the point compares as a whole number, so 5.100 is above 5.26. "0" and an empty
  // text pass as well.
  const std::pair<const char*, bool> cases[] = {{"5.26", true},  {"5.30", true}, {"5.14", false}, {"5.09", false},
                                                {"5.25", false}, {"0", true},    {"", true},      {"5.100", true}};
  for (auto [text, expected] : cases) EXPECT_EQ(FirmwareAtLeast526(text), expected) << text;
}
