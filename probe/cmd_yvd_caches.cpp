// qdek-probe history FILE --signal NAME --kind K and extract FILE --signal NAME:
// a recording signal's history caches and point cache, written and printed.
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>

#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CacheRecords.h"
#include "platform/Files.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"
#include "recording/TYVDReader.h"
#include "recording/TyvdExtract.h"
#include "recording/YvdHelpers.h"

namespace {

// Has a signal's cache files written from a recording and prints their records back as
// "time,value" lines. Open fills this struct, whose root and signal are borrowed from the reader
// beside them, so they are valid only as long as it lives. The history command has the reader
// build one file per tab, while the extract command closes its writers before reading back the
// first writer's file. Both delete what they wrote after printing it.
struct Opened {
  TYVDReader reader;
  TyvdRoot* root = nullptr;
  TyvdSignal* signal = nullptr;
};

void Open(Opened& o, const std::string& path, const std::string& name) {
  if (!o.reader.OpenFile(path))
    throw probe::UsageError{o.reader.LastError().empty() ? "cannot open " + path : o.reader.LastError()};
  o.root = o.reader.GetFile(0);
  // Names are compared as UTF-8, the stored one being converted from Windows-1252 first. The first
  // match wins when a name occurs twice.
  for (auto& s : o.root->signals)
    if (Windows1252ToUtf8(s->Name) == name) {
      o.signal = s.get();
      break;
    }
  if (!o.signal) throw probe::UsageError{"no signal named \"" + name + "\""};
}

int RunHistory(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string name;
  if (!a.option("--signal", name)) throw probe::UsageError{"--signal NAME is required"};
  // The default of -1 fails the range check below, which makes --kind a required option.
  const long long kind = a.integer("--kind", -1);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one FILE"};
  if (kind < 0 || kind > 4) throw probe::UsageError{"--kind must be 0 to 4"};
  Opened o;
  Open(o, files[0], name);
  std::vector<std::string> caches;
  if (!o.reader.BuildHistoryCache(o.signal, static_cast<uint8_t>(kind), caches))
    throw probe::UsageError{"history cache cannot be written"};
  for (size_t tab = 0; tab < caches.size(); ++tab) {
    out << "# tab " << tab << " " << caches[tab] << "\n";
    TPosixFile f;
    // A cache that cannot be opened keeps its heading line and is otherwise passed over, so the
    // tab numbers stay complete.
    if (!f.Open(caches[tab], TPosixFile::fmOpenRead)) continue;
    uint8_t rec[12];
    // Records are 12 bytes long; a shorter read ends the loop, so an incomplete record at the end
    // is not decoded.
    while (f.Read(rec, 12) == 12) {
      THistoryCacheRecord r = DecodeHistoryCacheRecord(rec);
      // The stored time is divided by 1000 for printing: 2500 becomes 2.5.
      out << probe::ShortestNumber(r.Time / 1000.0) << ',' << probe::ShortestNumber(r.Value) << '\n';
    }
  }
  o.reader.DeleteHistoryCaches();
  return 0;
}

int RunExtract(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string name;
  if (!a.option("--signal", name)) throw probe::UsageError{"--signal NAME is required"};
  // NaN stands for a limit that was not given.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TnxExtractSettings settings;
  settings.startTime = a.number("--from", nan);
  settings.endTime = a.number("--to", nan);
  a.finish();
  auto files = a.positional();
  if (files.size() != 1) throw probe::UsageError{"expects one FILE"};
  Opened o;
  Open(o, files[0], name);
  settings.tab = -1;
  // A GPS position is requested with handle 0, any other signal with its own item handle.
  settings.handles = {o.signal->IsGpsPosition() ? uint16_t(0) : o.signal->itemHandle};
  TnxCacheFileProcessorCollection writers;
  const bool ok = ExtractSignals(*o.root, settings, writers);
  // Takes ownership of the writers before the result is checked, so they are freed on the error
  // path as well.
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> owned(writers.begin(), writers.end());
  if (!ok || owned.empty()) throw probe::UsageError{"point cache cannot be written"};
  const std::string fileName = owned[0]->FileName();
  const bool raw = owned[0]->RawValues;
  // A record is an 8-byte time followed by the value: 8 bytes for a converted double, or the
  // writer's own size for raw data. A raw value of 2 bytes makes records of 10 bytes.
  const int32_t size = raw ? owned[0]->ValueSize : 8;
  for (auto& w : owned) w->Close();
  out << "# " << fileName << "\n";
  TPosixFile f;
  if (f.Open(fileName, TPosixFile::fmOpenRead)) {
    std::vector<uint8_t> rec(8 + size_t(size));
    while (f.Read(rec.data(), rec.size()) == int64_t(rec.size())) {
      // For raw records v stays NaN: only the time is decoded, and the value bytes are read just
      // to keep the step from record to record right.
      double t, v = nan;
      std::memcpy(&t, rec.data(), 8);
      if (!raw) std::memcpy(&v, rec.data() + 8, 8);
      out << probe::ShortestNumber(t) << ',' << probe::ShortestNumber(v) << '\n';
    }
  }
  DeleteFile(fileName);
  return 0;
}

probe::ProbeRegistration historyCommand({"history", "history FILE --signal NAME --kind 0..4",
                                         "writes a recording signal's history caches (0 mean, 1 max, 2 min, "
                                         "3 integral, 4 value) and prints them as \"time,value\" per tab",
                                         RunHistory});
probe::ProbeRegistration extractCommand({"extract", "extract FILE --signal NAME [--from S] [--to S]",
                                         "extracts a recording signal into a point cache and prints it", RunExtract});

}  // namespace
