// qdek-probe export SOURCE... --format mdf300|mdf320|mdf411 --out FILE: the
// chosen signals of any readable source, written through the MDF writer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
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
// Records reach the file in writes of about this many bytes rather than the
// writer's few kilobytes: an export writes hundreds of megabytes.
constexpr uint32_t kWriteCache = 1 << 20;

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
  writer.CacheSize = kWriteCache;
  writer.SetExportVersion(v);
  writer.RecordingTime = reader.GetFile(0)->RecordingTime();
  return writer.ExportSignalSet(out, *set, window ? from : std::nan(""), to) ? 0 : 1;
}

// Signals of one source that share their times, written as one data group.
struct SharedGroup {
  probe::ProbeSource* source;
  std::vector<size_t> signals;
  std::vector<std::string> names, units, shortNames;
  std::unique_ptr<probe::SampleStream> stream;
  double rate = 0;
  // The block at hand: times, one column per signal, and the number of the
  // block's first sample.
  std::vector<double> times;
  std::vector<std::vector<double>> values;
  size_t base = 0;
};

// Any source to MDF with the samples as doubles, read a block at a time. In
// MDF 4.11 the signals of a source that share their times share a data group
// and its time channel; in MDF 3 every signal keeps a data group of its own.
int ExportSamples(const std::vector<std::string>& files, const std::vector<std::string>& names,
                  const std::string& format, const std::string& out, double from, double to, bool window) {
  const bool mdf4 = format == "mdf411";
  std::vector<std::unique_ptr<probe::ProbeSource>> sources;
  std::vector<SharedGroup> groups;
  for (const auto& f : files) {
    std::string error;
    auto source = probe::OpenSource(f, error);
    if (!source) throw probe::UsageError{error};
    auto signals = source->Signals();
    std::vector<size_t> wanted;
    for (size_t i = 0; i < signals.size(); ++i)
      if (probe::wanted(names, signals[i].name)) wanted.push_back(i);
    std::vector<std::vector<size_t>> shared;
    if (mdf4) {
      shared = source->SharedTimes(wanted);
    } else {
      for (size_t i : wanted) shared.push_back({i});
    }
    for (auto& list : shared) {
      SharedGroup g;
      g.source = source.get();
      g.signals = list;
      for (size_t i : list) {
        g.names.push_back(signals[i].name);
        g.units.push_back(signals[i].units);
        g.shortNames.push_back(signals[i].shortName);
      }
      g.stream = source->Stream(list, from, to, error);
      if (!g.stream) throw probe::UsageError{error};
      size_t count = 0;
      double first = 0, last = 0;
      g.stream->Span(count, first, last);
      if (window) {
        first -= from;
        last -= from;
      }
      g.rate = count > 1 ? (last - first) / (count - 1) : 0;
      groups.push_back(std::move(g));
    }
    sources.push_back(std::move(source));
  }
  if (groups.empty()) throw probe::UsageError{"no signal to export"};
  TMDFWriter writer;
  writer.CacheSize = kWriteCache;
  writer.CombineSignals = mdf4 ? mdfcsGroup : mdfcsNone;
  writer.RecordingTime = Now();
  writer.SetExportVersion(format == "mdf320" ? mdfwv320 : mdfwv300);
  if (!(mdf4 ? writer.CreateMdf4File(out) : writer.CreateFile(out))) return 1;
  // Where each written channel takes its values: group and column.
  std::map<const TmdfCN*, std::pair<size_t, size_t>> origin;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t k = 0; k < groups[g].names.size(); ++k) {
      // A source's short name stays the short name (the only name MDF 4 keeps),
      // its long name the long name.
      const std::string& shortName = groups[g].shortNames[k];
      const bool twoNames = !shortName.empty();
      TmdfCN* cn = writer.AddSignal(twoNames ? shortName : groups[g].names[k], twoNames ? groups[g].names[k] : "", "",
                                    "", "", 0, 0, 64, 8, mdfDouble, groups[g].rate, false, 0, 0, int32_t(g + 1));
      if (!groups[g].units[k].empty()) {
        TmdfCC* cc = cn->CreateConversion(false, groups[g].units[k], 0, 0, 0);
        if (mdf4)
          cc->BuildMdf4Linear(0, 1);
        else
          cc->SetLinearParameters(0, 1);
      }
      origin[cn] = {g, k};
    }
  }
  // A group too wide for one record is split over several data groups: each
  // data group reads its group from the start with a stream of its own.
  std::map<const TmdfDG*, SharedGroup*> readers;
  std::vector<std::unique_ptr<SharedGroup>> extra;
  std::vector<bool> taken(groups.size(), false);
  for (auto& dg : writer.DataGroups) {
    const size_t g = origin.at(dg->groups.front()->channels.front().get()).first;
    if (!taken[g]) {
      taken[g] = true;
      readers[dg.get()] = &groups[g];
      continue;
    }
    auto copy = std::make_unique<SharedGroup>();
    std::string error;
    copy->stream = groups[g].source->Stream(groups[g].signals, from, to, error);
    if (!copy->stream) throw probe::UsageError{error};
    readers[dg.get()] = copy.get();
    extra.push_back(std::move(copy));
  }
  // The writer asks for a record's values in the order of its group's
  // channels: each data group's channels with their columns in that order
  // spare a search per value.
  struct Column {
    const TmdfCN* channel;
    size_t column;
    bool first;
  };
  std::map<const TmdfDG*, std::vector<Column>> columnsOf;
  for (auto& dg : writer.DataGroups) {
    std::vector<Column>& list = columnsOf[dg.get()];
    for (auto& c : dg->groups.front()->channels) list.push_back({c.get(), origin.at(c.get()).second, list.empty()});
  }
  SharedGroup* current = nullptr;
  const std::vector<Column>* columns = nullptr;
  size_t nextColumn = 0;
  writer.OnBeforeWriteData = [&](TmdfDG* dg, uint32_t id, bool& stop) {
    current = readers.at(dg);
    columns = &columnsOf.at(dg);
    nextColumn = 0;
    const size_t at = id - 1;
    while (at >= current->base + current->times.size()) {
      const size_t held = current->times.size();
      if (current->stream->Next(current->times, current->values) == 0) {
        current->times.clear();
        stop = true;
        return;
      }
      current->base += held;
    }
    stop = false;
  };
  writer.OnWriteData = [&](TmdfCN* channel, uint32_t id, std::vector<uint8_t>& data) {
    const size_t at = id - 1 - current->base;
    Column column{};
    if (nextColumn < columns->size() && (*columns)[nextColumn].channel == channel)
      column = (*columns)[nextColumn++];
    else
      column = {channel, origin.at(channel).second, channel == channel->Group()->channels.front().get()};
    const double value = current->values[column.column][at];
    uint8_t bytes[16];
    if (column.first) {
      const double time = window ? current->times[at] - from : current->times[at];
      std::memcpy(bytes, &time, 8);
    }
    std::memcpy(bytes + (column.first ? 8 : 0), &value, 8);
    data.insert(data.end(), bytes, bytes + (column.first ? 16 : 8));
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
