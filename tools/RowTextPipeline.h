#pragma once
// The rows of a point reader as text, made on helper threads: the caller
// walks the reader and copies each row's values into a block; helpers turn
// whole blocks into text while the walk goes on; the texts come back in the
// rows' order. Number texts cost several times the walk, so they are what
// is spread.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/CUnitNXPointReader.h"

class TRowTextPipeline {
 public:
  // Texts reach `sink` in the rows' order, each a run of whole rows ended by CR LF.
  using TSink = std::function<void(const std::string& text)>;

  // The reader's items are all added; helpers 0 makes the text on the caller's thread.
  TRowTextPipeline(const TnxPointReader& reader, unsigned helpers, TSink sink);
  ~TRowTextPipeline();  // stops the helpers; rows not yet handed on are dropped
  TRowTextPipeline(const TRowTextPipeline&) = delete;
  TRowTextPipeline& operator=(const TRowTextPipeline&) = delete;

  // One row as NextRow gave it. The values are copied.
  void AddRow(double rowTime, const TValueList& values);
  // Hands on every row added; a helper's failure is raised here.
  void Finish();

  // Helpers for an export on this machine: one core stays with the walk.
  static unsigned DefaultHelpers();

 private:
  struct TBlock {
    std::vector<double> times;
    // Per row: a presence byte per item, then each value in whole words.
    std::vector<uint64_t> cells;
    size_t rows = 0;
    std::string text;
    bool pending = false;  // handed to the helpers, text not yet written (caller's thread only)
    bool done = false;     // its text is made (under the mutex)
  };

  void MakeText(TBlock& block, TValueList& values) const;
  void Submit();
  void WaitAndWrite(TBlock& block);
  void Run();

  // The helpers never read the reader's items, which the walk keeps
  // changing: sharing their memory would slow the walk more than the helpers gain.
  const TRowTextFormat format_;
  TSink sink_;
  std::vector<size_t> offsets_;  // each item's value in a row, in words
  std::vector<size_t> sizes_;    // and its bytes
  size_t rowWords_ = 0;
  size_t blockRows_ = 0;
  std::vector<TBlock> blocks_;
  size_t current_ = 0;  // the block being filled, counted from the start
  TValueList values_;   // the caller's thread's list when there are no helpers

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> queue_;  // filled blocks waiting for a helper, oldest first
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;
};
