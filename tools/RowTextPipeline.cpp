#include "tools/RowTextPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include "platform/FixedFormats.h"

namespace {

// Values copied per block: small enough that the blocks of every helper
// together stay a few megabytes, large enough that a hand-over is rare.
constexpr size_t kBlockBytes = 0x40000;
constexpr size_t kMaxHelpers = 6;
// The most blocks an export uses, and so the most kept for the next one.
constexpr size_t kMaxBlocks = 2 * kMaxHelpers + 2;

size_t RoundUp8(size_t bytes) { return (bytes + 7) & ~size_t(7); }

// Threads made once and kept for the next export: making them cost a small
// export about as much as writing its rows.
class TKeptThreads {
 public:
  static TKeptThreads& Instance() {
    static TKeptThreads threads;
    return threads;
  }
  TKeptThreads(const TKeptThreads&) = delete;
  TKeptThreads& operator=(const TKeptThreads&) = delete;
  ~TKeptThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Runs the job on a thread that has none, made when every one is busy.
  void Start(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_ <= jobs_.size()) {
      threads_.emplace_back([this] { Serve(); });
      ++idle_;
    }
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  TKeptThreads() = default;

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;  // threads without a job, waiting or about to
  bool quit_ = false;
};

}  // namespace

// Arrays made without filling them: every value is written before it is read.
struct TRowTextPipeline::TBlockMemory {
  std::unique_ptr<double[]> times;
  size_t timesCapacity = 0;
  std::unique_ptr<uint64_t[]> cells;
  size_t cellsCapacity = 0;
  std::unique_ptr<char[]> text;  // rows of numbers only
  size_t textCapacity = 0;
  std::string line;  // any other rows

  void Equip(size_t rows, size_t cellCount, size_t textGuess) {
    if (timesCapacity < rows) {
      times = std::make_unique_for_overwrite<double[]>(rows);
      timesCapacity = rows;
    }
    if (cellsCapacity < cellCount) {
      cells = std::make_unique_for_overwrite<uint64_t[]>(cellCount);
      cellsCapacity = cellCount;
    }
    if (textCapacity < textGuess) {
      text = std::make_unique_for_overwrite<char[]>(textGuess);
      textCapacity = textGuess;
    }
  }

  // Room for `more` characters after the first `used`, which are kept.
  void MakeRoom(size_t used, size_t more) {
    if (textCapacity - used >= more) return;
    const size_t capacity = std::max(textCapacity + textCapacity / 2, used + more);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), text.get(), used);
    text = std::move(grown);
    textCapacity = capacity;
  }
};

namespace {

// Block memories of ended exports, for the next one.
class TKeptBlocks {
 public:
  static TKeptBlocks& Instance() {
    static TKeptBlocks blocks;
    return blocks;
  }
  std::unique_ptr<TRowTextPipeline::TBlockMemory> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) return std::make_unique<TRowTextPipeline::TBlockMemory>();
    auto memory = std::move(kept_.back());
    kept_.pop_back();
    return memory;
  }
  void Give(std::unique_ptr<TRowTextPipeline::TBlockMemory> memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < kMaxBlocks) kept_.push_back(std::move(memory));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TRowTextPipeline::TBlockMemory>> kept_;
};

}  // namespace

unsigned TRowTextPipeline::DefaultHelpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 2 ? unsigned(std::min<size_t>(cores - 2, kMaxHelpers)) : cores > 1 ? 1 : 0;
}

TRowTextPipeline::TRowTextPipeline(const TnxPointReader& reader, unsigned helpers, TSink sink)
    : format_(reader), sink_(std::move(sink)) {
  // A row: one presence byte per item, then each item's value in a slot of
  // whole 8-byte words, so that a Double is read where it is aligned.
  const size_t items = reader.Items.size();
  rowWords_ = RoundUp8(items) / 8;
  offsets_.reserve(items);
  sizes_.reserve(items);
  for (const auto& item : reader.Items) {
    const size_t size = item->ValueSize();
    offsets_.push_back(rowWords_);
    sizes_.push_back(size);
    allNumbers_ = allNumbers_ && size == sizeof(double);
    rowWords_ += RoundUp8(size) / 8;
  }
  blockRows_ = std::max<size_t>(64, kBlockBytes / (8 * (rowWords_ + 1)));
  // Two blocks per helper keep each one busy while the walk fills the next
  // and the writer writes another, also when a helper is held up (the texts
  // go out in order, so the blocks after its block wait for it). A block
  // gets its memory when first filled, and only while no block used before
  // is free.
  blocks_.resize(helpers == 0 ? 1 : 2 * size_t(helpers) + 2);
  if (helpers == 0) return;
  // The texts go out on a thread of their own: a write of a block costs the
  // walk as much as walking a good part of it.
  try {
    for (unsigned i = 0; i <= helpers; ++i) {
      const bool writer = i == helpers;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
      }
      try {
        TKeptThreads::Instance().Start([this, writer] {
          if (writer)
            Write();
          else
            Run();
          std::lock_guard<std::mutex> lock(mutex_);
          --running_;
          written_.notify_all();
        });
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        throw;
      }
    }
  } catch (...) {
    Stop();
    throw;
  }
  helpers_ = helpers;
}

TRowTextPipeline::~TRowTextPipeline() { Stop(); }

void TRowTextPipeline::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  made_.notify_all();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return running_ == 0; });
  }
  for (TBlock& block : blocks_)
    if (block.memory) TKeptBlocks::Instance().Give(std::move(block.memory));
}

TRowTextPipeline::TBlock& TRowTextPipeline::Filling() {
  if (current_ == kNoBlock) current_ = TakeBlock();
  TBlock& block = blocks_[current_];
  if (!block.memory) {
    block.memory = TKeptBlocks::Instance().Take();
    const size_t items = offsets_.size();
    // Room for the text of rows of short numbers; longer ones make more.
    block.memory->Equip(blockRows_, blockRows_ * (allNumbers_ ? items : rowWords_), blockRows_ * (24 + 16 * items));
    block.times = block.memory->times.get();
    block.cells = block.memory->cells.get();
  }
  return block;
}

// A block whose text went out, the one used last (its memory is at hand),
// or one not used yet; while every one is on its way, the walk waits.
size_t TRowTextPipeline::TakeBlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (spare_.empty() && opened_ < blocks_.size()) return opened_++;
  written_.wait(lock, [&] { return !spare_.empty() || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  const size_t index = spare_.back();
  spare_.pop_back();
  return index;
}

void TRowTextPipeline::AddRow(double rowTime, const TValueList& values) {
  TBlock& block = Filling();
  const size_t row = filled_++;
  block.times[row] = rowTime;
  const size_t items = offsets_.size();
  const size_t given = std::min(items, values.size());
  if (allNumbers_) {
    // Numbers (nearly every export) lie in a column per item.
    constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 0; i < given; ++i)
      std::memcpy(&block.cells[i * blockRows_ + row], values[i] ? values[i] : &kEmpty, 8);
    for (size_t i = given; i < items; ++i) std::memcpy(&block.cells[i * blockRows_ + row], &kEmpty, 8);
  } else {
    uint64_t* cells = block.cells + row * rowWords_;
    auto* present = reinterpret_cast<uint8_t*>(cells);
    for (size_t i = 0; i < items; ++i) {
      const void* value = i < given ? values[i] : nullptr;
      present[i] = value != nullptr;
      if (value) std::memcpy(cells + offsets_[i], value, sizes_[i]);
    }
  }
  if (filled_ == blockRows_) Submit();
}

void TRowTextPipeline::AddRun(const TnxPointReader& reader, size_t rows) {
  const size_t items = offsets_.size();
  const double* times = reader.RunTimes();
  if (!allNumbers_) {
    // A run holds numbers only; rows of other items go the general way.
    TValueList values(items);
    for (size_t k = 0; k < rows; ++k) {
      for (size_t i = 0; i < items; ++i) {
        const double* value = reader.RunValues(i) + k;
        values[i] = std::isfinite(*value) ? value : nullptr;
      }
      AddRow(times[k], values);
    }
    return;
  }
  // Each item's values go into its column whole; what is no finite number
  // stays so and is an empty cell.
  for (size_t done = 0; done < rows;) {
    TBlock& block = Filling();
    const size_t take = std::min(rows - done, blockRows_ - filled_);
    std::memcpy(block.times + filled_, times + done, take * sizeof(double));
    for (size_t i = 0; i < items; ++i)
      std::memcpy(block.cells + i * blockRows_ + filled_, reader.RunValues(i) + done, take * sizeof(double));
    filled_ += take;
    done += take;
    if (filled_ == blockRows_) Submit();
  }
}

void TRowTextPipeline::Finish() {
  Submit();
  if (helpers_ == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return wrote_ == submitted_ || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void TRowTextPipeline::MakeText(TBlock& block, TValueList& values) const {
  if (allNumbers_ && format_.NumbersOnly()) return MakeNumbersText(block);
  values.assign(offsets_.size(), nullptr);
  std::string& text = block.memory->line;
  text.clear();
  for (size_t row = 0; row < block.rows; ++row) {
    if (allNumbers_) {
      for (size_t i = 0; i < offsets_.size(); ++i) {
        const uint64_t* cell = block.cells + i * blockRows_ + row;
        double value;
        std::memcpy(&value, cell, sizeof value);
        values[i] = std::isfinite(value) ? cell : nullptr;
      }
    } else {
      const uint64_t* cells = block.cells + row * rowWords_;
      const auto* present = reinterpret_cast<const uint8_t*>(cells);
      for (size_t i = 0; i < offsets_.size(); ++i) values[i] = present[i] ? cells + offsets_[i] : nullptr;
    }
    format_.Append(text, block.times[row], values);
    text += "\r\n";
  }
  block.text = text;
}

// Rows of numbers only (nearly every export) written straight into the
// block's text: the same text as Append, without growing a string by every
// field.
void TRowTextPipeline::MakeNumbersText(TBlock& block) const {
  TBlockMemory& memory = *block.memory;
  const size_t items = offsets_.size();
  std::string time;
  size_t used = 0;
  for (size_t row = 0; row < block.rows; ++row) {
    time.clear();
    format_.AppendTime(time, block.times[row]);
    memory.MakeRoom(used, time.size() + items * (1 + kFloatToStrRoom) + 2);
    char* const start = memory.text.get() + used;
    char* out = start;
    out = std::copy(time.begin(), time.end(), out);
    for (size_t i = 0, at = row; i < items; ++i, at += blockRows_) {
      *out++ = ',';
      double value;
      std::memcpy(&value, &block.cells[at], sizeof value);
      if (std::isfinite(value)) out = FloatToChars(out, value);
    }
    *out++ = '\r';
    *out++ = '\n';
    used += size_t(out - start);
  }
  block.text = std::string_view(memory.text.get(), used);
}

void TRowTextPipeline::Submit() {
  if (filled_ == 0) return;
  TBlock& block = blocks_[current_];
  block.rows = filled_;
  filled_ = 0;
  if (helpers_ == 0) {
    MakeText(block, values_);
    sink_(block.text);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(current_);
    order_.push_back(current_);
    ++submitted_;
  }
  queued_.notify_one();
  current_ = kNoBlock;
}

void TRowTextPipeline::Run() {
  TValueList values;
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      index = queue_.front();
      queue_.pop_front();
    }
    TBlock& block = blocks_[index];
    std::exception_ptr failure;
    try {
      MakeText(block, values);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      block.done = true;
    }
    made_.notify_one();
    // A failure also ends the caller's wait.
    if (failure) written_.notify_all();
  }
}

// Hands the blocks' texts to the sink in the rows' order.
void TRowTextPipeline::Write() {
  for (;;) {
    TBlock* block = nullptr;
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      made_.wait(lock, [&] { return stopping_ || failure_ || (!order_.empty() && blocks_[order_.front()].done); });
      if (stopping_ || failure_) return;
      index = order_.front();
      order_.pop_front();
      block = &blocks_[index];
      block->done = false;
    }
    std::exception_ptr failure;
    try {
      sink_(block->text);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      spare_.push_back(index);
      ++wrote_;
    }
    written_.notify_one();
  }
}
