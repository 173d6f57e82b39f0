#pragma once
// The summary blocks (TSummaryBlock) of a channel group's records found
// straight from the records' bytes, for the channels whose values are a
// plain stored number (TmdfColumnReader::PlainNumber): across the records
// of a block, neighbouring numbers of one type are compared a register at a
// time, and only the numbers that turn out first, last, lowest and highest
// are converted. The samples picked are those that converting every record
// and comparing the values would pick; where that cannot be told from the
// stored numbers alone (a NaN or an infinity, several numbers that convert
// to one value) the block is left to the caller.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/MdfColumnReader.h"
#include "formats/MdfSummary.h"
#include "foundation/SampleSummary.h"

class TMDFReader;
class TmdfCG;
class TmdfRecordBlock;

class TmdfBlockExtremes {
 public:
  // `columns`: the times, each channel's values, then the numbers as stored
  // (TmdfGroupSummary::ColumnsOf, with `rawColumn`); `channels` of them.
  // `blocks`: the summaries' blocks of records one read takes (0: as
  // many as about 128 KiB hold).
  TmdfBlockExtremes(TMDFReader& reader, TmdfCG& group, const TmdfColumnReader& columns, std::vector<size_t> rawColumn,
                    size_t channels, uint32_t blocks = 0);
  ~TmdfBlockExtremes();
  TmdfBlockExtremes(const TmdfBlockExtremes&) = delete;
  TmdfBlockExtremes& operator=(const TmdfBlockExtremes&) = delete;

  // True when channel i's blocks may be found here.
  bool Takes(size_t i) const { return i < takes_.size() && takes_[i]; }
  bool TakesAny() const { return !windows_.empty() && times_; }

  // Block b of the summaries (records from b x TmdfGroupSummary::kBlock,
  // `n` of them): sets `blockTime` to the time of its first record and
  // out[i] of each channel taken, and done[i] true for those it set. False,
  // with nothing set, when the block's times or records cannot be taken
  // here.
  bool Summarise(uint64_t b, uint32_t n, double& blockTime, TSummaryBlock* const* out, std::vector<char>& done) {
    return SummariseRecords(b * TmdfGroupSummary::kBlock, n, blockTime, out, done);
  }
  // The same for the `n` records from record `from`, all of one block.
  bool SummariseRecords(uint64_t from, uint32_t n, double& firstTime, TSummaryBlock* const* out,
                        std::vector<char>& done);
  // The time of record r, read from its bytes; false when it cannot be
  // read here.
  bool TimeOf(uint64_t r, double& time);

 private:
  static constexpr uint32_t kBytes = 16;  // of a window
  static constexpr uint32_t kRun = 32;    // records of a run
  static constexpr uint32_t kRuns = TmdfGroupSummary::kBlock / kRun;
  // Up to kBytes bytes of each record holding numbers of one type, each
  // number a lane: the channels' and, for a single or double time, the
  // time's. Scanning a block keeps each run's lowest and highest numbers
  // of every lane (when a channel's are among them), and which lanes met a
  // number that is not finite.
  struct Window {
    TmdfColumnReader::Stored type;
    uint32_t at;
    struct Lane {
      size_t channel;  // kTime for the time
      uint32_t lane;
      bool falling;  // the larger the number, the smaller its value
      bool linear;   // else the value is the number
    };
    std::vector<Lane> lanes{};
    bool extremes = false;
    alignas(16) uint8_t low[kRuns][kBytes]{}, high[kRuns][kBytes]{}, notFinite[kBytes]{};
  };
  static constexpr size_t kTime = SIZE_MAX;

  template <class T>
  static void Scan(Window& w, const uint8_t* first, uint32_t stride, uint32_t n);
  template <class T>
  static void ScanRunsAvx2(const uint8_t* bytes, uint32_t stride, uint32_t n, bool extremes, uint8_t (*low)[kBytes],
                           uint8_t (*high)[kBytes], uint8_t* notFinite);
  template <class T>
  void Pick(const Window& w, const uint8_t* first, uint32_t n, const double (&times)[2], TSummaryBlock* const* out,
            std::vector<char>& done) const;
  double TimeAt(const uint8_t* record, uint32_t r) const { return columns_.ValueAt(0, record, r); }
  // Record r's bytes, its block read from the block's first record; null
  // when it cannot be read.
  const uint8_t* RecordOf(uint64_t r);

  const TmdfColumnReader& columns_;
  std::vector<size_t> rawColumn_;
  std::vector<bool> takes_;
  std::vector<Window> windows_;
  bool times_ = false;  // the times are read without the decoder
  uint32_t stride_ = 0;
  uint64_t base_ = 0;  // the block's first record
  std::unique_ptr<TmdfRecordBlock> block_;
};
