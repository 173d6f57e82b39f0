// qdek-probe export SOURCE... --format mdf300|mdf320|mdf411 --out FILE: the
// chosen signals of any readable source, written through the MDF writer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>

#include "formats/MdfSampleExport.h"
#include "formats/MdfSignalSet.h"
#include "formats/MdfWriter.h"
#include "formats/TamrixMDF.h"
#include "platform/DateTime.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"

namespace {

// Compares the first nine bytes: "MDF", five spaces and the major version digit. A header with
// "3.20" there matches and one with "4.11" does not. A file that cannot be opened or is shorter
// than nine bytes gives false, which sends the export to ExportSamples.
bool IsMdf3(const std::string& path) {
  TPosixFile f;
  char head[10] = {};
  return f.Open(path, TPosixFile::fmOpenRead) && f.Read(head, 9) == 9 && std::memcmp(head, "MDF     3", 9) == 0;
}

std::string ReaderError(const TMDFReader& reader) {
  return reader.LastError().empty() ? std::string() : ": " + reader.LastError();
}

// Loaded MDF 3 files to MDF 3: the writer copies the channels' own bytes and
// conversions and joins same-named channels of several files.
int ExportMdfSet(const std::vector<std::string>& files, const std::vector<std::string>& names, TmdfWriterVersions v,
                 const std::string& out, double from, double to, bool window) {
  // One reader holds all the files until the write is done, because the signal set refers to
  // channels that belong to its roots.
  TMDFReader reader;
  for (const auto& f : files) {
    if (!reader.OpenFile(f)) throw probe::UsageError{"cannot read the MDF file " + f + ReaderError(reader)};
    probe::CheckMdfDamage(*reader.GetFile(reader.GetCount() - 1), f);
  }
  auto set = reader.CreateSignalSet();
  for (int i = 0; i < reader.GetCount(); ++i)
    for (TmdfCN* c : reader.GetFile(i)->channels)
      if (c->kind == 0 && probe::wanted(names, c->name)) set->Add(c);
  if (set->GetSignalCount() == 0) throw probe::UsageError{"no signal to export"};
  // The join is built in steps: find the names that occur more than once, then for each that can
  // be joined update its record count and collect its files. A name that cannot be joined is
  // passed over and its channels stay separate.
  set->ResetJoin();
  set->FindDuplicateNames();
  for (TmdfCN* d : set->DuplicateNames) {
    if (!set->CanJoin(d->name)) continue;
    set->UpdateJoinedRecordCount(d->name);
    set->AddFilesOfChannel(d->name);
  }
  // Chaining needs at least two files. They are sorted by time before they are numbered, so the
  // numbers follow recording order and not the order of the command line.
  if (set->JoinedFiles.size() > 1) {
    set->SortJoinedFilesByTime();
    set->NumberJoinedFiles();
    set->ChainDuplicateChannels();
  }
  TMDFWriter writer;
  writer.CacheSize = TMDFWriter::kBulkCacheSize;
  writer.SetExportVersion(v);
  // The first file on the command line gives the recording time. RunExport has already refused an
  // empty list, so index 0 exists.
  writer.RecordingTime = reader.GetFile(0)->RecordingTime();
  // NaN as the start tells the writer that there is no window.
  return writer.ExportSignalSet(out, *set, window ? from : std::nan(""), to) ? 0 : 1;
}

// Any source to MDF through the sample export: the signals of a source that
// share their times form one group, which MDF 4.11 writes as one data group.
int ExportSamples(const std::vector<std::string>& files, const std::vector<std::string>& names,
                  const std::string& format, const std::string& out, double from, double to, bool window) {
  const bool mdf4 = format == "mdf411";
  // Owns the sources until Write returns: the open callbacks in groups keep plain pointers to
  // them.
  std::vector<std::unique_ptr<probe::ProbeSource>> sources;
  std::vector<TmdfExportGroup> groups;
  for (const auto& f : files) {
    std::string error;
    auto source = probe::OpenSource(f, error);
    if (!source) throw probe::UsageError{error};
    // For MDF 3 the file is opened again in a reader of its own, since CheckMdfDamage needs the
    // root; other kinds have only the source's damage text to print.
    if (!source->Damage().empty()) {
      if (IsMdf3(f)) {
        TMDFReader reader;
        if (reader.OpenFile(f)) probe::CheckMdfDamage(*reader.GetFile(0), f);
      } else {
        std::cerr << "warning: " << source->Damage() << "\n";
      }
    }
    auto signals = source->Signals();
    std::vector<size_t> wanted;
    for (size_t i = 0; i < signals.size(); ++i)
      if (probe::wanted(names, signals[i].name)) wanted.push_back(i);
    // Each inner list becomes one export group. If signals 0, 1 and 2 are wanted and 0 and 2 share
    // their times, MDF 4.11 gets {0,2} and {1}, while MDF 3 gets {0}, {1} and {2}.
    std::vector<std::vector<size_t>> shared;
    if (mdf4) {
      shared = source->SharedTimes(wanted);
    } else {
      for (size_t i : wanted) shared.push_back({i});
    }
    for (auto& list : shared) {
      TmdfExportGroup g;
      for (size_t i : list) {
        g.names.push_back(signals[i].name);
        g.units.push_back(signals[i].units);
        g.shortNames.push_back(signals[i].shortName);
        g.sources.push_back(signals[i].channel);
      }
      // The list is copied into the callback because the loop variable is gone by the time it is
      // called. It has the same order as names and units, so streamed values match their signals.
      // The pointer stays valid after the move into sources, which moves only the ownership.
      g.open = [s = source.get(), list, from, to](std::string& e) { return s->Stream(list, from, to, e); };
      groups.push_back(std::move(g));
    }
    sources.push_back(std::move(source));
  }
  TmdfSampleExport exporter(mdf4                 ? TmdfSampleFormat::Mdf411
                            : format == "mdf320" ? TmdfSampleFormat::Mdf320
                                                 : TmdfSampleFormat::Mdf300);
  // With --from 5, a sample at 7 s is written at 2 s. Without a window the exporter keeps its
  // default origin.
  if (window) exporter.TimeOrigin = from;
  exporter.RecordingTime = Now();
  std::string error;
  if (exporter.Write(out, groups, error)) return 0;
  if (!error.empty()) throw probe::UsageError{error};
  return 1;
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
  // A file named twice (by the same path or another one) is one source.
  std::vector<std::string> seen;
  for (const auto& f : files) {
    probe::requireReadable(f);
    std::error_code error;
    // Resolves links and relative parts, so "a.dat" and "./a.dat" compare equal. On failure the
    // path is compared as it was typed.
    std::string same = std::filesystem::weakly_canonical(f, error).string();
    if (error) same = f;
    if (std::find(seen.begin(), seen.end(), same) != seen.end())
      throw probe::UsageError{"the source " + f + " is given twice"};
    seen.push_back(same);
  }
  if (format != "mdf300" && format != "mdf320" && format != "mdf411")
    throw probe::UsageError{"--format must be mdf300, mdf320 or mdf411"};
  if (from > to) throw probe::UsageError{"--from is after --to"};
  const bool window = std::isfinite(from) || std::isfinite(to);
  // With only --to 10 the window runs from 0 to 10. The start must be finite here because it also
  // serves as the time origin; an open end stays infinite.
  if (window && !std::isfinite(from)) from = 0;
  auto names = probe::splitNames(signalList);
  bool allMdf3 = std::all_of(files.begin(), files.end(), IsMdf3);
  // A single source that is not MDF 3 sends all of them through the sample export, as does mdf411
  // whatever the sources are.
  if (format != "mdf411" && allMdf3)
    return ExportMdfSet(files, names, format == "mdf320" ? mdfwv320 : mdfwv300, out, from, to, window);
  return ExportSamples(files, names, format, out, from, to, window);
}

probe::ProbeRegistration exportCommand(
    {"export", "export SOURCE... --format mdf300|mdf320|mdf411 --out FILE [--signals NAME,NAME...] [--from S] [--to S]",
     "writes the chosen signals through the MDF writer; with a window, times count from --from", RunExport});

}  // namespace
