// qdek-probe convert SOURCE... --format CODE --out FILE [--signals A,B] [--fixed MS]
// [--from S] [--to S]: a full export through the recording converter. Sources
// are recordings (.yvd), MDF files (.mdf, .dat) and PIN files (.pin); CODE is
// the converter's format code (3 MDF, 4 MAT, 6 MAT structure, 7 MAT extended
// structure, 8 CSV).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>

#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TPinSignalSet.h"
#include "formats/TamrixMDF.h"
#include "platform/Files.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdRoot.h"
#include "recording/TyvdSignalSet.h"
#include "tools/CUnitNXRecordingConverter.h"

namespace {
int Convert(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string formatText, target, signals, fixed;
  if (!a.option("--format", formatText)) throw probe::UsageError{"convert needs --format CODE"};
  if (!a.option("--out", target)) throw probe::UsageError{"convert needs --out FILE"};
  a.option("--signals", signals);
  const bool hasFixed = a.option("--fixed", fixed);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double from = a.number("--from", nan);
  const double to = a.number("--to", nan);
  const std::vector<std::string> sources = a.positional();
  a.finish();
  if (sources.empty()) throw probe::UsageError{"convert needs at least one source file"};
  int32_t code = 0;
  if (!TryStrToInt(formatText, code) || TRecordingConverter::GetFormatExtension(uint8_t(code)).empty() || code < 0 ||
      code > 255)
    throw probe::UsageError{"unknown format code " + formatText +
                            " (3 MDF, 4 MAT, 6 MAT structure, "
                            "7 MAT extended structure, 8 CSV)"};
  int32_t rate = 0;
  if (hasFixed && (!TryStrToInt(fixed, rate) || rate <= 0))
    throw probe::UsageError{"--fixed needs a rate in milliseconds above 0"};
  const std::vector<std::string> names = probe::splitNames(signals);

  std::vector<std::string> damaged;  // sources read in part only
  // The recordings' index files go to the program's own index folder, as
  // for every other command that reads a recording, never beside the output.
  TYVDReader yvd;
  TMDFReader mdf;
  TPinReader pins;
  auto yvdSet = yvd.CreateSignalSet();
  auto mdfSet = mdf.CreateSignalSet();
  auto pinSet = pins.CreateSignalSet();
  for (const auto& file : sources) {
    probe::requireReadable(file);
    const std::string ext = LowerCase(ExtractFileExt(file));
    if (ext == ".yvd") {
      if (!yvd.OpenFile(file)) throw probe::UsageError{"cannot read the recording " + file};
      TyvdRoot* root = yvd.FindFile(file);
      for (auto& s : root->signals)
        if (probe::wanted(names, s->Name)) yvdSet->Add(s.get());
    } else if (ext == ".mdf" || ext == ".dat") {
      if (!mdf.OpenFile(file))
        throw probe::UsageError{"cannot read the MDF file " + file +
                                (mdf.LastError().empty() ? "" : ": " + mdf.LastError())};
      TmdfRoot* root = mdf.GetFile(mdf.GetCount() - 1);
      probe::CheckMdfDamage(*root, file);
      if (!root->Damage.empty()) damaged.push_back(file);
      for (TmdfCN* c : root->channels)
        if (c->kind == 0 && probe::wanted(names, c->name)) mdfSet->Add(c);
    } else if (ext == ".pin") {
      TPinRoot* root = pins.OpenFile(file);
      if (!root) throw probe::UsageError{"cannot read the PIN file " + file};
      for (auto& c : root->Channels)
        if (probe::wanted(names, c->Name)) pinSet->Add(c.get());
    } else {
      throw probe::UsageError{"unknown source kind: " + file + " (.yvd, .mdf, .dat, .pin)"};
    }
  }

  TMDFWriter writer;
  TRecordingConverter conv;
  conv.MDFWriter = &writer;
  conv.OutputFormat = uint8_t(code);
  conv.ValuePrecision = code == rcfMatStructure ? rcpSingle : rcpDouble;
  TExportItemSets sets;
  if (code != rcfMdf) conv.ExecuteExportOptions(uint8_t(code), rate, 0xF1, 2, nullptr, sets);
  conv.Processing.StartTime = from;
  conv.Processing.EndTime = to;
  const std::string fileName = ChangeFileExt(target, TRecordingConverter::GetFormatExtension(uint8_t(code)));
  const uint8_t result =
      conv.ExportRecording(fileName, uint8_t(code), mdfSet.get(), yvdSet.get(), nullptr, pinSet.get(), -1);
  // An export of damaged sources holds what could be read of them: it is
  // not reported as a success.
  if (result != rcrFailed && !conv.Cancelled() && !damaged.empty())
    out << "Export process finished with partial data: " << damaged.front() << " is damaged (see the warning). File '"
        << fileName << "' has been created.\n";
  else
    out << TRecordingConverter::ResultText(result, conv.Cancelled(), fileName) << "\n";
  out << "result " << int(result) << "\n";
  return result != rcrFailed ? 0 : 1;
}

probe::ProbeRegistration reg({"convert",
                              "convert SOURCE... --format CODE --out FILE [--signals A,B] [--fixed MS] [--from S] "
                              "[--to S]",
                              "exports recordings, MDF and PIN files through the recording converter", Convert});

}  // namespace
