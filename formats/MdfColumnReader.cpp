/*
 * Turns stored records into columns of doubles. Each channel gets a Plan once, saying where its
 * number lies, how its bytes are read and how it is converted; Read then walks the records in runs
 * that the record block holds at once. Fill picks a tight loop for floats and integers with a
 * linear conversion or none and leaves the rest to ValueOf; both ways must give the same number
 * for the same bytes. Plans, channels and columns share one index. Channels of Kind::Other run
 * their own converter on the channel itself, so Read takes their buffers off while it works.
 */
#include "formats/MdfColumnReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/MdfBlocks.h"
#include "formats/MdfConversion.h"
#include "formats/TamrixMDF.h"

TmdfColumnReader::TmdfColumnReader(TMDFReader& reader, TmdfCG& group, std::vector<TmdfCN*> channels,
                                   uint32_t blockBytes)
    : group_(group), channels_(std::move(channels)) {
  uint32_t extent = 0;
  // Walks channels_, not the parameter, which has just been moved from. The block must hold enough
  // of each record for the channel that reaches furthest, hence the maximum.
  for (TmdfCN* c : channels_) {
    plans_.push_back(PlanOf(c));
    if (c->HasBytes()) extent = std::max(extent, TmdfRecordBlock::ExtentOf(*c));
  }
  block_ = std::make_unique<TmdfRecordBlock>(reader, group, extent, blockBytes);
}

// Starts from the slow way (Kind::Other with Bytes::Decoder) and moves off it only where the tests
// prove the layout. The fast ways copy bytes as they lie, so they take little-endian values only.
TmdfColumnReader::Plan TmdfColumnReader::PlanOf(TmdfCN* c, bool unconverted) {
  Plan plan{c, Kind::Other, Bytes::Decoder, uint32_t(c->additionalOffset) + c->byteOffset, 0, 0};
  const bool little = !c->FileBigEndian() || c->dataType == mdfSingleLE || c->dataType == mdfDoubleLE;
  if (little && (c->dataType == mdfSingle || c->dataType == mdfSingleLE)) plan.bytes = Bytes::Single;
  if (little && (c->dataType == mdfDouble || c->dataType == mdfDoubleLE) && c->bitCount == 64)
    plan.bytes = Bytes::Double;
  // Integers in the file's order on a little-endian file, or little-endian
  // ones, in a word of 1, 2, 4 or 8 bytes.
  const bool integer = ((c->dataType == mdfUnsigned || c->dataType == mdfSigned) && !c->FileBigEndian()) ||
                       c->dataType == mdfUnsignedLE || c->dataType == mdfSignedLE;
  const uint16_t n = c->byteCount;
  if (integer && (n == 1 || n == 2 || n == 4 || n == 8) && c->bitCount > 0 && c->bitCount <= 64) {
    plan.bytes = Bytes::Integer;
    plan.width = uint8_t(n);
    plan.leftShift = c->leftShift;
    plan.rightShift = c->rightShift;
    plan.bits = uint8_t(c->bitCount);
    plan.isSigned = c->dataType == mdfSigned || c->dataType == mdfSignedLE;
  }
  const auto* evaluator = c->conversion ? c->conversion->evaluator.get() : nullptr;
  // Text is tested before `unconverted`, so a text channel added through AddUnconverted still
  // gives NaN. A channel without a conversion or evaluator counts as Raw.
  if (c->dataType == mdfString || c->dataType == mdfByteArray) {
    plan.kind = Kind::Text;
  } else if (unconverted || !evaluator || dynamic_cast<const TmdfConversionDataIdentical*>(evaluator)) {
    plan.kind = Kind::Raw;
  } else if (const auto* linear = dynamic_cast<const TmdfConversionDataLinear*>(evaluator)) {
    plan.kind = Kind::Linear;
    plan.p1 = linear->p1;
    plan.p2 = linear->p2;
  }
  return plan;
}

// Only Kind::Other writes decoderValue and swaps buffers on the channel, which other readers may
// share.
bool TmdfColumnReader::ReadsAlone() const {
  return std::none_of(plans_.begin(), plans_.end(), [](const Plan& plan) { return plan.kind == Kind::Other; });
}

// channels_ and plans_ grow together so that k means the same in both. The block is widened
// because the new channel may lie beyond the bytes it was made to hold.
void TmdfColumnReader::Add(TmdfCN* channel) {
  channels_.push_back(channel);
  plans_.push_back(PlanOf(channel));
  if (channel->HasBytes()) block_->Widen(TmdfRecordBlock::ExtentOf(*channel));
}

void TmdfColumnReader::AddUnconverted(TmdfCN* channel) {
  channels_.push_back(channel);
  plans_.push_back(PlanOf(channel, true));
  if (channel->HasBytes()) block_->Widen(TmdfRecordBlock::ExtentOf(*channel));
}

// Reads by plan.bytes, then converts by plan.kind. NaN stands for a text and for a number the
// channel's decoder refuses.
double TmdfColumnReader::ValueOf(const Plan& plan, const uint8_t* record, uint32_t r) const {
  if (plan.kind == Kind::Text) return std::nan("");
  TmdfCN& c = *plan.channel;
  long double value = 0;
  if (plan.bytes == Bytes::Single) {
    float f;
    std::memcpy(&f, record + plan.at, 4);
    value = f;
  } else if (plan.bytes == Bytes::Double) {
    double d;
    std::memcpy(&d, record + plan.at, 8);
    value = d;
  } else if (!c.HasBytes()) {
    // A virtual time comes from the record number alone and is settled before the decoder touches
    // `record`, which may be null here: record 250 at a rate of 0.01 gives 2.5.
    value = static_cast<long double>(r) * c.samplingRate;
  } else if (!c.NumberFrom(record + plan.at, value)) {
    return std::nan("");
  }
  if (plan.kind == Kind::Raw || plan.kind == Kind::Linear) return Converted(plan, value);
  // The converter takes its input from decoderValue and leaves its result there. With no buffer
  // bound the text tables do not change it, so such a column carries the stored number.
  c.decoderValue = value;
  c.conversion->evaluator->Convert(c);
  return static_cast<double>(c.decoderValue);
}

bool TmdfColumnReader::Direct(size_t k) const {
  const Plan& plan = plans_[k];
  if (plan.kind != Kind::Raw && plan.kind != Kind::Linear) return false;
  // An infinite or NaN parameter could turn a finite number into NaN, which would break what
  // Direct promises.
  if (plan.kind == Kind::Linear && !(std::isfinite(double(plan.p1)) && std::isfinite(double(plan.p2)))) return false;
  if (!plan.channel->HasBytes()) return std::isfinite(double(plan.channel->samplingRate));
  return plan.bytes != Bytes::Decoder;
}

TmdfColumnReader::TPlainNumber TmdfColumnReader::PlainNumber(size_t k) const {
  const Plan& plan = plans_[k];
  TPlainNumber plain;
  if (!Direct(k) || !plan.channel->HasBytes()) return plain;
  plain.at = plan.at;
  plain.linear = plan.kind == Kind::Linear;
  // A negative factor turns the order round: with p1 = 0 and p2 = -0.5, stored 10 and 20 give -5
  // and -10. A factor of 0 counts as not falling.
  plain.falling = plain.linear && plan.p2 < 0;
  if (plan.bytes == Bytes::Single) {
    plain.type = Stored::F32;
  } else if (plan.bytes == Bytes::Double) {
    plain.type = Stored::F64;
  } else if (plan.bytes == Bytes::Integer && plan.bits == 8 * plan.width && plan.leftShift == plan.rightShift) {
    // The bits fill the word and equal shifts leave them in place, so the word is the number. A
    // 12-bit field in 2 bytes keeps type None, because other bits lie in the same word.
    const bool isSigned = plan.isSigned;
    switch (plan.width) {
      case 1:
        plain.type = isSigned ? Stored::I8 : Stored::U8;
        break;
      case 2:
        plain.type = isSigned ? Stored::I16 : Stored::U16;
        break;
      case 4:
        plain.type = isSigned ? Stored::I32 : Stored::U32;
        break;
      default:
        plain.type = isSigned ? Stored::I64 : Stored::U64;
    }
  }
  return plain;
}

namespace {

// Held records one after another at a fixed distance: none lacks its bytes.
struct TEvenRecords {
  const uint8_t* first;
  size_t stride;
  static constexpr bool kMayLack = false;
  const uint8_t* operator()(size_t i) const { return first + i * stride; }
};

// Held records listed one by one; null where a record has no bytes.
struct TListedRecords {
  const uint8_t* const* records;
  static constexpr bool kMayLack = true;
  const uint8_t* operator()(size_t i) const { return records[i]; }
};

// One column of records held at once, the value of each read as an In at
// byte `at` and converted; NaN for a record without bytes. Everything the
// loop needs lies in its own variables: a value stored does not make the
// compiler read them again.
template <class In, class Records, class Convert>
void FillColumn(Records records, size_t n, uint32_t at, double* out, Convert convert) {
  const double none = std::nan("");
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* record = records(i);
    // Evenly spaced records have no null to test for, so the branch is left out of their loop at
    // compile time.
    if constexpr (Records::kMayLack) {
      if (!record) {
        out[i] = none;
        continue;
      }
    }
    In raw;
    // Copied byte by byte, since record + at need not be aligned for In.
    std::memcpy(&raw, record + at, sizeof raw);
    out[i] = convert(raw);
  }
}

// A little-endian integer field of a word of In: shifted into place and, when
// signed, its sign carried up, as the channel's decoder does.
template <class In>
uint64_t FieldOf(In word, uint8_t leftShift, uint8_t rightShift) {
  // Widened to 64 bits first, so the shifts work against bit 63: with leftShift 50 and rightShift
  // 52, bits 2 to 13 of the word remain, a 12-bit number.
  return (uint64_t(word) << leftShift) >> rightShift;
}

template <class In, class Records, class Convert>
void FillIntegers(Records records, size_t n, const auto& plan, double* out, Convert convert) {
  const uint8_t left = plan.leftShift, right = plan.rightShift, bits = plan.bits;
  // At 64 bits the subtraction below would overflow int64_t for a negative number; the cast alone
  // gives the sign.
  if (plan.isSigned && bits == 64) {
    FillColumn<In>(records, n, plan.at, out, [&](In word) { return convert(static_cast<int64_t>(word)); });
  } else if (plan.isSigned) {
    // The sign carried up without a branch: (field ^ sign) - sign.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    // For 12 bits `sign` is 0x800: field 0xFFF becomes 0x7FF - 0x800 = -1, and 0x7FF becomes 0xFFF
    // - 0x800 = 2047.
    FillColumn<In>(records, n, plan.at, out, [&](In word) {
      return convert(static_cast<int64_t>(FieldOf(word, left, right) ^ sign) - static_cast<int64_t>(sign));
    });
  } else {
    FillColumn<In>(records, n, plan.at, out, [&](In word) { return convert(FieldOf(word, left, right)); });
  }
}

}  // namespace

// The choice of loop is made outside the loops, so the plan is examined once per run and not once
// per value.
template <class Records>
void TmdfColumnReader::Fill(const Plan& plan, uint32_t first, size_t n, Records records, double* out) const {
  const bool bytes = plan.channel->HasBytes();
  // Single and double values with a linear conversion or none, the kinds of
  // most files, each in a loop of its own; every other kind value by value.
  if (bytes && (plan.bytes == Bytes::Single || plan.bytes == Bytes::Double) &&
      (plan.kind == Kind::Raw || plan.kind == Kind::Linear)) {
    // Held as long double so that number * p2 + p1 is rounded to a double once, at the end, as in
    // Converted.
    const long double p1 = plan.p1, p2 = plan.p2;
    if (plan.bytes == Bytes::Single && plan.kind == Kind::Raw)
      // A Single is a Double exactly: no wider type on the way.
      FillColumn<float>(records, n, plan.at, out, [](float f) { return double(f); });
    else if (plan.bytes == Bytes::Single)
      FillColumn<float>(records, n, plan.at, out, [p1, p2](float f) { return double(f * p2 + p1); });
    else if (plan.kind == Kind::Raw)
      FillColumn<double>(records, n, plan.at, out, [](double d) { return d; });
    else
      FillColumn<double>(records, n, plan.at, out, [p1, p2](double d) { return double(d * p2 + p1); });
    return;
  }
  if (bytes && plan.bytes == Bytes::Integer && (plan.kind == Kind::Raw || plan.kind == Kind::Linear)) {
    const long double p1 = plan.p1, p2 = plan.p2;
    const auto fill = [&](auto convert) {
      switch (plan.width) {
        case 1:
          return FillIntegers<uint8_t>(records, n, plan, out, convert);
        case 2:
          return FillIntegers<uint16_t>(records, n, plan, out, convert);
        case 4:
          return FillIntegers<uint32_t>(records, n, plan, out, convert);
        default:
          return FillIntegers<uint64_t>(records, n, plan, out, convert);
      }
    };
    // An integer is a Double as its decoder's wider value would round to one.
    if (plan.kind == Kind::Raw)
      fill([](auto v) { return double(v); });
    else
      fill([p1, p2](auto v) { return double(static_cast<long double>(v) * p2 + p1); });
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* record = records(i);
    // A virtual time has no bytes and so gets its value even where the record is null; a stored
    // channel gets NaN there.
    out[i] = record || !bytes ? ValueOf(plan, record, first + uint32_t(i)) : std::nan("");
  }
}

// Clips the range just as the other overload does, because the columns need their size before it
// writes. Pointers before fromColumn stay null, which is fine as that overload starts at
// fromColumn.
uint32_t TmdfColumnReader::Read(uint32_t first, uint32_t count, std::vector<std::vector<double>>& columns,
                                size_t fromColumn) {
  const uint32_t records = group_.recordCount;
  const uint32_t n = first >= records ? 0 : std::min(count, records - first);
  columns.resize(plans_.size());
  fromColumn = std::min(fromColumn, plans_.size());
  std::vector<double*> out(plans_.size(), nullptr);
  for (size_t k = fromColumn; k < plans_.size(); ++k) {
    columns[k].resize(n);
    out[k] = columns[k].data();
  }
  return Read(first, n, out.data(), fromColumn);
}

uint32_t TmdfColumnReader::Read(uint32_t first, uint32_t count, double* const* columns, size_t fromColumn) {
  const uint32_t records = group_.recordCount;
  const uint32_t n = first >= records ? 0 : std::min(count, records - first);
  fromColumn = std::min(fromColumn, plans_.size());
  // Unbound, the channels' conversions store nothing but the channel's value.
  std::vector<class TmdfBufferValues*> bound;
  // One entry per plan, also for those left bound, so that bound[k] can be matched with plans_[k]
  // after the loop.
  for (const Plan& plan : plans_) {
    bound.push_back(plan.channel->buffer);
    if (plan.kind == Kind::Other && plan.channel->buffer) plan.channel->SetBuffer(nullptr);
  }
  // A run of records whose bytes are held at once, one column after another.
  for (uint32_t i = 0; i < n;) {
    const uint32_t r = first + i;
    const uint8_t* record = block_->Record(r);
    // At least one record, so that i moves on, and never past those asked for. With n = 1000 and
    // 600 held, the first run is 600 and the next at most 400.
    const uint32_t run = record ? std::max<uint32_t>(1, std::min(n - i, block_->HeldFrom(r))) : 1;
    if (record && block_->Stride() > 0) {
      const TEvenRecords even{record, block_->Stride()};
      for (size_t k = fromColumn; k < plans_.size(); ++k) Fill(plans_[k], r, run, even, columns[k] + i);
    } else {
      // The list is made anew for each run, as the pointers lead into what the block holds now.
      // Being a member, records_ keeps its memory from run to run.
      records_.assign(1, record);
      for (uint32_t j = 1; j < run; ++j) records_.push_back(block_->Record(r + j));
      for (size_t k = fromColumn; k < plans_.size(); ++k)
        Fill(plans_[k], r, run, TListedRecords{records_.data()}, columns[k] + i);
    }
    i += run;
  }
  // A channel listed twice was noted with its buffer the first time and with null the second;
  // testing bound[k] keeps the second entry from undoing the first.
  for (size_t k = 0; k < plans_.size(); ++k)
    if (plans_[k].kind == Kind::Other && bound[k]) plans_[k].channel->SetBuffer(bound[k]);
  return n;
}
