#pragma once
// Signals of any source written to MDF, a block of samples at a time: in MDF
// 4.11 the signals of a source that share their times share a data group and
// its one time channel, and an MDF channel whose values are its stored
// numbers keeps its data type and its conversion to texts; every other value
// is written as a double. In MDF 3 every signal keeps a data group of its own.
// Memory holds one block per group, not the file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class TMDFReader;
class TmdfCG;
class TmdfCN;

// Samples of signals that share one time axis, read forward a block at a
// time: the reader holds a block, not the file.
class TmdfSampleStream {
 public:
  virtual ~TmdfSampleStream() = default;
  // How many samples the stream gives, and the first and last time (0 when empty).
  virtual void Span(size_t& count, double& first, double& last) = 0;
  // The next block: its times and one column per signal; 0 at the end.
  virtual size_t Next(std::vector<double>& times, std::vector<std::vector<double>>& values) = 0;
};

// Channels of one MDF channel group with their times in [from, to], read a
// block of records at a time. A group without a time channel counts its
// records at its period.
class TmdfChannelStream : public TmdfSampleStream {
 public:
  TmdfChannelStream(TMDFReader& reader, const std::vector<TmdfCN*>& channels, double from, double to);
  ~TmdfChannelStream() override;
  TmdfChannelStream(const TmdfChannelStream&) = delete;
  TmdfChannelStream& operator=(const TmdfChannelStream&) = delete;

  void Span(size_t& count, double& first, double& last) override;
  size_t Next(std::vector<double>& times, std::vector<std::vector<double>>& values) override;

  // The channels grouped by the channel group whose times they share, each
  // list in the order given (indexes into `channels`); a channel without a
  // group stands alone.
  static std::vector<std::vector<size_t>> SharedTimes(const std::vector<TmdfCN*>& channels);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// One group of signals that share their times.
struct TmdfExportGroup {
  std::vector<std::string> names, units;
  // The source's short name where it also has a long one (the short name is
  // the only name MDF 4 keeps); else empty.
  std::vector<std::string> shortNames;
  // The MDF channel each signal is read from, where it is one; may be empty.
  std::vector<const TmdfCN*> sources;
  // A new stream over the group's samples from the first one; null with
  // `error` set when it cannot be read. A group too wide for one record is
  // split over several data groups, each reading with a stream of its own.
  std::function<std::unique_ptr<TmdfSampleStream>(std::string& error)> open;
};

enum class TmdfSampleFormat : uint8_t { Mdf300, Mdf320, Mdf411 };

class TmdfSampleExport {
 public:
  explicit TmdfSampleExport(TmdfSampleFormat format) : format_(format) {}

  // Times are written counted from here; NaN writes them as they are.
  double TimeOrigin = std::numeric_limits<double>::quiet_NaN();
  // The recording start the file states (a date-time value).
  double RecordingTime = 0;

  // Writes the groups to `out`. False with `error` set when a group's stream
  // cannot be opened or there is nothing to export, false with `error` empty
  // when the file cannot be written.
  bool Write(const std::string& out, const std::vector<TmdfExportGroup>& groups, std::string& error);

 private:
  TmdfSampleFormat format_;
};
