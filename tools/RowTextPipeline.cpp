#include "tools/RowTextPipeline.h"

#include <algorithm>
#include <cstring>

namespace {

// Values copied per block: small enough that the blocks of every helper
// together stay a few megabytes, large enough that a hand-over is rare.
constexpr size_t kBlockBytes = 0x40000;
constexpr size_t kMaxHelpers = 4;

size_t RoundUp8(size_t bytes) { return (bytes + 7) & ~size_t(7); }

}  // namespace

unsigned TRowTextPipeline::DefaultHelpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? unsigned(std::min<size_t>(cores - 1, kMaxHelpers)) : 0;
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
    rowWords_ += RoundUp8(size) / 8;
  }
  blockRows_ = std::max<size_t>(64, kBlockBytes / (8 * (rowWords_ + 1)));
  // Two blocks per helper keep each one busy while the walk fills the next.
  blocks_.resize(helpers == 0 ? 1 : 2 * size_t(helpers) + 1);
  for (TBlock& block : blocks_) {
    block.times.resize(blockRows_);
    block.cells.resize(blockRows_ * rowWords_);
  }
  helpers_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Run(); });
}

TRowTextPipeline::~TRowTextPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void TRowTextPipeline::AddRow(double rowTime, const TValueList& values) {
  TBlock& block = blocks_[current_ % blocks_.size()];
  // The block comes round again: its text goes out before it is refilled.
  if (block.pending) WaitAndWrite(block);
  const size_t row = block.rows++;
  block.times[row] = rowTime;
  uint64_t* cells = block.cells.data() + row * rowWords_;
  auto* present = reinterpret_cast<uint8_t*>(cells);
  for (size_t i = 0; i < offsets_.size(); ++i) {
    const void* value = i < values.size() ? values[i] : nullptr;
    present[i] = value != nullptr;
    // Numbers (nearly every value) copied as one word, not by a call.
    if (value) {
      if (sizes_[i] == sizeof(double))
        std::memcpy(cells + offsets_[i], value, sizeof(double));
      else
        std::memcpy(cells + offsets_[i], value, sizes_[i]);
    }
  }
  if (block.rows == blockRows_) Submit();
}

void TRowTextPipeline::Finish() {
  Submit();
  // Oldest first: the block after the last one filled is the oldest.
  for (size_t k = 0; k < blocks_.size(); ++k) {
    TBlock& block = blocks_[(current_ + k) % blocks_.size()];
    if (block.pending) WaitAndWrite(block);
  }
}

void TRowTextPipeline::MakeText(TBlock& block, TValueList& values) const {
  values.assign(offsets_.size(), nullptr);
  block.text.clear();
  for (size_t row = 0; row < block.rows; ++row) {
    const uint64_t* cells = block.cells.data() + row * rowWords_;
    const auto* present = reinterpret_cast<const uint8_t*>(cells);
    for (size_t i = 0; i < offsets_.size(); ++i) values[i] = present[i] ? cells + offsets_[i] : nullptr;
    format_.Append(block.text, block.times[row], values);
    block.text += "\r\n";
  }
}

void TRowTextPipeline::Submit() {
  TBlock& block = blocks_[current_ % blocks_.size()];
  if (block.rows == 0) return;
  if (helpers_.empty()) {
    MakeText(block, values_);
    sink_(block.text);
    block.rows = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(current_ % blocks_.size());
  }
  block.pending = true;
  changed_.notify_all();
  ++current_;
}

void TRowTextPipeline::WaitAndWrite(TBlock& block) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return block.done || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    block.done = false;
  }
  sink_(block.text);
  block.rows = 0;
  block.pending = false;
}

void TRowTextPipeline::Run() {
  TValueList values;
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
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
    changed_.notify_all();
  }
}
