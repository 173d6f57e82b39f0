#include "formats/MdfSampleExport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "formats/MdfBlocks.h"
#include "formats/MdfColumnReader.h"
#include "formats/MdfConversion.h"
#include "formats/MdfWriter.h"
#include "formats/TamrixMDF.h"

// ---------------------------------------------------------------------------
// Channel streams

namespace {

constexpr uint32_t kBlock = 65536;

// No time of the block lies outside its first and last one.
bool Rising(const std::vector<double>& times) {
  for (size_t i = 1; i < times.size(); ++i)
    if (!(times[i] >= times[i - 1])) return false;
  return true;
}

std::vector<TmdfCN*> WithTime(TmdfCG& group, const std::vector<TmdfCN*>& channels) {
  std::vector<TmdfCN*> all;
  if (group.timeChannel) all.push_back(group.timeChannel);
  all.insert(all.end(), channels.begin(), channels.end());
  return all;
}

}  // namespace

struct TmdfChannelStream::TState {
  TState(TMDFReader& r, TmdfCG& g, const std::vector<TmdfCN*>& channels, double first, double last)
      : reader(r), group(g), columns(r, g, WithTime(g, channels)), from(first), to(last) {}

  double TimeOf(const std::vector<std::vector<double>>& values, uint32_t at, uint32_t i) const {
    const uint32_t r = at + i;
    return group.timeChannel ? values[0][i] : r * group.period;
  }

  TMDFReader& reader;
  TmdfCG& group;
  TmdfColumnReader columns;
  double from, to;
  uint32_t next = 0;
  std::vector<std::vector<double>> block;
};

TmdfChannelStream::TmdfChannelStream(TMDFReader& reader, const std::vector<TmdfCN*>& channels, double from, double to)
    : state_(std::make_unique<TState>(reader, *channels.front()->Group(), channels, from, to)) {}

TmdfChannelStream::~TmdfChannelStream() = default;

void TmdfChannelStream::Span(size_t& count, double& first, double& last) {
  TState& s = *state_;
  // The times alone: a walk over one value per record.
  count = 0;
  first = last = 0;
  std::vector<TmdfCN*> time;
  if (s.group.timeChannel) time.push_back(s.group.timeChannel);
  TmdfColumnReader times(s.reader, s.group, time);
  std::vector<std::vector<double>> block;
  for (uint32_t at = 0, n; (n = times.Read(at, kBlock, block)) > 0; at += n)
    for (uint32_t i = 0; i < n; ++i) {
      const double t = s.TimeOf(block, at, i);
      if (t < s.from || t > s.to) continue;
      if (count++ == 0) first = t;
      last = t;
    }
}

size_t TmdfChannelStream::Next(std::vector<double>& times, std::vector<std::vector<double>>& values) {
  TState& s = *state_;
  const size_t skip = s.group.timeChannel ? 1 : 0;
  const size_t signals = s.columns.Channels().size() - skip;
  // The caller's columns keep their room from block to block.
  times.clear();
  values.resize(signals);
  for (auto& column : values) column.clear();
  while (times.empty() && s.next < s.group.recordCount) {
    const uint32_t at = s.next;
    const uint32_t n = s.columns.Read(at, kBlock, s.block);
    if (n == 0) break;
    s.next += n;
    // A block wholly in the window is handed over as it is.
    if (skip && !s.block[0].empty() && s.block[0].front() >= s.from && s.block[0].back() <= s.to &&
        Rising(s.block[0])) {
      times.swap(s.block[0]);
      for (size_t k = 0; k < signals; ++k) values[k].swap(s.block[k + skip]);
      break;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const double t = s.TimeOf(s.block, at, i);
      if (t < s.from || t > s.to) continue;
      times.push_back(t);
      for (size_t k = 0; k < signals; ++k) values[k].push_back(s.block[k + skip][i]);
    }
  }
  return times.size();
}

std::vector<std::vector<size_t>> TmdfChannelStream::SharedTimes(const std::vector<TmdfCN*>& channels) {
  std::vector<std::vector<size_t>> groups;
  std::vector<const TmdfCG*> owners;
  for (size_t s = 0; s < channels.size(); ++s) {
    const TmdfCG* group = channels[s] ? channels[s]->Group() : nullptr;
    auto at = std::find(owners.begin(), owners.end(), group);
    if (at == owners.end() || !group) {
      owners.push_back(group);
      groups.push_back({s});
    } else {
      groups[size_t(at - owners.begin())].push_back(s);
    }
  }
  return groups;
}

// ---------------------------------------------------------------------------
// The export

namespace {

// A group being written: its stream and the block at hand (times, one column
// per signal, and the number of the block's first sample).
struct TOpenGroup {
  const TmdfExportGroup* group = nullptr;
  std::unique_ptr<TmdfSampleStream> stream;
  double rate = 0;
  std::vector<double> times;
  std::vector<std::vector<double>> values;
  size_t base = 0;
};

// How a signal's values are laid down in an MDF 4.11 record. A channel
// whose stream values are the numbers it stores (no conversion, an identity,
// or a conversion to texts, whose values are the stored keys) keeps a stored
// type of 8, 16 or 32 bits and its text conversion; every other value is a
// double, which holds any value exactly.
struct TKeptType {
  uint8_t dataType = mdfDouble;
  uint8_t bits = 64;
  const TmdfCC* texts = nullptr;
};

TKeptType KeptType(const TmdfCN* c) {
  if (!c || c->kind != 0 || !c->HasBytes()) return {};
  const TmdfConversionData* evaluator = c->conversion ? c->conversion->evaluator.get() : nullptr;
  const TmdfCC* texts = nullptr;
  if (dynamic_cast<const TmdfConversionDataText*>(evaluator) ||
      dynamic_cast<const TmdfConversionDataRangeText*>(evaluator)) {
    texts = c->conversion.get();
  } else if (const auto* linear = dynamic_cast<const TmdfConversionDataLinear*>(evaluator)) {
    if (linear->p1 != 0 || linear->p2 != 1) return {};
  } else if (evaluator && !dynamic_cast<const TmdfConversionDataIdentical*>(evaluator)) {
    return {};
  }
  const uint8_t type = c->dataType >= mdfUnsignedBE && c->dataType <= mdfDoubleBE   ? c->dataType - 9
                       : c->dataType >= mdfUnsignedLE && c->dataType <= mdfDoubleLE ? c->dataType - 13
                                                                                    : c->dataType;
  const bool integer =
      (type == mdfUnsigned || type == mdfSigned) && (c->bitCount == 8 || c->bitCount == 16 || c->bitCount == 32);
  if (integer || (type == mdfSingle && c->bitCount == 32)) return {type, uint8_t(c->bitCount), texts};
  return {mdfDouble, 64, texts};
}

// A value in the record's bytes as the kept type stores it; a missing value
// of an integer type is 0.
void PutValue(uint8_t* at, uint8_t dataType, uint8_t bits, double value) {
  switch (dataType) {
    case mdfSingle: {
      const float f = float(value);
      std::memcpy(at, &f, 4);
      break;
    }
    case mdfUnsigned: {
      const uint64_t u = value >= 0 && value <= 4294967295.0 ? uint64_t(value) : 0;
      std::memcpy(at, &u, bits / 8u);
      break;
    }
    case mdfSigned: {
      const int64_t i = value >= -2147483648.0 && value <= 2147483647.0 ? int64_t(value) : 0;
      std::memcpy(at, &i, bits / 8u);
      break;
    }
    default:
      std::memcpy(at, &value, 8);
      break;
  }
}

std::unique_ptr<TmdfSampleStream> OpenStream(const TmdfExportGroup& group, std::string& error) {
  auto stream = group.open ? group.open(error) : nullptr;
  if (!stream && error.empty()) error = "no such signal";
  return stream;
}

}  // namespace

bool TmdfSampleExport::Write(const std::string& out, const std::vector<TmdfExportGroup>& list, std::string& error) {
  error.clear();
  const bool mdf4 = format_ == TmdfSampleFormat::Mdf411;
  const bool window = !std::isnan(TimeOrigin);
  const double from = TimeOrigin;
  std::vector<TOpenGroup> groups;
  groups.reserve(list.size());
  for (const TmdfExportGroup& g : list) {
    TOpenGroup open;
    open.group = &g;
    open.stream = OpenStream(g, error);
    if (!open.stream) return false;
    size_t count = 0;
    double first = 0, last = 0;
    open.stream->Span(count, first, last);
    if (window) {
      first -= from;
      last -= from;
    }
    open.rate = count > 1 ? (last - first) / (count - 1) : 0;
    groups.push_back(std::move(open));
  }
  if (groups.empty()) {
    error = "no signal to export";
    return false;
  }
  TMDFWriter writer;
  writer.CacheSize = TMDFWriter::kBulkCacheSize;
  writer.CombineSignals = mdf4 ? mdfcsGroup : mdfcsNone;
  writer.RecordingTime = RecordingTime;
  writer.SetExportVersion(format_ == TmdfSampleFormat::Mdf320 ? mdfwv320 : mdfwv300);
  if (!(mdf4 ? writer.CreateMdf4File(out) : writer.CreateFile(out))) return false;
  // Where each written channel takes its values: group and column.
  std::map<const TmdfCN*, std::pair<size_t, size_t>> origin;
  for (size_t g = 0; g < groups.size(); ++g) {
    const TmdfExportGroup& group = *groups[g].group;
    for (size_t k = 0; k < group.names.size(); ++k) {
      // A source's short name stays the short name, its long name the long name.
      const std::string& shortName = group.shortNames[k];
      const bool twoNames = !shortName.empty();
      const TKeptType kept = mdf4 && k < group.sources.size() ? KeptType(group.sources[k]) : TKeptType();
      TmdfCN* cn =
          writer.AddSignal(twoNames ? shortName : group.names[k], twoNames ? group.names[k] : "", "", "", "", 0, 0,
                           kept.bits, kept.bits / 8u, kept.dataType, groups[g].rate, false, 0, 0, int32_t(g + 1));
      if (kept.texts) {
        cn->conversion = kept.texts->Copy(&writer, cn, 0);
        cn->units = kept.texts->units;
      } else if (!group.units[k].empty()) {
        TmdfCC* cc = cn->CreateConversion(false, group.units[k], 0, 0, 0);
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
  std::map<const TmdfDG*, TOpenGroup*> readers;
  std::vector<std::unique_ptr<TOpenGroup>> extra;
  std::vector<bool> taken(groups.size(), false);
  for (auto& dg : writer.DataGroups) {
    const size_t g = origin.at(dg->groups.front()->channels.front().get()).first;
    if (!taken[g]) {
      taken[g] = true;
      readers[dg.get()] = &groups[g];
      continue;
    }
    auto copy = std::make_unique<TOpenGroup>();
    copy->stream = OpenStream(*groups[g].group, error);
    if (!copy->stream) return false;
    readers[dg.get()] = copy.get();
    extra.push_back(std::move(copy));
  }
  // The writer asks for a record's values in the order of its group's
  // channels: each data group's channels with their columns in that order
  // spare a search per value.
  struct TColumn {
    const TmdfCN* channel;
    size_t column;
    bool first;
    uint8_t dataType, bits;
  };
  std::map<const TmdfDG*, std::vector<TColumn>> columnsOf;
  for (auto& dg : writer.DataGroups) {
    std::vector<TColumn>& columns = columnsOf[dg.get()];
    for (auto& c : dg->groups.front()->channels)
      columns.push_back({c.get(), origin.at(c.get()).second, columns.empty(), c->dataType, uint8_t(c->bitCount)});
  }
  TOpenGroup* current = nullptr;
  const std::vector<TColumn>* columns = nullptr;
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
  writer.OnWriteData = [&](TmdfCN* channel, uint32_t id, std::vector<uint8_t>& record) {
    const size_t at = id - 1 - current->base;
    TColumn column{};
    if (nextColumn < columns->size() && (*columns)[nextColumn].channel == channel)
      column = (*columns)[nextColumn++];
    else
      column = {channel, origin.at(channel).second, channel == channel->Group()->channels.front().get(),
                channel->dataType, uint8_t(channel->bitCount)};
    const double value = current->values[column.column][at];
    uint8_t bytes[16];
    if (column.first) {
      const double time = window ? current->times[at] - from : current->times[at];
      std::memcpy(bytes, &time, 8);
    }
    PutValue(bytes + (column.first ? 8 : 0), column.dataType, column.bits, value);
    record.insert(record.end(), bytes, bytes + (column.first ? 8 : 0) + column.bits / 8u);
  };
  writer.OnFinishWritingDataGroup = [&](TmdfDG* dg) {
    dg->groups.front()->period = dg->groups.front()->channels.front()->samplingRate;
  };
  return mdf4 ? writer.WriteMdf4DataGroups() : writer.WriteDataGroups();
}
