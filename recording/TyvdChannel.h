#pragma once
// How one value sits in the data bytes a signal assembles from its messages,
// and how those bytes become a number and the number a physical value. The
// routines are chosen once at set-up; reading a value then costs no tests of
// the item's description.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

struct TyvdReaderLinks;

using TByteDynArray = std::vector<uint8_t>;

class TyvdChannel {
 public:
  // `links`: those of the channel's recording (null for a channel on its own).
  explicit TyvdChannel(const TyvdReaderLinks* links) : links_(links) {}
  virtual ~TyvdChannel() = default;

  // ---- set-up ----
  void SetSourceKind(uint8_t kind) { sourceKind = kind >= 1 && kind <= 8 ? kind : 0; }
  void SetValueType(uint8_t code);
  void SetCanValueKind(uint8_t code);
  void SetupDecoder(uint8_t valueType, uint8_t startBit, bool byteOrderFlag, uint32_t mask, uint8_t multiplexMark,
                    uint8_t shiftRight, uint8_t shiftLeft, uint8_t bitLength);
  void SetRational(float a, float b, float c, float d);
  void SetRationalTwoStage(float a, float b, float c, float d, float e, float f, float g, float h);
  void SetTableConversion(bool interpolate);
  void RescaleTableX(float factor, float offset);
  void SetMultiplexMark(uint8_t mark) { multiplexMark = mark; }

  // ---- virtual operations ----
  virtual void AssignMultiplexer(TyvdChannel& multiplexer);
  virtual bool GetRawValue(TByteDynArray& raw);
  virtual bool GetValue(const TByteDynArray& raw, double& value);

  // ---- reading ----
  bool GetRawNumber(const TByteDynArray& raw, double& number) const;
  // The raw number as text in the default number format; false as GetRawNumber.
  bool GetRawNumberText(const TByteDynArray& raw, std::string& text) const;
  bool GetStringValue(const TByteDynArray& raw, std::string& text) const;
  void ExtractBits(TByteDynArray& raw) const;
  static bool IsValueResponse(const uint8_t* data) {
    return !((data[0] == 0x03 && data[1] == 0x7F) || (data[0] == 0x02 && data[1] == 0x7E));
  }
  static bool MaskCoversValue(uint32_t mask, uint8_t byteCount);
  static double HalfToDouble(uint16_t bits);
  double Convert(double number) const;
  // The physical value of a CAN channel whose assembly is one 8-byte frame,
  // from that frame's data bytes: what GetRawValue and GetValue give once
  // `data` is in the assembly, worked out without the raw bytes or virtual
  // calls (statistics decode every message of a recording). Only for
  // channels with rawRoutine Can, decoder Can and an assembly of 8 bytes.
  bool CanFrameValue(const uint8_t* data, double& value) const;

  // ---- state (set up once; the assembly buffer changes per message) ----
  enum class RawRoutine { None, Extract, ExtractIfResponse, AtOffset, Can, Copy8 };
  enum class Decoder { None, Integer, Float, Can, Custom };

  RawRoutine rawRoutine = RawRoutine::None;
  Decoder decoder = Decoder::None;
  bool multiFrameExtractor = false;
  bool hasPhysicalValue = true;
  bool numeric = true;
  uint8_t bitPosition = 0;
  uint8_t bitLength = 0;
  uint8_t bitMask = 0xFF;
  uint32_t valueMask = 0xFFFFFFFFu;
  uint8_t signBit = 0;
  uint8_t signFill = 0;
  uint8_t shiftLeft = 0;
  uint8_t shiftRight = 0;
  bool maskAndShiftActive = false;
  uint8_t multiplexMark = 0;
  uint8_t multiplexMask[8] = {};
  uint8_t multiplexValue[8] = {};
  uint8_t conversionKind = 0;
  double aOverC = 0, aOverD = 0, bOverC = 0, bOverD = 0, pole = 0;
  uint8_t sourceKind = 0;
  uint8_t valueType = 0;
  uint8_t canValueKind = 0;
  bool byteOrderFlag = false;
  uint8_t byteOffset = 0;
  uint8_t byteCount = 0;
  std::vector<float> tableX, tableY;
  bool rationalConversion = true;
  bool interpolate = false;
  bool identityConversion = false;  // GPS values: no conversion at all
  double A = 0, B = 0, C = 0, D = 0;
  uint8_t canBitShift = 0;
  uint64_t canValueMask = ~0ULL;
  uint8_t canFetchCount = 0;
  uint32_t valueLength = 8;
  TByteDynArray assembly = TByteDynArray(8);
  int32_t assemblyFill = 8;

 protected:
  // Integer value of the decoder's input before conversion; overridden by
  // item classes with their own record decoders.
  virtual bool DecodeCustom(const TByteDynArray& raw, double& number) const;
  bool Extract(TByteDynArray& raw) const;
  bool CanExtract(const uint8_t* data, size_t size, TByteDynArray& raw) const;

  const TyvdReaderLinks* links_;
};

// TyvdChannel::CanFrameValue worked out once for a channel, for a walk that
// decodes many frames of it: the choices the channel's fields make are taken
// at construction, and decoding a frame reads this small object alone.
class TyvdCanFrameDecoder {
 public:
  explicit TyvdCanFrameDecoder(const TyvdChannel& channel);
  // The physical value of the frame whose data bytes are `frame`, as a
  // little-endian word. Always inlined: the statistics walks take it for
  // every message, and a call there costs a fifth of the walk.
  [[gnu::always_inline]] bool Value(uint64_t frame, double& value) const {
    double number;
    return Number(frame, number) && Converted(number, value);
  }
  // The frame's number as stored (what GetRawNumber gives) and that
  // number's physical value (what Convert gives); false when either is no
  // finite number or the channel's values are not single frames.
  [[gnu::always_inline]] bool Number(uint64_t frame, double& number) const;
  [[gnu::always_inline]] bool Converted(double number, double& value) const;
  // Whether the channel's frames decode here (Number can be true).
  bool Decodes() const { return kind_ != Kind::None; }
  // take(k, ok, value, whole) for each of the `n` frames in turn: `ok` and
  // `value` as Value gives them; `whole`, a std::bool_constant, is true
  // where every value is a whole number (never -0, never no number). The
  // choices of the channel's kind and conversion are made once for all the
  // frames, so that a walk that holds a run of one channel's frames folds
  // them in a loop of its own.
  template <class TTake>
  [[gnu::always_inline]] void EachValue(const uint64_t* frames, size_t n, TTake&& take) const;

 private:
  enum class Kind : uint8_t { None, Unsigned, Signed, Single, Double };
  // The conversions a walk meets most, worked out here; the rest are left
  // to the channel.
  enum class Conversion : uint8_t { None, Factor, Linear, Other };

  template <Kind K>
  [[gnu::always_inline]] bool NumberOf(uint64_t frame, double& number) const;
  template <Conversion C>
  [[gnu::always_inline]] bool ConvertedBy(double number, double& value) const;
  template <Kind K, class TTake>
  void EachValueOf(const uint64_t* frames, size_t n, TTake& take) const;
  template <Kind K, Conversion C, class TTake>
  void EachValueBy(const uint64_t* frames, size_t n, TTake& take) const;

  Kind kind_ = Kind::None;
  Conversion conversion_ = Conversion::Other;
  bool swap_ = false;
  // Without a swap the fetch and the value's shift and mask are one of each.
  bool whole_ = false;
  uint8_t fetchShift_ = 0, swapShift_ = 0, bitShift_ = 0, top_ = 0, signBit_ = 0, wholeShift_ = 0;
  uint64_t fetchMask_ = 0, valueMask_ = 0, extend_ = 0, wholeMask_ = 0;
  double factor_ = 0, offset_ = 0;
  const TyvdChannel* channel_;
};

template <TyvdCanFrameDecoder::Kind K>
inline bool TyvdCanFrameDecoder::NumberOf(uint64_t v, double& number) const {
  if (whole_) {
    // The value's bits straight from the frame's.
    v = (v >> wholeShift_) & wholeMask_;
  } else {
    // The fetched bytes as one little-endian word, as CanExtract takes them.
    v = (v >> fetchShift_) & fetchMask_;
    if (swap_) v = __builtin_bswap64(v) >> swapShift_;
    v = (v >> bitShift_) & valueMask_;
  }
  if constexpr (K == Kind::Signed || K == Kind::Unsigned) {
    if (K == Kind::Signed && ((v >> top_) & signBit_)) v |= extend_;
    number = static_cast<double>(static_cast<int64_t>(v));
  } else if constexpr (K == Kind::Single) {
    const auto word = static_cast<uint32_t>(v);
    float f;
    std::memcpy(&f, &word, 4);
    if (std::isnan(f)) return false;
    number = f;
    if (!std::isfinite(number)) return false;
  } else {
    std::memcpy(&number, &v, 8);
    if (!std::isfinite(number)) return false;
  }
  return true;
}

inline bool TyvdCanFrameDecoder::Number(uint64_t v, double& number) const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Unsigned:
      return NumberOf<Kind::Unsigned>(v, number);
    case Kind::Signed:
      return NumberOf<Kind::Signed>(v, number);
    case Kind::Single:
      return NumberOf<Kind::Single>(v, number);
    default:
      return NumberOf<Kind::Double>(v, number);
  }
}

template <TyvdCanFrameDecoder::Conversion C>
inline bool TyvdCanFrameDecoder::ConvertedBy(double number, double& value) const {
  if constexpr (C == Conversion::None)
    value = number;
  else if constexpr (C == Conversion::Factor)
    value = factor_ * number;
  else if constexpr (C == Conversion::Linear)
    value = factor_ * number + offset_;
  else
    value = channel_->Convert(number);
  return std::isfinite(value);
}

inline bool TyvdCanFrameDecoder::Converted(double number, double& value) const {
  switch (conversion_) {
    case Conversion::None:
      return ConvertedBy<Conversion::None>(number, value);
    case Conversion::Factor:
      return ConvertedBy<Conversion::Factor>(number, value);
    case Conversion::Linear:
      return ConvertedBy<Conversion::Linear>(number, value);
    default:
      return ConvertedBy<Conversion::Other>(number, value);
  }
}

template <TyvdCanFrameDecoder::Kind K, TyvdCanFrameDecoder::Conversion C, class TTake>
void TyvdCanFrameDecoder::EachValueBy(const uint64_t* frames, size_t n, TTake& take) const {
  constexpr bool kWhole = (K == Kind::Unsigned || K == Kind::Signed) && C == Conversion::None;
  for (size_t k = 0; k < n; ++k) {
    double number, value = 0;
    bool ok;
    if constexpr (C == Conversion::None)
      ok = NumberOf<K>(frames[k], value);  // a number that decodes is finite
    else
      ok = NumberOf<K>(frames[k], number) && ConvertedBy<C>(number, value);
    take(k, ok, value, std::bool_constant<kWhole>{});
  }
}

template <TyvdCanFrameDecoder::Kind K, class TTake>
void TyvdCanFrameDecoder::EachValueOf(const uint64_t* frames, size_t n, TTake& take) const {
  switch (conversion_) {
    case Conversion::None:
      return EachValueBy<K, Conversion::None>(frames, n, take);
    case Conversion::Factor:
      return EachValueBy<K, Conversion::Factor>(frames, n, take);
    case Conversion::Linear:
      return EachValueBy<K, Conversion::Linear>(frames, n, take);
    default:
      return EachValueBy<K, Conversion::Other>(frames, n, take);
  }
}

template <class TTake>
inline void TyvdCanFrameDecoder::EachValue(const uint64_t* frames, size_t n, TTake&& take) const {
  switch (kind_) {
    case Kind::None:
      for (size_t k = 0; k < n; ++k) take(k, false, 0.0, std::false_type{});
      return;
    case Kind::Unsigned:
      return EachValueOf<Kind::Unsigned>(frames, n, take);
    case Kind::Signed:
      return EachValueOf<Kind::Signed>(frames, n, take);
    case Kind::Single:
      return EachValueOf<Kind::Single>(frames, n, take);
    default:
      return EachValueOf<Kind::Double>(frames, n, take);
  }
}

inline bool TyvdChannel::CanFrameValue(const uint8_t* data, double& value) const {
  uint64_t frame;
  std::memcpy(&frame, data, 8);
  return TyvdCanFrameDecoder(*this).Value(frame, value);
}
