// Every device type against its vendor library lacking an entry point the
// init needs. Each case runs a host of its own beside that library and
// compares what happened, in order: the library loaded and let go, the
// result and channels of two inits, and any message shown. Two inits show
// whether a failed init leaves a library behind and whether the next one
// tries it again.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace qdektest {
namespace {

struct MissingEntryCase {
  const char* folder;  // beside the host: the library without the entry point named here
  int type;
  const char* argument;  // "<folder>" stands for the case's folder, "<cfg>" for a FlexRay configuration
  const char* expected;
};

void PrintTo(const MissingEntryCase& c, std::ostream* os) { *os << c.folder; }

class MissingEntryTest : public ::testing::TestWithParam<MissingEntryCase> {};

const MissingEntryCase kCases[] = {
    // A required entry point missing: let go at load and never tried again.
    {"without_CANdoTransmit", 0, "",
     "CANdo (loaded)\nCANdo (unloaded)\n"
     "init 0 -1 -1\n"
     "init 0 -1 -1\n"},
    // A missing entry point is counted, the library used as bound; every init loads it afresh.
    {"without_canOpenChannel", 1, "",
     "canlib32 (loaded)\n"
     "canlib32 (unloaded)\ncanlib32 (loaded)\ninit 0 -1 -1\n"
     "canlib32 (unloaded)\ncanlib32 (loaded)\ninit 0 -1 -1\n"},
    {"without_km_can_bitrate", 3, "",
     "komodo (loaded)\nkomodo (unloaded)\ninit 0 -1 -1\n"
     "komodo (loaded)\nkomodo (unloaded)\ninit 0 -1 -1\n"},
    {"without_PassThruOpen", 4, "<folder>/simj2534.so",
     "j2534 (loaded)\nj2534 (unloaded)\ninit 0 -1 -1\n"
     "j2534 (loaded)\nj2534 (unloaded)\ninit 0 -1 -1\n"},
    // Only a library that cannot be loaded shows the message box.
    {"without_ncdTransmit", 5, "",
     "vcndrvms (loaded)\nvcndrvms (unloaded)\ninit 0 -1 -1\n"
     "vcndrvms (loaded)\nvcndrvms (unloaded)\ninit 0 -1 -1\n"},
    {"without_xlCanTransmit", 6, "",
     "vcndrvms (loaded)\nvcndrvms (unloaded)\ninit 0 -1 -1\n"
     "vcndrvms (loaded)\nvcndrvms (unloaded)\ninit 0 -1 -1\n"},
    // Bound at load; the board that does not start is closed and the library let go.
    {"without_CANPC_start_chip", 8, "",
     "canusb (loaded)\ncanusb (unloaded)\ninit 0 -1 -1\n"
     "canusb (loaded)\ncanusb (unloaded)\ninit 0 -1 -1\n"},
    // The card's second channel fails alone; the first opens.
    {"without_CANPC_initialize_chip2", 9, "",
     "cancard (loaded)\ninit 1 0 -1\n"
     "cancard (unloaded)\ncancard (loaded)\ninit 1 0 -1\n"},
    // Bound at load for the life of the process; a channel that does not open fails the init.
    {"without_linOpenChannel", 10, "",
     "linlib (loaded)\n"
     "init 0 -1 -1\n"
     "init 0 -1 -1\n"},
    {"without_PassThruConnectFR", 12, "<cfg>",
     "QLNK32 (loaded)\nQLNK32 (unloaded)\ninit 0 -1 -1\n"
     "QLNK32 (loaded)\nQLNK32 (unloaded)\ninit 0 -1 -1\n"},
};

INSTANTIATE_TEST_SUITE_P(EveryType, MissingEntryTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.folder); });

TEST_P(MissingEntryTest, EndsTheInitAsTheTypeDoesAndLetsTheLibraryGo) {
  const MissingEntryCase& c = GetParam();
  TempDir dir;
  const std::string folder = std::string(QDEK_BINARY_DIR) + "/bin/" + c.folder;
  std::string argument = c.argument;
  if (argument == "<cfg>") {
    argument = dir.file("fr.cfg");
    writeAll(argument, std::string(80, '\0'));
  } else if (argument.rfind("<folder>", 0) == 0) {
    argument = folder + argument.substr(8);
  }
  RunResult r = run(folder + "/tessbus_missing_entry_host " + std::to_string(c.type) + " " + argument + " 2>&1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, c.expected);
}

// A vendor library that cannot be loaded is reported in a box with the
// library's caption, at every init that tries it; the Vector libraries'
// boxes carry the warning sign. The host runs beside the CANdo library alone.
TEST(MissingLibraryTest, BoxesCarryTheLibrarysCaptionAndIcon) {
  struct Case {
    int type;
    const char* argument;
    const char* message;
  } cases[] = {
      {1, "", "message Kvaser Device Error !: CANLIB32.DLL  NOT FOUND.\n"},
      {4, "/none.so", "message PassThru Device Error: PassThru Device Dynamic Library not found\n"},
      {5, "", "message [warning] CAN DRIVER: Dynamic CAN Library - not found\n"},
      {6, "", "message [warning] XL API: Dynamic XL Driver Library - not found (vcndrvms.dll)\n"},
  };
  const std::string folder = std::string(QDEK_BINARY_DIR) + "/bin/without_CANdoTransmit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string argument = *c.argument ? folder + c.argument : "";
    RunResult r = run(folder + "/tessbus_missing_entry_host " + std::to_string(c.type) + " " + argument + " 2>&1");
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string once = std::string(c.message) + "init 0 -1 -1\n";
    EXPECT_NE(r.out.find(once + once), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace qdektest
