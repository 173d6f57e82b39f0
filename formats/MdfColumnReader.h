#pragma once
// Whole channels of one channel group as columns of physical values: the
// records are walked once for every channel asked for, a block at a time,
// and only the block the caller takes is held. The values are those the
// signal set's buffers give for the same records (numbers converted as the
// channel's conversion does, texts as NaN, a virtual time as record x rate).
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/MdfRecordBlock.h"

class TMDFReader;
class TmdfCG;
class TmdfCN;
class TmdfConversionDataLinear;

class TmdfColumnReader {
 public:
  // `channels`: channels of `group` (the time channel too, when wanted).
  // `blockBytes`: about how much one read of the file takes.
  TmdfColumnReader(TMDFReader& reader, TmdfCG& group, std::vector<TmdfCN*> channels,
                   uint32_t blockBytes = TmdfRecordBlock::kDefaultBlockBytes);

  // Records [first, first + count) of the group, clipped to its records, one
  // column per channel; answers the number of records read. Columns before
  // `fromColumn` are left as they are (they hold these records already).
  uint32_t Read(uint32_t first, uint32_t count, std::vector<std::vector<double>>& columns, size_t fromColumn = 0);
  // The same into the caller's arrays: columns[k] takes channel k's values
  // and has room for count of them.
  uint32_t Read(uint32_t first, uint32_t count, double* const* columns, size_t fromColumn = 0);

  // One more channel of the group, its column behind the others.
  void Add(TmdfCN* channel);
  // The same, its column holding the numbers as stored, unconverted (texts
  // stay NaN).
  void AddUnconverted(TmdfCN* channel);

  const std::vector<TmdfCN*>& Channels() const { return channels_; }

  // How column k's values come from the records when each is one number
  // stored whole in its record (a little-endian integer filling its bytes,
  // or a single or double) and converted by nothing or by a linear
  // conversion: then a larger stored number never gives a smaller value
  // (or, when `falling`, never a larger one). Type None for every other
  // column.
  enum class Stored : uint8_t { None, U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };
  struct TPlainNumber {
    Stored type = Stored::None;
    bool falling = false;
    bool linear = false;  // else the value is the number
    uint32_t at = 0;      // byte of the number in its record
  };
  TPlainNumber PlainNumber(size_t k) const;
  // True when column k's values are taken from the record's bytes (or its
  // number, for a virtual time) without the channel's own decoder or a
  // conversion other than a linear one: reading them changes nothing, and
  // a value is NaN only where a stored single or double is not finite.
  bool Direct(size_t k) const;
  // Column k's value of the stored `number`, as Read gives it (Direct
  // columns).
  double Converted(size_t k, long double number) const { return Converted(plans_[k], number); }
  // Column k's value of record r, whose bytes are `record`.
  double ValueAt(size_t k, const uint8_t* record, uint32_t r) const { return ValueOf(plans_[k], record, r); }
  // True when reading changes nothing outside this reader (no channel's
  // own conversion runs): readers of the same group may then read at once
  // on several threads, once the group's record places are known.
  bool ReadsAlone() const;

 private:
  enum class Kind : uint8_t { Text, Raw, Linear, Other };
  // Little-endian IEEE values are taken directly; every other type through
  // the channel's own decoder.
  enum class Bytes : uint8_t { Decoder, Single, Double, Integer };
  struct Plan {
    TmdfCN* channel;
    Kind kind;
    Bytes bytes;
    uint32_t at;  // byte of the value in its record
    long double p1, p2;
    // A little-endian integer of 1, 2, 4 or 8 bytes (Bytes::Integer).
    uint8_t width = 0, leftShift = 0, rightShift = 0, bits = 0;
    bool isSigned = false;
  };
  static Plan PlanOf(TmdfCN* channel, bool unconverted = false);
  double ValueOf(const Plan& plan, const uint8_t* record, uint32_t r) const;
  static double Converted(const Plan& plan, long double number) {
    return plan.kind == Kind::Linear ? static_cast<double>(number * plan.p2 + plan.p1) : static_cast<double>(number);
  }
  // One channel's values of `n` held records, the first being record
  // `first`; records(i) gives the bytes of the i-th (null: none).
  template <class Records>
  void Fill(const Plan& plan, uint32_t first, size_t n, Records records, double* out) const;

  TmdfCG& group_;
  std::vector<TmdfCN*> channels_;
  std::vector<Plan> plans_;
  std::unique_ptr<TmdfRecordBlock> block_;
  // A run of held records that do not lie evenly apart; null where a
  // record has no bytes.
  std::vector<const uint8_t*> records_;
};
