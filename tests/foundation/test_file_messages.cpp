// A reader's messages about the file it reads name the file: its name without
// folder in double quotes before the text, unless the text names it already.
#include <gtest/gtest.h>

#include <thread>

#include "NxCapture.h"
#include "foundation/CUnitNXUtils.h"
#include "foundation/FileMessages.h"
#include "foundation/LastFailure.h"

TEST(FileMessages, AMessageAboutAFileNamesItOnce) {
  const struct {
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
      {"/data/run7.yvd", "DAQ block cannot be read.", "\"run7.yvd\": DAQ block cannot be read."},
      // Texts that name the file already, quoted, with its folder or at the end.
      {"/data/run7.yvd", "File \"run7.yvd\" cannot be opened: not a regular file.",
       "File \"run7.yvd\" cannot be opened: not a regular file."},
      {"/data/a.csv", "File /data/a.csv, line 7: the row has 3 fields.",
       "File /data/a.csv, line 7: the row has 3 fields."},
      {"/data/a.csv", "File named /data/a.csv does not exist.", "File named /data/a.csv does not exist."},
      // A longer name that holds the file's name is another file.
      {"/data/a.pin", "Channel of data.pin is cut.", "\"a.pin\": Channel of data.pin is cut."},
      {"/data/a.pin", "Channel of a.pins is cut.", "\"a.pin\": Channel of a.pins is cut."},
      // No file, no name.
      {"", "PIN structure cannot be read.", "PIN structure cannot be read."},
  };
  for (const auto& c : cases) EXPECT_EQ(FileMessage(c.file, c.text), c.message) << c.text;
}

TEST(FileMessages, ErrorsAndWarningsDuringACallOnAFileNameItAndTheObjectKeepsThem) {
  qdektest::NxCapture capture;
  TLastFailure failure;
  {
    TFailureScope call(failure);
    TFileMessageScope file("/data/run7.yvd");
    nxUtils.ShowError("DAQ block cannot be read.");
    nxUtils.ShowWarning("End marker of event table not found.");
    nxUtils.ShowInfo("Loading file canceled. File is already loaded.");
    // The reader's own working copy, opened on the way, is still the file given.
    TFileMessageScope copy("/tmp/run7 (cached 1).ydf");
    nxUtils.ShowError("Index file cannot be created.");
  }
  nxUtils.ShowError("outside any call");
  EXPECT_EQ(capture.errors,
            (std::vector<std::string>{"\"run7.yvd\": DAQ block cannot be read.",
                                      "\"run7.yvd\": Index file cannot be created.", "outside any call"}));
  EXPECT_EQ(capture.warnings, std::vector<std::string>{"\"run7.yvd\": End marker of event table not found."});
  EXPECT_EQ(capture.infos, std::vector<std::string>{"Loading file canceled. File is already loaded."});
  EXPECT_EQ(failure.Text(), "\"run7.yvd\": DAQ block cannot be read. \"run7.yvd\": Index file cannot be created.");
}

TEST(FileMessages, ACallOnAnotherThreadNamesItsOwnFile) {
  qdektest::NxCapture capture;
  TFileMessageScope file("/data/a.mat");
  nxUtils.ShowError("Motorola byte order is not supported!");
  // This thread waits while the other one reports.
  std::thread other([] {
    nxUtils.ShowError("outside any call");
    TFileMessageScope own("/data/b.pin");
    nxUtils.ShowError("PIN structure cannot be read.");
  });
  other.join();
  EXPECT_EQ(capture.errors, (std::vector<std::string>{"\"a.mat\": Motorola byte order is not supported!",
                                                      "outside any call", "\"b.pin\": PIN structure cannot be read."}));
}
