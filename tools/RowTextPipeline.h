#pragma once
// The rows of a point reader as text, made on helper threads: the caller
// walks the reader and copies each row's values into a block; helpers turn
// whole blocks into text while the walk goes on; the texts come back in the
// rows' order. Number texts cost several times the walk, so they are what
// is spread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/CUnitNXPointReader.h"

class TRowTextPipeline {
 public:
  // Texts reach `sink` in the rows' order, each a run of whole rows ended by
  // CR LF; with helpers, on a thread of its own (so a sink must not share
  // state with the caller's walk until Finish or destruction).
  using TSink = std::function<void(std::string_view text)>;

  // The reader's items are all added; helpers 0 makes the text on the caller's thread.
  TRowTextPipeline(const TnxPointReader& reader, unsigned helpers, TSink sink);
  ~TRowTextPipeline();  // stops the helpers; rows not yet handed on are dropped
  TRowTextPipeline(const TRowTextPipeline&) = delete;
  TRowTextPipeline& operator=(const TRowTextPipeline&) = delete;

  // One row as NextRow gave it. The values are copied. A number that is not
  // finite is written as an empty cell, as the reader gives none.
  void AddRow(double rowTime, const TValueList& values);
  // The rows of the reader's last run (NextRun), copied.
  void AddRun(const TnxPointReader& reader, size_t rows);
  // Hands on every row added; a helper's failure is raised here.
  void Finish();

  // Helpers for an export on this machine: one core stays with the walk and
  // one with the writing.
  static unsigned DefaultHelpers();

  // A block's memory, kept for the next export once this one ends: memory
  // first touched costs a page fault per page, more than the rows written into it.
  struct TBlockMemory;

 private:
  struct TBlock {
    std::unique_ptr<TBlockMemory> memory;  // taken when the block is first filled
    double* times = nullptr;
    // Rows of numbers only: a column of values per item, a value that is no
    // finite number standing for an empty cell. Other rows: per row, a
    // presence byte per item, then each value in whole words.
    uint64_t* cells = nullptr;
    size_t rows = 0;  // set when handed on
    // The text made of the rows: its first `used` characters.
    std::string_view text;
    bool done = false;  // its text is made (under the mutex)
  };

  TBlock& Filling();
  void MakeText(TBlock& block, TValueList& values) const;
  void MakeNumbersText(TBlock& block) const;
  void Submit();
  size_t TakeBlock();
  void Run();
  void Write();
  void Stop();

  // The helpers never read the reader's items, which the walk keeps
  // changing: sharing their memory would slow the walk more than the helpers gain.
  const TRowTextFormat format_;
  TSink sink_;
  std::vector<size_t> offsets_;  // each item's value in a row, in words
  std::vector<size_t> sizes_;    // and its bytes
  bool allNumbers_ = true;       // every value one word: the blocks hold columns
  size_t rowWords_ = 0;
  size_t blockRows_ = 0;
  // Up to this many blocks; one is filled for the first time only when
  // every one filled before is still on its way, so a walk that the helpers
  // keep up with touches the memory of few.
  std::vector<TBlock> blocks_;
  static constexpr size_t kNoBlock = SIZE_MAX;
  size_t current_ = kNoBlock;  // the block being filled
  size_t filled_ = 0;          // its rows so far
  size_t opened_ = 0;          // blocks filled at least once (the first ones)
  TValueList values_;          // the caller's thread's list when there are no helpers

  std::mutex mutex_;
  // One for each kind of waiter, so that a change wakes only the thread it
  // concerns: a wake-up costs the waking thread a system call.
  std::condition_variable queued_;   // helpers: a block to make text of
  std::condition_variable made_;     // the writer: a block's text is made
  std::condition_variable written_;  // the caller: a block's text went out, or a job ended
  std::deque<size_t> queue_;         // filled blocks waiting for a helper, oldest first
  std::deque<size_t> order_;         // filled blocks whose text has not gone out, oldest first
  std::vector<size_t> spare_;        // blocks whose text went out, the last one first
  size_t submitted_ = 0;             // blocks handed to the helpers so far
  size_t wrote_ = 0;                 // and of those, the ones whose text went to the sink
  bool stopping_ = false;
  std::exception_ptr failure_;
  unsigned helpers_ = 0;
  unsigned running_ = 0;  // helper and writer jobs not yet returned
};
