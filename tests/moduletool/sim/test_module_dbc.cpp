/*
 * Exports the pages of simulated modules to DBC files, reads those files back and imports them,
 * and checks that identifiers, rates, scaling, conversion tables, formulas and channel names
 * survive the trip. A test starts the simulated bus, has the tool scan for modules, then builds a
 * TModuleDbc over the tool, a DBC project and the status log. Callbacks stand in for the save
 * dialog, the yes/no question and the date, so an export runs unattended under predictable file
 * names. Results are read from a second TDBCProcess, from the tool's pages and tables, or from the
 * status entries.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ModuleSimFixture.h"
#include "foundation/CommonFunc.h"
#include "moduletool/TModuleDbc.h"
#include "moduletool/TModuleSettings.h"
#include "platform/Files.h"
#include "tools/DBCProcess.h"

using namespace qdek::moduletool;
using qdektest::ModuleSim;
using qdektest::writeAll;

namespace {

// Fixture that adds the DBC side to ModuleSim. The exporter exists once startOne() or the test
// itself has created it, so a test must do one of the two before it touches dbcTool.
class ModuleDbc : public ModuleSim {
 public:
  // Brings up one module and loads its values into the pages. The scan comes before Load so that
  // there is a known node to read, and the table folder is created and set before anything stores
  // a table.
  void startOne() {
    start({1});
    tool->ForceScanOnNextPing();
    tool->PingModules();
    folders.ConvTables = dir.file("tables/");
    CreateDir(folders.ConvTables);
    tool->ConvTables.SetFolders(folders);
    tool->SetPage(pcAnalog);
    tool->Load();
    dbcTool = std::make_unique<TModuleDbc>(*tool, dbc, status);
    // A fixed date keeps the proposed file names comparable on whatever day the tests run.
    dbcTool->DateText = [] { return std::string("14-12-26"); };
    // Replaces the save dialog: notes the proposed name for the test to check and accepts it
    // inside the test's own directory.
    dbcTool->ChooseSaveFile = [this](const std::string&, const std::string& proposed, bool) {
      proposals.push_back(proposed);
      return dir.file(proposed);
    };
  }

  // A table on ADC 2, a formula on pin 1 (frequency), names on ADC 3, TC 5
  // and digital input 2.
  void configure() {
    // The points go in out of order on purpose. 1234.56 is added first but comes out as the second
    // point, after 0, which the export and import tests check at index 1.
    auto& conv = tool->ConvTables;
    TConvTableData t;
    t.Name = "Oil";
    t.XUnits = "mV";
    t.YUnits = "bar";
    conv.StoreTable(t, -1);
    for (auto [x, y] : {std::pair{1234.56, 20.0}, {0.0, 0.0}, {5000.0, 12.5}}) {
      TConvTablePoint p{x, y};
      conv.AddPoint(p, 0);
    }
    conv.AssignTable("Oil", 2, -1);
    TFormulaData f;
    f.Use = true;
    f.UnitsY = "l/min";
    // Coefficients run from the constant upwards, so this is y = 2 + 0.5x. The export turns it
    // into offset 2 and factor 0.5.
    f.Coefficients = {2, 0.5};
    f.Count = 2;
    conv.StoreFormula(f, 8, -1);
    // Channel numbers count through the whole module: 3 is ADC_3, 16 is TC_5 and 20 is
    // Inputs_PIN2. The comma in this name matters, because commas separate the fields of an
    // exported comment and the export has to drop it.
    tool->Scope.SetChannelName("Oil temp, sump", 0, 3);
    tool->Scope.SetChannelName("Coolant", 0, 16);
    tool->Scope.SetChannelName("Door", 0, 20);
    tool->Pages.Pins[0].Function = "Frequency";
    tool->Pages.Pins[1].Function = "RPM";
    tool->Pages.Pins[1].EdgeIndex = 1;
    tool->Pages.Pins[2].OutModeIndex = 1;
    // Range indexes count from 0 while the file counts from 1: hardware index 1 is written as "Hw
    // Range: 2" and software index 0 as "Sw Range: 1". The thermocouple index below is written
    // unchanged, 2 as "TC Type: 2".
    tool->Pages.HwRangeIndex = 1;
    tool->Pages.SwRangeIndex[5] = 0;
    tool->Pages.TcTypeIndex = 2;
    tool->Pages.Groups[0].RateText = "1000 ms";
  }

  TFolders folders;
  // The project the export builds in memory. It can still be inspected when writing the file
  // failed.
  TDBCProcess dbc;
  std::unique_ptr<TModuleDbc> dbcTool;
  // The names offered to the save callback, in the order they were asked for.
  std::vector<std::string> proposals;
};

// Reads in binary mode so that line ends arrive as they stand in the file. A file that cannot be
// opened gives an empty string, which makes the searches for expected text fail.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(ModuleDbc, OneModuleExportCarriesLayoutScalingAndTheToolsItems) {
  startOne();
  configure();
  dbcTool->Export();
  const std::string sn = tool->Pages.SerialNumber;
  // An assertion rather than an expectation, as are the checks on WrittenFiles: what follows uses
  // the written file and would index an empty list without it.
  ASSERT_EQ(proposals, std::vector<std::string>{"Q-Dek_Cal_14-12-26_SN_" + sn + ".dbc"});
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 1u);
  EXPECT_EQ(comments(smDone), std::vector<std::string>{"The Configuration was saved"});
  // An export must leave its working state as it found it: the flag is down again and the default
  // extension reads "txt". The failed export further down is held to the same.
  EXPECT_FALSE(dbcTool->FDbcExporting);
  EXPECT_EQ(dbcTool->DefaultExtension, "txt");

  // A separate reader makes the checks apply to what reached the file, not to the project still in
  // memory.
  TDBCProcess back;
  ASSERT_TRUE(back.LoadFromFile(dbcTool->WrittenFiles[0], -1));
  const TDBCProject& p = *back.CurrentProject;
  EXPECT_EQ(p.Version, "QDEK_2_23_SN_" + sn);
  ASSERT_EQ(p.Nodes.GetCount(), 1);
  EXPECT_EQ(p.Nodes.GetText(0), "QDek_SN_" + sn);
  std::vector<std::string> names;
  for (int i = 0; i < p.GetMessageCount(); ++i) names.push_back(p.GetMessage(i)->Name);
  // The order matters to the rest of this test, which addresses messages by position: 0 and 1 are
  // the ADC frames, 2 and 3 the thermocouples, 4 and 5 the digital states, 6 to 9 the pins.
  EXPECT_EQ(names, (std::vector<std::string>{"ADC_0_3", "ADC_4_7", "TC_0_3", "TC_4_7", "DigitalInputsStatus",
                                             "DigitalOutputsControl", "CH1", "CH2", "CH3", "CH4"}));
  const TCANMessage& adc03 = *p.GetMessage(0);
  EXPECT_EQ(adc03.Comment, "Rate: 1000 ms, Hw Range: 2");
  const TCANSignal& adc2 = *adc03.GetSignal(2);
  EXPECT_EQ(adc2.Name, "ADC_2");
  // Four 16-bit signals share the frame, so the third one starts at bit 2 × 16 = 32.
  EXPECT_EQ(adc2.StartBit, 32);
  EXPECT_EQ(adc2.ValueType, 1);
  EXPECT_EQ(adc2.Comment, "Sw Range: 3, CT Name: Oil, CT Units: bar");
  ASSERT_EQ(adc2.GetValueDescriptionCount(), 3);
  // Value tables take whole numbers as keys, so the table's X is written times 100: 1234.56 mV
  // becomes 123456. The Y value travels as the description text.
  EXPECT_EQ(adc2.GetValueDescription(1)->Value, "123456");
  EXPECT_EQ(adc2.GetValueDescription(1)->Description, "20");
  // Hardware range 2, software range 3 (factor 1), version 4.2.
  EXPECT_NEAR(adc2.Factor, 2 * 0.265249, 1e-9);
  // Full scale is the factor times 32767.5: 0.530498 × 32767.5 = 17383.09, rounded to 17383. The
  // minimum mirrors it.
  EXPECT_DOUBLE_EQ(adc2.Maximum, std::nearbyint(2 * 0.265249 * 32767.5));
  EXPECT_DOUBLE_EQ(adc2.Minimum, -adc2.Maximum);
  const TCANSignal& adc3 = *adc03.GetSignal(3);
  // A DBC signal name cannot hold spaces, so they become underscores. The comment keeps the spaces
  // and loses just the comma, which lets the import restore a readable name.
  EXPECT_EQ(adc3.Name, "Oil_temp_sump");
  EXPECT_EQ(adc3.Comment, "Sw Range: 3, SG Name: Oil temp sump, SG Channel: ADC_3");
  EXPECT_EQ(p.GetMessage(1)->GetSignal(1)->Comment, "Sw Range: 1");  // ADC 5
  const TCANSignal& tc5 = *p.GetMessage(3)->GetSignal(1);
  EXPECT_EQ(tc5.Name, "Coolant");
  EXPECT_EQ(tc5.Comment, "TC Type: 2, SG Name: Coolant, SG Channel: TC_5");
  // One count is a sixteenth of a degree.
  EXPECT_DOUBLE_EQ(tc5.Factor, 0.0625);
  EXPECT_EQ(tc5.Unit, "deg C");
  const TCANMessage& inputs = *p.GetMessage(4);
  EXPECT_EQ(inputs.DLC, 1);
  EXPECT_EQ(inputs.GetSignal(1)->Name, "Door");
  EXPECT_EQ(inputs.GetSignal(1)->Comment, "SG Name: Door, SG Channel: Inputs_PIN2");
  EXPECT_EQ(inputs.GetSignal(0)->Name, "Inputs_PIN1");
  EXPECT_EQ(p.GetMessage(5)->GetSignal(3)->Name, "Outputs_PIN4");
  const TCANMessage& ch1 = *p.GetMessage(6);
  // configure() leaves the edge of pin 1 alone, so it is whatever Load read from the module, and
  // the expected text is derived from the page. The rates of pins 1 and 2 are likewise taken from
  // groups 5 and 6.
  const std::string edge1 = tool->Pages.Pins[0].EdgeIndex == 1 ? "Falling" : "Rising";
  EXPECT_EQ(ch1.Comment, "Mode Func: Frequency, Edge: " + edge1 + ", Rate: " + tool->Pages.Groups[5].RateText +
                             ", Mode Out: Open collector");
  const TCANSignal& pin1 = *ch1.GetSignal(0);
  EXPECT_EQ(pin1.Comment, "FX Count: 2, FX A0: 2, FX A1: 0.5");
  EXPECT_EQ(pin1.Unit, "l/min");
  EXPECT_DOUBLE_EQ(pin1.Factor, 0.5);
  EXPECT_DOUBLE_EQ(pin1.Offset, 2);
  // The limits are the formula applied to the ends of an unsigned 32-bit count: 0 gives 2, and
  // 4294967295 gives 2147483649.5.
  EXPECT_DOUBLE_EQ(pin1.Minimum, 2);
  EXPECT_DOUBLE_EQ(pin1.Maximum, 0.5 * 4294967295.0 + 2);
  EXPECT_EQ(p.GetMessage(7)->Comment,
            "Mode Func: RPM, Edge: Falling, Rate: " + tool->Pages.Groups[6].RateText + ", Mode Out: Open collector");
  // Pin 2 has no formula, so its RPM signal keeps a built-in scaling of 0.1.
  EXPECT_DOUBLE_EQ(p.GetMessage(7)->GetSignal(0)->Factor, 0.1);
  // The comment of pin 4 has neither an edge nor a rate, unlike those of pins 1 and 2.
  EXPECT_EQ(p.GetMessage(9)->Comment, "Mode Func: Not_Use, Mode Out: Open collector");
}

TEST_F(ModuleDbc, MotorolaStartBitsAndAFailedWriteThatEndsTheExportCleanly) {
  startOne();
  tool->Pages.EndianIndex = 1;
  // Nothing creates this folder, so the write is bound to fail.
  dbcTool->ChooseSaveFile = [this](const std::string&, const std::string&, bool) {
    return dir.file("missing-folder/x.dbc");
  };
  {
    // The export runs inside an outer pause. The guard is released at the closing brace, and the
    // device check must then be on again although the export failed.
    auto pause = tool->PauseDeviceCheck();
    dbcTool->Export();
  }
  EXPECT_TRUE(dbcTool->WrittenFiles.empty());
  // The status line says why, naming the file.
  ASSERT_EQ(comments(smError).size(), 1u);
  EXPECT_NE(comments(smError)[0].find("not saved"), std::string::npos);
  EXPECT_NE(comments(smError)[0].find("(" + dir.file("missing-folder/x.dbc") + ": its folder does not exist)"),
            std::string::npos)
      << comments(smError)[0];
  EXPECT_TRUE(comments(smDone).empty());
  EXPECT_FALSE(dbcTool->FDbcExporting);
  EXPECT_TRUE(dbcTool->OverwritePrompt);
  EXPECT_EQ(dbcTool->DefaultExtension, "txt");
  EXPECT_TRUE(tool->DeviceCheckEnabled());
  // The project was built all the same.
  const TCANMessage* tc = dbc.CurrentProject->GetMessage(2);
  for (int k = 0; k < 4; ++k) {
    // A Motorola start bit names the most significant bit, which is bit 7 of the signal's first
    // byte: 7, 23, 39 and 55 for the four signals.
    EXPECT_EQ(tc->GetSignal(k)->StartBit, 16 * k + 7);
    // 1 means Motorola in this field, the reverse of the digit after "@" in the DBC text, where 1
    // means Intel.
    EXPECT_EQ(tc->GetSignal(k)->ByteOrder, 1);
  }
  // The byte order setting does not reach the pin message, which stays Intel.
  EXPECT_EQ(dbc.CurrentProject->GetMessage(6)->GetSignal(0)->ByteOrder, 0);
}

// The round trip: what the export wrote, imported over other settings,
// gives back the pages, the tables with their points, the formulas in use and
// the channel names.
TEST_F(ModuleDbc, ImportOfTheExportRestoresThePageModel) {
  startOne();
  configure();
  tool->Pages.Groups[1].IdText = "0x2A1";
  tool->Pages.Groups[3].RateText = "200 ms";
  // An extended identifier goes to the file and comes back whole.
  tool->Pages.Groups[3].IdText = "0x18FF1234";
  tool->Pages.Groups[6].IdText = "0x2F7";
  tool->ConvTables.SetAdcUnits(1000);
  dbcTool->Export();
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 1u);
  // The format marks an extended identifier by setting bit 31: 0x18FF1234 + 0x80000000 =
  // 0x98FF1234, which is 2566853172 in decimal.
  EXPECT_NE(qdektest::readAll(dbcTool->WrittenFiles[0]).find("BO_ 2566853172 TC_4_7:"), std::string::npos);
  // A copy, because the pages themselves are reset next and then filled by the import.
  const TModulePages exported = tool->Pages;

  tool->Pages = TModulePages{};
  tool->ConvTables.Clear();
  tool->ConvTables.Tables.clear();
  // The unit is moved away from the exported 1000 so that finding 1000 afterwards shows that the
  // import set it.
  tool->ConvTables.SetAdcUnits(1);
  tool->Scope.ClearNames();
  // A table of the folder that the file does not name, kept in millivolts.
  writeAll(folders.ConvTables + "Water.yct",
           "[Water]\r\nXUnits=mV\r\n[Water_CONVTABLEVALUES]\r\nInputValue1=0\r\nOutputValue1=1\r\n");
  // Marks where the import's own status entries begin, so that those of the export are left out of
  // the comparison below.
  const size_t before = status.Entries().size();
  ASSERT_TRUE(dbcTool->Import(dbcTool->WrittenFiles[0]));

  const TModulePages& p = tool->Pages;
  for (size_t g = 0; g < 8; ++g) {
    EXPECT_EQ(p.Groups[g].IdText, exported.Groups[g].IdText) << g;
    EXPECT_EQ(p.Groups[g].RateText, exported.Groups[g].RateText) << g;
  }
  EXPECT_EQ(p.DigitOutIdText, exported.DigitOutIdText);
  EXPECT_EQ(p.HwRangeIndex, 1);
  EXPECT_EQ(p.SwRangeIndex, exported.SwRangeIndex);
  EXPECT_EQ(p.TcTypeIndex, 2);
  EXPECT_EQ(p.EndianIndex, exported.EndianIndex);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.Pins[i].Function, exported.Pins[i].Function) << i;
    EXPECT_EQ(p.Pins[i].OutModeIndex, exported.Pins[i].OutModeIndex) << i;
    // Edges are compared for the first three pins, since the message of pin 4 carries none.
    if (i < 3) {
      EXPECT_EQ(p.Pins[i].EdgeIndex, exported.Pins[i].EdgeIndex) << i;
    }
  }
  EXPECT_EQ(tool->ConvTables.AdcUnits, 1000u);
  // Volts for every table, the one the import made and the one read back.
  ASSERT_EQ(tool->ConvTables.GetTableCount(), 2);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(tool->ConvTables.GetTable(k).XUnits, "V") << k;
  // The comma was lost on export, so the name returns without it.
  EXPECT_EQ(tool->Scope.GetChannelName(0, 3), "Oil temp sump");
  EXPECT_EQ(tool->Scope.GetChannelName(0, 16), "Coolant");
  EXPECT_EQ(tool->Scope.GetChannelName(0, 20), "Door");
  EXPECT_EQ(tool->ConvTables.GetChannelTableName(0, 2), "Oil");
  const TConvTableData t = tool->ConvTables.FindTable("Oil", false);
  ASSERT_EQ(t.Count, 3);
  // The key 123456 is divided by 100 again on import.
  EXPECT_DOUBLE_EQ(t.Points[1].X, 1234.56);
  EXPECT_DOUBLE_EQ(t.Points[1].Y, 20);
  EXPECT_EQ(t.YUnits, "bar");
  EXPECT_TRUE(FileExists(folders.ConvTables + "Oil.yct"));
  const TFormulaData f = tool->ConvTables.GetFormula(0, 8, false);
  EXPECT_TRUE(f.Use);
  EXPECT_EQ(f.Coefficients, (std::vector<double>{2, 0.5}));
  EXPECT_EQ(f.UnitsY, "l/min");
  std::vector<std::string> done;
  for (size_t i = before; i < status.Entries().size(); ++i) done.push_back(status.Entries()[i].Comment);
  // The exact list also shows that the import logged no warning or error.
  EXPECT_EQ(done,
            (std::vector<std::string>{"Configuration version 2.23",
                                      "was loaded from " + QuoteText(ExtractFileName(dbcTool->WrittenFiles[0]))}));
}

// An import whose tables cannot be saved (their folder taken by a regular
// file) keeps the imported tables in memory rather than reading the folder
// over them, and says which files could not be written.
TEST_F(ModuleDbc, AnImportWhoseTablesCannotBeSavedKeepsThem) {
  startOne();
  configure();
  dbcTool->Export();
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 1u);
  tool->ConvTables.Clear();
  tool->ConvTables.Tables.clear();
  // With a regular file where the folder was, no path below "tables/" can be opened for writing.
  std::filesystem::remove_all(folders.ConvTables);
  writeAll(dir.file("tables"), "");
  const size_t before = status.Entries().size();
  ASSERT_TRUE(dbcTool->Import(dbcTool->WrittenFiles[0]));
  ASSERT_EQ(tool->ConvTables.GetTableCount(), 1);
  EXPECT_EQ(tool->ConvTables.FindTable("Oil", false).Count, 3);
  EXPECT_EQ(tool->ConvTables.GetChannelTableName(0, 2), "Oil");
  std::vector<std::string> errors;
  for (size_t i = before; i < status.Entries().size(); ++i)
    if (status.Entries()[i].MsgType == smError) {
      EXPECT_EQ(status.Entries()[i].Data, "Import DBC");
      errors.push_back(status.Entries()[i].Comment);
    }
  ASSERT_EQ(errors.size(), 3u);
  // The files are reported in this order. Searching backwards from position 0 makes the check
  // below a prefix test, which leaves the system's reason after the colon open.
  const std::string files[] = {"ConvTables.ini", "Oil.yct", "FormulaData.ini"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(errors[i].rfind("File '" + folders.ConvTables + files[i] + "' cannot be written: ", 0), 0u) << errors[i];
}

TEST_F(ModuleDbc, ForeignFilesAndUnsafeTableNames) {
  startOne();
  const std::string other = dir.file("other.dbc");
  // The comment and value table have the form the export uses, but the table name contains a path
  // that would lead out of the table folder.
  writeAll(other,
           "VERSION \"\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_: ECU\r\n\r\n"
           "BO_ 256 Engine: 8 ECU\r\n SG_ ADC_1 : 0|16@1+ (1,0) [0|100] \"\" Vector__XXX\r\n\r\n"
           "CM_ SG_ 256 ADC_1 \"CT Name: ../../evil, CT Units: x\";\r\n"
           "VAL_ 256 ADC_1 100 \"1\" 200 \"2\" ;\r\n");
  // A foreign file still counts as imported and earns a warning. The table with the path in its
  // name is not made, channel 1 gets no table, and no file appears at either place the path could
  // lead to.
  ASSERT_TRUE(dbcTool->Import(other));
  EXPECT_EQ(comments(smWarning).back(), "Readed file is not in Q-Dek configuration format.");
  EXPECT_EQ(tool->ConvTables.GetTableCount(), 0);
  EXPECT_TRUE(tool->ConvTables.GetChannelTableName(0, 1).empty());
  EXPECT_FALSE(FileExists(dir.file("evil.yct")));
  EXPECT_FALSE(FileExists(folders.ConvTables + "../../evil.yct"));
  // A file that does not exist makes the import return false.
  EXPECT_FALSE(dbcTool->Import(dir.file("absent.dbc")));
}

TEST_F(ModuleDbc, TwoModulesInOneFileCarryTheirModuleNumbers) {
  start({1, 2});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  ASSERT_TRUE(tool->FMultiModule);
  folders.ConvTables = dir.file("tables/");
  CreateDir(folders.ConvTables);
  tool->ConvTables.SetFolders(folders);
  dbcTool = std::make_unique<TModuleDbc>(*tool, dbc, status);
  dbcTool->DateText = [] { return std::string("14-12-26"); };
  dbcTool->ChooseSaveFile = [this](const std::string&, const std::string& proposed, bool overwrite) {
    proposals.push_back(proposed);
    // The common file must not be asked for with the overwrite argument set.
    EXPECT_FALSE(overwrite && proposed.find("_All") != std::string::npos);
    return dir.file(proposed);
  };
  // Answering no gives one common file. Answering yes, as in the next test, gives one file per
  // module and then the common one.
  dbcTool->AskYesNo = [](const std::string&) { return false; };
  dbcTool->Export();
  ASSERT_EQ(proposals, std::vector<std::string>{"Q-Dek_Cal_14-12-26_All.dbc"});
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 1u);
  TDBCProcess back;
  ASSERT_TRUE(back.LoadFromFile(dbcTool->WrittenFiles[0], -1));
  const TDBCProject& p = *back.CurrentProject;
  // Node 1 is selected: the export goes from node 2 round to node 1.
  EXPECT_EQ(p.Version, "MULTI_QDEK_2_23_SN_0001A2B4_SN_0001A2B3");
  // Each module contributes ten messages, so the second module's message n is found at 10 + n: its
  // digital inputs are message 14.
  ASSERT_EQ(p.GetMessageCount(), 20);
  EXPECT_EQ(p.GetMessage(0)->Transmitter, "QDek_SN_0001A2B4");
  EXPECT_EQ(p.GetMessage(10)->Transmitter, "QDek_SN_0001A2B3");
  // In a common file the module number goes into the signal names to tell the modules apart:
  // ADC2_0 is channel 0 of module 2, and CH2_1 is pin 1 of module 2.
  EXPECT_EQ(p.GetMessage(0)->GetSignal(0)->Name, "ADC2_0");
  EXPECT_EQ(p.GetMessage(10)->GetSignal(0)->Name, "ADC1_0");
  EXPECT_EQ(p.GetMessage(6)->GetSignal(0)->Name, "CH2_1");
  EXPECT_EQ(p.GetMessage(14)->GetSignal(0)->Name, "Inputs1_PIN1");
  EXPECT_EQ(p.GetMessage(16)->GetSignal(0)->Comment.find("SG Dummy"), std::string::npos);
  // Pin 4 has no frame: numbered 0xCFFFFFFF + project, its message carries
  // the 29 bits a DBC file can hold, marked extended as the format wants it.
  EXPECT_EQ(p.GetMessage(9)->ID, (0xCFFFFFFFu + 1) & 0x1FFFFFFFu);
  EXPECT_EQ(p.GetMessage(19)->ID, (0xCFFFFFFFu + 2) & 0x1FFFFFFFu);
  const std::string text = slurp(dbcTool->WrittenFiles[0]);
  EXPECT_NE(text.find("BO_ 2415919104 CH4: 8 "), std::string::npos);
  EXPECT_NE(text.find("BO_ 2415919105 CH4: 8 "), std::string::npos);
}

// A file per module: asked for from the module after the selected one round
// to the selected one, and the file of all follows that order.
TEST_F(ModuleDbc, AFilePerModuleStartsAfterTheSelectedNode) {
  start({1, 2, 3});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  ASSERT_EQ(tool->NodeItems.size(), 3u);
  dbcTool = std::make_unique<TModuleDbc>(*tool, dbc, status);
  dbcTool->DateText = [] { return std::string("14-12-26"); };
  dbcTool->ChooseSaveFile = [this](const std::string&, const std::string& proposed, bool) {
    proposals.push_back(proposed);
    return dir.file(proposed);
  };
  dbcTool->AskYesNo = [](const std::string&) { return true; };
  dbcTool->Export();
  EXPECT_EQ(proposals,
            (std::vector<std::string>{"Q-Dek_Cal_14-12-26_SN_0001A2B4.dbc", "Q-Dek_Cal_14-12-26_SN_0001A2B5.dbc",
                                      "Q-Dek_Cal_14-12-26_SN_0001A2B3.dbc", "Q-Dek_Cal_14-12-26_All.dbc"}));
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 4u);
  TDBCProcess back;
  // The common file is written last, so it is the fourth entry.
  ASSERT_TRUE(back.LoadFromFile(dbcTool->WrittenFiles[3], -1));
  const TDBCProject& p = *back.CurrentProject;
  EXPECT_EQ(p.Version, "MULTI_QDEK_2_23_SN_0001A2B4_SN_0001A2B5_SN_0001A2B3");
  ASSERT_EQ(p.GetMessageCount(), 30);
  EXPECT_EQ(p.GetMessage(0)->Transmitter, "QDek_SN_0001A2B4");
  EXPECT_EQ(p.GetMessage(10)->Transmitter, "QDek_SN_0001A2B5");
  EXPECT_EQ(p.GetMessage(20)->Transmitter, "QDek_SN_0001A2B3");
  // The selected node stays selected.
  EXPECT_EQ(tool->SelectedNode(), 1);
}

// A file that cannot be written ends the export at once: the pages show the
// selected module's values again, not those of the module read last, so
// that the next Commit writes the selected module its own values.
TEST_F(ModuleDbc, AFailedWriteAmongSeveralModulesLeavesTheSelectedModulesValues) {
  start({1, 2, 3});
  tool->ForceScanOnNextPing();
  tool->PingModules();
  tool->SetPage(pcAnalog);
  tool->Load();
  const TModulePages before = tool->Pages;
  // Confirms the starting point: these are the values of node 1, which is selected.
  ASSERT_EQ(before.Groups[0].IdText, "0x181");
  dbcTool = std::make_unique<TModuleDbc>(*tool, dbc, status);
  dbcTool->ChooseSaveFile = [this](const std::string&, const std::string& proposed, bool) {
    return dir.file("missing/" + proposed);
  };
  dbcTool->AskYesNo = [](const std::string&) { return true; };
  dbcTool->Export();
  EXPECT_TRUE(dbcTool->WrittenFiles.empty());
  EXPECT_EQ(tool->SelectedNode(), 1);
  EXPECT_EQ(tool->Pages.Groups[0].IdText, before.Groups[0].IdText);
  // The modules have different serial numbers, so this tells whose values the pages hold.
  EXPECT_EQ(tool->Pages.SerialNumber, before.SerialNumber);
}

// Another tool's reading of the file: messages, identifiers, start bits,
// factors, value tables and comments.
TEST_F(ModuleDbc, ExportReadsInAnotherDbcTool) {
  // The check needs Python with canmatrix, so the test is skipped where that import fails.
  if (std::system("/usr/bin/python3 -c 'import canmatrix.formats' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-canmatrix is not installed";
  startOne();
  configure();
  dbcTool->Export();
  ASSERT_EQ(dbcTool->WrittenFiles.size(), 1u);
  const std::string script = dir.file("check.py");
  // The script prints a line for each frame and an indented one for each of its signals, and the
  // searches below match pieces of that text.
  writeAll(script, R"(import sys, canmatrix.formats
db = canmatrix.formats.loadp_flat(sys.argv[1])
out = open(sys.argv[2], "w")
for f in db.frames:
    out.write("%s %d %s %s\n" % (f.name, f.arbitration_id.id, f.arbitration_id.extended, f.comment))
    for s in f.signals:
        out.write(" %s %d %d %s %g %g %s %s %s\n" % (s.name, s.start_bit, s.size, s.is_little_endian,
                  float(s.factor), float(s.offset), s.unit, sorted(s.values.items()), s.comment))
)");
  const std::string report = dir.file("report.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + dbcTool->WrittenFiles[0] + " " + report).c_str()), 0);
  const std::string text = slurp(report);
  // The page holds the identifier as hexadecimal text while the script prints it in decimal, so it
  // is converted before the comparison.
  const std::string adcId = std::to_string(*ComboNumber(tool->Pages.Groups[0].IdText));
  EXPECT_NE(text.find("ADC_0_3 " + adcId + " False Rate: 1000 ms, Hw Range: 2"), std::string::npos) << text;
  // The fields are start bit, size, little endian, factor, offset and unit. The factor 2 ×
  // 0.265249 = 0.530498 fits the six digits that %g prints.
  EXPECT_NE(text.find(" ADC_2 32 16 True 0.530498 0 mV [(0, '0'), (123456, '20'), (500000, '12.5')] "
                      "Sw Range: 3, CT Name: Oil, CT Units: bar"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" Inputs_PIN1 0 1 True 1 0  [(0, 'Low'), (1, 'High')]"), std::string::npos) << text;
  EXPECT_NE(text.find(" CH1 0 32 True 0.5 2 l/min [] FX Count: 2, FX A0: 2, FX A1: 0.5"), std::string::npos) << text;
  // 268435456 is 0x10000000, the number given to pin 4 without the marker bit, since canmatrix
  // reports the extended flag separately.
  EXPECT_NE(text.find("CH4 268435456 True Mode Func: Not_Use"), std::string::npos) << text;
}

// Files of older versions and files edited by hand: each message's settings
// go to the combos and the group box named after it, and nowhere when the
// page has none of that name.
TEST_F(ModuleDbc, SettingsGoToTheControlsNamedAfterTheMessage) {
  startOne();
  // Taken before the import, so that groups the file must not touch can be compared with what the
  // module delivered.
  const TModulePages before = tool->Pages;
  const std::string file = dir.file("old.dbc");
  writeAll(file,
           "VERSION \"QDEK_2_07\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_: Analog_Channels Digital_Channels\r\n\r\n"
           "BO_ 768 TC_4_7: 8 Analog_Channels\r\n SG_ TC_4 : 0|16@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "BO_ 769 ADC_8_11: 8 Analog_Channels\r\n SG_ ADC_8 : 0|16@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "BO_ 641 PIN2: 8 Digital_Channels\r\n SG_ CH2_Freq : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "BO_ 644 PIN3: 8 Digital_Channels\r\n SG_ CH3_Wake : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "BO_ 642 Odd: 8 Digital_Channels\r\n SG_ _x : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "BO_ 643 Other: 8 Digital_Channels\r\n SG_ CH5_Freq : 0|32@1+ (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
           "CM_ BO_ 768 \"Rate: 50 ms\";\r\n"
           "CM_ BO_ 769 \"Rate: 10 ms\";\r\n"
           "CM_ BO_ 641 \"Mode Func: Frequency, Rate: 10000 ms\";\r\n"
           "CM_ BO_ 644 \"Mode Func: Wake_UP, Rate: 50 ms\";\r\n"
           "CM_ BO_ 642 \"Mode Func: Frequency, Rate: 50 ms\";\r\n"
           "CM_ BO_ 643 \"Mode Func: RPM, Rate: 50 ms\";\r\n");
  ASSERT_TRUE(dbcTool->Import(file));
  const TModulePages& p = tool->Pages;
  // "TC_4_7" names the combo "TC_ID47"; "ADC_8_11" names none.
  EXPECT_EQ(p.Groups[3].IdText, "0x300");
  EXPECT_EQ(p.Groups[3].RateText, "50 ms");
  for (size_t g : {0u, 1u, 2u}) EXPECT_EQ(p.Groups[g].IdText, before.Groups[g].IdText) << g;
  // "CH2" is pin 2's group; 10000 ms stands for a rate not in use.
  EXPECT_EQ(p.Groups[6].IdText, "0x281");
  EXPECT_EQ(p.Groups[6].RateText, "Not Use");
  EXPECT_EQ(p.Pins[1].Function, "Frequency");
  // Pin 3 takes its identifier, but its function combo offers no "Wake UP".
  EXPECT_EQ(p.Groups[7].IdText, "0x284");
  EXPECT_EQ(p.Pins[2].Function, "Not Use");
  // An empty group and "PIN5" have no box: nothing of theirs is applied.
  for (size_t g : {4u, 5u}) EXPECT_EQ(p.Groups[g].IdText, before.Groups[g].IdText) << g;
  for (size_t i : {0u, 3u}) EXPECT_EQ(p.Pins[i].Function, "Not Use") << i;
  // The version is kept as one number, 2 × 100 + 7 = 207, and the minor part is shown without
  // padding, so "2_07" reads 2.7.
  EXPECT_EQ(comments(smDone).back(), "Configuration version 2.7");
}

// The version text gives major × 100 + minor, kept within 32 bits however
// many digits its numbers have; the file imports all the same.
TEST_F(ModuleDbc, TheVersionTextGivesTheConfigurationVersion) {
  startOne();
  struct Case {
    const char* text;
    int version;
    const char* shown;
  };
  // The last two cases overflow in different ways. In one the major number alone exceeds 32 bits.
  // In the other both numbers fit, but 21474836 × 100 + 99 = 2147483699 is past the limit of
  // 2147483647. Both stop at that limit, which is shown as 21474836.47.
  const Case cases[] = {{"QDEK_2_23", 223, "Configuration version 2.23"},
                        {"QDEK_2_23_SN_0001A2B3", 223, "Configuration version 2.23"},
                        {"QDEK_99999999999_23", 2147483647, "Configuration version 21474836.47"},
                        {"QDEK_21474836_99", 2147483647, "Configuration version 21474836.47"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset on each turn, so that 0x2A2 (674 in the file) can only come from this turn's import
    // and not from the one before.
    tool->Pages.Groups[0].IdText = "0x181";
    const std::string file = dir.file("version.dbc");
    writeAll(file, std::string("VERSION \"") + c.text +
                       "\"\r\n\r\nNS_ :\r\n\r\nBS_:\r\n\r\nBU_: QDek\r\n\r\n"
                       "BO_ 674 ADC_0_3: 8 QDek\r\n SG_ ADC_0 : 0|16@1- (1,0) [0|0] \"\" Vector__XXX\r\n\r\n"
                       "CM_ BO_ 674 \"Rate: 100 ms\";\r\n");
    ASSERT_TRUE(dbcTool->Import(file));
    EXPECT_EQ(dbcTool->ImportedVersion, c.version);
    EXPECT_EQ(tool->Pages.Groups[0].IdText, "0x2A2");
    EXPECT_EQ(comments(smDone).back(), c.shown);
  }
}
