#pragma once
// The per-tab statistics of a recording's signals (first and last time,
// lowest and highest value, intervals, sums) gathered in one go over the
// working file's data blocks. The signals are shared out among a team of
// threads: the data is read once, piece by piece, and each member walks every
// block of a piece but offers the messages to its own signals only, so every
// signal sees its messages in file order exactly as one walk would show them,
// and sums come out the same to the last bit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "recording/TyvdHandleTable.h"

class TPosixFile;
class TyvdDAQ;
class TyvdSignal;
struct TyvdReaderEvents;
struct TyvdSignalTabPointInfoRec;

class TyvdStatisticsBuilder {
 public:
  // `signals` get their per-tab records (sized by the caller) filled with the
  // raw sums; the messages reach them through `daq`'s dispatch lists.
  // `events` (may be null) hear one OnYvdIndexing per data block walked, on
  // the calling thread.
  TyvdStatisticsBuilder(const TyvdDAQ& daq, const TyvdReaderEvents* events);

  // Walks the data of the open `file` from `dataOffset`. `threads` 0: a
  // team by the size of the data and the cores. Exceptions of any member
  // come out on the calling thread once the team is done. False when a read
  // failed: the records then hold only what came before it.
  bool Run(TPosixFile& file, uint64_t dataOffset, unsigned threads = 0);
  // Bytes of the working file the walk took in.
  uint64_t BytesRead() const { return bytesRead_; }

  // Takes one message of tab `tab` with time stamp `time` into `s`'s record
  // of that tab among `records`; `raw` is room for the value's bytes.
  static void Offer(TyvdSignal* s, std::vector<TyvdSignalTabPointInfoRec>& records, const uint8_t* message,
                    uint32_t time, int tab, std::vector<uint8_t>& raw);

 private:
  struct TMember;
  struct TWalk;
  // Shares the signals out among at most `count` members, heaviest first,
  // each to the member with the least work so far; the work of a signal is
  // told from the handles of a sample of the data's blocks.
  std::vector<TMember> ShareOut(TPosixFile& file, uint64_t dataOffset, uint64_t bytes, unsigned count) const;
  // Per message handle, the members (a bit each) that take its messages.
  static yvd::THandleTable<uint8_t> TakersOf(const std::vector<TMember>& team);
  // Walks the data with a thread per member; false, with nothing walked,
  // when the threads cannot be had.
  bool WalkWithTeam(TPosixFile& file, uint64_t dataOffset, std::size_t window, std::vector<TMember>& team);

  const TyvdDAQ& daq_;
  const TyvdReaderEvents* events_;
  uint64_t bytesRead_ = 0;

  friend class TyvdStatisticsFeed;
};

// The same statistics taken from data handed over in file order, in pieces
// of any length, as they are written: one walk on the caller's thread, which
// gives every signal the records the builder's walk of the written file
// would. The records of the `recorded` signals grow by one at each tab start
// met; the others' stay as they are (those without any take nothing).
class TyvdStatisticsFeed {
 public:
  TyvdStatisticsFeed(const TyvdDAQ& daq, std::vector<TyvdSignal*> recorded);
  // Ends the walk (Finish) if it was not.
  ~TyvdStatisticsFeed();
  TyvdStatisticsFeed(const TyvdStatisticsFeed&) = delete;
  TyvdStatisticsFeed& operator=(const TyvdStatisticsFeed&) = delete;

  // The next `n` bytes of the data.
  void Take(const uint8_t* bytes, size_t n);
  // The data ends: a last block shorter than 512 bytes is walked, and the
  // records go back to their signals.
  void Finish();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};
