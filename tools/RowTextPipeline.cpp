#include "tools/RowTextPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/FixedFormats.h"

namespace {

// Values copied per block: small enough that the blocks of every helper
// together stay a few megabytes, large enough that a hand-over is rare.
constexpr size_t kBlockBytes = 0x40000;
constexpr size_t kMaxHelpers = 6;

size_t RoundUp8(size_t bytes) { return (bytes + 7) & ~size_t(7); }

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
    const size_t size = item->RawValues ? item->RawSize : sizeof(double);
    offsets_.push_back(rowWords_);
    sizes_.push_back(size);
    allNumbers_ = allNumbers_ && size == sizeof(double);
    rowWords_ += RoundUp8(size) / 8;
  }
  blockRows_ = std::max<size_t>(64, kBlockBytes / (8 * (rowWords_ + 1)));
  // Two blocks per helper keep each one busy while the walk fills the next
  // and the writer writes another.
  blocks_.resize(helpers == 0 ? 1 : 2 * size_t(helpers) + 2);
  for (TBlock& block : blocks_) {
    block.times.resize(blockRows_);
    if (allNumbers_) {
      block.cells.resize(blockRows_ * items);
      block.present.resize(blockRows_ * items);
    } else {
      block.cells.resize(blockRows_ * rowWords_);
    }
  }
  free_ = blocks_.size();
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Run(); });
  // The texts go out on a thread of their own: a write of a block costs the
  // walk as much as walking a good part of it.
  if (helpers > 0) writer_ = std::thread([this] { Write(); });
}

TRowTextPipeline::~TRowTextPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  made_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  if (writer_.joinable()) writer_.join();
}

void TRowTextPipeline::AddRow(double rowTime, const TValueList& values) {
  // A block comes round again only when its text has gone out.
  if (filled_ == 0 && current_ >= free_) WaitForFreeBlock();
  TBlock& block = blocks_[current_ % blocks_.size()];
  const size_t row = filled_++;
  block.times[row] = rowTime;
  const size_t items = offsets_.size();
  const size_t given = std::min(items, values.size());
  if (allNumbers_) {
    // Numbers (nearly every export) lie in a column per item.
    for (size_t i = 0; i < given; ++i) {
      const void* value = values[i];
      block.present[i * blockRows_ + row] = value != nullptr;
      if (value) std::memcpy(&block.cells[i * blockRows_ + row], value, sizeof(double));
    }
    for (size_t i = given; i < items; ++i) block.present[i * blockRows_ + row] = 0;
  } else {
    uint64_t* cells = block.cells.data() + row * rowWords_;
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
  // Each item's values go into its column whole.
  for (size_t done = 0; done < rows;) {
    if (filled_ == 0 && current_ >= free_) WaitForFreeBlock();
    TBlock& block = blocks_[current_ % blocks_.size()];
    const size_t take = std::min(rows - done, blockRows_ - filled_);
    std::copy_n(times + done, take, block.times.begin() + std::ptrdiff_t(filled_));
    for (size_t i = 0; i < items; ++i) {
      const double* from = reader.RunValues(i) + done;
      std::memcpy(&block.cells[i * blockRows_ + filled_], from, take * sizeof(double));
      uint8_t* present = block.present.data() + i * blockRows_ + filled_;
      for (size_t k = 0; k < take; ++k) present[k] = std::isfinite(from[k]);
    }
    filled_ += take;
    done += take;
    if (filled_ == blockRows_) Submit();
  }
}

void TRowTextPipeline::Finish() {
  Submit();
  if (helpers_.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return wrote_ == submitted_ || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void TRowTextPipeline::MakeText(TBlock& block, TValueList& values) const {
  if (allNumbers_ && format_.NumbersOnly()) return MakeNumbersText(block);
  values.assign(offsets_.size(), nullptr);
  block.text.clear();
  for (size_t row = 0; row < block.rows; ++row) {
    if (allNumbers_) {
      for (size_t i = 0; i < offsets_.size(); ++i) {
        const size_t at = i * blockRows_ + row;
        values[i] = block.present[at] ? &block.cells[at] : nullptr;
      }
    } else {
      const uint64_t* cells = block.cells.data() + row * rowWords_;
      const auto* present = reinterpret_cast<const uint8_t*>(cells);
      for (size_t i = 0; i < offsets_.size(); ++i) values[i] = present[i] ? cells + offsets_[i] : nullptr;
    }
    format_.Append(block.text, block.times[row], values);
    block.text += "\r\n";
  }
  block.used = block.text.size();
}

// Rows of numbers only (nearly every export) written straight into the
// block's text: the same text as Append, without growing a string by every
// field.
void TRowTextPipeline::MakeNumbersText(TBlock& block) const {
  const size_t items = offsets_.size();
  std::string time;
  size_t used = 0;
  for (size_t row = 0; row < block.rows; ++row) {
    time.clear();
    format_.AppendTime(time, block.times[row]);
    const size_t most = time.size() + items * (1 + kFloatToStrRoom) + 2;
    if (block.text.size() - used < most) block.text.resize(std::max(2 * block.text.size(), used + most));
    char* const start = block.text.data() + used;
    char* out = start;
    out = std::copy(time.begin(), time.end(), out);
    for (size_t i = 0, at = row; i < items; ++i, at += blockRows_) {
      *out++ = ',';
      if (block.present[at]) {
        double value;
        std::memcpy(&value, &block.cells[at], sizeof value);
        out = FloatToChars(out, value);
      }
    }
    *out++ = '\r';
    *out++ = '\n';
    used += size_t(out - start);
  }
  block.used = used;
}

void TRowTextPipeline::Submit() {
  if (filled_ == 0) return;
  TBlock& block = blocks_[current_ % blocks_.size()];
  block.rows = filled_;
  filled_ = 0;
  if (helpers_.empty()) {
    MakeText(block, values_);
    sink_(std::string_view(block.text.data(), block.used));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(current_ % blocks_.size());
    ++submitted_;
  }
  queued_.notify_one();
  ++current_;
}

void TRowTextPipeline::WaitForFreeBlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  written_.wait(lock, [&] { return current_ < wrote_ + blocks_.size() || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  free_ = wrote_ + blocks_.size();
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
      queue_.erase(queue_.begin());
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
    {
      std::unique_lock<std::mutex> lock(mutex_);
      made_.wait(lock, [&] {
        return stopping_ || failure_ || (wrote_ < submitted_ && blocks_[wrote_ % blocks_.size()].done);
      });
      if (stopping_ || failure_) return;
      block = &blocks_[wrote_ % blocks_.size()];
      block->done = false;
    }
    std::exception_ptr failure;
    try {
      sink_(std::string_view(block->text.data(), block->used));
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !failure_) failure_ = failure;
      ++wrote_;
    }
    written_.notify_one();
  }
}
