#pragma once
// The statistics of a sorted copy gathered from its bytes while the indexing
// pass writes them, on a thread of their own, so that the copy's open takes
// them instead of walking its data again. They are gathered for the signals
// the copy's open builds: those of a recording opened over the copy's header
// blocks and first data blocks, as soon as enough of them are written.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recording/TyvdSignal.h"
#include "recording/TyvdSpareThread.h"

struct TyvdReaderOptions;

// Raw statistics (as the statistics walk leaves them, before times are made
// relative to their tabs) of a copy's signals, in the order of its signals,
// with what tells each signal, so that the copy's open can see that its
// signals are the ones they were gathered for.
struct TyvdGatheredStatistics {
  struct TSignal {
    std::string name;
    uint16_t messageHandle = 0;
    uint16_t itemHandle = 0;
    uint8_t sourceKind = 0;
    TyvdSignalTabPointInfo records;  // one per tab start met
  };
  uint32_t dataOffset = 0;
  std::vector<TSignal> signals;
};

class TyvdStatisticsTap {
 public:
  // `file`: the copy, being written; `options`, the reader's, decide the
  // signals as they do for the copy's open. The thread starts at once and
  // makes ready while the head is not yet known. It walks data of any size
  // alone: a second thread walking every piece for half the signals cost a
  // 1 GiB open about 0.1 s more CPU time and ended it no sooner.
  TyvdStatisticsTap(const TyvdReaderOptions* options, const std::string& file);
  ~TyvdStatisticsTap();
  TyvdStatisticsTap(const TyvdStatisticsTap&) = delete;
  TyvdStatisticsTap& operator=(const TyvdStatisticsTap&) = delete;

  // `head`: the copy's bytes before its data, which follow it in the file.
  void Begin(std::string head);
  // The copy's first `bytes` bytes of data are in the file: the tap reads
  // them on its own thread, which the writer never waits for. Calls never
  // go back, and may come from any thread, each after the one before.
  void Written(uint64_t bytes);
  // The data end after `bytes` bytes, all in the file; the thread goes on
  // to their end meanwhile.
  void End(uint64_t bytes);
  // Waits for the thread. The statistics, or null where they could not be
  // gathered (the copy's open then walks its data), as without a head or an
  // end.
  std::unique_ptr<TyvdGatheredStatistics> Finish();
  std::unique_ptr<TyvdGatheredStatistics> Finish(uint64_t bytes) {
    End(bytes);
    return Finish();
  }

 private:
  using TBytes = std::vector<uint8_t>;
  void Loop();

  const TyvdReaderOptions* options_;
  const int fd_;      // the copy, read by the thread
  std::string head_;  // the thread's once begun_
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t written_ = 0;  // data bytes in the file
  bool begun_ = false, ended_ = false, stop_ = false;
  std::unique_ptr<TyvdGatheredStatistics> result_;
  TyvdSpareThread thread_;
};
