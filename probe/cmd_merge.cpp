// qdek-probe merge: several signals of MDF files, PIN files and point caches
// walked together by the point reader, one text row per step.
#include <iostream>
#include <map>
#include <memory>
#include <ostream>

#include "formats/CUnitNXPointReader.h"
#include "formats/MdfBlocks.h"
#include "formats/TPinReader.h"
#include "formats/TamrixMDF.h"
#include "foundation/CUnitNXFileManipulator.h"
#include "foundation/CUnitNXUtils.h"
#include "platform/FixedFormats.h"
#include "probe/ProbeCommand.h"
#include "probe/ProbeSources.h"

namespace {

std::string LowerExtension(const std::string& path) {
  std::string ext = ExtractFileExt(path);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Keeps every opened file alive while the reader walks it.
struct OpenedSources {
  TPinReader pins;
  TMDFReader mdf;
  std::vector<std::unique_ptr<TnxCacheFileProcessor>> caches;
  std::map<TPinChannel*, int> uses;

  TPointSignal Open(const std::string& argument) {
    const size_t colon = argument.rfind(':');
    if (colon == std::string::npos || colon == 0) throw probe::UsageError{"expects SOURCE:SIGNAL, got " + argument};
    const std::string path = argument.substr(0, colon);
    const std::string name = argument.substr(colon + 1);
    probe::requireReadable(path);
    const std::string ext = LowerExtension(path);
    if (ext == ".pin") {
      TPinRoot* root = pins.FindFile(path);
      if (!root) root = pins.OpenFile(path);
      if (!root) throw probe::UsageError{"cannot read " + path + " as a PIN file"};
      for (const auto& channel : root->Channels) {
        if (channel->Name != name) continue;
        // Every item needs its own position in the file.
        TPinChannel* c = channel.get();
        if (uses[c]++ == 0) return c;
        TPinChannel* copy = c->Clone();
        copy->SampleCount = c->SampleCount;
        copy->WindowFirst = c->WindowFirst;
        copy->WindowLast = c->WindowLast;
        return copy;
      }
      // A channel the reader refused is missing because of the damage.
      throw probe::UsageError{root->Damage.empty() ? "no signal named \"" + name + "\" in " + path
                                                   : probe::FileDamage("PIN", path, root->Damage)};
    }
    if (ext == ".dat" || ext == ".mdf") {
      TmdfRoot* root = mdf.FindFile(path);
      if (!root && mdf.OpenFile(path)) root = mdf.FindFile(path);
      if (!root)
        throw probe::UsageError{"cannot read " + path + " as an MDF file" +
                                (mdf.LastError().empty() ? "" : ": " + mdf.LastError())};
      // Each item reads through a signal set of its own: a channel may come twice.
      TmdfCN* channel = root->FindChannel(name);
      if (!channel || channel->kind == 1)
        throw probe::UsageError{root->Damage.empty() ? "no signal named \"" + name + "\" in " + path
                                                     : probe::FileDamage("MDF", path, root->Damage)};
      // The damage of a file speaks for the channel only where it cost its records.
      if (!root->Damage.empty()) {
        const std::string damage = probe::FileDamage("MDF", path, root->Damage);
        if (!channel->Group() || channel->Group()->recordCount == 0)
          throw probe::UsageError{damage + " (no record of \"" + name + "\" could be read)"};
        std::cerr << "warning: " << damage << " (what is read is partial)\n";
      }
      return channel;
    }
    if (ext == ".ydd") {
      auto cache = std::make_unique<TnxCacheFileProcessor>();
      if (!cache->OpenForReading(path)) throw probe::UsageError{"cannot open " + path};
      caches.push_back(std::move(cache));
      return caches.back().get();
    }
    throw probe::UsageError{"no reader for " + path +
                            " (MDF \".dat\"/\".mdf\", PIN \".pin\" and point cache \".ydd\" files are read)"};
  }
};

// The point reader's warnings (a source that ends at a damaged time) go to
// standard error while the merge walks its sources.
struct StderrWarnings {
  StderrWarnings() : saved(nxUtils.OnWarning) {
    nxUtils.OnWarning = [](const std::string& t) { std::cerr << "warning: " << t << "\n"; };
  }
  ~StderrWarnings() { nxUtils.OnWarning = saved; }
  StderrWarnings(const StderrWarnings&) = delete;
  StderrWarnings& operator=(const StderrWarnings&) = delete;
  TnxMessageEvent saved;
};

int RunMerge(const std::vector<std::string>& args, std::ostream& out) {
  probe::Args a(args);
  std::string fixed;
  const bool hasFixed = a.option("--fixed", fixed);
  const bool plain = a.flag("--plain");
  const bool interpolate = a.flag("--interp");
  const bool hold = a.flag("--hold");
  a.finish();
  if (hasFixed == plain) throw probe::UsageError{"give either --fixed MS or --plain"};
  if (interpolate && hold) throw probe::UsageError{"give --interp or --hold, not both"};
  int64_t rateMs = 0;
  if (hasFixed && (!TryStrToInt64(fixed, rateMs) || rateMs < 1 || rateMs > 86400000))
    throw probe::UsageError{"--fixed expects a step of 1 to 86400000 ms"};
  const auto items = a.positional();
  if (items.empty()) throw probe::UsageError{"expects at least one SOURCE:SIGNAL"};

  OpenedSources sources;
  TnxPointReader reader;
  if (hasFixed) {
    reader.Settings.ChangeRate = reader.Settings.FixedRate = true;
    reader.Settings.RateMs = uint32_t(rateMs);
    reader.Settings.ConversionMethod = hold ? pcmHold : pcmInterpolate;
  }
  std::vector<TPointSignal> signals;
  signals.reserve(items.size());
  for (const auto& item : items) signals.push_back(sources.Open(item));
  // Only the walk's warnings: the files opened above were checked already.
  StderrWarnings warnings;
  for (const auto& signal : signals) reader.AddItem(signal);
  reader.Start();
  std::string line;
  double progress = 0;
  for (bool finished = false; !finished;) {
    finished = reader.NextRowText(line, progress);
    if (!line.empty()) out << line << '\n';
  }
  return 0;
}

probe::ProbeRegistration mergeCommand({"merge", "merge --fixed MS|--plain [--interp|--hold] SOURCE:SIGNAL...",
                                       "merged rows \"time,v1,v2...\" of MDF and PIN channels and point caches "
                                       "(.ydd: any SIGNAL)",
                                       RunMerge});

}  // namespace
