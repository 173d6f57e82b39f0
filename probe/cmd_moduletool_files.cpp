// Module tool file and text commands: Intel HEX round trip, error texts of
// module replies, value conversion through a table or formula.
#include <iostream>
#include <ostream>

#include "moduletool/NewHexFilesComponents.h"
#include "moduletool/TConvTableManager.h"
#include "moduletool/untCommon.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"

using namespace qdek::moduletool;

namespace {

// Offers three commands that need no module and no bus: rewriting an Intel HEX file, looking up
// the text of a module reply or request, and converting a value through a table or formula. Each
// reads its options first, then checks the number of positional arguments and prints plain lines
// for a caller to parse. Bad input ends in a UsageError, and the small argument helpers throw it
// too.
uint8_t byteArg(const std::string& text, const char* what) {
  int32_t v = 0;
  // Parsed as a 32-bit number first, so 256 or -1 is refused here instead of wrapping in the cast
  // below.
  if (!TryStrToInt(text, v) || v < 0 || v > 255)
    throw probe::UsageError{std::string(what) + " must be 0..255: " + text};
  return static_cast<uint8_t>(v);
}

double numberArg(const std::string& text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) throw probe::UsageError{"not a number: " + text};
  return v;
}

int hexRoundtrip(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  a.finish();
  auto pos = a.positional();
  if (pos.size() != 2) throw probe::UsageError{"needs IN and OUT"};
  TByteCollection image;
  TNewIntelFile file;
  if (!file.LoadFromFile(pos[0], image)) {
    // Loading can fail without a text of its own; that case is reported as an empty file.
    std::string text = file.ErrorText().empty() ? "the file is empty" : file.ErrorText();
    // The format's own failure texts do not say where the file went wrong.
    if (file.ErrorLine() > 0 && text.find("(line ") == std::string::npos)
      text += " (line " + std::to_string(file.ErrorLine()) + ")";
    throw probe::UsageError{pos[0] + ": " + text};
  }
  // Goes to the error stream, so that the result lines on the normal output stay the same with or
  // without a warning.
  if (!file.WarningText().empty()) std::cerr << "warning: " << pos[0] << ": " << file.WarningText() << "\n";
  // A file may load and still hold no data. It is refused before the output file is written.
  if (image.Empty()) throw probe::UsageError{pos[0] + ": no data records"};
  if (!file.SaveToFile(pos[1], image)) throw probe::UsageError{pos[1] + ": " + file.ErrorText()};
  // Makes the last block the current one, which the length below reads its end address from.
  image.LastBlock();
  // The length is the last block's end address plus one, so it counts from address 0 and includes
  // gaps: an end of 0x7FFF gives 32768. The sum is made in 64 bits, as 0xFFFFFFFF plus one would
  // wrap to 0 in 32.
  out << "blocks " << image.BlockCount() << "\n"
      << "bytes " << image.Count() << "\n"
      << "last address 0x" << IntToHex(image.MaxAddress(), 8) << "\n"
      << "length " << image.CurrentBlock().EndAddress + uint64_t{1} << "\n";
  return 0;
}

int errText(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  const bool request = a.flag("--request");
  a.finish();
  auto pos = a.positional();
  TErrorManager m;
  if (request) {
    if (pos.empty() || pos.size() > 4) throw probe::UsageError{"--request needs 1 to 4 request bytes"};
    // Bytes not given stay 0, so a request of one byte is looked up as that byte followed by three
    // zeros.
    uint8_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < pos.size(); ++i) b[i] = byteArg(pos[i], "request byte");
    out << m.CommandName(b[0], b[1], b[2], b[3]) << "\n";
    return 0;
  }
  if (pos.size() < 2 || pos.size() > 3) throw probe::UsageError{"needs CMD CODE [SPECIFIC]"};
  // Without a third argument the specific code is 0.
  uint8_t specific = pos.size() == 3 ? byteArg(pos[2], "SPECIFIC") : 0;
  out << m.ErrorText(byteArg(pos[0], "CMD"), byteArg(pos[1], "CODE"), specific) << "\n";
  return 0;
}

int convertValue(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string coefficients;
  const bool formula = a.option("--formula", coefficients);
  const bool volts = a.flag("--volts");
  const long long channel = a.integer("--channel", 0);
  a.finish();
  auto pos = a.positional();
  if (channel < 0 || channel >= ConvChannelCount) throw probe::UsageError{"--channel must be 0..18"};
  // With --formula the coefficients are the option's value, leaving X as the one positional
  // argument; otherwise the table comes before it.
  if (pos.size() != (formula ? 1u : 2u)) throw probe::UsageError{"needs TABLE.yct X or --formula A0,A1,... X"};

  TConvTableManager m;
  m.SetAdcUnits(volts ? 1000 : 1);
  m.DisplayMode = true;
  m.SetCurrentChannel(static_cast<int>(channel));
  if (formula) {
    TFormulaData f;
    f.Use = true;
    size_t start = 0;
    // Splits at commas and includes the end position, so the last coefficient is read too: 1,2,3
    // gives three entries. An empty piece is also passed to numberArg.
    while (start <= coefficients.size()) {
      size_t comma = coefficients.find(',', start);
      if (comma == std::string::npos) comma = coefficients.size();
      f.Coefficients.push_back(numberArg(coefficients.substr(start, comma - start)));
      start = comma + 1;
    }
    // The count is stored beside the list and has to agree with it.
    f.Count = static_cast<int32_t>(f.Coefficients.size());
    m.StoreFormula(f, static_cast<int>(channel), 0);
    out << "formula " << m.GetChannelFormulaText(static_cast<int>(channel)) << "\n";
  } else {
    const std::string& path = pos[0];
    // A FIFO or a device would block the read: only regular files are read.
    probe::requireReadable(path);
    if (!SameText(ExtractFileExt(path), ".yct")) throw probe::UsageError{path + ": no conversion table file (.yct)"};
    TFolders folders;
    // The path is expanded first, so a bare file name in the current folder also yields a folder
    // to load from.
    folders.ConvTables = ExtractFilePath(ExpandFileName(path));
    m.SetFolders(folders);
    m.LoadFromFiles(false);
    std::string name = ExtractFileName(path);
    // Removes the four characters of the extension. The check above has made sure they are there
    // in some mix of case, so NTC.YCT becomes NTC.
    name = name.substr(0, name.size() - 4);
    // The manager loads the folder as a whole, so the wanted table is then picked by name. An
    // empty name in the result means it was not among those loaded.
    const TConvTableData table = m.FindTable(name, false);
    if (table.Name.empty()) throw probe::UsageError{path + ": table not readable"};
    if (table.Points.empty()) throw probe::UsageError{path + ": the table holds no conversion points"};
    m.AssignTable(name, static_cast<int>(channel), 0);
  }
  // X is the last positional argument in both forms.
  const double x = numberArg(pos.back());
  const double y = m.ConvertValue(static_cast<int>(channel), x);
  static const char* states[] = {"none", "interpolated", "held", "formula"};
  out << "value " << FloatToStr(y) << "\n"
      << "units " << m.GetChannelUnits(static_cast<int>(channel)) << "\n"
      << "state " << states[m.ConversionState & 3] << "\n";
  return 0;
}

// These static objects register the commands at program start, so adding one here needs no change
// elsewhere.
probe::ProbeRegistration hexReg({"hex-roundtrip", "hex-roundtrip IN.hex OUT.hex",
                                 "reads an Intel HEX firmware file and writes its image back; prints blocks, bytes, "
                                 "last address and firmware length",
                                 hexRoundtrip});
probe::ProbeRegistration errReg({"errtext", "errtext CMD CODE [SPECIFIC] | errtext --request B0 [B1 B2 B3]",
                                 "prints the error text of a module reply, or with --request the command name",
                                 errText});
probe::ProbeRegistration convReg(
    {"convert-value", "convert-value [--volts] [--channel N] TABLE.yct X | convert-value --formula A0,A1,.. X",
     "converts X through a conversion table file or a polynomial; prints value, units, "
     "state",
     convertValue});

}  // namespace
