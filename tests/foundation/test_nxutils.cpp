/*
 * Exercises the program-wide nxUtils object: its message channels, temporary folder and file
 * names, number tests and dumps, message boxes and key filter. Its settings outlive a test, so the
 * tests that change the message switch, the temporary folder, the box colour or the previous
 * handler put them back at the end. Messages and dialogs are caught by recorders, so nothing waits
 * for a user.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "NxCapture.h"
#include "TestSupport.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"

using qdektest::NxCapture;
using qdektest::TempDir;

TEST(NxUtils, ChannelsReachListenersOnlyWhenEnabled) {
  NxCapture capture;
  nxUtils.ShowError("e1");
  nxUtils.ShowWarning("w1");
  nxUtils.ShowInfo("i1");
  nxUtils.EnableMessages(false);
  nxUtils.ShowError("e2");
  nxUtils.ShowWarning("w2");
  // Texts shown while messages are off are dropped, not queued: switching them on again delivers
  // neither "e2" nor "w2".
  nxUtils.EnableMessages(true);
  EXPECT_EQ(capture.errors, std::vector<std::string>{"e1"});
  EXPECT_EQ(capture.warnings, std::vector<std::string>{"w1"});
  EXPECT_EQ(capture.infos, std::vector<std::string>{"i1"});
}

TEST(NxUtils, TempFolderAbsoluteAndRelative) {
  std::string saved = nxUtils.TempFolder();
  TempDir dir;
  // The folder is created at once and its trailing slashes are reduced to one.
  nxUtils.SetTempFolder(dir.file("cache") + "//");
  EXPECT_EQ(nxUtils.TempFolder(), dir.file("cache") + "/");
  EXPECT_TRUE(DirectoryExists(dir.file("cache")));

  // A folder that cannot be made keeps the previous setting.
  nxUtils.SetTempFolder(dir.file("no/such/parent"));
  EXPECT_EQ(nxUtils.TempFolder(), dir.file("cache") + "/");

  nxUtils.SetTempFolder("  qdek-test-temp  ");
  // A relative name is trimmed and kept as given; GetTempFolder resolves it against the program
  // folder and adds the slash.
  EXPECT_EQ(nxUtils.TempFolder(), "qdek-test-temp");
  EXPECT_EQ(nxUtils.GetTempFolder(), ProgramFolder() + "qdek-test-temp/");
  // This folder lies outside the TempDir, so it has to be removed by hand.
  RemoveDir(ProgramFolder() + "qdek-test-temp");
  nxUtils.SetTempFolder(saved);
}

TEST(NxUtils, TempFileNamesAreDrawnExclusively) {
  std::string saved = nxUtils.TempFolder();
  TempDir dir;
  nxUtils.SetTempFolder(dir.path().string());
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string n = nxUtils.GetTempFileName(".ydd");
    // The length is the folder, one slash, 20 random letters and the 4 characters of ".ydd". It is
    // asserted because the substr calls below rely on it.
    ASSERT_EQ(n.size(), dir.path().string().size() + 1 + 20 + 4);
    EXPECT_EQ(n.substr(n.size() - 4), ".ydd");
    for (char c : ExtractFileName(n).substr(0, 20)) EXPECT_TRUE(c >= 'a' && c <= 'z');
    // The name is taken: the file exists, so nobody else can draw it.
    EXPECT_TRUE(FileExists(n));
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 50u);
  // A folder that does not exist gives an empty name, so callers must check for one.
  EXPECT_EQ(nxUtils.GetRandomFileName(dir.file("missing/"), ".x", 5), "");
  nxUtils.SetTempFolder(saved);
}

TEST(NxUtils, NanTestsAndDumps) {
  EXPECT_TRUE(TnxUtils::IsNanDouble(std::numeric_limits<double>::quiet_NaN()));
  // Infinities count as NaN here, so the test really means "not finite"; the largest finite double
  // still passes as a number.
  EXPECT_TRUE(TnxUtils::IsNanDouble(INFINITY));
  EXPECT_TRUE(TnxUtils::IsNanDouble(-INFINITY));
  EXPECT_FALSE(TnxUtils::IsNanDouble(std::numeric_limits<double>::max()));
  EXPECT_TRUE(TnxUtils::IsNanSingle(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(TnxUtils::IsNanSingle(1.0f));
  const uint8_t bytes[] = {0x41, 0x00, 0x7E, 0x7F, 0x20};
  // Text mode writes one character per byte and a space for unprintable ones such as 0x00 and
  // 0x7F; 0x7E is the last printable code. Hex mode writes two capital digits per byte without
  // separators.
  EXPECT_EQ(TnxUtils::BufferToText(bytes, 5, true), "A ~  ");
  EXPECT_EQ(TnxUtils::BufferToText(bytes, 5, false), "41007E7F20");
}

TEST(NxUtils, MessageBoxRoutineCarriesPositionAndColour) {
  THeadlessMessageService recorder;
  TScopedMessageService scope(recorder);
  // The queued answer serves the first dialog only; the second, with none queued, comes back as
  // mrOk.
  recorder.QueueAnswer(mrYes);
  EXPECT_EQ(nxUtils.HookedMessageDlgPosHelp("Q", mtConfirmation, {mbYes, mbNo}, 0, 100, -1, ""), mrYes);
  MessageBoxColor = 0x00FF00;
  EXPECT_EQ(MessageDlg("Fail", mtError, {mbOK}), mrOk);
  // The colour is global and applies to every box shown while it is set; -1 means none, as it does
  // for an unset coordinate.
  MessageBoxColor = -1;
  ASSERT_EQ(recorder.Requests().size(), 2u);
  EXPECT_EQ(recorder.Requests()[0].X, 100);
  EXPECT_EQ(recorder.Requests()[0].Y, -1);
  EXPECT_EQ(recorder.Requests()[0].Color, -1);
  EXPECT_EQ(recorder.Requests()[1].Color, 0x00FF00);
  EXPECT_EQ(recorder.Requests()[1].X, -1);
}

TEST(NxUtils, AltKeyFilter) {
  struct Case {
    uint32_t message;
    uintptr_t key;
    bool handled;
  } cases[] = {
      {WM_KEYDOWN, VK_MENU, true}, {WM_SYSKEYUP, VK_MENU, true}, {WM_KEYDOWN, 'A', false}, {WM_SYSKEYDOWN, 'F', false}};
  int passedOn = 0;
  nxUtils.PreviousMessageHandler = [&](TMsg&, bool&) { ++passedOn; };
  for (const auto& c : cases) {
    TMsg m{c.message, c.key, 0};
    // The flag starts as the opposite of the expected value, so the case passes only if AppMessage
    // really writes it.
    bool handled = !c.handled;
    nxUtils.AppMessage(m, handled);
    EXPECT_EQ(handled, c.handled);
  }
  // Another message leaves the flag alone and goes on to the previous handler.
  TMsg other{0x200, 0, 0};
  bool handled = false;
  nxUtils.AppMessage(other, handled);
  EXPECT_FALSE(handled);
  // The two Alt key messages stop at the filter; 'A', 'F' and the other message go on, which makes
  // 3.
  EXPECT_EQ(passedOn, 3);
  // The handler refers to the local passedOn, so it must be removed before this test returns.
  nxUtils.PreviousMessageHandler = nullptr;
}
