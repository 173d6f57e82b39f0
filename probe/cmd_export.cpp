// qdek-probe export SOURCE... --format mdf300|mdf320|mdf411 --out FILE: the
// chosen signals of any readable source, written through the MDF writer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <sstream>

#include "formats/MdfConversion.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TamrixMDF.h"
#include "platform/DateTime.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"

namespace {
bool IsMdf3(const std::string& path) {
  TPosixFile f;
  char head[10] = {};
  return f.Open(path, TPosixFile::fmOpenRead) && f.Read(head, 9) == 9 && std::memcmp(head, "MDF     3", 9) == 0;
}

// Loaded MDF 3 files to MDF 3: the writer copies the channels' own bytes and
// conversions and joins same-named channels of several files.
int ExportMdfSet(const std::vector<std::string>& files, const std::vector<std::string>& names, TmdfWriterVersions v,
                 const std::string& out, double from, double to, bool window) {
  TMDFReader reader;
  for (const auto& f : files)
    if (!reader.OpenFile(f)) throw probe::UsageError{"cannot read the MDF file " + f};
  auto set = reader.CreateSignalSet();
  for (int i = 0; i < reader.GetCount(); ++i)
    for (TmdfCN* c : reader.GetFile(i)->channels)
      if (c->kind == 0 && probe::wanted(names, c->name)) set->Add(c);
  if (set->GetSignalCount() == 0) throw probe::UsageError{"no signal to export"};
  set->ResetJoin();
  set->FindDuplicateNames();
  for (TmdfCN* d : set->DuplicateNames) {
    if (!set->CanJoin(d->name)) continue;
    set->UpdateJoinedRecordCount(d->name);
    set->AddFilesOfChannel(d->name);
  }
  if (set->JoinedFiles.size() > 1) {
    set->SortJoinedFilesByTime();
    set->NumberJoinedFiles();
    set->ChainDuplicateChannels();
  }
  TMDFWriter writer;
  writer.SetExportVersion(v);
  writer.RecordingTime = reader.GetFile(0)->RecordingTime();
  return writer.ExportSignalSet(out, *set, window ? from : std::nan(""), to) ? 0 : 1;
}

struct Column {
  std::string name, units, shortName;
  std::vector<probe::SourceSample> samples;
};

// Any source: every signal a data group of its own with its samples as doubles.
int ExportSamples(const std::vector<std::string>& files, const std::vector<std::string>& names,
                  const std::string& format, const std::string& out, double from, double to, bool window) {
  std::vector<Column> columns;
  for (const auto& f : files) {
    std::string error;
    auto source = probe::OpenSource(f, error);
    if (!source) throw probe::UsageError{error};
    auto signals = source->Signals();
    for (size_t i = 0; i < signals.size(); ++i) {
      if (!probe::wanted(names, signals[i].name)) continue;
      Column c{signals[i].name, signals[i].units, signals[i].shortName, {}};
      if (!source->ReadAll(i, from, to, c.samples, error)) throw probe::UsageError{error};
      if (window)
        for (auto& s : c.samples) s.time -= from;
      columns.push_back(std::move(c));
    }
  }
  if (columns.empty()) throw probe::UsageError{"no signal to export"};
  TMDFWriter writer;
  writer.CombineSignals = mdfcsNone;
  writer.RecordingTime = Now();
  const bool mdf4 = format == "mdf411";
  writer.SetExportVersion(format == "mdf320" ? mdfwv320 : mdfwv300);
  if (!(mdf4 ? writer.CreateMdf4File(out) : writer.CreateFile(out))) return 1;
  std::vector<Column*> byGroup;
  for (auto& c : columns) {
    double rate = c.samples.size() > 1 ? (c.samples.back().time - c.samples.front().time) / (c.samples.size() - 1) : 0;
    // A source's short name stays the short name (the only name MDF 4 keeps),
    // its long name the long name.
    const bool twoNames = !c.shortName.empty();
    TmdfCN* cn = writer.AddSignal(twoNames ? c.shortName : c.name, twoNames ? c.name : "", "", "", "", 0, 0, 64, 8,
                                  mdfDouble, rate, false, 0, 0, 0);
    if (!c.units.empty()) {
      TmdfCC* cc = cn->CreateConversion(false, c.units, 0, 0, 0);
      if (mdf4)
        cc->BuildMdf4Linear(0, 1);
      else
        cc->SetLinearParameters(0, 1);
    }
    byGroup.push_back(&c);
  }
  std::vector<TmdfCN*> heads;
  for (auto& dg : writer.DataGroups) heads.push_back(dg->groups.front()->channels.front().get());
  auto columnOf = [&](const TmdfDG* dg) { return byGroup[static_cast<size_t>(dg->index)]; };
  TmdfDG* current = nullptr;
  writer.OnBeforeWriteData = [&](TmdfDG* dg, uint32_t id, bool& stop) {
    current = dg;
    stop = id > columnOf(dg)->samples.size();
  };
  writer.OnWriteData = [&](TmdfCN*, uint32_t id, std::vector<uint8_t>& data) {
    const probe::SourceSample& s = columnOf(current)->samples[id - 1];
    data.resize(16);
    std::memcpy(data.data(), &s.time, 8);
    std::memcpy(data.data() + 8, &s.value, 8);
  };
  writer.OnFinishWritingDataGroup = [&](TmdfDG* dg) {
    dg->groups.front()->period = dg->groups.front()->channels.front()->samplingRate;
  };
  bool ok = mdf4 ? writer.WriteMdf4DataGroups() : writer.WriteDataGroups();
  return ok ? 0 : 1;
}

int RunExport(const std::vector<std::string>& args, std::ostream&) {
  probe::Args a(args);
  std::string format, out, signalList;
  if (!a.option("--format", format)) throw probe::UsageError{"--format is required"};
  if (!a.option("--out", out)) throw probe::UsageError{"--out FILE is required"};
  a.option("--signals", signalList);
  const double inf = std::numeric_limits<double>::infinity();
  double from = a.number("--from", -inf);
  double to = a.number("--to", inf);
  a.finish();
  auto files = a.positional();
  if (files.empty()) throw probe::UsageError{"expects at least one SOURCE"};
  if (format != "mdf300" && format != "mdf320" && format != "mdf411")
    throw probe::UsageError{"--format must be mdf300, mdf320 or mdf411"};
  if (from > to) throw probe::UsageError{"--from is after --to"};
  const bool window = std::isfinite(from) || std::isfinite(to);
  if (window && !std::isfinite(from)) from = 0;
  auto names = probe::splitNames(signalList);
  bool allMdf3 = std::all_of(files.begin(), files.end(), IsMdf3);
  if (format != "mdf411" && allMdf3)
    return ExportMdfSet(files, names, format == "mdf320" ? mdfwv320 : mdfwv300, out, from, to, window);
  return ExportSamples(files, names, format, out, from, to, window);
}

probe::ProbeRegistration exportCommand(
    {"export", "export SOURCE... --format mdf300|mdf320|mdf411 --out FILE [--signals NAME,NAME...] [--from S] [--to S]",
     "writes the chosen signals through the MDF writer; with a window, times count from --from", RunExport});

}  // namespace
